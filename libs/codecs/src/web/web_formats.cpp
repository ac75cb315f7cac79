// Palette GIF files for web output: one frame, or an animation of whole-canvas frames.

#include <string_view>
#include <utility>

#include "bytes/bytes.hpp"
#include "ostrel/codecs/web.hpp"

namespace ostrel::codecs::web {
namespace {

// Builds GIF files from palette indices, and WBMP files from bitmaps, by appending bytes to a
// vector. A plain still picture goes through GifIndexedWriter, which takes its indices in pieces:
// begin, then put until every pixel is given, then finish. An interlaced one is reordered whole
// and coded in one call. An animation is a head, then for each frame its control block,
// descriptor, palette and data, then the trailer.
unsigned table_bits(std::size_t palette_size) {
  unsigned n = 1;
  while (n < 8 && palette_size > (std::size_t(1) << n)) ++n;
  return n;
}

// The format allows only power-of-two tables, so missing entries are filled with black. Five
// colours give n = 3: eight entries, the last three zero.
void put_table(std::vector<std::uint8_t>& out, std::span<const std::array<std::uint8_t, 3>> palette, unsigned n) {
  const std::size_t entries = std::size_t(1) << n;
  for (std::size_t i = 0; i < entries; ++i) {
    if (i < palette.size()) {
      out.insert(out.end(), palette[i].begin(), palette[i].end());
    } else {
      out.insert(out.end(), 3, 0);
    }
  }
}

// GIF's LZW starts at 2 bits even for a two-colour table. The byte written to the file and the
// coder's own setting both come from here and must agree.
std::uint8_t min_code_of(unsigned n) { return static_cast<std::uint8_t>(std::max(n, 2u)); }

// The coded bytes from `from` on as sub-blocks of 255 bytes, and with `last` the shorter block
// that ends them; returns where the bytes not yet framed begin.
std::size_t put_blocks(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> coded, std::size_t from,
                       bool last) {
  // With 600 coded bytes and last false, two blocks go out and 510 is returned, leaving 90; with
  // last true, a third block of 90 follows. The zero terminator is left to the caller.
  for (; from < coded.size() && (last || coded.size() - from >= 255);) {
    const std::size_t len = std::min<std::size_t>(255, coded.size() - from);
    out.push_back(static_cast<std::uint8_t>(len));
    out.insert(out.end(), coded.begin() + static_cast<std::ptrdiff_t>(from),
               coded.begin() + static_cast<std::ptrdiff_t>(from + len));
    from += len;
  }
  return from;
}

void put_image_data(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> indices, unsigned n) {
  const auto min_code = min_code_of(n);
  out.push_back(min_code);
  const std::vector<std::uint8_t> coded = lzw_encode(indices, min_code);
  put_blocks(out, coded, 0, true);
  // An empty sub-block ends the image data.
  out.push_back(0);
}

// Both sides are cut to 16 bits here, so callers check the 65535 limit first.
void put_screen(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height, std::uint8_t packed,
                std::uint8_t background) {
  constexpr std::string_view magic = "GIF89a";
  out.insert(out.end(), magic.begin(), magic.end());
  bytes::append_le16(out, static_cast<std::uint16_t>(width));
  bytes::append_le16(out, static_cast<std::uint16_t>(height));
  out.push_back(packed);
  out.push_back(background);
  // Pixel aspect ratio, with zero meaning that none is stated.
  out.push_back(0);
}

void put_descriptor(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height, std::uint8_t packed) {
  out.push_back(0x2C);
  bytes::append_le16(out, 0);
  bytes::append_le16(out, 0);
  bytes::append_le16(out, static_cast<std::uint16_t>(width));
  bytes::append_le16(out, static_cast<std::uint16_t>(height));
  out.push_back(packed);
}

bool covers(std::span<const std::uint8_t> indices, std::size_t palette_size) {
  for (std::uint8_t i : indices)
    if (i >= palette_size) return false;
  return true;
}

CodecError bad_size() { return CodecError::invalid("GIF size must be 1..=65535 and match the index data"); }
CodecError bad_palette() { return CodecError::invalid("palette must have 1..=256 entries covering every index"); }

// Everything of a single-frame GIF up to its image data.
void put_head(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height,
              std::span<const std::array<std::uint8_t, 3>> palette, std::optional<std::uint8_t> transparent,
              bool interlaced, unsigned n) {
  // 0x80 announces a global table, and n - 1 is stored twice, as colour resolution and as table
  // size: n = 3 gives 0xA2. The background is the transparent index, if there is one.
  put_screen(out, width, height, static_cast<std::uint8_t>(0x80 | ((n - 1) << 4) | (n - 1)), transparent.value_or(0));
  put_table(out, palette, n);
  // A graphic control extension with only the transparency flag set and no delay. It applies to
  // the image that follows, so it must precede the descriptor.
  if (transparent) out.insert(out.end(), {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, *transparent, 0x00});
  put_descriptor(out, width, height, interlaced ? 0x40 : 0x00);
}

}  // namespace

struct GifIndexedWriter::Parts {
  Parts(std::uint32_t w, std::uint32_t h, std::size_t colours, std::uint8_t min_code)
      : pixels(std::size_t(w) * h), palette_size(colours), coder(min_code, coded) {}
  std::vector<std::uint8_t> out, coded;
  std::size_t pixels, palette_size, taken = 0;
  // Keeps a reference to coded and writes its clear code there on construction, so coded must be
  // declared earlier and Parts must stay at one address. Holding Parts by pointer lets the writer
  // itself move.
  LzwCoder coder;
};

std::expected<GifIndexedWriter, CodecError> GifIndexedWriter::begin(
    std::uint32_t width, std::uint32_t height, std::span<const std::array<std::uint8_t, 3>> palette,
    std::optional<std::uint8_t> transparent) {
  if (width < 1 || width > 65535 || height < 1 || height > 65535) return std::unexpected(bad_size());
  if (palette.empty() || palette.size() > 256) return std::unexpected(bad_palette());
  const unsigned n = table_bits(palette.size());
  GifIndexedWriter writer;
  writer.parts_ = std::make_unique<Parts>(width, height, palette.size(), min_code_of(n));
  std::vector<std::uint8_t>& out = writer.parts_->out;
  put_head(out, width, height, palette, transparent, false, n);
  // The code size byte goes straight after the descriptor, ahead of the first sub-block put will
  // frame.
  out.push_back(min_code_of(n));
  return writer;
}

GifIndexedWriter::GifIndexedWriter(GifIndexedWriter&&) noexcept = default;
GifIndexedWriter& GifIndexedWriter::operator=(GifIndexedWriter&&) noexcept = default;
GifIndexedWriter::~GifIndexedWriter() = default;

std::expected<void, CodecError> GifIndexedWriter::put(std::span<const std::uint8_t> indices) {
  Parts& p = *parts_;
  // taken never exceeds pixels, so this subtraction cannot wrap. Both checks come before any
  // change, so a refused call leaves the writer as it was.
  if (indices.size() > p.pixels - p.taken) return std::unexpected(bad_size());
  if (!covers(indices, p.palette_size)) return std::unexpected(bad_palette());
  p.taken += indices.size();
  p.coder.put(indices);
  // Whole sub-blocks go out as they fill; the few bytes left over wait for the next rows.
  const std::size_t framed = put_blocks(p.out, p.coded, 0, false);
  // Fewer than 255 bytes stay at the front of coded, and the coder appends after them.
  p.coded.erase(p.coded.begin(), p.coded.begin() + static_cast<std::ptrdiff_t>(framed));
  return {};
}

// Hands over the bytes made so far and leaves an empty buffer. Later calls, finish included,
// return only what came after, so the caller must join the pieces in order.
std::vector<std::uint8_t> GifIndexedWriter::take_made() { return std::exchange(parts_->out, {}); }

std::expected<std::vector<std::uint8_t>, CodecError> GifIndexedWriter::finish() {
  Parts& p = *parts_;
  // A picture with pixels still owing is refused, since the header already states its full size.
  if (p.taken != p.pixels) return std::unexpected(bad_size());
  // Writes the pending code, the end code and the last partial byte, so it must come before the
  // final framing.
  p.coder.finish();
  put_blocks(p.out, p.coded, 0, true);
  p.out.push_back(0);
  p.out.push_back(GIF_TRAILER);
  return std::move(p.out);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_gif_indexed(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> indices,
    std::span<const std::array<std::uint8_t, 3>> palette, std::optional<std::uint8_t> transparent, bool interlaced) {
  if (width < 1 || width > 65535 || height < 1 || height > 65535 || indices.size() != std::size_t(width) * height) {
    return std::unexpected(bad_size());
  }
  if (palette.empty() || palette.size() > 256 || !covers(indices, palette.size())) {
    return std::unexpected(bad_palette());
  }
  if (!interlaced) {
    auto writer = GifIndexedWriter::begin(width, height, palette, transparent);
    if (!writer) return std::unexpected(writer.error());
    if (auto put = writer->put(indices); !put) return std::unexpected(put.error());
    return writer->finish();
  }
  const unsigned n = table_bits(palette.size());
  std::vector<std::uint8_t> out;
  put_head(out, width, height, palette, transparent, interlaced, n);
  {
    std::vector<std::uint8_t> rows;
    rows.reserve(indices.size());
    // The four interlace passes as first row and step. Ten rows are stored in the order 0, 8, then
    // 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (const auto& [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
      for (std::uint32_t y = start; y < height; y += step) {
        const auto row = indices.subspan(std::size_t(y) * width, width);
        rows.insert(rows.end(), row.begin(), row.end());
      }
    }
    put_image_data(out, rows, n);
  }
  out.push_back(GIF_TRAILER);
  return out;
}

// Writes the start of an animation only; the frames and the trailer are for the caller to append.
std::expected<std::vector<std::uint8_t>, CodecError> gif_animation_head(std::uint32_t width, std::uint32_t height,
                                                                        bool loop) {
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    return std::unexpected(CodecError::invalid("GIF size must be 1..=65535"));
  }
  std::vector<std::uint8_t> out;
  // The top bit of 0x70 is clear: there is no global table, because each frame brings its own
  // palette.
  put_screen(out, width, height, 0x70, 0);
  if (loop) {
    constexpr std::string_view app = "NETSCAPE2.0";
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    out.insert(out.end(), app.begin(), app.end());
    // A three-byte sub-block holding 1 and a 16-bit loop count, where zero means repeat forever,
    // then the terminator.
    out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
  }
  return out;
}

