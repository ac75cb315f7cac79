// What a file claims, held to what its bytes can bear before anything is made for it: pictures
// whose data cannot hold them at their format's densest coding are refused at the header, while
// the densest real files open; PNG text is inflated only as far as one chunk and a whole file may
// hold it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "png/png.hpp"

namespace ostrel::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

void le16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A Targa of 24-bit pixels, top row first, of the given image type and pixel data.
Bytes tga(std::uint8_t type, std::uint32_t w, std::uint32_t h, Bytes data) {
  Bytes b(18, 0);
  b[2] = type;
  le16(b, 12, w);
  le16(b, 14, h);
  b[16] = 24;
  b[17] = 0x20;
  return b + data;
}

// Run-length coded: `packets` runs of 128 red pixels.
Bytes tga_runs(std::uint32_t w, std::uint32_t h, std::size_t packets) {
  Bytes runs;
  for (std::size_t k = 0; k < packets; ++k) runs = runs + Bytes{0xFF, 0, 0, 255};
  return tga(10, w, h, runs);
}

Bytes tga_plain(std::uint32_t w, std::uint32_t h, std::size_t bytes) { return tga(2, w, h, Bytes(bytes, 7)); }

// A QOI of `runs` run ops of 62 pixels each, without its end marker.
Bytes qoi_runs(std::uint32_t w, std::uint32_t h, std::size_t runs) {
  Bytes b = {'q', 'o', 'i', 'f'};
  put_be32(b, w);
  put_be32(b, h);
  b.push_back(4);
  b.push_back(0);
  b.resize(b.size() + runs, 0xFD);
  return b;
}

// A 24-bit PCX (three planes of bpl bytes a line) whose lines are each coded in the fewest bytes:
// runs of 63 and a literal for a last byte alone; `cut` bytes left off the end.
Bytes pcx_densest(std::uint32_t w, std::uint32_t h, std::uint32_t bpl, std::size_t cut = 0) {
  Bytes b(128, 0);
  b[0] = 0x0A, b[1] = 5, b[2] = 1, b[3] = 8, b[65] = 3;
  le16(b, 8, w - 1);
  le16(b, 10, h - 1);
  le16(b, 66, bpl);
  for (std::uint32_t line = 0; line < h * 3; ++line) {
    std::uint32_t left = bpl;
    for (; left >= 63; left -= 63) b = b + Bytes{0xFF, 40};
    if (left == 1) b.push_back(40);
    if (left > 1) b = b + Bytes{static_cast<std::uint8_t>(0xC0 | left), 40};
  }
  b.resize(b.size() - cut);
  return b;
}

// A GIF of one w × h frame on a screen of its size whose descriptor `after` bytes follow, a
// frame's data and trailer among them.
Bytes gif_claiming(std::uint32_t w, std::uint32_t h, std::size_t after) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0};
  le16(b, 6, w);
  le16(b, 8, h);
  Bytes descriptor = {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  le16(descriptor, 5, w);
  le16(descriptor, 7, h);
  b = b + descriptor;
  Bytes data = {2, 2, 0x44, 0x01, 0};
  data.resize(after - 1, 0);
  data.push_back(0x3B);
  return b + data;
}

std::string refusal(Format format, const Bytes& file) {
  auto opened = decode_as_with(format, file, DecodeOptions{});
  return opened ? "opened" : opened.error().message();
}

