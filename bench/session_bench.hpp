#pragma once
// What the benchmarks that drive a session share: the usual names, 8-bit RGBA, this process's
// memory, and the peers run as programs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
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

// A photo-like test pattern over the canvas: every sample 8-bit, opaque where the format has alpha
// (grey gets the first pattern only).
inline raster::Surface pattern_surface(const color::PixelFormat& format, const geom::Rect& canvas) {
  const std::size_t n = format.channels();
  const auto w = static_cast<std::size_t>(canvas.width());
  std::vector<std::uint8_t> px(w * canvas.height() * n);
  base::parallel_for(canvas.height(), [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (y * w + x) * n;
      p[0] = static_cast<std::uint8_t>((x / 7 + y / 5) % 251);
      if (n < 4) continue;
      p[1] = static_cast<std::uint8_t>((x * 3 + y) % 253);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 255);
      p[3] = 255;
    }
  });
  return raster::Surface::from_interleaved(format, canvas, px);
}

// Undoes the step just run outside the timed part, so the history holds one state whatever the
// number of iterations.
// `reset` runs there too, for what the step leaves behind besides history (a cache, say).
inline void undo_untimed(benchmark::State& state, Session& session, const std::function<void()>& reset = {}) {
  state.PauseTiming();
  session.undo();
  if (reset) reset();
  state.ResumeTiming();
}

// Runs one command per iteration, each step undone outside the timing; a failure skips the run.
inline void run_undone(benchmark::State& state, Session& session, std::string_view id, const Value& params,
                       const std::function<void()>& reset = {}) {
  for (auto _ : state) {
    auto r = session.execute(id, params);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    undo_untimed(state, session, reset);
  }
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
