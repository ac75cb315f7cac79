// BMP and the DIBs inside ICO files: core, info and V2 to V5 headers and OS/2 headers; 1, 2, 4
// and 8-bit palettes, 16 and 32-bit bit fields, 24-bit, RLE4, RLE8 and RLE24. Every offset and size
// is checked against the file before it is used.

#include <algorithm>
#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "ostrel/codecs/metadata.hpp"
#include "via/bmp.hpp"

namespace ostrel::codecs::via_image {

namespace {

// Neither reader checks bounds, so the caller must first prove that `at + 4` (or `at + 2` in le16)
// lies within `b`. The top byte is widened to unsigned before its shift, because a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// A channel of a bit-field pixel scaled to 8 bits.
struct Field {
  std::uint32_t mask = 0;
  unsigned shift = 0, bits = 0;
  // Reduces a mask to a shift and at most 8 bits. 0x7C00 gives shift 10 and 5 bits; a 10-bit mask
  // 0x3FF00000 first gives shift 20, then 22, so the two lowest bits are dropped and the top 8
  // kept.
  explicit Field(std::uint32_t m = 0) : mask(m) {
    if (m) {
      shift = static_cast<unsigned>(std::countr_zero(m));
      bits = static_cast<unsigned>(std::popcount(m >> shift));
      if (bits > 8) {
        shift += bits - 8;
        bits = 8;
      }
    }
  }
  std::uint8_t get(std::uint32_t v) const {
    // A channel without a mask reads as 0; leaving early also avoids dividing by zero below, since
    // `bits` is 0 then.
    if (!mask) return 0;
    const std::uint32_t x = (v >> shift) & ((1u << bits) - 1);
    if (bits == 8) return static_cast<std::uint8_t>(x);
    // Rounded scaling that maps the largest field value to 255. For 5 bits, 16 becomes (16 * 255 +
    // 15) / 31 = 132 and 31 becomes 255.
    return static_cast<std::uint8_t>((x * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
  }
};

}  // namespace

// Reads and validates the headers and colour table only; no pixel is touched. `data_at` is the
// pixel offset a BMP file header supplies; without it the pixels are taken to follow the colour
// table directly. The checks here settle which pairs of compression and bit count reach
// decode_dib, which does not test them again.
Result<Dib> parse_dib(std::span<const std::uint8_t> b, std::size_t header_at, std::optional<std::size_t> data_at,
                      bool in_ico) {
  Dib d;
  if (b.size() < header_at + 4) return std::unexpected(decoding("truncated BMP header"));
  const std::uint32_t header = le32(b, header_at);
  if (header != 12 && header != 16 && header != 40 && header != 52 && header != 56 && header != 64 && header != 108 &&
      header != 124)
    return std::unexpected(decoding(fmt::format("unsupported BMP header size {}", header)));
  // The subtraction cannot wrap, since the check above proved that `header_at` lies within the
  // file.
  if (b.size() - header_at < header) return std::unexpected(decoding("truncated BMP header"));
  const std::size_t h = header_at;
  std::int64_t width, height;
  if (header == 12) {
    width = le16(b, h + 4), height = static_cast<std::int16_t>(le16(b, h + 6));
    if (le16(b, h + 8) != 1) return std::unexpected(decoding("BMP planes must be 1"));
    d.bit_count = le16(b, h + 10);
    d.core = true;
  } else {
    width = static_cast<std::int32_t>(le32(b, h + 4)), height = static_cast<std::int32_t>(le32(b, h + 8));
    if (le16(b, h + 12) != 1) return std::unexpected(decoding("BMP planes must be 1"));
    d.bit_count = le16(b, h + 14);
    // Each optional field is read only when the header is long enough to contain it; a 16-byte
    // header therefore keeps the defaults of Dib for everything from here on.
    if (header >= 20) d.compression = le32(b, h + 16);
    if (header >= 32) {
      d.x_per_metre = static_cast<std::int32_t>(le32(b, h + 24));
      d.y_per_metre = static_cast<std::int32_t>(le32(b, h + 28));
    }
    if (header >= 36) d.colours_used = le32(b, h + 32);
    if (header == 64 || header == 16) {
      // OS/2 2.x: its compression 3 is Huffman 1D and 4 is RLE24.
      if (d.compression == 3) return std::unexpected(unsupported("OS/2 Huffman compression"));
      // Moved to a number of its own, because 4 means JPEG in the other headers and the switch
      // below would refuse it.
      if (d.compression == 4) d.compression = 100;  // RLE24
    }
    if (header >= 52 || (header == 40 && (d.compression == 3 || d.compression == 6))) {
      const std::size_t masks_at = header >= 52 ? h + 40 : h + header;
      const int n = header >= 56 || d.compression == 6 ? 4 : 3;
      if (b.size() < masks_at + 4u * n) return std::unexpected(decoding("truncated BMP bit fields"));
      d.masks[0] = le32(b, masks_at), d.masks[1] = le32(b, masks_at + 4), d.masks[2] = le32(b, masks_at + 8);
      if (n == 4) d.masks[3] = le32(b, masks_at + 12);
      // A 40-byte header has its masks behind it rather than inside. Recording their 12 or 16
      // bytes moves the colour table, and pixels placed without `data_at`, past them.
      if (header == 40) d.extra_masks = 4u * n;
    }
    if (header == 124) {
      const std::uint32_t cs = le32(b, h + 56);
      if (cs == 0x4D424544 /* 'MBED' */) {
        const std::uint64_t at = std::uint64_t{h} + le32(b, h + 112);
        const std::uint32_t size = le32(b, h + 116);
        // The profile offset counts from the start of the header. Testing `at` first keeps
        // `b.size() - at` from wrapping, and the 64-bit sum keeps a large offset from doing so. A
        // range that does not fit leaves the image without a profile instead of failing it.
        if (at <= b.size() && size <= b.size() - at && size > 0) d.icc.emplace(b.begin() + at, b.begin() + at + size);
      }
    }
  }
  if (width <= 0) return std::unexpected(decoding("BMP width must be positive"));
  if (height == 0) return std::unexpected(decoding("BMP height must not be zero"));
  if (height == std::numeric_limits<std::int32_t>::min()) return std::unexpected(decoding("invalid BMP height"));
  d.top_down = height < 0;
  d.width = static_cast<std::uint32_t>(width);
  d.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
  // The height in an icon's DIB covers the colour rows and the mask rows together, so 64 stands
  // for a 32-row image. A stored height of 1 becomes 0, hence the second zero check.
  if (in_ico) d.height /= 2;
  if (d.height == 0) return std::unexpected(decoding("BMP height must not be zero"));
  switch (d.compression) {
    case 0:
      if (d.bit_count != 1 && d.bit_count != 2 && d.bit_count != 4 && d.bit_count != 8 && d.bit_count != 16 &&
          d.bit_count != 24 && d.bit_count != 32)
        return std::unexpected(decoding(fmt::format("invalid BMP bit count {}", d.bit_count)));
      break;
    case 1:
      if (d.bit_count != 8) return std::unexpected(decoding("RLE8 needs 8 bits per pixel"));
      break;
    case 2:
      if (d.bit_count != 4) return std::unexpected(decoding("RLE4 needs 4 bits per pixel"));
      break;
    case 3:
    case 6:
      if (d.bit_count != 16 && d.bit_count != 32) return std::unexpected(decoding("bit fields need 16 or 32 bits per pixel"));
      break;
    case 100:
      if (d.bit_count != 24) return std::unexpected(decoding("RLE24 needs 24 bits per pixel"));
      break;
    case 4: return std::unexpected(unsupported("JPEG compression in BMP"));
    case 5: return std::unexpected(unsupported("PNG compression in BMP"));
    default: return std::unexpected(decoding(fmt::format("unknown BMP compression {}", d.compression)));
  }
  if (d.compression == 1 || d.compression == 2 || d.compression == 100) {
    if (d.top_down) return std::unexpected(decoding("RLE bitmaps cannot be top-down"));
  }
  if (d.bit_count <= 8) {
    const std::uint32_t max = 1u << d.bit_count;
    std::uint32_t n = d.colours_used == 0 ? max : d.colours_used;
    if (n > 256 && d.colours_used > max) n = max;  // an oversized count names more entries than indices reach
    const std::size_t entry = d.core ? 3 : 4;
    const std::size_t at = header_at + header + d.extra_masks;
    std::size_t end = data_at ? *data_at : b.size();
    if (at > b.size()) return std::unexpected(decoding("truncated BMP colour table"));
    // The table may not run into the pixel data. With the table at 54 and pixels at 94 there is
    // room for 40 / 4 = 10 entries, even if the header promises 256. Pixel data starting before
    // the table leaves no room and ends in the error below.
    const std::size_t avail = (std::min(end, b.size()) >= at ? std::min(end, b.size()) - at : 0) / entry;
    if (avail == 0) return std::unexpected(decoding("missing BMP colour table"));
    n = std::min<std::uint32_t>({n, static_cast<std::uint32_t>(std::min<std::size_t>(avail, 256)), 256});
    // Entries are stored blue, green, red and are turned round to RGB here; the fourth byte of the
    // longer entries is ignored.
    for (std::uint32_t i = 0; i < n; ++i)
      d.palette.push_back({b[at + i * entry + 2], b[at + i * entry + 1], b[at + i * entry]});
  } else if (d.compression == 0) {
    // Uncompressed pixels use fixed layouts, 5-5-5 or 8-8-8, replacing whatever masks a longer
    // header held. The alpha mask is zero, so these images come out opaque.
    if (d.bit_count == 16) d.masks = {0x7C00, 0x03E0, 0x001F, 0};
    else if (d.bit_count == 32) d.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  }
  d.alpha = d.bit_count >= 16 && d.masks[3] != 0 && (d.compression == 3 || d.compression == 6 || header >= 56);
  d.rle = d.compression == 1 || d.compression == 2 || d.compression == 100;
  // With a 40-byte header at 0, no extra masks and 16 palette entries, the pixels start at 40 + 64
  // = 104. An offset taken from `data_at` is not compared with the file size until decode_dib.
  d.pixels_at = data_at ? *data_at : header_at + header + d.extra_masks + d.palette.size() * (d.core ? 3 : 4);
  return d;
}

// Expects a Dib that parse_dib made from the same bytes, and an `out` with room for width * height
// * `out_bpp` bytes, where `out_bpp` is 3 or 4; neither is checked here.
Result<void> decode_dib(std::span<const std::uint8_t> b, const Dib& d, std::span<std::uint8_t> out,
                        std::uint32_t out_bpp) {
  const std::uint64_t w = d.width, h = d.height;
  if (d.pixels_at > b.size()) return std::unexpected(decoding("BMP pixel data lies past the end of the file"));
  const std::span<const std::uint8_t> data = b.subspan(d.pixels_at);
  // `y` counts rows in file order. Bottom-up images are flipped on output: with 3 rows, file row 0
  // lands in output row 2.
  auto put = [&](std::uint64_t x, std::uint64_t y, std::uint8_t r, std::uint8_t g, std::uint8_t bl, std::uint8_t a) {
    const std::uint64_t row = d.top_down ? y : h - 1 - y;
    std::uint8_t* p = out.data() + (row * w + x) * out_bpp;
    p[0] = r, p[1] = g, p[2] = bl;
    if (out_bpp == 4) p[3] = a;
  };
  auto colour = [&](std::uint32_t index) -> std::array<std::uint8_t, 3> {
    // An index beyond a short palette gives black instead of an error.
    return index < d.palette.size() ? d.palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
  };
  if (!d.rle) {
    // Rows are padded to 32 bits. Five pixels of 24 bits take 15 bytes and a stride of 16, so two
    // rows need 16 + 15 = 31 bytes.
    const std::uint64_t stride = (w * d.bit_count + 31) / 32 * 4;
    // The last row need not carry its padding.
    const std::uint64_t need = stride * (h - 1) + (w * d.bit_count + 7) / 8;
    // This one check covers every row read in the loops below, which have no bounds checks of
    // their own.
    if (data.size() < need) return std::unexpected(decoding("BMP pixel data is truncated"));
    const Field fr(d.masks[0]), fg(d.masks[1]), fb(d.masks[2]), fa(d.masks[3]);
    for (std::uint64_t y = 0; y < h; ++y) {
      const std::uint8_t* row = data.data() + y * stride;
      switch (d.bit_count) {
        case 1:
        case 2:
        case 4:
        case 8: {
          const unsigned bits = d.bit_count, per = 8 / bits, mask = (1u << bits) - 1;
          for (std::uint64_t x = 0; x < w; ++x) {
            // The leftmost pixel sits in the highest bits: at 4 bits per pixel, x = 0 shifts by 4
            // and x = 1 by 0.
            const unsigned shift = 8 - bits * (1 + x % per);
            const auto c = colour((row[x / per] >> shift) & mask);
            put(x, y, c[0], c[1], c[2], 255);
          }
          break;
        }
        case 24:
          for (std::uint64_t x = 0; x < w; ++x) put(x, y, row[3 * x + 2], row[3 * x + 1], row[3 * x], 255);
          break;
        case 16:
          for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
            put(x, y, fr.get(v), fg.get(v), fb.get(v), d.alpha ? fa.get(v) : 255);
          }
          break;
        // Only 32 bits can arrive here, as parse_dib refuses every other count.
        default:
          for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint32_t v = row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16) |
                                    (std::uint32_t{row[4 * x + 3]} << 24);
            put(x, y, fr.get(v), fg.get(v), fb.get(v), d.alpha ? fa.get(v) : 255);
          }
          break;
      }
    }
    return {};
  }
  // RLE: pixels the stream skips stay transparent.
  std::uint64_t x = 0, y = 0;
  std::size_t p = 0;
  auto pixel = [&](std::array<std::uint8_t, 3> c) {
    // Pixels past the right edge are dropped, not wrapped; `x` still advances, and only an
    // end-of-line code brings it back to 0.
    if (x < w && y < h) put(x, y, c[0], c[1], c[2], 255);
    ++x;
  };
  // Ends at the end-of-bitmap code or once `y` passes the last row. Every turn consumes at least
  // two bytes, so a stream with neither runs into the truncation error.
  while (y < h) {
    if (p + 2 > data.size()) return std::unexpected(decoding("BMP RLE data is truncated"));
    const std::uint8_t count = data[p], value = data[p + 1];
    p += 2;
    if (count > 0) {
      if (d.compression == 100) {
        // RLE24: the two bytes read were the count and blue; green and red follow.
        if (p + 2 > data.size()) return std::unexpected(decoding("BMP RLE data is truncated"));
        const std::array<std::uint8_t, 3> rgb{data[p + 1], data[p], value};
        p += 2;
        for (unsigned i = 0; i < count; ++i) pixel(rgb);
      } else if (d.compression == 1) {
        for (unsigned i = 0; i < count; ++i) pixel(colour(value));
      } else {
        // An RLE4 run alternates the two nibbles, high first: count 5 with value 0x1A gives 1, 10,
        // 1, 10, 1.
        for (unsigned i = 0; i < count; ++i) pixel(colour(i % 2 == 0 ? value >> 4 : value & 15));
      }
      continue;
    }
    // A zero count is an escape: 0 ends the line, 1 ends the bitmap, 2 moves the position, and 3
    // or more is the number of literal pixels that follow.
    if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (p + 2 > data.size()) return std::unexpected(decoding("BMP RLE data is truncated"));
      // The offsets are unsigned, so the position moves only right and up; a jump past the top row
      // ends the loop.
      x += data[p], y += data[p + 1];
      p += 2;
    } else {
      const unsigned n = value;
      std::size_t bytes = d.compression == 1 ? n : d.compression == 2 ? (n + 1) / 2 : 3u * n;
      if (p + bytes > data.size()) return std::unexpected(decoding("BMP RLE data is truncated"));
      for (unsigned i = 0; i < n; ++i) {
        if (d.compression == 1) pixel(colour(data[p + i]));
        else if (d.compression == 2) pixel(colour(i % 2 == 0 ? data[p + i / 2] >> 4 : data[p + i / 2] & 15));
        else pixel({data[p + 3 * i + 2], data[p + 3 * i + 1], data[p + 3 * i]});
      }
      // Literal data is padded to an even length: five RLE4 pixels take 3 bytes and the stream
      // resumes after 4.
      p += bytes + (bytes & 1);
    }
  }
  return {};
}

