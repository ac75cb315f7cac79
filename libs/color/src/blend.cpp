/*
 * Turns a blend mode known only at run time into a call of the kernel compiled for that mode.
 * with_mode hands the visitor a value whose type carries the mode as a constant, and that constant
 * picks the instance of channel_of or rgb_of. The blending entry points differ in their unit: one
 * channel, one RGB pixel or a run of pixels. They keep no state, and the caller's limit, `ceiling`
 * or `within`, reaches the kernel unchanged.
 */
#include "ostrel/color/blend.hpp"

#include "ostrel/color/blend_kernels.hpp"

namespace ostrel::color::blend {
namespace {

// Indexed by the numeric value of BlendMode, so the order must follow the enumerators: a label
// inserted on its own would shift the names of the modes after it. A list that is too short would
// still compile and leave empty labels at the end.
constexpr std::array<std::string_view, BLEND_MODE_COUNT> LABELS{"Pass Through",
                                                                "Normal",
                                                                "Dissolve",
                                                                "Darken",
                                                                "Multiply",
                                                                "Color Burn",
                                                                "Linear Burn",
                                                                "Darker Color",
                                                                "Lighten",
                                                                "Screen",
                                                                "Color Dodge",
                                                                "Linear Dodge (Add)",
                                                                "Lighter Color",
                                                                "Overlay",
                                                                "Soft Light",
                                                                "Hard Light",
                                                                "Vivid Light",
                                                                "Linear Light",
                                                                "Pin Light",
                                                                "Hard Mix",
                                                                "Difference",
                                                                "Exclusion",
                                                                "Subtract",
                                                                "Divide",
                                                                "Hue",
                                                                "Saturation",
                                                                "Color",
                                                                "Luminosity",
                                                                "Reflect",
                                                                "Glow",
                                                                "Negation",
                                                                "XOR",
                                                                "Color Burn (Paint.NET)",
                                                                "Color Dodge (Paint.NET)"};

// Ties the enumerator names to the same count, so a mode added to only one of them stops the
// build. Sizes are compared, not order.
static_assert(base::EnumNames<BlendMode>::names.size() == BLEND_MODE_COUNT);

// With the mode as a template argument it is resolved once for the run, not again for each pixel.
// Pixels are packed float triples without alpha: pixel 2 is floats 6 to 8.
template <BlendMode M>
void rows_of(const float* base, const float* blend, float* out, std::size_t pixels, float within) noexcept {
  for (std::size_t i = 0; i < pixels; ++i)
    kernels::rgb_of<M>(base + 3 * i, blend + 3 * i, out + 3 * i, within);
}

}  // namespace

// A value past the table gives an empty view instead of a read out of bounds.
std::string_view label(BlendMode m) noexcept {
  auto i = static_cast<std::size_t>(m);
  return i < LABELS.size() ? LABELS[i] : std::string_view();
}

float channel(BlendMode m, float base, float blend, float ceiling) noexcept {
  return kernels::with_mode(
      m, [&](auto mode) { return kernels::channel_of<decltype(mode)::value>(base, blend, ceiling); });
}

Rgb blend_rgb_within(BlendMode m, const Rgb& base, const Rgb& blend, float within) noexcept {
  Rgb out;
  kernels::with_mode(m, [&](auto mode) {
    kernels::rgb_of<decltype(mode)::value>(base.data(), blend.data(), out.data(), within);
  });
  return out;
}

Rgb set_lum_within(const Rgb& c, float l, float within) noexcept {
  return kernels::set_lum_of(c, l, within);
}

// Each of the three buffers must hold 3 * pixels floats; with zero pixels none is touched.
void blend_rows(BlendMode m, const float* base_rgb, const float* blend_rgb, float* out_rgb,
                std::size_t pixels, float within) noexcept {
  kernels::with_mode(
      m, [&](auto mode) { rows_of<decltype(mode)::value>(base_rgb, blend_rgb, out_rgb, pixels, within); });
}

}  // namespace ostrel::color::blend
