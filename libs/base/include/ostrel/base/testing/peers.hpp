#pragma once
// For test programs only: the peers that `tools/deps --tests` installs (programs, psd-tools and
// ag-psd), which tests run to hold our results against theirs. A test that needs one fails without
// it, naming what is missing and the package that brings it: a run that skipped the comparison
// would pass with it untried, on CI too.
//
//   OSTREL_NEED_PEERS("convert", "vips");    // fails the test and leaves it, as ASSERT_ does
//   if (need_peer("pngcheck")) { ... }       // records the failure and goes on without the peer

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

#include "ostrel/base/testing/build_paths.hpp"

namespace ostrel::base::testing {

// A program run by its name or path; psd-tools, the one Python module; an npm package in the build
// folder's npm/.
enum class PeerKind { Program, PythonModule, NpmPackage };

struct Peer {
  std::string_view name;     // a program's name, or the name tests know a library by
  std::string_view package;  // Debian's package, or npm's for an npm package
  PeerKind kind = PeerKind::Program;
};

// Every peer a test needs; each Debian package is one of tools/deps' (a test holds them to it).
inline constexpr Peer PEERS[] = {
    {"convert", "imagemagick"},
    {"convert-im6.q16", "imagemagick"},
    {"identify", "imagemagick"},
    {"vips", "libvips-tools"},
    {"heif-convert", "libheif-examples"},
    {"heif-enc", "libheif-examples"},
    {"dwebp", "webp"},
    {"tiffinfo", "libtiff-tools"},
    {"tiffcmp", "libtiff-tools"},
    {"exrheader", "openexr"},
    {"transicc", "liblcms2-utils"},
    {"unprocessed_raw", "libraw-bin"},
    {"raw-identify", "libraw-bin"},
    {"dcraw_emu", "libraw-bin"},
    {"dcraw", "dcraw"},
    {"b3sum", "b3sum"},
    {"parallel", "parallel"},
    {"rsvg-convert", "librsvg2-bin"},
    {"qpdf", "qpdf"},
    {"pngcheck", "pngcheck"},
    {"xmllint", "libxml2-utils"},
    {"cupsd", "cups-daemon"},
    {"ippeveprinter", "cups-ipp-utils"},
    {"ipptool", "cups-ipp-utils"},
    {"dbus-daemon", "dbus-daemon"},
    {"node", "nodejs"},
    {"clang-16", "clang-16"},
    {"wat2wasm", "wabt"},
    {"wast2json", "wabt"},
    {"psd-tools", "python3-psd-tools", PeerKind::PythonModule},
    {"ag-psd", "ag-psd", PeerKind::NpmPackage},
};

// The entry of a peer by its name or, for a program, its path; none for one not listed.
inline const Peer* find_peer(std::string_view name) {
  const auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  for (const Peer& p : PEERS)
    if (p.name == name) return &p;
  return nullptr;
}

// True when `program` can be run: a path as it is, a name where PATH finds it, as a shell would.
inline bool can_run(std::string_view program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string_view::npos) return ::access(std::string(program).c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// Why one peer cannot be used; empty when it can.
inline std::string missing_peer(std::string_view name) {
  const Peer* p = find_peer(name);
  if (!p) return std::string(name) + " is not among the peers of ostrel/base/testing/peers.hpp";
  const std::string installs = "); tools/deps --tests installs it";
  switch (p->kind) {
    case PeerKind::Program:
      if (can_run(name)) return {};
      return std::string(name) + " is missing (Debian package " + std::string(p->package) + installs;
    case PeerKind::PythonModule: {
      // The peers' scripts run with Debian's interpreter, whatever python3 comes first on PATH.
      // Asked once: importing psd-tools takes a good part of a second.
      static const bool importable = std::system("/usr/bin/python3 -c 'import psd_tools' 2>/dev/null") == 0;
      if (importable) return {};
      return "psd-tools is missing (/usr/bin/python3 cannot import psd_tools; Debian package " +
             std::string(p->package) + installs;
    }
    case PeerKind::NpmPackage: {
      if (std::string node = missing_peer("node"); !node.empty()) return node;
      const std::filesystem::path modules = OSTREL_NPM_MODULES;
      std::error_code ec;
      if (std::filesystem::exists(modules / p->name / "package.json", ec)) return {};
      return std::string(p->name) + " is missing (npm package " + std::string(p->package) + ", into " +
             modules.string() + installs;
    }
  }
  return {};
}

// What is missing of `names`, a line each; empty when every one can be used.
inline std::string missing_peers(std::initializer_list<std::string_view> names) {
  std::string out;
  for (const std::string_view name : names)
    if (std::string why = missing_peer(name); !why.empty()) out += (out.empty() ? "" : "\n") + why;
  return out;
}

// True when every one of `names` can be used; else a failure of the running test, at the caller's
// line, that says what is missing, and the test goes on.
inline bool need_peers(std::initializer_list<std::string_view> names,
                       const std::source_location at = std::source_location::current()) {
  const std::string missing = missing_peers(names);
  if (!missing.empty()) ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << missing;
  return missing.empty();
}
inline bool need_peer(std::string_view name,
                      const std::source_location at = std::source_location::current()) {
  return need_peers({name}, at);
}

}  // namespace ostrel::base::testing

// Fails the running test and returns from the function, as ASSERT_ does, unless every peer named
// can be used.
#define OSTREL_NEED_PEERS(...)                                                                     \
  do {                                                                                             \
    if (const std::string ostrel_missing_ = ::ostrel::base::testing::missing_peers({__VA_ARGS__}); \
        !ostrel_missing_.empty())                                                                  \
      GTEST_FAIL() << ostrel_missing_;                                                             \
  } while (false)