Bytes repeat(std::size_t n, Bytes pixel) {
  Bytes out;
  out.reserve(n * pixel.size());
  for (std::size_t k = 0; k < n; ++k) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

TEST(Claims, PicturesTheirDataCannotHoldAreRefusedAtTheHeader) {
  const struct {
    const char* name;
    Format format;
    Bytes file;
    const char* refused;  // null: it opens
  } cases[] = {
      // 128 pixels from each run packet of four bytes: two packets hold 256 pixels and no more.
      {"Targa runs at the bound", Format::Tga, tga_runs(128, 2, 2), nullptr},
      {"Targa runs a pixel past", Format::Tga, tga_runs(257, 1, 2), "Tga: malformed data: TGA pixel data is truncated"},
      {"Targa uncoded at the bound", Format::Tga, tga_plain(2, 2, 12), nullptr},
      {"Targa uncoded a byte short", Format::Tga, tga_plain(2, 2, 11), "Tga: malformed data: TGA pixel data is truncated"},
      // 62 pixels from each run op.
      {"QOI runs at the bound", Format::Qoi, qoi_runs(62, 2, 2), nullptr},
      {"QOI runs a pixel past", Format::Qoi, qoi_runs(125, 1, 2), "Qoi: malformed data: QOI data is truncated"},
      // Runs stop at each plane line's end: 64 bytes a line take a run and a literal, 65 two runs.
      {"PCX lines of 64 at the bound", Format::Pcx, pcx_densest(64, 2, 64), nullptr},
      {"PCX lines of 64 a byte short", Format::Pcx, pcx_densest(64, 2, 64, 1), "Pcx: malformed data: truncated pixel RLE"},
      {"PCX lines of 65 at the bound", Format::Pcx, pcx_densest(65, 3, 65), nullptr},
      {"PCX lines of 65 a byte short", Format::Pcx, pcx_densest(65, 3, 65, 1), "Pcx: malformed data: truncated pixel RLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.format, c.file), c.refused ? c.refused : "opened");
  }
  // The densest files open whole.
  auto runs = decode_as_with(Format::Tga, tga_runs(128, 2, 2), DecodeOptions{});
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->pixels, repeat(256, {255, 0, 0}));
  auto qoi = decode_as_with(Format::Qoi, qoi_runs(62, 2, 2), DecodeOptions{});
  ASSERT_TRUE(qoi);
  EXPECT_EQ(qoi->pixels, repeat(124, {0, 0, 0, 255}));
  auto pcx = decode_as_with(Format::Pcx, pcx_densest(65, 3, 65), DecodeOptions{});
  ASSERT_TRUE(pcx);
  EXPECT_EQ(pcx->pixels, Bytes(65 * 3 * 3, 40));
}

// No LZW code gives more than 4096 pixels for its 12 bits: three bytes after a frame's descriptor
// can hold 8192 pixels, never 8193, and that is known from the header alone. A real file of one
// colour, coded as densely as the GIF writer codes, opens far inside the bound.
TEST(Claims, AGifFrameIsHeldToWhatItsCodesCanGive) {
  auto probed = probe_size(gif_claiming(8192, 1, 3));
  ASSERT_TRUE(probed) << probed.error().message();
  EXPECT_EQ(*probed, std::pair(8192u, 1u));
  const std::string refused = "Gif: malformed data: Image EOF detected before image complete";
  EXPECT_EQ(probe_size(gif_claiming(8193, 1, 3)).error().message(), refused);
  EXPECT_EQ(refusal(Format::Gif, gif_claiming(8193, 1, 3)), refused);
  EXPECT_EQ(decode_gif_frames(gif_claiming(8193, 1, 3), Limits{}).error().message(), refused);
  EXPECT_EQ(open_bands(Format::Gif, gif_claiming(8193, 1, 3), DecodeOptions{}), nullptr);
  auto flat = Image::from_raw(3000, 2000, ChannelLayout::Rgba, SampleType::U8, repeat(3000 * 2000, {9, 8, 7, 255}));
  ASSERT_TRUE(flat);
  auto gif = encode(*flat, Format::Gif, EncodeOptions{});
  ASSERT_TRUE(gif) << gif.error().message();
  auto back = decode_as_with(Format::Gif, *gif, DecodeOptions{});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->pixels, flat->pixels);
  RecordProperty("pixels_per_byte", std::to_string(3000 * 2000 / gif->size()));
}

// The densest GIF there is: a frame of one colour whose LZW codes each stand for one pixel more
// than the last, and once the table is full (the clear code deferred) for its longest string, 4090
// pixels in 12 bits, again and again. Codes widen as giflib's own writer widens them.
Bytes gif_densest(std::uint16_t w, std::uint16_t h) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x81, 0, 0};  // four colours
  le16(b, 6, w);
  le16(b, 8, h);
  b = b + Bytes{200, 100, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes descriptor = {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  le16(descriptor, 5, w);
  le16(descriptor, 7, h);
  b = b + descriptor;
  constexpr int clear = 4, end = 5, last = 4095;
  Bytes packed;
  std::uint64_t bits = 0;
  int shift = 0, width = 3, next = end + 1, limit = 8;
  const auto out = [&](int code) {
    bits |= std::uint64_t(code) << shift;
    for (shift += width; shift >= 8; shift -= 8, bits >>= 8) packed.push_back(static_cast<std::uint8_t>(bits));
    if (next >= limit && width < 12) limit = 1 << ++width;
  };
  out(clear);
  // Every pixel is index 0: the string of code c (past the end code) is c - 4 pixels long and
  // extends to code c + 1 while that code is in the table.
  int current = 0;
  for (std::uint64_t k = 1; k < std::uint64_t{w} * h; ++k) {
    const int extended = current == 0 ? end + 1 : current + 1;
    if (extended < next) {
      current = extended;
      continue;
    }
    out(current);
    if (next < last) ++next;
    current = 0;
  }
  out(current);
  out(end);
  if (shift > 0) packed.push_back(static_cast<std::uint8_t>(bits));
  b.push_back(2);
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), packed.begin() + static_cast<std::ptrdiff_t>(at), packed.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return b + Bytes{0, 0x3B};
}

TEST(Claims, TheDensestGifOpensInsideTheBound) {
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{1, 1}, {100, 7}, {4000, 4000}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Bytes file = gif_densest(w, h);
    auto image = decode_as_with(Format::Gif, file, DecodeOptions{});
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->pixels, repeat(std::size_t{w} * h, {200, 100, 50, 255}));
  }
  // 16,000,000 pixels in 8,469 bytes after the descriptor, where the bound takes 5,860 at least:
  // the table's first fill costs the difference, and past it each code is within a tenth of a per
  // cent of the bound.
  const std::size_t after = gif_densest(4000, 4000).size() - 13 - 12 - 10;
  EXPECT_GE(after * 8192, std::size_t{4000} * 4000 * 3);
  EXPECT_LT(after, 5860u * 3 / 2);
  RecordProperty("densest_4000_bytes_after_descriptor", std::to_string(after));
}

