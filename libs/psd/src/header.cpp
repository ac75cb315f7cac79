/*
 * Reads, checks and writes the fixed 26-byte header of a document. Header::read takes the fields
 * in file order and finishes with validate, so a header it returns has passed the range checks.
 * Header::write puts the same fields back in the same order without checking them.
 */
#include "ostrel/psd/header.hpp"

#include <fmt/format.h>

#include <cstring>

namespace ostrel::psd {

std::string color_mode_name(ColorMode mode) {
  switch (mode) {
    case ColorMode::Bitmap:
      return "Bitmap";
    case ColorMode::Grayscale:
      return "Grayscale";
    case ColorMode::Indexed:
      return "Indexed";
    case ColorMode::Rgb:
      return "Rgb";
    case ColorMode::Cmyk:
      return "Cmyk";
    case ColorMode::Multichannel:
      return "Multichannel";
    case ColorMode::Duotone:
      return "Duotone";
    case ColorMode::Lab:
      return "Lab";
  }
  // Reached for numbers with no enumerator, which can occur because Header::read casts whatever
  // 16-bit value it finds.
  return fmt::format("Unknown({})", static_cast<std::uint16_t>(mode));
}

Result<Header> Header::read(Reader& r) {
  auto sig = r.array();
  if (!sig) return std::unexpected(sig.error());
  if (*sig != code("8BPS")) return std::unexpected(PsdError::bad_signature(*sig, "8BPS"));
  auto version = r.u16();
  if (!version) return std::unexpected(version.error());
  if (*version != 1 && *version != 2) return std::unexpected(PsdError::unsupported_version(*version));
  Header h;
  // Version 2 marks the large variant; write turns the flag back into 1 or 2.
  h.psb = *version == 2;
  // The reserved bytes are kept as found and not required to be zero, so write can return them
  // unchanged.
  auto reserved = r.bytes_u64(6);
  if (!reserved) return std::unexpected(reserved.error());
  std::memcpy(h.reserved.data(), reserved->data(), 6);
  auto channels = r.u16();
  if (!channels) return std::unexpected(channels.error());
  h.channels = *channels;
  // Height comes before width in the file; swapping the two reads would transpose the image size.
  auto height = r.u32();
  if (!height) return std::unexpected(height.error());
  h.height = *height;
  auto width = r.u32();
  if (!width) return std::unexpected(width.error());
  h.width = *width;
  auto depth = r.u16();
  if (!depth) return std::unexpected(depth.error());
  h.depth = *depth;
  auto mode = r.u16();
  if (!mode) return std::unexpected(mode.error());
  h.color_mode = static_cast<ColorMode>(*mode);
  if (auto ok = h.validate(); !ok) return std::unexpected(ok.error());
  return h;
}

// Checks channels, size and depth, and reports the first one out of range. The colour mode is not
// checked, so an unknown mode passes. A side of exactly 300000 is still allowed, and a larger one
// is reported as a limit, not as invalid data.
Status Header::validate() const {
  if (channels < 1 || channels > 56) {
    return std::unexpected(PsdError::invalid(fmt::format("channel count {} out of range 1..=56", channels)));
  }
  if (width < 1 || height < 1) {
    return std::unexpected(PsdError::invalid(fmt::format("image dimensions {}x{} must be at least 1x1", width, height)));
  }
  if (width > 300000 || height > 300000) return std::unexpected(PsdError::limit("image dimensions exceed 300000"));
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) {
    return std::unexpected(PsdError::invalid(fmt::format("unsupported bit depth {}", depth)));
  }
  return {};
}

void Header::write(Bytes& out) const {
  put(out, code("8BPS"));
  put_u16(out, psb ? 2 : 1);
  put(out, reserved);
  put_u16(out, channels);
  put_u32(out, height);
  put_u32(out, width);
  put_u16(out, depth);
  put_u16(out, static_cast<std::uint16_t>(color_mode));
}

}  // namespace ostrel::psd
