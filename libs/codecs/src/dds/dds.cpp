// DirectDraw Surface: the first mip level of a plain 2D texture, bit-mask formats and BC1 to BC3.

#include "dds/dds.hpp"

#include <bit>
#include <cstdio>
#include <string>

#include "bytes/bytes.hpp"
#include "dds/dds_blocks.hpp"

namespace ostrel::codecs::dds {
namespace {

// Turns the bytes of a DDS file into an 8-bit image. decode checks the signature and header, has
// legacy_encoding or dx10_encoding reduce the pixel format to one Encoding, and tests limits and
// data length against that before it allocates. Masked formats are then unpacked pixel by pixel,
// and compressed ones in blocks of 4x4 texels through bc1, bc2_alpha and bc3_alpha. Errors travel
// as return values: bad marks a broken file, unsupported a kind of texture the reader does not
// take.
std::unexpected<CodecError> bad(std::string message) {
  return std::unexpected(CodecError::malformed(Format::Dds, std::move(message)));
}
std::unexpected<CodecError> unsupported(std::string message) {
  return std::unexpected(CodecError::unsupported(Format::Dds, std::move(message)));
}

// printf's # flag adds no 0x prefix to zero, so zero is spelled out.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%#x", v);
  return v == 0 ? "0x0" : buf;
}

// Block formats come out as Rgba, Bc1 included, since its blocks can hold transparent texels. For
// masks, the presence of field 3 decides on alpha.
ChannelLayout layout_of(const Encoding& e) {
  if (e.kind != Encoding::Kind::Masks) return ChannelLayout::Rgba;
  const bool alpha = e.fields[3].has_value();
  if (e.luminance) return alpha ? ChannelLayout::GrayA : ChannelLayout::Gray;
  return alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb;
}

}  // namespace

std::expected<std::uint32_t, CodecError> le32(std::span<const std::uint8_t> data, std::size_t offset) {
  // The offset is compared first so that the subtraction cannot wrap below zero.
  if (offset > data.size() || data.size() - offset < 4) return bad("truncated header");
  return bytes::le32(data.data() + offset);
}

std::expected<Encoding, CodecError> Encoding::masks(std::uint32_t bit_count, std::uint32_t red, std::uint32_t green,
                                                    std::uint32_t blue, std::uint32_t alpha, bool luminance) {
  if (bit_count != 8 && bit_count != 16 && bit_count != 24 && bit_count != 32) {
    return bad(std::to_string(bit_count) + " bits per pixel is not 8, 16, 24 or 32");
  }
  Encoding e;
  e.kind = Kind::Masks;
  e.bytes_per_pixel = bit_count / 8;
  e.luminance = luminance;
  const std::uint32_t masks[4] = {red, green, blue, alpha};
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t m = masks[i];
    // A zero mask means the channel is absent. Its field stays empty, and countr_zero below never
    // sees a zero, whose count of 32 would be an invalid shift.
    if (m == 0) continue;
    const std::uint32_t shift = static_cast<std::uint32_t>(std::countr_zero(m));
    const std::uint32_t max = m >> shift;
    // A run of ones plus one shares no bit with itself: 0x07E0 gives shift 5 and max 63, and 63 &
    // 64 is 0. 0x0500 gives max 5, and 5 & 6 is 4, so it is refused.
    const bool contiguous = (max & (max + 1)) == 0;
    // The bit_count test also guards the shift, as moving a 32-bit value by 32 is undefined; a
    // 32-bit pixel has room for every mask anyway.
    if (!contiguous || (bit_count < 32 && (m >> bit_count) != 0)) {
      return bad("channel mask " + hex(m) + " is not a contiguous field of a " + std::to_string(bit_count) +
                 "-bit pixel");
    }
    e.fields[i] = Field{shift, max};
  }
  const bool color = luminance ? e.fields[0].has_value()
                               : (e.fields[0].has_value() || e.fields[1].has_value() || e.fields[2].has_value());
  if (!color) return bad("the pixel format has no colour channel masks");
  return e;
}

