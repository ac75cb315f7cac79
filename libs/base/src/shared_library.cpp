#include "ostrel/base/shared_library.hpp"

#include <dlfcn.h>

#include <string>

#include "ostrel/base/panic.hpp"

namespace ostrel::base {

SharedLibrary::SharedLibrary(std::string_view what, const char* path)
    : what_(what), path_(path), handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) {
    const char* why = ::dlerror();
    throw Panic("the " + std::string(what_) + " " + path_ + " cannot be loaded: " + (why ? why : "unknown"));
  }
}

void* SharedLibrary::symbol(const char* name) const {
  void* address = ::dlsym(handle_, name);
  if (!address) throw Panic("the " + std::string(what_) + " " + path_ + " has no " + name);
  return address;
}

}  // namespace ostrel::base
