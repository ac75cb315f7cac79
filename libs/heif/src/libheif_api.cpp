#include "libheif_api.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace ostrel::heif::detail {
namespace {

// The run-time name of libheif 1.x; the headers we compile against are of the same major version.
constexpr const char* SONAME = "libheif.so.1";

std::expected<LibHeif, std::string> load() {
  // Never closed: the codec libraries it brings in keep threads and caches for the whole run.
  void* handle = ::dlopen(SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(fmt::format("the HEIF library {} cannot be loaded: {}", SONAME, why ? why : "unknown"));
  }
  LibHeif lib;
  const char* missing = nullptr;
#define OSTREL_LIBHEIF_RESOLVE(name)                                        \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (!lib.name && !missing) missing = #name;
  OSTREL_LIBHEIF_ENTRY_POINTS(OSTREL_LIBHEIF_RESOLVE)
#undef OSTREL_LIBHEIF_RESOLVE
  if (missing) return std::unexpected(fmt::format("the HEIF library {} has no {}", SONAME, missing));
  return lib;
}

}  // namespace

const std::expected<LibHeif, std::string>& libheif() {
  static const std::expected<LibHeif, std::string> loaded = load();
  return loaded;
}

}  // namespace ostrel::heif::detail
