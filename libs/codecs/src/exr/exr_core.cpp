#include "exr/exr_core.hpp"

#include "ostrel/base/shared_library.hpp"

namespace ostrel::codecs::exr {
namespace {

// The run-time name of the library whose headers we compile against.
constexpr const char* SONAME = "libOpenEXRCore-3_1.so.30";

Core load() {
  // A context may outlive any one call.
  const base::SharedLibrary library("OpenEXR library", SONAME);
  Core lib;
#define OSTREL_EXR_CORE_RESOLVE(name) lib.name = library.entry<decltype(&::exr_##name)>("exr_" #name);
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
