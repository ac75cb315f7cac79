#pragma once
// The tone algorithms of the special adjustments: Shadows/Highlights, HDR Toning, and the Lab
// statistics and hue, saturation and lightness shifts behind Match Color and Replace Color. Each
// works in place on straight-alpha sRGB float RGBA pixels, row-major, and never changes alpha.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::tone {

using raster::Rgba;

struct ShadowsHighlightsParams {
  float shadow_amount = 35;  // percent
  float shadow_tone = 50;
  float shadow_radius = 30;  // pixels
  float highlight_amount = 0;
  float highlight_tone = 50;
  float highlight_radius = 30;
  float color = 20;  // colour correction, -100..100
  float midtone = 0;
  float black_clip = 0.01f;  // percent of pixels
  float white_clip = 0.01f;
};

// Nothing happens unless pixels hold exactly width × height entries.
void shadows_highlights(std::span<Rgba> pixels, std::size_t width, std::size_t height,
                        const ShadowsHighlightsParams& params);
// The edge-aware local mean of the luminance, at the scale of the radius.
std::vector<float> neighbourhood(std::span<const float> luminance, std::size_t width, std::size_t height, float radius);
// The most working memory shadows_highlights holds at once beside the pixels, in bytes; none when
// the size overflows. Small radii splat onto a grid as fine as the picture, so they cost the most.
std::optional<std::uint64_t> shadows_highlights_working_bytes(std::size_t width, std::size_t height,
                                                              const ShadowsHighlightsParams& params);
// 1 in the deep shadows falling to 0 in the highlights; a larger tone falls more slowly.
std::array<float, 256> tonal_mask(float tone);

struct HdrToningParams {
  std::vector<std::pair<float, float>> curve;  // (input, output) 0..1, in any order
  float radius = 30;
  float strength = 0.5f;
  float gamma = 1;
  float exposure = 0;
  float detail = 30;
  float shadow = 0;
  float highlight = 0;
  float vibrance = 0;
  float saturation = 20;
};

void hdr_toning(std::span<Rgba> pixels, std::size_t width, std::size_t height, const HdrToningParams& params);
// The working memory hdr_toning holds beside the pixels, in bytes; none when the size overflows.
std::optional<std::uint64_t> hdr_toning_working_bytes(std::size_t width, std::size_t height);

// Means of L, a, b, then their standard deviations.
struct LabStats {
  std::array<float, 3> mean{};
  std::array<float, 3> deviation{};
};

struct MatchColorParams {
  float luminance = 100;  // percent
  float intensity = 100;
  float fade = 0;
  bool neutralize = false;
};

// Each pixel weighted by its alpha times its weight (0 past the end of the weights); none when
// nothing has weight.
std::optional<LabStats> lab_stats(std::span<const Rgba> pixels, std::optional<std::span<const float>> weights);
// Moves the pixels' statistics from `target` to `source` (to `target` itself without one).
void match_color(std::span<Rgba> pixels, const LabStats& target, const std::optional<LabStats>& source,
                 const MatchColorParams& params);
// Shifts hue (degrees), saturation and lightness (percent) of each pixel by its weight.
void replace_color_masked(std::span<Rgba> pixels, std::span<const float> weights, float hue, float saturation,
                          float lightness);

}  // namespace ostrel::algo::tone
