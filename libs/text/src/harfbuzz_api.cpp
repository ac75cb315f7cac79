#include "harfbuzz_api.hpp"

#include "ostrel/base/shared_library.hpp"

namespace ostrel::text {
namespace {

// The run-time name of HarfBuzz; the headers we compile against are of the same major version.
constexpr const char* SONAME = "libharfbuzz.so.0";

HarfBuzz load() {
  // Fonts and blobs made by it live until the end of the run.
  const base::SharedLibrary library("text shaping library", SONAME);
  HarfBuzz lib;
#define OSTREL_HARFBUZZ_RESOLVE(name) lib.name = library.entry<decltype(&::name)>(#name);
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
