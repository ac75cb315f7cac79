#pragma once
// The ICC vocabulary: profile classes, data colour spaces with their channel counts, the connection
// space, rendering intents and the options of a transform. A signature is the big-endian u32 of its
// four ASCII bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::cms {

// Header bytes 12 to 15. Unknown classes keep their signature.
class ProfileClass {
 public:
  enum class Kind : std::uint8_t { Input, Display, Output, DeviceLink, ColorSpace, Abstract, NamedColor, Unknown };
  using enum Kind;

  constexpr ProfileClass(Kind kind = Kind::Display) noexcept : kind_(kind) {}
  static ProfileClass from_sig(std::uint32_t sig) noexcept;

  Kind kind() const noexcept { return kind_; }
  // The signature the header carries ('mntr', …; an unknown class its own).
  std::uint32_t signature() const noexcept;
  // "Display", "DeviceLink", "Unknown(1234)".
  std::string debug_string() const;

  friend bool operator==(const ProfileClass&, const ProfileClass&) = default;

 private:
  Kind kind_;
  std::uint32_t sig_ = 0;
};

// The data colour space, header bytes 16 to 19. Compares by content: Color carries its channel
// count, Unknown its signature.
class ColorSpace {
 public:
  enum class Kind : std::uint8_t { Xyz, Lab, Luv, YCbCr, Yxy, Rgb, Gray, Hsv, Hls, Cmyk, Cmy, Color, Unknown };
  using enum Kind;

  constexpr ColorSpace(Kind kind = Kind::Rgb) noexcept : kind_(kind) {}
  static ColorSpace from_sig(std::uint32_t sig) noexcept;
  // An n-channel space (2 to 15 channels).
  static ColorSpace color(std::uint8_t n) noexcept;

  Kind kind() const noexcept { return kind_; }
  // The Color channel count, the Unknown signature, else 0.
  std::uint32_t number() const noexcept { return number_; }
  // Gray 1, Cmyk 4, Color n, Unknown 0, every other space 3.
  std::size_t channels() const noexcept;
  std::uint32_t signature() const noexcept;
  // "Rgb", "Color(4)", "Unknown(1230131532)".
  std::string debug_string() const;

  friend bool operator==(const ColorSpace&, const ColorSpace&) = default;

 private:
  Kind kind_;
  std::uint32_t number_ = 0;
};

// The profile connection space: 'Lab ' is Lab, every other value XYZ.
enum class Pcs : std::uint8_t { Lab, Xyz };

// The ICC rendering intent; the value is the ICC number.
enum class Intent : std::uint8_t { Perceptual, RelativeColorimetric, Saturation, AbsoluteColorimetric };

// The intent a user's text names: ASCII case and every character but letters and digits ignored
// ("Relative Colorimetric", "ABSOLUTE_COLORIMETRIC", "2"); none otherwise.
std::optional<Intent> parse_intent(std::string_view text);

struct TransformOptions {
  Intent intent = Intent::Perceptual;
  // Black-point compensation; ignored for absolute colorimetric.
  bool bpc = false;
  // Float buffer conversions evaluate the whole pipeline instead of the fast core.
  bool full_precision = false;
  friend bool operator==(const TransformOptions&, const TransformOptions&) = default;
};

// Four signature bytes as text, invalid UTF-8 replaced.
std::string sig_text(std::uint32_t sig);

}  // namespace ostrel::cms

template <>
struct std::hash<ostrel::cms::ColorSpace> {
  std::size_t operator()(const ostrel::cms::ColorSpace& s) const noexcept {
    return (static_cast<std::size_t>(s.kind()) << 32) ^ s.number();
  }
};
