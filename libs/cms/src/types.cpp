/*
 * Converts between four-byte signature numbers and ProfileClass or ColorSpace values, and reads
 * rendering intents from text. Two constant tables pair signature, kind and name; the from_sig
 * methods search them by signature, while signature() and debug_string() search by kind. A number
 * that from_sig can't place is kept as it came, so signature() gives back the number that from_sig
 * was given.
 */
#include "ostrel/cms/types.hpp"

#include <array>

#include "bytes.hpp"
#include "ostrel/base/utf8.hpp"
#include "text.hpp"

namespace ostrel::cms {
namespace {

using detail::sig;

// The last three bytes of an n-channel signature 'nCLR'.
constexpr std::uint32_t CLR = 0x434C52;

// A search stops at the first match, so signatures and kinds must both stay unique for the two
// directions to agree.
struct ClassRow {
  std::uint32_t sig;
  ProfileClass::Kind kind;
  std::string_view name;
};
constexpr std::array<ClassRow, 7> CLASSES = {{
    {sig("scnr"), ProfileClass::Input, "Input"},
    {sig("mntr"), ProfileClass::Display, "Display"},
    {sig("prtr"), ProfileClass::Output, "Output"},
    {sig("link"), ProfileClass::DeviceLink, "DeviceLink"},
    {sig("spac"), ProfileClass::ColorSpace, "ColorSpace"},
    {sig("abst"), ProfileClass::Abstract, "Abstract"},
    {sig("nmcl"), ProfileClass::NamedColor, "NamedColor"},
}};

// Color and Unknown have no row, since their signatures depend on number_.
struct SpaceRow {
  std::uint32_t sig;
  ColorSpace::Kind kind;
  std::string_view name;
};
constexpr std::array<SpaceRow, 11> SPACES = {{
    {sig("XYZ "), ColorSpace::Xyz, "Xyz"},
    {sig("Lab "), ColorSpace::Lab, "Lab"},
    {sig("Luv "), ColorSpace::Luv, "Luv"},
    {sig("YCbr"), ColorSpace::YCbCr, "YCbCr"},
    {sig("Yxy "), ColorSpace::Yxy, "Yxy"},
    {sig("RGB "), ColorSpace::Rgb, "Rgb"},
    {sig("GRAY"), ColorSpace::Gray, "Gray"},
    {sig("HSV "), ColorSpace::Hsv, "Hsv"},
    {sig("HLS "), ColorSpace::Hls, "Hls"},
    {sig("CMYK"), ColorSpace::Cmyk, "Cmyk"},
    {sig("CMY "), ColorSpace::Cmy, "Cmy"},
}};

}  // namespace

ProfileClass ProfileClass::from_sig(std::uint32_t s) noexcept {
  for (const ClassRow& row : CLASSES) {
    if (row.sig == s) return row.kind;
  }
  ProfileClass c(Kind::Unknown);
  c.sig_ = s;
  return c;
}

std::uint32_t ProfileClass::signature() const noexcept {
  for (const ClassRow& row : CLASSES) {
    if (row.kind == kind_) return row.sig;
  }
  return sig_;
}

std::string ProfileClass::debug_string() const {
  for (const ClassRow& row : CLASSES) {
    if (row.kind == kind_) return std::string(row.name);
  }
  return "Unknown(" + std::to_string(sig_) + ")";
}

ColorSpace ColorSpace::from_sig(std::uint32_t s) noexcept {
  for (const SpaceRow& row : SPACES) {
    if (row.sig == s) return row.kind;
  }
  const unsigned digit = s >> 24;
  // 0x36434C52 has '6' on top and gives color(6); a leading 'A' gives 10. A leading '0', '1' or
  // lower-case letter falls through to Unknown.
  if ((s & 0xffffff) == CLR) {
    if (digit >= '2' && digit <= '9') return color(static_cast<std::uint8_t>(digit - '0'));
    if (digit >= 'A' && digit <= 'F') return color(static_cast<std::uint8_t>(digit - 'A' + 10));
  }
  ColorSpace c(Kind::Unknown);
  // The kind decides what number_ means: the raw signature here, a channel count for Color.
  c.number_ = s;
  return c;
}

ColorSpace ColorSpace::color(std::uint8_t n) noexcept {
  ColorSpace c(Kind::Color);
  c.number_ = n;
  return c;
}

std::size_t ColorSpace::channels() const noexcept {
  switch (kind_) {
    case Gray:
      return 1;
    case Cmyk:
      return 4;
    case Color:
      return number_;
    case Unknown:
      return 0;
    // Everything left has three components; a new kind with another count needs its own case.
    default:
      return 3;
  }
}

std::uint32_t ColorSpace::signature() const noexcept {
  for (const SpaceRow& row : SPACES) {
    if (row.kind == kind_) return row.sig;
  }
  if (kind_ == Color) {
    // Reverses the digit step of from_sig: 12 becomes 'A' + 2, which is 'C'. The round trip holds
    // for counts from 2 to 15.
    const std::uint32_t digit = number_ < 10 ? '0' + number_ : 'A' + (number_ - 10);
    return digit << 24 | CLR;
  }
  return number_;
}

std::string ColorSpace::debug_string() const {
  for (const SpaceRow& row : SPACES) {
    if (row.kind == kind_) return std::string(row.name);
  }
  return (kind_ == Color ? "Color(" : "Unknown(") + std::to_string(number_) + ")";
}

std::optional<Intent> parse_intent(std::string_view text) {
  // The comparisons below are exact, so any leniency about case or separators has to come from
  // identifier_key.
  const std::string key = detail::identifier_key(text);
  if (key == "0" || key == "perceptual") return Intent::Perceptual;
  if (key == "1" || key == "relative" || key == "colorimetric" || key == "relativecolorimetric")
    return Intent::RelativeColorimetric;
  if (key == "2" || key == "saturation") return Intent::Saturation;
  if (key == "3" || key == "absolute" || key == "absolutecolorimetric") return Intent::AbsoluteColorimetric;
  return std::nullopt;
}

std::string sig_text(std::uint32_t s) {
  // Most significant byte first; the explicit length of 4 keeps a zero byte from ending the text
  // early.
  const char bytes[4] = {static_cast<char>(s >> 24), static_cast<char>(s >> 16), static_cast<char>(s >> 8),
                         static_cast<char>(s)};
  return base::utf8_lossy(std::string_view(bytes, 4));
}

}  // namespace ostrel::cms