std::expected<void, CodecError> put_gif_animation_frame(std::vector<std::uint8_t>& out, std::uint32_t width,
                                                        std::uint32_t height, const GifFrame& f) {
  // Tested before anything is appended, so a refused frame leaves out unchanged. The sides are not
  // compared with 65535 here; gif_animation_head does that.
  if (f.palette.empty() || f.palette.size() > 256 || f.indices.size() != std::size_t(width) * height ||
      !covers(f.indices, f.palette.size())) {
    return std::unexpected(CodecError::invalid("every frame's palette must have 1..=256 entries covering its indices"));
  }
  const unsigned n = table_bits(f.palette.size());
  // 0x09 sets the transparency flag and clears the frame's area after display, so the next frame's
  // holes don't show it. 0x04 leaves the frame in place.
  out.insert(out.end(), {0x21, 0xF9, 0x04, static_cast<std::uint8_t>(f.transparent ? 0x09 : 0x04)});
  // GIF counts the delay in hundredths of a second.
  bytes::append_le16(out, f.delay);
  out.push_back(f.transparent.value_or(0));
  out.push_back(0);
  // 0x80 marks a local colour table, which has to follow the descriptor directly.
  put_descriptor(out, width, height, static_cast<std::uint8_t>(0x80 | (n - 1)));
  put_table(out, f.palette, n);
  put_image_data(out, f.indices, n);
  return {};
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_gif_animated(std::uint32_t width, std::uint32_t height,
                                                                         std::span<const GifFrame> frames,
                                                                         bool loop) {
  auto out = gif_animation_head(width, height, loop);
  if (!out) return out;
  // Comes after the head, so a bad size is reported first when both are wrong.
  if (frames.empty()) return std::unexpected(CodecError::invalid("an animated GIF needs at least one frame"));
  for (const GifFrame& f : frames) {
    if (auto put = put_gif_animation_frame(*out, width, height, f); !put) return std::unexpected(put.error());
  }
  out->push_back(GIF_TRAILER);
  return out;
}

void put_multibyte(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // A 32-bit value needs at most five groups of seven bits; stopping there also keeps the shift
  // below 32. Zero still takes one byte.
  int groups = 1;
  while (groups < 5 && (value >> (7 * groups)) != 0) ++groups;
  for (int g = groups - 1; g >= 0; --g) {
    const auto part = static_cast<std::uint8_t>((value >> (7 * g)) & 0x7F);
    // The high bit says that more bytes follow. 300 is 2 × 128 + 44, written as 0x82 0x2C.
    out.push_back(g > 0 ? static_cast<std::uint8_t>(part | 0x80) : part);
  }
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_wbmp(std::uint32_t width, std::uint32_t height,
                                                                 std::span<const std::uint8_t> bitmap) {
  if (width == 0 || height == 0 || bitmap.size() != std::size_t(width) * height) {
    return std::unexpected(CodecError::invalid("WBMP size must match the pixel data"));
  }
  // WBMP type 0 and an empty fixed header field.
  std::vector<std::uint8_t> out = {0, 0};
  put_multibyte(out, width);
  put_multibyte(out, height);
  // Each row starts on a new byte: a width of 10 takes two bytes, with the last six bits left
  // zero.
  const std::size_t row = (std::size_t(width) + 7) / 8;
  const std::size_t base = out.size();
  out.resize(base + row * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* dst = out.data() + base + row * y;
    const std::uint8_t* src = bitmap.data() + std::size_t(y) * width;
    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The buffer starts zeroed,
    // so only nonzero pixels need writing.
    for (std::uint32_t x = 0; x < width; ++x)
      if (src[x]) dst[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  return out;
}

}  // namespace ostrel::codecs::web