std::optional<std::uint64_t> Encoding::level_size(std::uint32_t width, std::uint32_t height) const {
  if (kind == Kind::Masks) {
    auto px = bytes::mul(std::uint64_t(width) * height, bytes_per_pixel);
    return px;
  }
  // Sides round up to whole blocks: 5x4 pixels take 2 blocks, 16 bytes as Bc1 and 32 otherwise.
  // Widening before the + 3 keeps a side near the 32-bit maximum from wrapping.
  const std::uint64_t blocks = ((std::uint64_t(width) + 3) / 4) * ((std::uint64_t(height) + 3) / 4);
  return bytes::mul(blocks, kind == Kind::Bc1 ? 8 : 16);
}

// Offsets count from the start of the file, signature included. When several format flags are set,
// the four-character code wins over RGB, and RGB over luminance.
std::expected<Encoding, CodecError> legacy_encoding(std::span<const std::uint8_t> data) {
  auto flags = le32(data, 80);
  if (!flags) return std::unexpected(flags.error());
  auto fourcc = le32(data, 84);
  if (!fourcc) return std::unexpected(fourcc.error());
  auto bit_count = le32(data, 88);
  if (!bit_count) return std::unexpected(bit_count.error());
  std::uint32_t alpha = 0;
  // Without its flag the alpha mask is not even read, and the image gets no alpha channel.
  if (*flags & 0x1) {
    auto a = le32(data, 104);
    if (!a) return std::unexpected(a.error());
    alpha = *a;
  }
  if (*flags & 0x4) {
    // The le32 read at 84 has already proved that these four bytes exist.
    const std::uint8_t* c = data.data() + 84;
    const std::string code(reinterpret_cast<const char*>(c), 4);
    Encoding e;
    if (code == "DXT1") {
      e.kind = Encoding::Kind::Bc1;
      return e;
    }
    if (code == "DXT3") {
      e.kind = Encoding::Kind::Bc2;
      return e;
    }
    if (code == "DXT5") {
      e.kind = Encoding::Kind::Bc3;
      return e;
    }
    if (code == "DXT2" || code == "DXT4") return unsupported("premultiplied-alpha DXT2/DXT4 textures are not supported");
    // A code with unprintable bytes is reported as a number, to keep raw bytes out of the message.
    bool printable = true;
    for (int i = 0; i < 4; ++i) printable = printable && c[i] >= 32 && c[i] <= 126;
    return unsupported("compression `" + (printable ? code : std::to_string(*fourcc)) +
                       "` is not supported (DXT1, DXT3 and DXT5 are)");
  }
  if (*flags & 0x40) {
    auto r = le32(data, 92);
    if (!r) return std::unexpected(r.error());
    auto g = le32(data, 96);
    if (!g) return std::unexpected(g.error());
    auto b = le32(data, 100);
    if (!b) return std::unexpected(b.error());
    return Encoding::masks(*bit_count, *r, *g, *b, alpha, false);
  }
  if (*flags & 0x20000) {
    auto l = le32(data, 92);
    if (!l) return std::unexpected(l.error());
    // The luminance mask takes the red slot, where masks and the unpacking loop in decode look for
    // it.
    return Encoding::masks(*bit_count, *l, 0, 0, alpha, true);
  }
  return unsupported("pixel format flags " + hex(*flags) + " are not RGB, luminance or a supported compression");
}

