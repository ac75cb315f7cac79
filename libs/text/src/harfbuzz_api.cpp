#include "harfbuzz_api.hpp"

#include <dlfcn.h>

#include <string>

#include "ostrel/base/panic.hpp"

namespace ostrel::text {
namespace {

// The run-time name of HarfBuzz; the headers we compile against are of the same major version.
constexpr const char* SONAME = "libharfbuzz.so.0";

HarfBuzz load() {
  // Never closed: fonts and blobs made by it live until the end of the run.
  void* handle = ::dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw base::Panic(std::string("the text shaping library ") + SONAME +
                      " cannot be loaded: " + (why ? why : "unknown"));
  }
  HarfBuzz lib;
#define OSTREL_HARFBUZZ_RESOLVE(name)                                     \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (!lib.name) throw base::Panic(std::string("the text shaping library ") + SONAME + " has no " #name);
  OSTREL_HARFBUZZ_ENTRY_POINTS(OSTREL_HARFBUZZ_RESOLVE)
#undef OSTREL_HARFBUZZ_RESOLVE
  return lib;
}

}  // namespace

const HarfBuzz& harfbuzz() {
  // A load that panics leaves the static unmade, and the next call tries again.
  static const HarfBuzz loaded = load();
  return loaded;
}

}  // namespace ostrel::text
