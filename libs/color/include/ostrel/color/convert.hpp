#pragma once
// Colour-space conversions: fixed sRGB <-> CIE Lab (D50), and CMYK <-> sRGB through the calling
// thread's current CMYK space, else the process default transform built from the built-in coated
// CMYK profile, else a naive formula.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::cms {
class Transform;
}

namespace ostrel::color::convert {

using Rgb3 = std::array<float, 3>;
using Cmyk4 = std::array<float, 4>;

// sRGB (not clamped) -> L (0..100), a, b.
std::array<float, 3> srgb_to_lab(float r, float g, float b);
// L, a, b -> sRGB, each channel clamped to 0..1.
Rgb3 lab_to_srgb(float l, float a, float b);
// Inks as given (no clamping) -> sRGB.
Rgb3 cmyk_to_rgb(float c, float m, float y, float k);
// sRGB -> inks; the transforms see the input clamped to 0..1.
Cmyk4 rgb_to_cmyk(float r, float g, float b);
// sRGB -> the grey a Grayscale document stores, not clamped. A neutral colour is its own grey: the
// weights, rounded, would move a float sample by a step each time a grey document is composited
// through RGB.
inline float rgb_to_grey(float r, float g, float b) noexcept {
  return r == g && g == b ? r : 0.299f * r + 0.587f * g + 0.114f * b;
}

// The colour space of one CMYK ICC profile: immutable, shared.
class CmykSpace {
 public:
  CmykSpace(std::shared_ptr<const cms::Transform> to_srgb, std::shared_ptr<const cms::Transform> from_srgb);
  const cms::Transform& to_srgb() const { return *to_srgb_; }
  const cms::Transform& from_srgb() const { return *from_srgb_; }

  // The space of a document's embedded profile: none without a profile, for a profile that does
  // not parse, is not CMYK, is the built-in coated CMYK profile, or cannot be linked. Answers from
  // a process-wide cache keyed by the identity of the byte array.
  static std::shared_ptr<const CmykSpace> for_profile(const std::shared_ptr<const std::vector<std::uint8_t>>& profile);

 private:
  std::shared_ptr<const cms::Transform> to_srgb_;
  std::shared_ptr<const cms::Transform> from_srgb_;
};

// The calling thread's current CMYK space (none by default).
const std::shared_ptr<const CmykSpace>& current_cmyk_space() noexcept;

// Puts back the space that was current when it was made.
class Restore {
 public:
  explicit Restore(std::shared_ptr<const CmykSpace> install);
  ~Restore();
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  std::shared_ptr<const CmykSpace> previous_;
};

// Runs `work` with `space` installed as the calling thread's current CMYK space and restores the
// previous one on every way out. Work handed to the worker pool must install the space again on
// each worker.
template <class F>
decltype(auto) with_cmyk_space(const std::shared_ptr<const CmykSpace>& space, F&& work) {
  if (!space && !current_cmyk_space()) return std::forward<F>(work)();
  Restore guard(space);
  return std::forward<F>(work)();
}

}  // namespace ostrel::color::convert