namespace {

class BmpDecoder final : public Decoder {
 public:
  // Keeps a view of the file, not a copy, so the bytes must outlive the decoder; read_image goes
  // back to them.
  BmpDecoder(std::span<const std::uint8_t> b, Dib d) : b_(b), d_(std::move(d)) {}
  std::uint32_t width() const override { return d_.width; }
  std::uint32_t height() const override { return d_.height; }
  // RLE images are Rgba8 even without an alpha mask, because skipped pixels need a way to be
  // transparent. read_image derives its pixel size from this, so the two cannot disagree.
  ColorType color_type() const override { return d_.alpha || d_.rle ? ColorType::Rgba8 : ColorType::Rgb8; }
  Result<std::optional<std::vector<std::uint8_t>>> icc_profile() override { return d_.icc; }
  std::optional<Resolution> resolution() const override {
    // Both axes must be positive; a zero or negative value on either one means no resolution is
    // reported.
    if (d_.x_per_metre <= 0 || d_.y_per_metre <= 0) return std::nullopt;
    return Resolution{codecs::resolution::ppi_of_per_metre(static_cast<std::uint32_t>(d_.x_per_metre)),
                      codecs::resolution::ppi_of_per_metre(static_cast<std::uint32_t>(d_.y_per_metre))};
  }
  Result<void> read_image(std::span<std::uint8_t> out) override {
    return decode_dib(b_, d_, out, bytes_per_pixel(color_type()));
  }

 private:
  std::span<const std::uint8_t> b_;
  Dib d_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> open_bmp(std::span<const std::uint8_t> b) {
  // 18 bytes are the 14-byte file header plus the size field of the DIB header, enough for the
  // offset read at 10.
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return std::unexpected(decoding("not a BMP file"));
  const std::uint32_t offset = le32(b, 10);
  auto d = parse_dib(b, 14, offset, false);
  if (!d) return std::unexpected(d.error());
  // Only the headers have been checked by now; missing or damaged pixel data shows up as an error
  // from read_image.
  return std::make_unique<BmpDecoder>(b, std::move(*d));
}

Result<std::optional<std::vector<std::array<std::uint8_t, 3>>>> bmp_colour_table(std::span<const std::uint8_t> b) {
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return std::unexpected(decoding("not a BMP file"));
  auto d = parse_dib(b, 14, le32(b, 10), false);
  if (!d) return std::unexpected(d.error());
  // Images above 8 bits per pixel have no table and give an empty result. A paletted image whose
  // table is missing fails in parse_dib instead.
  if (d->palette.empty()) return std::nullopt;
  return d->palette;
}

}  // namespace ostrel::codecs::via_image
