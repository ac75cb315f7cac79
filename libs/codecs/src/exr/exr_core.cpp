#include "exr/exr_core.hpp"

#include <dlfcn.h>

#include <string>

#include "ostrel/base/panic.hpp"

namespace ostrel::codecs::exr {
namespace {

// The run-time name of the library whose headers we compile against.
constexpr const char* SONAME = "libOpenEXRCore-3_1.so.30";

Core load() {
  // Never closed: a context may outlive any one call.
  void* handle = ::dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw base::Panic(std::string("the OpenEXR library ") + SONAME +
                      " cannot be loaded: " + (why ? why : "unknown"));
  }
  Core lib;
#define OSTREL_EXR_CORE_RESOLVE(name)                                                  \
  lib.name = reinterpret_cast<decltype(&::exr_##name)>(::dlsym(handle, "exr_" #name)); \
  if (!lib.name) throw base::Panic(std::string("the OpenEXR library ") + SONAME + " has no exr_" #name);
  OSTREL_EXR_CORE_ENTRY_POINTS(OSTREL_EXR_CORE_RESOLVE)
#undef OSTREL_EXR_CORE_RESOLVE
  return lib;
}

}  // namespace

const Core& core() {
  // A load that panics leaves the static unmade, and the next call tries again.
  static const Core loaded = load();
  return loaded;
}

}  // namespace ostrel::codecs::exr
