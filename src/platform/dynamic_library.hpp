#pragma once

#include <string>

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

  // Leaves the library loaded for the rest of the process, also after this object is gone:
  // threads may still run its code while static objects are destroyed at exit.
  void keepLoaded() noexcept;

 private:
  DynamicLibrary(void* handle, std::string name) noexcept;

  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace kelbo::platform
