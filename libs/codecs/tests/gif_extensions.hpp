#pragma once
// GIF application extensions put into a file by hand, as Photoshop, ImageMagick and exiftool write
// them: an ICC profile ("ICCRGBG1012") in sub-blocks, and an XMP packet ("XMP DataXMP") as raw
// bytes followed by its 257-byte magic trailer.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::codecs::gif_blocks {

inline std::vector<std::uint8_t> gif_application(std::string_view id, std::span<const std::uint8_t> payload,
                                                 bool raw) {
  std::vector<std::uint8_t> out{0x21, 0xFF, 11};
  out.insert(out.end(), id.begin(), id.end());
  if (raw) {
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(1);
    for (int v = 255; v >= 0; --v) out.push_back(static_cast<std::uint8_t>(v));
  } else {
    for (std::size_t at = 0; at < payload.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, payload.size() - at);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                 payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
  }
  out.push_back(0);
  return out;
}

inline std::vector<std::uint8_t> gif_icc(std::span<const std::uint8_t> profile) {
  return gif_application("ICCRGBG1012", profile, false);
}

inline std::vector<std::uint8_t> gif_xmp(std::string_view packet) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(packet.data());
  return gif_application("XMP DataXMP", {p, packet.size()}, true);
}

// The GIF with the blocks put after its logical screen (and global colour table), or, with
// `at_end`, before its trailer.
inline std::vector<std::uint8_t> gif_with(std::vector<std::uint8_t> gif, std::span<const std::uint8_t> blocks,
                                          bool at_end = false) {
  std::size_t at = 13;
  if (gif.size() > 10 && (gif[10] & 0x80)) at += std::size_t{3} << ((gif[10] & 7) + 1);
  if (at_end) at = gif.size() - 1;
  gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(at), blocks.begin(), blocks.end());
  return gif;
}

}  // namespace ostrel::codecs::gif_blocks
