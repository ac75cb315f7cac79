#pragma once
// The twenty flat formats the hub knows: telling them from bytes or a file name, and what each can
// hold. One capability table drives decoding, the write plan and the loss warnings.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ostrel/base/enum_names.hpp"

namespace ostrel::codecs {

enum class ChannelLayout : std::uint8_t { Gray, GrayA, Rgb, Rgba, Cmyk, CmykA, Lab, LabA };
enum class SampleType : std::uint8_t { U8, U16, F16, F32 };

// The discriminants index every per-format table; from_extension searches in this order.
enum class Format : std::uint8_t {
  Png, Jpeg, Tiff, WebP, Gif, Bmp, Tga, Ico, Pnm, Pcx,
  Xpm, Dds, Qoi, OpenExr, Hdr, Avif, Heif, Fits, Dpx, Cineon,
};
inline constexpr std::size_t FORMAT_COUNT = 20;

// The display name users read in warnings ("Radiance HDR"); errors print the debug name ("Hdr").
std::string_view name(Format format);
std::string_view debug_name(Format format);
std::string_view debug_name(ChannelLayout layout);
std::string_view debug_name(SampleType sample);

struct FormatCaps {
  std::span<const SampleType> sample_types;  // the first is the write plan's fallback
  std::span<const ChannelLayout> layouts;    // the first is the plan's last fallback
  bool decodable = false;
  bool encodable = false;
  bool alpha = false;
  bool icc = false;
  bool exif = false;
  bool xmp = false;
  bool dpi = false;
  bool text = false;
  bool animation = false;
  bool lossy = false;
};

namespace format {

// The format whose signature the bytes carry; reads at most the first 128 and the last 18 bytes.
std::optional<Format> detect(std::span<const std::uint8_t> bytes);
// The format the extension of a path or file name asks for.
std::optional<Format> from_extension(std::string_view path);
// The extensions from_extension takes for the format, the usual one first.
std::span<const std::string_view> extensions(Format format);
const FormatCaps& caps(Format format);
// Brand tests of an ISO base media `ftyp` box at the start of the bytes.
bool is_avif_ftyp(std::span<const std::uint8_t> bytes);
bool is_heif_ftyp(std::span<const std::uint8_t> bytes);

}  // namespace format
}  // namespace ostrel::codecs

template <>
struct ostrel::base::EnumNames<ostrel::codecs::Format> {
  static constexpr std::array<std::string_view, 20> names{
      "Png", "Jpeg", "Tiff", "WebP", "Gif", "Bmp", "Tga", "Ico", "Pnm", "Pcx",
      "Xpm", "Dds", "Qoi", "OpenExr", "Hdr", "Avif", "Heif", "Fits", "Dpx", "Cineon"};
};
template <>
struct ostrel::base::EnumNames<ostrel::codecs::ChannelLayout> {
  static constexpr std::array<std::string_view, 8> names{"Gray", "GrayA", "Rgb", "Rgba",
                                                         "Cmyk", "CmykA", "Lab", "LabA"};
};
template <>
struct ostrel::base::EnumNames<ostrel::codecs::SampleType> {
  static constexpr std::array<std::string_view, 4> names{"U8", "U16", "F16", "F32"};
};
