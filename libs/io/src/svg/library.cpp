#include "library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace ostrel::io::svg::detail {
namespace {

// The run-time names of the versions whose headers we compile against. librsvg brings cairo, GIO,
// GObject and GLib in as its own dependencies, so their entry points are looked up through it.
constexpr const char* RSVG = "librsvg-2.so.2";
constexpr const char* FONTCONFIG = "libfontconfig.so.1";

std::expected<void*, std::string> open(const char* soname) {
  // Never closed: GLib's type system and fontconfig's caches live for the whole run.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle) return handle;
  const char* why = ::dlerror();
  return std::unexpected(
      fmt::format("the SVG library {} cannot be loaded: {}", soname, why ? why : "unknown"));
}

std::expected<Library, std::string> load() {
  auto rsvg = open(RSVG);
  if (!rsvg) return std::unexpected(std::move(rsvg.error()));
  auto fc = open(FONTCONFIG);
  if (!fc) return std::unexpected(std::move(fc.error()));
  Library lib;
  const char* missing = nullptr;
  const char* in = nullptr;
#define OSTREL_SVG_RESOLVE(handle, soname, name)                          \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (!lib.name && !missing) {                                            \
    missing = #name;                                                      \
    in = soname;                                                          \
  }
#define OSTREL_SVG_FROM_RSVG(name) OSTREL_SVG_RESOLVE(*rsvg, RSVG, name)
#define OSTREL_SVG_FROM_FONTCONFIG(name) OSTREL_SVG_RESOLVE(*fc, FONTCONFIG, name)
  OSTREL_SVG_ENTRY_POINTS(OSTREL_SVG_FROM_RSVG)
  OSTREL_FONTCONFIG_ENTRY_POINTS(OSTREL_SVG_FROM_FONTCONFIG)
#undef OSTREL_SVG_FROM_FONTCONFIG
#undef OSTREL_SVG_FROM_RSVG
#undef OSTREL_SVG_RESOLVE
  if (missing) return std::unexpected(fmt::format("the SVG library {} has no {}", in, missing));
  return lib;
}

}  // namespace

const std::expected<Library, std::string>& library() {
  static const std::expected<Library, std::string> loaded = load();
  return loaded;
}

}  // namespace ostrel::io::svg::detail
