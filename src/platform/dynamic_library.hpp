#pragma once

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelbo::platform {

// A shared library loaded at run time (dlopen), for heavy optional dependencies that only
// some commands need. Closed when the object goes, unless keepLoaded() was called.
class DynamicLibrary {
 public:
  // Fails with "loading <name>: <dlerror text>".
  static Result<DynamicLibrary> open(const std::string& name);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of `symbol`, or an error naming it.
  Result<void*> symbol(const char* name) const;

  // Points `target` at the function `name`, or fails naming it.
  template <typename Function>
  Status resolve(const char* name, Function& target) const {
    KELBO_TRY_ASSIGN(void* address, symbol(name));
    target = reinterpret_cast<Function>(address);  // NOLINT: dlsym hands out untyped addresses
    return success();
  }

  // The first failure among the resolve() calls of one library, or success.
  static Status allResolved(std::initializer_list<Status> steps) {
    for (const Status& step : steps) {
      if (!step) return step.error();
    }
    return success();
  }

  // Leaves the library loaded for the rest of the process, also after this object is gone:
  // threads may still run its code while static objects are destroyed at exit.
  void keepLoaded() noexcept;

  // Opens `name`, fills a table of its functions with `resolveAll` and keeps the library
  // loaded for the rest of the process; the first failure otherwise.
  template <typename Functions>
  static Result<Functions> loadForProcess(const std::string& name,
                                          Result<Functions> (*resolveAll)(const DynamicLibrary&)) {
    KELBO_TRY_ASSIGN(DynamicLibrary library, open(name));
    KELBO_TRY_ASSIGN(Functions functions, resolveAll(library));
    library.keepLoaded();
    return functions;
  }

 private:
  DynamicLibrary(void* handle, std::string name) noexcept;

  void* handle_ = nullptr;
  std::string name_;
};

// Runs `load` once per process, on first use, and hands every caller that one outcome; a
// failure reads "<unavailable>: <cause>". One instance per library type.
template <typename Library>
Result<const Library*> loadOncePerProcess(Result<Library> (*load)(), std::string_view unavailable) {
  static std::once_flag once;
  static std::optional<Result<Library>> outcome;
  std::call_once(once, [load] { outcome.emplace(load()); });
  if (!*outcome) return Error(std::string(unavailable) + ": " + outcome->error().message());
  return &outcome->value();
}

}  // namespace kelbo::platform