std::expected<Encoding, CodecError> dx10_encoding(std::span<const std::uint8_t> data) {
  // The last field read here ends at byte 144; decode starts the pixels at 148 and checks that
  // length itself.
  if (data.size() < 144) return bad("truncated header");
  const std::uint32_t format = bytes::le32(data.data() + 128);
  const std::uint32_t dimension = bytes::le32(data.data() + 132);
  const std::uint32_t misc = bytes::le32(data.data() + 136);
  const std::uint32_t array = bytes::le32(data.data() + 140);
  if (misc & 0x4) return unsupported("cubemaps are not supported");
  if (dimension != 3) {
    return unsupported("only 2D textures are supported (resource dimension " + std::to_string(dimension) + ")");
  }
  // A count of 0 passes as a single texture, like 1.
  if (array >= 2) return unsupported("texture arrays are not supported (" + std::to_string(array) + " textures)");
  Encoding e;
  switch (format) {
    case 27:
    case 28:
    case 29: return Encoding::masks(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, false);
    case 87:
    case 90:
    case 91: return Encoding::masks(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, false);
    case 88:
    case 92:
    // The zero alpha mask makes this an Rgb image, and the fourth byte of each pixel is dropped.
    case 93: return Encoding::masks(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, false);
    case 70:
    case 71:
    case 72: e.kind = Encoding::Kind::Bc1; return e;
    case 73:
    case 74:
    case 75: e.kind = Encoding::Kind::Bc2; return e;
    case 76:
    case 77:
    case 78: e.kind = Encoding::Kind::Bc3; return e;
    default:
      return unsupported("DXGI format " + std::to_string(format) +
                         " is not supported (BC1, BC2, BC3 and 8-bit RGBA or BGRA are)");
  }
}

// decode passes punch_through as true for Bc1 only. The colour half of Bc2 and Bc3 blocks uses
// four opaque colours whatever the order of its endpoints, as their alpha is stored apart.
std::array<std::array<std::uint8_t, 4>, 16> bc1(const std::uint8_t* block, bool punch_through) noexcept {
  const std::uint16_t c0 = bytes::le16(block), c1 = bytes::le16(block + 2);
  auto expand = [](std::uint16_t c) {
    const std::uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    // Scales 5 and 6 bits to 8, rounding to nearest: 31 of 31 gives 255, 16 of 31 gives 4095 / 31
    // = 132.
    return std::array<std::uint32_t, 3>{(r * 255 + 15) / 31, (g * 255 + 31) / 63, (b * 255 + 15) / 31};
  };
  const auto a = expand(c0), b = expand(c1);
  std::array<std::array<std::uint8_t, 4>, 4> palette{};
  for (int i = 0; i < 3; ++i) {
    palette[0][i] = std::uint8_t(a[i]);
    palette[1][i] = std::uint8_t(b[i]);
  }
  palette[0][3] = palette[1][3] = 255;
  // The order of the raw 16-bit endpoints selects the mode. With c0 not above c1, entry 2 is their
  // midpoint and entry 3 is transparent black.
  if (punch_through && c0 <= c1) {
    for (int i = 0; i < 3; ++i) palette[2][i] = std::uint8_t((a[i] + b[i] + 1) / 2);
    palette[2][3] = 255;
    palette[3] = {0, 0, 0, 0};
  } else {
    for (int i = 0; i < 3; ++i) {
      // Entries 2 and 3 lie a third and two thirds of the way from a to b: 255 and 0 give 170 and
      // 85.
      palette[2][i] = std::uint8_t((2 * a[i] + b[i] + 1) / 3);
      palette[3][i] = std::uint8_t((a[i] + 2 * b[i] + 1) / 3);
    }
    palette[2][3] = palette[3][3] = 255;
  }
  std::array<std::array<std::uint8_t, 4>, 16> out;
  // Each row of four texels has one byte, two bits per texel, lowest bits first: texel 6 reads
  // bits 4 and 5 of block[5].
  for (int t = 0; t < 16; ++t) out[t] = palette[(block[4 + t / 4] >> (2 * (t % 4))) & 3];
  return out;
}

std::array<std::uint8_t, 16> bc2_alpha(const std::uint8_t* block) noexcept {
  std::array<std::uint8_t, 16> out;
  for (int k = 0; k < 8; ++k) {
    // Four bits per texel, low half first; times 17 maps 0 to 15 exactly onto 0 to 255, so 8
    // becomes 136.
    out[2 * k] = std::uint8_t((block[k] & 0x0F) * 17);
    out[2 * k + 1] = std::uint8_t((block[k] >> 4) * 17);
  }
  return out;
}

