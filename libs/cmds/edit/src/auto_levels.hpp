#pragma once
// The automatic Levels of Auto Tone, Auto Contrast and Auto Color: 8-bit histograms of a sampled
// area, black and white points clipping 0.1 % of the samples at each end, and for Auto Color a
// gamma per channel that carries each channel's median to the mean of the three.

#include <array>
#include <cstdint>

#include "ostrel/doc/adjust/levels_channel.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::cmds::edit_cmds::auto_levels {

enum class Kind : std::uint8_t { Tone, Contrast, Color };

using Histogram = std::array<std::uint64_t, 256>;

struct ClipPoints {
  int black = 0;  // levels 0..255, white above black
  int white = 255;
};

ClipPoints clip_points(const Histogram& histogram);
// The first level at which half the samples are counted, 0..1; 0 for an empty histogram.
float median(const Histogram& histogram);
// Red, green and blue of the area's non-transparent pixels, every step-th row and column so that
// about four million pixels are looked at, whatever the area.
std::array<Histogram, 3> histograms(const raster::Surface& surface, const geom::Rect& area);
// The per-channel Levels records.
std::array<doc::adjust::LevelsChannel, 3> channels(const std::array<Histogram, 3>& rgb, Kind kind);

}  // namespace ostrel::cmds::edit_cmds::auto_levels
