#pragma once
// What the benchmarks that drive a session share: the usual names, 8-bit RGBA, this process's
// memory, and the peers run as programs.

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::bench {

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using engine::Session;
using raster::Surface;

inline const PixelFormat RGBA8{ColorMode::Rgb, SampleType::U8, true};

// A memory figure of this process from /proc/self/status ("VmRSS" resident, "VmHWM" peak), in MiB.
inline double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
  }
  return 0;
}

// Whether a peer program is on the PATH.
inline bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A peer's command line with each '@' standing for a file in `dir`.
inline std::string in_dir(std::string_view command, const std::string& dir) {
  std::string line;
  for (char c : command) line += c == '@' ? dir + "/" : std::string(1, c);
  return line;
}

}  // namespace ostrel::bench