std::array<std::uint8_t, 16> bc3_alpha(const std::uint8_t* block) noexcept {
  const std::uint32_t a0 = block[0], a1 = block[1];
  std::uint8_t values[8] = {std::uint8_t(a0), std::uint8_t(a1)};
  // The endpoint order selects the table: six steps between a0 and a1, or four steps plus fixed 0
  // and 255. For 255 and 0, values[2] is (6 * 255 + 3) / 7 = 219.
  if (a0 > a1) {
    for (std::uint32_t i = 2; i < 8; ++i) values[i] = std::uint8_t(((8 - i) * a0 + (i - 1) * a1 + 3) / 7);
  } else {
    for (std::uint32_t i = 2; i < 6; ++i) values[i] = std::uint8_t(((6 - i) * a0 + (i - 1) * a1 + 2) / 5);
    values[6] = 0;
    values[7] = 255;
  }
  std::uint64_t bits = 0;
  // The six index bytes are joined, block[2] lowest, because 3-bit indices cross byte borders:
  // texel 5 uses bits 15 to 17.
  for (int i = 7; i >= 2; --i) bits = bits << 8 | block[i];
  std::array<std::uint8_t, 16> out;
  for (int t = 0; t < 16; ++t) out[t] = values[(bits >> (3 * t)) & 7];
  return out;
}

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> data, const Limits& limits) {
  if (data.size() < 4 || data[0] != 'D' || data[1] != 'D' || data[2] != 'S' || data[3] != ' ') {
    return bad("missing the `DDS ` signature");
  }
  auto header_size = le32(data, 4);
  if (!header_size) return std::unexpected(header_size.error());
  if (*header_size != 124) return bad("header size is not 124");
  auto flags = le32(data, 8);
  if (!flags) return std::unexpected(flags.error());
  auto height = le32(data, 12);
  if (!height) return std::unexpected(height.error());
  auto width = le32(data, 16);
  if (!width) return std::unexpected(width.error());
  auto depth = le32(data, 24);
  if (!depth) return std::unexpected(depth.error());
  auto caps2 = le32(data, 112);
  if (!caps2) return std::unexpected(caps2.error());
  if (*caps2 & 0x200) return unsupported("cubemaps are not supported");
  // The depth field counts only when its header flag is set, and a depth of 0 or 1 is still a flat
  // texture.
  if ((*caps2 & 0x200000) || ((*flags & 0x800000) && *depth > 1)) {
    return unsupported("volume textures are not supported");
  }
  auto pf_flags = le32(data, 80);
  if (!pf_flags) return std::unexpected(pf_flags.error());
  auto fourcc = le32(data, 84);
  if (!fourcc) return std::unexpected(fourcc.error());
  const bool dx10 = (*pf_flags & 0x4) && *fourcc == 0x30315844;  // "DX10"
  auto encoding = dx10 ? dx10_encoding(data) : legacy_encoding(data);
  if (!encoding) return std::unexpected(encoding.error());
  // The DX10 form puts 20 more header bytes between the 128-byte header and the pixels.
  const std::size_t offset = dx10 ? 148 : 128;

  const ChannelLayout layout = layout_of(*encoding);
  // Runs before any size is computed or memory taken, and also turns away zero-sized images.
  if (auto ok = limits.check(*width, *height, layout, SampleType::U8); !ok) return std::unexpected(ok.error());
  const auto level = encoding->level_size(*width, *height);
  if (!level) return bad("pixel data size overflow");
  // The unpacking loops below read src without further checks and rely on this test. Bytes after
  // the first level, such as smaller mips, are ignored.
  if (data.size() < offset || data.size() - offset < *level) {
    return bad("truncated pixel data: " + std::to_string(*level) + " bytes needed");
  }
  const std::uint32_t ch = channels(layout);
  const auto out_len = bytes::mul(std::uint64_t(*width) * *height, ch);
  if (!out_len) return bad("pixel size overflow");
  auto out = alloc_zeroed(*out_len);
  if (!out) return std::unexpected(out.error());
  const std::uint8_t* src = data.data() + offset;
  const std::uint32_t w = *width, h = *height;

  if (encoding->kind == Encoding::Kind::Masks) {
    const Encoding& e = *encoding;
    std::uint32_t scale[4] = {};
    for (int i = 0; i < 4; ++i)
      if (e.fields[i]) scale[i] = e.fields[i]->max;
    const std::size_t n = std::size_t(w) * h;
    // Which field feeds each output channel, in layout order.
    int order[4] = {0, 1, 2, 3};
    // In a GrayA image the second output channel is alpha, which is kept in field 3.
    if (e.luminance) order[1] = 3;
    for (std::size_t p = 0; p < n; ++p) {
      std::uint32_t px = 0;
      // Pixels are assembled low byte first, whatever their width, so the masks apply to the same
      // bit positions on any host.
      for (std::uint32_t k = 0; k < e.bytes_per_pixel; ++k) px |= std::uint32_t(src[p * e.bytes_per_pixel + k]) << (8 * k);
      std::uint8_t* o = out->data() + p * ch;
      for (std::uint32_t c = 0; c < ch; ++c) {
        const int f = order[c];
        // An absent colour channel keeps the zero from alloc_zeroed. The skip also avoids a
        // division by its max of 0.
        if (!e.fields[f]) continue;
        const std::uint32_t max = scale[f];
        const std::uint32_t v = (px >> e.fields[f]->shift) & max;
        // Rounds to nearest, so v equal to max gives 255. The product is 64-bit because a field
        // may be up to 32 bits wide.
        o[c] = std::uint8_t((std::uint64_t(v) * 255 + max / 2) / max);
      }
    }
  } else {
    const std::uint32_t bw = (w + 3) / 4;
    const std::uint64_t blocks = std::uint64_t(bw) * ((h + 3) / 4);
    const std::size_t block_bytes = encoding->kind == Encoding::Kind::Bc1 ? 8 : 16;
    for (std::uint64_t i = 0; i < blocks; ++i) {
      const std::uint8_t* block = src + i * block_bytes;
      std::array<std::array<std::uint8_t, 4>, 16> texels;
      if (encoding->kind == Encoding::Kind::Bc1) {
        texels = bc1(block, true);
      } else {
        // The first 8 bytes of a 16-byte block hold alpha and the last 8 colour; the opaque alpha
        // from bc1 is then overwritten.
        texels = bc1(block + 8, false);
        const auto alpha = encoding->kind == Encoding::Kind::Bc2 ? bc2_alpha(block) : bc3_alpha(block);
        for (int t = 0; t < 16; ++t) texels[t][3] = alpha[t];
      }
      // Blocks run left to right, then down: at width 5 there are 2 per row, so block 3 starts at
      // pixel (4, 4).
      const std::uint64_t bx = 4 * (i % bw), by = 4 * (i / bw);
      for (int t = 0; t < 16; ++t) {
        const std::uint64_t x = bx + t % 4, y = by + t / 4;
        // Edge blocks still carry 16 texels; those outside the image are dropped. At width 5 the
        // second block keeps only its first column.
        if (x >= w || y >= h) continue;
        // The fixed 4 equals ch here, since layout_of gives Rgba for every block format.
        std::uint8_t* o = out->data() + (y * w + x) * 4;
        o[0] = texels[t][0];
        o[1] = texels[t][1];
        o[2] = texels[t][2];
        o[3] = texels[t][3];
      }
    }
  }
  return Image::from_raw(w, h, layout, SampleType::U8, std::move(*out));
}

}  // namespace ostrel::codecs::dds
