/*
 * Owns one dlopen handle and looks up addresses in it. A null handle_ marks an object that owns
 * nothing, the state a move leaves behind, so closing, symbol() and keepLoaded() test for it
 * first.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace kelbo::platform {
namespace {

std::string lastDlError() {
  // dlerror() clears the message it returns, so a second call in a row would give null.
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(const std::string& name) {
  // RTLD_NOW makes an unresolvable function fail here instead of at its first call.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return Error("loading " + name + ": " + lastDlError());
  }
  return DynamicLibrary(handle, name);
}

DynamicLibrary::DynamicLibrary(void* handle, std::string name) noexcept
    : handle_(handle), name_(std::move(name)) {}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  // Without this test a self-move would close the handle it is about to keep.
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return Error(std::string("looking up ") + name + ": library not loaded");
  // Drops any older message, so that the text read after a failed dlsym belongs to this lookup.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    return Error(std::string("looking up ") + name + " in " + name_ + ": " + lastDlError());
  }
  return address;
}

void DynamicLibrary::keepLoaded() noexcept {
  if (handle_ == nullptr) return;
  // A second reference that nothing ever closes pins the library in memory.
  dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

}  // namespace kelbo::platform
