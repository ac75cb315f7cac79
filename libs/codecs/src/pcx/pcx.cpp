// ZSoft PCX: run-length encoded scan lines of 1 to 8 bits in 1 to 4 planes, into 8-bit RGB.

#include "pcx/pcx.hpp"

#include <array>

#include "bytes/bytes.hpp"

namespace ostrel::codecs::pcx {
namespace {

std::unexpected<CodecError> bad(const char* message) {
  return std::unexpected(CodecError::malformed(Format::Pcx, message));
}

// The fewest bytes that can code a plane line of `bpl` bytes: runs of 63 (two bytes each), as runs
// stop at the line's end, and a last byte alone as a literal.
std::uint64_t fewest_line_bytes(std::uint64_t bpl) {
  const std::uint64_t rest = bpl % 63;
  return bpl / 63 * 2 + (rest == 0 ? 0 : rest == 1 ? 1 : 2);
}

}  // namespace

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> data, const Limits& limits) {
  if (!looks_like_pcx(data)) return bad("invalid PCX header or unsupported pixel layout");
  const std::uint8_t* h = data.data();
  const std::uint32_t bpp = h[3];
  const std::uint32_t width = std::uint32_t(bytes::le16(h + 8)) - bytes::le16(h + 4) + 1;
  const std::uint32_t height = std::uint32_t(bytes::le16(h + 10)) - bytes::le16(h + 6) + 1;
  const std::uint32_t planes = h[65];
  const std::size_t bpl = bytes::le16(h + 66);
  if (auto ok = limits.check_bytes(width, height, 3); !ok) return std::unexpected(ok.error());

  std::size_t rle_end = data.size();
  const bool vga = bpp == 8 && planes == 1 && data.size() >= 897 && data[data.size() - 769] == 0x0C;
  if (bpp == 8 && planes == 1 && !vga && bytes::le16(h + 68) != 2) {
    return bad("8-bit indexed PCX has no 256-colour palette");
  }
  if (vga) rle_end = data.size() - 769;
  const std::uint8_t* vga_palette = vga ? data.data() + data.size() - 768 : nullptr;
  // Data too short for every line even at the densest coding run out of it before the last line:
  // said now, before a buffer of the picture it cannot hold is made.
  if (rle_end < 128 || fewest_line_bytes(bpl) * planes * height > rle_end - 128) return bad("truncated pixel RLE");

  std::vector<std::uint8_t> line(bpl * planes, 0);
  auto out = alloc_zeroed(std::uint64_t(width) * height * 3);
  if (!out) return std::unexpected(out.error());
  std::size_t pos = 128;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t p = 0; p < planes; ++p) {
      std::uint8_t* dst = line.data() + p * bpl;
      std::size_t filled = 0;
      while (filled < bpl) {
        if (pos >= rle_end) return bad("truncated pixel RLE");
        const std::uint8_t b = data[pos++];
        if (b >= 0xC0) {
          if (pos >= rle_end) return bad("truncated RLE packet");
          const std::size_t count = b & 0x3F;
          const std::uint8_t value = data[pos++];
          if (count == 0 || count > bpl - filled) return bad("RLE packet crosses a scanline or has zero length");
          std::fill_n(dst + filled, count, value);
          filled += count;
        } else {
          dst[filled++] = b;
        }
      }
    }
    std::uint8_t* row = out->data() + std::size_t(y) * width * 3;
    if (bpp == 8 && planes == 3) {
      for (std::uint32_t x = 0; x < width; ++x) {
        row[3 * x] = line[x];
        row[3 * x + 1] = line[bpl + x];
        row[3 * x + 2] = line[2 * bpl + x];
      }
    } else if (bpp == 8) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t v = line[x];
        if (vga_palette) {
          row[3 * x] = vga_palette[3 * v];
          row[3 * x + 1] = vga_palette[3 * v + 1];
          row[3 * x + 2] = vga_palette[3 * v + 2];
        } else {
          row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
      }
    } else {
      const std::uint32_t mask = (1u << bpp) - 1;
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t index = 0;
        const std::size_t bit = std::size_t(x) * bpp;
        for (std::uint32_t p = 0; p < planes; ++p) {
          const std::uint8_t byte = line[p * bpl + bit / 8];
          index |= ((byte >> (8 - bpp - bit % 8)) & mask) << (p * bpp);
        }
        const std::uint8_t* c = h + 16 + 3 * index;
        row[3 * x] = c[0];
        row[3 * x + 1] = c[1];
        row[3 * x + 2] = c[2];
      }
    }
  }
  auto img = Image::from_raw(width, height, ChannelLayout::Rgb, SampleType::U8, std::move(*out));
  if (!img) return img;
  const std::uint16_t hdpi = bytes::le16(h + 12), vdpi = bytes::le16(h + 14);
  if (hdpi != 0 && vdpi != 0) img->metadata.resolution = std::pair(float(hdpi), float(vdpi));
  return img;
}

}  // namespace ostrel::codecs::pcx