// ---- PNG text ------------------------------------------------------------------------------------

Bytes chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4))));
  return out;
}

Bytes deflated(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

Bytes ztxt(std::string_view keyword, const Bytes& text) {
  Bytes data(keyword.begin(), keyword.end());
  data.push_back(0);
  data.push_back(0);
  return chunk("zTXt", data + deflated(text));
}

Bytes itxt(std::string_view keyword, const Bytes& text) {
  Bytes data(keyword.begin(), keyword.end());
  data = data + Bytes{0, 1, 0, 0, 0};
  return chunk("iTXt", data + deflated(text));
}

Bytes text_chunk(std::string_view keyword, const Bytes& text) {
  Bytes data(keyword.begin(), keyword.end());
  data.push_back(0);
  return chunk("tEXt", data + text);
}

// A small PNG with these chunks before its image data.
Bytes png_with(const Bytes& chunks) {
  auto image = Image::from_raw(4, 4, ChannelLayout::Gray, SampleType::U8, Bytes(16, 90));
  const Bytes png = *encode(*image, Format::Png, EncodeOptions{});
  const std::string_view idat = "IDAT";
  const auto at = std::search(png.begin(), png.end(), idat.begin(), idat.end()) - 4;
  return Bytes(png.begin(), at) + chunks + Bytes(at, png.end());
}

DecodeWarning dropped(const char* type, const char* keyword, bool whole_file = false) {
  return DecodeWarning::TextDropped{type, keyword, whole_file ? png::MAX_TEXT_BYTES : png::MAX_CHUNK_BYTES,
                                    whole_file};
}

// One chunk's text is kept up to 8,000,000 bytes of UTF-8 (a Latin-1 byte above 0x7F counting
// two), and a file's up to 64 MiB; a chunk past either is left out, inflated no further than that,
// with a warning naming it, on the whole road and the banded one alike. The budget still refuses
// text past itself, as it always has.
TEST(Claims, PngTextIsKeptWithinWhatAChunkAndAFileMayHold) {
  const std::uint64_t most = png::MAX_CHUNK_BYTES;
  const Bytes at_cap(most, 'a'), past_cap(most + 1, 'a');
  const Bytes wide_at_cap(most / 2, 0xE9), wide_past_cap(most / 2 + 1, 0xE9);
  Bytes nine;
  for (int k = 0; k < 9; ++k) {
    const Bytes one = ztxt("K" + std::to_string(k), Bytes(most - 2, 'b'));
    nine.insert(nine.end(), one.begin(), one.end());
  }
  const struct {
    const char* name;
    Bytes chunks;
    std::vector<std::size_t> kept;  // the text lengths kept, in order
    std::vector<DecodeWarning> warnings;
  } cases[] = {
      {"zTXt at the cap", ztxt("K", at_cap), {most}, {}},
      {"zTXt past the cap", ztxt("K", past_cap), {}, {dropped("zTXt", "K")}},
      {"Latin-1 at the cap", ztxt("K", wide_at_cap), {most}, {}},
      {"Latin-1 past the cap", ztxt("K", wide_past_cap), {}, {dropped("zTXt", "K")}},
      {"iTXt past the cap", itxt("K", past_cap), {}, {dropped("iTXt", "K")}},
      {"tEXt past the cap", text_chunk("K", past_cap), {}, {dropped("tEXt", "K")}},
      {"a keyword of control characters", text_chunk("\x1b[2J\x85!", past_cap), {}, {dropped("tEXt", "?[2J?!")}},
      {"the ninth chunk past the file's text",
       nine,
       std::vector<std::size_t>(8, most - 2),
       {dropped("zTXt", "K8", true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = png_with(c.chunks);
    auto image = decode_as_with(Format::Png, file, DecodeOptions{});
    ASSERT_TRUE(image) << image.error().message();
    std::vector<std::size_t> kept;
    for (const auto& [keyword, text] : image->metadata.text) kept.push_back(text.size());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(image->warnings, c.warnings);
    auto bands = open_bands(Format::Png, file, DecodeOptions{});
    ASSERT_TRUE(bands);
    EXPECT_EQ(bands->header().metadata.text, image->metadata.text);
    EXPECT_EQ(bands->warnings(), c.warnings);
  }
  EXPECT_EQ(dropped("zTXt", "Comment").message(), "the zTXt chunk \"Comment\" was left out: its text passes 8000000 bytes");
  EXPECT_EQ(dropped("iTXt", "K8", true).message(),
            "the iTXt chunk \"K8\" was left out: the file's text passes 67108864 bytes");
  DecodeOptions small;
  small.limits.max_alloc = 1 << 20;
  EXPECT_EQ(decode_as_with(Format::Png, png_with(ztxt("K", past_cap)), small).error().message(),
            "limit exceeded: PNG decoded text metadata exceeds max_alloc");
}

}  // namespace
}  // namespace ostrel::codecs
