// The hub's own writers: run-length TGA 2.0, and BMP, ICO (one PNG inside), QOI and Radiance HDR,
// and the GIF writer with its palette quantizer over giflib's LZW.

#include "via/encoders.hpp"

#include <fmt/format.h>
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/codecs/encode_watch.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/codecs/png.hpp"

namespace ostrel::codecs {

using base::format_number;

namespace {

// Turns a pixel buffer into the bytes of one complete file, appended to a growing vector.
// via_image::encode checks layout, sample type and buffer length, then picks the writer; the
// writers behind it index the pixels without checking again. The Targa writer has its own entry
// point and makes its own checks. The pixel loops ask asked_to_stop() at intervals and return the
// cancelled error, dropping the partial output. gif_fit tests a picture against the same alpha
// threshold and palette room that the GIF writer uses, so the two must change together.
void le16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  o.push_back(static_cast<std::uint8_t>(v));
  o.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0x01020304 is stored as 04 03 02 01.
void le32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  le16(o, v & 0xFFFF);
  le16(o, v >> 16);
}
// The shift runs 24, 16, 8, 0, high byte first, as QOI's size fields need; the BMP, ICO and Targa
// fields are little-endian.
void be32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(static_cast<std::uint8_t>(v >> s));
}

CodecError mismatch() { return CodecError::invalid("buffer size mismatch"); }

// Whether the save these writers code for is asked to stop: by the watch of the thread that
// finishes the file, or by the thread's own progress watch. Asked between rows, a row's work apart,
// as the band-fed writers ask between their bands.
bool asked_to_stop() {
  // The pointer is null when no encode watch is set; then the thread's progress watch alone
  // decides.
  const EncodeWatch* watch = encode_watch();
  return (watch && watch->stopped()) || base::stop_requested();
}

// Asked every this many pixels of a loop over the whole picture.
constexpr std::uint64_t ASK_EVERY = std::uint64_t{1} << 18;

// Shares its error kind with mismatch(), so the text alone tells a stop from a wrong buffer.
CodecError stopped() { return CodecError::invalid("cancelled"); }

// The width is widened before multiplying, so large sides are not cut to 32 bits. A longer buffer
// passes here, while tga::encode demands the exact length.
bool holds_whole_image(const Image& im) {
  return im.pixels.size() >= std::uint64_t{im.width} * im.height * bytes_per_pixel(im.layout, im.sample);
}

// 8-bit RGB or RGBA pixels of any accepted shape, one pixel at a time.
std::array<std::uint8_t, 4> rgba_at(const Image& im, std::size_t pixel) {
  // The offset counts one byte per channel, so this is right for 8-bit samples alone. Layouts
  // without alpha report 255, which lets callers test px[3] without looking at the layout.
  const std::uint8_t* p = im.pixels.data() + pixel * channels(im.layout);
  switch (im.layout) {
    case ChannelLayout::Gray: return {p[0], p[0], p[0], 255};
    case ChannelLayout::GrayA: return {p[0], p[0], p[0], p[1]};
    case ChannelLayout::Rgb: return {p[0], p[1], p[2], 255};
    default: return {p[0], p[1], p[2], p[3]};
  }
}

// Rows padded to four bytes, bottom-up; an alpha file has the 108-byte header with the masks.
struct BmpShape {
  // bpp is bytes per pixel, not bits; header leaves out the 14-byte file header that comes before
  // it.
  std::uint32_t bpp, header;
  // Held in 64 bits so that bmp_size_refusal can see a total that has passed the 32-bit limit.
  std::uint64_t row, data, total;
};
BmpShape bmp_shape(std::uint32_t width, std::uint32_t height, bool alpha) {
  BmpShape s;
  s.bpp = alpha ? 4 : 3;
  s.header = alpha ? 108 : 40;
  // Rounds up to a multiple of four: 5 RGB pixels are 15 bytes and give (15 + 3) / 4 * 4 = 16,
  // while 4 pixels stay at 12.
  s.row = (std::uint64_t{width} * s.bpp + 3) / 4 * 4;
  s.data = s.row * height;
  s.total = 14 + s.header + s.data;
  return s;
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_bmp(const Image& im, bool keep_metadata) {
  // The 32-bit casts of total and data below lose nothing because of this refusal.
  if (auto refused = via_image::bmp_size_refusal(im.width, im.height, im.layout)) return std::unexpected(*refused);
  const bool alpha = has_alpha(im.layout);
  const auto [bpp, header, row, data, total] = bmp_shape(im.width, im.height, alpha);
  std::vector<std::uint8_t> o;
  o.reserve(total);
  o.push_back('B'), o.push_back('M');
  le32(o, static_cast<std::uint32_t>(total));
  le32(o, 0);
  // Where the pixels begin: 14 + 40 = 54 for RGB, 14 + 108 = 122 with alpha.
  le32(o, 14 + header);
  le32(o, header);
  le32(o, im.width);
  le32(o, im.height);  // bottom-up
  le16(o, 1);
  le16(o, bpp * 8);
  le32(o, alpha ? 3 : 0);  // BI_BITFIELDS for the alpha mask
  le32(o, static_cast<std::uint32_t>(data));
  // A picture without a resolution is at 72 ppi, as a reader takes one that states none.
  std::uint32_t x_ppm = 2835, y_ppm = 2835;
  if (const auto& res = im.metadata.resolution; keep_metadata && res) {
    // The header's fields are signed.
    const auto x = resolution::per_metre_of_ppi(res->first, 0x7FFFFFFFu);
    const auto y = resolution::per_metre_of_ppi(res->second, 0x7FFFFFFFu);
    // Both axes or neither: if one fails to convert, the pair stays at the default rather than
    // mixing a stated and an assumed resolution.
    if (x && y) x_ppm = *x, y_ppm = *y;
  }
  le32(o, x_ppm), le32(o, y_ppm);
  le32(o, 0), le32(o, 0);
  if (alpha) {
    // Red, green, blue and alpha masks over a little-endian 32-bit pixel, so the bytes lie as B,
    // G, R, A. The pixel loop writes that order and has to stay in step with these masks.
    le32(o, 0x00FF0000), le32(o, 0x0000FF00), le32(o, 0x000000FF), le32(o, 0xFF000000);
    o.push_back('B'), o.push_back('G'), o.push_back('R'), o.push_back('s');  // LCS_sRGB
    // Completes the larger header: 40 bytes of basic fields, 16 of masks, 4 of colour space and
    // these 48 make 108.
    o.insert(o.end(), 48, 0);  // endpoints and gamma, unused with sRGB
  }
  const std::size_t base = o.size();
  // The zero fill supplies the row padding, since the loop below writes pixel bytes alone.
  o.resize(total, 0);
  for (std::uint32_t y = 0; y < im.height; ++y) {
    if (y % 64 == 0 && asked_to_stop()) return std::unexpected(stopped());
    // Row 0 goes last: with a height of 3 it starts 2 * row bytes into the pixels.
    std::uint8_t* out = o.data() + base + (im.height - 1 - y) * row;
    for (std::uint32_t x = 0; x < im.width; ++x, out += bpp) {
      const auto px = rgba_at(im, std::size_t{y} * im.width + x);
      out[0] = px[2], out[1] = px[1], out[2] = px[0];
      if (alpha) out[3] = px[3];
    }
  }
  return o;
}

std::expected<std::vector<std::uint8_t>, CodecError> encode_ico(const Image& im) {
  // Works on its own copy even when the layout already fits, because the metadata and profile are
  // cleared next and the caller's image is const.
  Image rgba = im.layout == ChannelLayout::Rgba ? im : im.convert(ChannelLayout::Rgba, SampleType::U8);
  rgba.metadata = {};
  rgba.icc_profile.reset();
  EncodeOptions options;
  options.keep_metadata = false;
  options.embed_icc = false;
  auto png_bytes = png::encode(rgba, SampleType::U8, ChannelLayout::Rgba, options);
  // A failure of the inner PNG is reported under the format the caller asked for.
  if (!png_bytes) return std::unexpected(CodecError::encode(Format::Ico, png_bytes.error()));
  std::vector<std::uint8_t> o;
  // 22 is the 6-byte directory plus one 16-byte entry. The same number is written below as the
  // offset of the PNG data.
  o.reserve(22 + png_bytes->size());
  le16(o, 0), le16(o, 1), le16(o, 1);
  o.push_back(static_cast<std::uint8_t>(im.width & 0xFF));  // 0 means 256
  o.push_back(static_cast<std::uint8_t>(im.height & 0xFF));
  o.push_back(0), o.push_back(0);
  le16(o, 1), le16(o, 32);
  le32(o, static_cast<std::uint32_t>(png_bytes->size()));
  le32(o, 22);
  o.insert(o.end(), png_bytes->begin(), png_bytes->end());
  return o;
}

// Each pixel takes the first form that fits: a run of the previous pixel, a slot in the 64-entry
// index, a small difference, a wider one led by green, then full RGB or RGBA. prev and index must
// change exactly as the reader will rebuild them, or later pixels decode wrongly.
std::expected<std::vector<std::uint8_t>, CodecError> encode_qoi(const Image& im) {
  const bool alpha = has_alpha(im.layout);
  const std::uint64_t pixels = std::uint64_t{im.width} * im.height;
  std::vector<std::uint8_t> o;
  // Half of the worst case of 4 or 5 bytes a pixel; a picture that compresses badly makes the
  // vector grow.
  o.reserve(14 + pixels * (alpha ? 5 : 4) / 2 + 8);
  o.insert(o.end(), {'q', 'o', 'i', 'f'});
  be32(o, im.width), be32(o, im.height);
  o.push_back(alpha ? 4 : 3), o.push_back(0);
  // The zeroed slots count as known colours: a first pixel of 0, 0, 0, 0 hashes to slot 0,
  // matches, and is written as the single byte 0x00.
  std::array<std::array<std::uint8_t, 4>, 64> index{};
  // The reader also starts from opaque black, so a picture that opens with it begins with a run.
  std::array<std::uint8_t, 4> prev{0, 0, 0, 255};
  unsigned run = 0;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    if (i % ASK_EVERY == 0 && asked_to_stop()) return std::unexpected(stopped());
    const auto px = rgba_at(im, i);
    if (px == prev) {
      // A run stops at 62, stored as 0xC0 | 61 = 0xFD, because 63 and 64 would give 0xFE and 0xFF,
      // the tags of full pixels. The last pixel ends the run too, as no later pixel would write it
      // out.
      if (++run == 62 || i + 1 == pixels) {
        o.push_back(static_cast<std::uint8_t>(0xC0 | (run - 1)));
        run = 0;
      }
      continue;
    }
    // The pending run belongs before the pixel that broke it, so it is written first.
    if (run) {
      o.push_back(static_cast<std::uint8_t>(0xC0 | (run - 1)));
      run = 0;
    }
    // Pixel 10, 20, 30, 255 gives 30 + 100 + 210 + 2805 = 3145, and 3145 % 64 = 9.
    const unsigned h = (px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64;
    if (index[h] == px) {
      o.push_back(static_cast<std::uint8_t>(h));
    } else {
      index[h] = px;
      if (px[3] == prev[3]) {
        // The casts wrap the differences modulo 256, as the reader's addition does: going from 255
        // to 0 counts as +1, not -255.
        const int dr = static_cast<std::int8_t>(px[0] - prev[0]), dg = static_cast<std::int8_t>(px[1] - prev[1]),
                  db = static_cast<std::int8_t>(px[2] - prev[2]);
        const int dr_dg = dr - dg, db_dg = db - dg;
        if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
          // Each difference is stored plus 2 in two bits: dr 1, dg 0, db -1 gives 0x40 | 0x30 |
          // 0x08 | 0x01 = 0x79.
          o.push_back(static_cast<std::uint8_t>(0x40 | ((dr + 2) << 4) | ((dg + 2) << 2) | (db + 2)));
        } else if (dg >= -32 && dg <= 31 && dr_dg >= -8 && dr_dg <= 7 && db_dg >= -8 && db_dg <= 7) {
          // Red and blue are stored relative to green. For dr 12, dg 10, db 8 the first byte is
          // 0x80 | 42 = 0xAA, and the offsets 2 and -2 become 10 and 6, giving 0xA6.
          o.push_back(static_cast<std::uint8_t>(0x80 | (dg + 32)));
          o.push_back(static_cast<std::uint8_t>(((dr_dg + 8) << 4) | (db_dg + 8)));
        } else {
          o.insert(o.end(), {0xFE, px[0], px[1], px[2]});
        }
      } else {
        // The difference forms and the RGB form keep the previous alpha, so a new alpha that
        // misses the index needs all four channels.
        o.insert(o.end(), {0xFF, px[0], px[1], px[2], px[3]});
      }
    }
    prev = px;
  }
  // The end marker of a QOI stream: seven zero bytes and a one.
  o.insert(o.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return o;
}

// The three channels share the exponent of the largest. For 1, 0.5, 0.25 frexp gives 0.5 and e =
// 1, so m = 128 and the bytes are 128, 64, 32 with exponent 129.
std::array<std::uint8_t, 4> to_rgbe(float r, float g, float b) {
  const float v = std::max({r, g, b});
  // Written as a negation so that a NaN maximum becomes black along with zero, negative and tiny
  // ones; it also keeps the division by v away from zero.
  if (!(v >= 1e-32f)) return {0, 0, 0, 0};
  int e;
  const float m = std::frexp(v, &e) * 256.0f / v;
  // Fractions are cut off, and a negative channel beside a positive one becomes 0.
  auto q = [m](float c) { return static_cast<std::uint8_t>(std::clamp(c * m, 0.0f, 255.0f)); };
  // From 2^127 upwards e is 128, and e + 128 no longer fits a byte, hence the clamp.
  return {q(r), q(g), q(b), static_cast<std::uint8_t>(std::clamp(e + 128, 0, 255))};
}

// Flat scanlines: simple and read by every Radiance reader.
std::expected<std::vector<std::uint8_t>, CodecError> encode_hdr(const Image& im) {
  const std::string head = fmt::format("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y {} +X {}\n", im.height, im.width);
  std::vector<std::uint8_t> o(head.begin(), head.end());
  const std::uint32_t ch = channels(im.layout);
  const std::uint64_t pixels = std::uint64_t{im.width} * im.height;
  o.reserve(o.size() + pixels * 4);
  const float* f = reinterpret_cast<const float*>(im.pixels.data());
  for (std::uint64_t i = 0; i < pixels; ++i, f += ch) {
    if (i % ASK_EVERY == 0 && asked_to_stop()) return std::unexpected(stopped());
    float px[4];
    // Copies 3 or 4 floats. The fourth, alpha, is then ignored because RGBE has no place for it.
    std::memcpy(px, f, ch * 4);
    const auto e = to_rgbe(px[0], px[1], px[2]);
    o.insert(o.end(), e.begin(), e.end());
  }
  return o;
}

// ---- GIF -----------------------------------------------------------------------------------------

struct Box {
  // Half-open. The boxes split the colour list between them without gaps or overlaps, so sorting
  // inside one leaves the others alone.
  std::uint32_t begin, end;  // into the colour list
};

// A 256-entry palette by median cut over the image's distinct colours, weighted by their counts;
// with 256 or fewer distinct colours the palette is exact.
// From this many colours a box is put in order by a count of its channel's values.
constexpr std::uint32_t COUNTED_SORT = std::uint32_t{1} << 16;
// build() must run before nearest(). It appends the palette, after which nearest() answers from
// the exact map if that was filled, or by searching the palette.
struct Quantizer {
  std::vector<std::array<std::uint8_t, 3>> palette;
  // Stays empty after a median cut, so lookups then fall through to the search.
  std::unordered_map<std::uint32_t, std::uint8_t> exact;

  // `hist` is taken apart: its boxes are sorted in place. False when the save is asked to stop
  // meanwhile (a picture of millions of colours takes seconds).
  bool build(std::vector<std::pair<std::uint32_t, std::uint32_t>> hist, std::size_t max_colours) {
    // An empty histogram also ends here and leaves the palette empty. With at most 256 colours
    // each index fits its byte.
    if (hist.size() <= max_colours) {
      for (const auto& [c, n] : hist) {
        exact.emplace(c, static_cast<std::uint8_t>(palette.size()));
        palette.push_back({static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c)});
      }
      return true;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>>& colours = hist;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spare;
    std::vector<Box> boxes{{0, static_cast<std::uint32_t>(colours.size())}};
    // k is 0 for red, 1 for green and 2 for blue in a 0xRRGGBB value.
    auto channel = [](std::uint32_t c, int k) { return (c >> (16 - 8 * k)) & 0xFF; };
    while (boxes.size() < max_colours) {
      if (asked_to_stop()) return false;
      // Split the box with the largest weighted range.
      std::size_t best = boxes.size();
      double best_score = 0;
      int best_k = 0;
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        // A box of one colour has nothing to part.
        if (b.end - b.begin < 2) continue;
        std::uint32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        std::uint64_t weight = 0;
        for (std::uint32_t j = b.begin; j < b.end; ++j) {
          for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], channel(colours[j].first, k));
            hi[k] = std::max(hi[k], channel(colours[j].first, k));
          }
          weight += colours[j].second;
        }
        int k = 0;
        for (int c = 1; c < 3; ++c)
          if (hi[c] - lo[c] > hi[k] - lo[k]) k = c;
        // The square root keeps sheer pixel count from deciding alone: a range of 100 over 400
        // pixels scores 2000, a range of 30 over 10000 scores 3000 and is split first.
        const double score = double(hi[k] - lo[k]) * std::sqrt(double(weight));
        if (score > best_score) best_score = score, best = i, best_k = k;
      }
      if (best == boxes.size()) break;
      // A copy, because the entry is overwritten and the vector may move before the split is
      // finished.
      Box b = boxes[best];
      if (b.end - b.begin < COUNTED_SORT) {
        std::sort(colours.begin() + b.begin, colours.begin() + b.end,
                  [&](const auto& x, const auto& y) { return channel(x.first, best_k) < channel(y.first, best_k); });
      } else {
        // Millions of colours with 256 values of the channel among them: placed by a count of each
        // value, in one pass, where a comparison sort took over a second of the first split alone.
        std::array<std::uint32_t, 257> at{};
        // Counts sit one slot above their value, so that after the running sum at[v] is the first
        // place for value v. Values 5, 5, 7 give at[6] = 2 and at[8] = 1, then at[5] = 0 and at[7]
        // = 2.
        for (std::uint32_t j = b.begin; j < b.end; ++j) ++at[channel(colours[j].first, best_k) + 1];
        for (std::size_t v = 1; v < at.size(); ++v) at[v] += at[v - 1];
        if (asked_to_stop()) return false;
        spare.resize(b.end - b.begin);
        // The post-increment moves a value's place on to the next entry, so equal values keep
        // their order.
        for (std::uint32_t j = b.begin; j < b.end; ++j) spare[at[channel(colours[j].first, best_k)]++] = colours[j];
        std::copy(spare.begin(), spare.end(), colours.begin() + b.begin);
      }
      std::uint64_t total = 0;
      for (std::uint32_t j = b.begin; j < b.end; ++j) total += colours[j].second;
      std::uint64_t acc = 0;
      std::uint32_t cut = b.begin + 1;
      // Finds the weighted median. Stopping before the last colour keeps cut between begin + 1 and
      // end - 1, so neither half is empty. Counts 5, 1, 1, 1 total 8, and the first already
      // reaches half, so it gets a box to itself.
      for (std::uint32_t j = b.begin; j < b.end - 1; ++j) {
        acc += colours[j].second;
        cut = j + 1;
        if (acc * 2 >= total) break;
      }
      // The lower half takes the old place and the upper one is appended, so each split adds one
      // box and the loop comes to an end.
      boxes[best] = {b.begin, cut};
      boxes.push_back({cut, b.end});
    }
    // Each box becomes the mean of its colours, weighted by pixels: a channel of 10 seen three
    // times and 20 seen once averages 12.5 and rounds to 13.
    for (const Box& b : boxes) {
      double sum[3] = {0, 0, 0}, w = 0;
      for (std::uint32_t j = b.begin; j < b.end; ++j) {
        for (int k = 0; k < 3; ++k) sum[k] += double(channel(colours[j].first, k)) * colours[j].second;
        w += colours[j].second;
      }
      palette.push_back({static_cast<std::uint8_t>(std::lround(sum[0] / w)),
                         static_cast<std::uint8_t>(std::lround(sum[1] / w)),
                         static_cast<std::uint8_t>(std::lround(sum[2] / w))});
    }
    return true;
  }

  // Remembers each answer, since a picture repeats its colours and a search walks the whole
  // palette. A cache holds good for one finished palette.
  std::uint8_t nearest(std::uint32_t c, std::unordered_map<std::uint32_t, std::uint8_t>& cache) const {
    if (auto it = cache.find(c); it != cache.end()) return it->second;
    const std::uint8_t found = nearest(c);
    cache.emplace(c, found);
    return found;
  }

  std::uint8_t nearest(std::uint32_t c) const {
    if (auto it = exact.find(c); it != exact.end()) return it->second;
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    int best = 0, best_d = 1 << 30;
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const int dr = r - palette[i][0], dg = g - palette[i][1], db = b - palette[i][2];
      // Squared distance with green weighted most and red least. The largest possible value, 9 *
      // 255 * 255 = 585225, is well below the starting 1 << 30, and a tie keeps the lower index.
      const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
      if (d < best_d) best_d = d, best = static_cast<int>(i);
    }
    return static_cast<std::uint8_t>(best);
  }
};

// giflib's output callback: UserData is the vector passed to EGifOpen, and returning n reports
// that the bytes were taken.
int write_to_vector(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A GIF pixel below half alpha is the transparent entry, which takes one of the 256 places.
constexpr std::uint8_t GIF_SHOWN = 128;
// From this many pixels a GIF's colours are counted in a table of all of them.
constexpr std::uint64_t GIF_TABLE_PIXELS = std::uint64_t{1} << 20;
std::size_t gif_colour_room(bool transparent) { return transparent ? 255 : 256; }
// Alpha is left out, so a key is below 2^24 and can index the colour table directly.
std::uint32_t rgb_key(const std::array<std::uint8_t, 4>& px) {
  return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

// Reads the pixels twice, first to count colours for the palette and then to give each pixel its
// index, before giflib compresses the rows.
std::expected<std::vector<std::uint8_t>, CodecError> encode_gif(const Image& im) {
  const std::uint64_t pixels = std::uint64_t{im.width} * im.height;
  // A picture of a megapixel or more counts its colours in a table of every RGB colour, which then
  // holds each colour's palette index: a picture of noise has millions of them, which hash maps
  // would hold at several times the bytes. A smaller one keeps to maps.
  const bool by_table = pixels >= GIF_TABLE_PIXELS;
  std::vector<std::uint32_t> table;
  // 2^24 counters of four bytes, 64 MiB; gif_palette_bytes states the same figure.
  if (by_table) table.assign(std::size_t{1} << 24, 0);
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  bool transparent = false;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    if (i % ASK_EVERY == 0 && asked_to_stop()) return std::unexpected(stopped());
    const auto px = rgba_at(im, i);
    if (px[3] < GIF_SHOWN) {
      transparent = true;
      // The colour under a hidden pixel is not counted, so it takes no palette room from visible
      // ones.
      continue;
    }
    if (by_table) {
      ++table[rgb_key(px)];
    } else {
      ++counts[rgb_key(px)];
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hist;
  if (by_table) {
    for (std::uint32_t c = 0; c < table.size(); ++c)
      if (table[c] != 0) hist.emplace_back(c, table[c]);
    // The table is about to hold index + 1, with 0 for not yet known; leftover counts would be
    // read as indices.
    std::fill(table.begin(), table.end(), 0);
  } else {
    hist.assign(counts.begin(), counts.end());
    // Frees the map before the quantizer needs memory of its own.
    counts = {};
    // A hash map lists its entries in no set order. Sorting gives the ascending order that the
    // table scan yields, so the palette does not depend on hashing.
    std::sort(hist.begin(), hist.end());
  }
  Quantizer q;
  if (!q.build(std::move(hist), gif_colour_room(transparent))) return std::unexpected(stopped());
  // With transparency the palette has at most 255 colours, so this index fits a byte. Without it
  // the value is not used.
  const std::uint8_t clear_index = static_cast<std::uint8_t>(q.palette.size());
  if (transparent) q.palette.push_back({0, 0, 0});
  // Happens when the picture has no pixels; the colour map still gets an entry.
  if (q.palette.empty()) q.palette.push_back({0, 0, 0});
  // The smallest power of two that holds the palette, at least 2: 5 colours need 3 bits, 256 need
  // 8.
  int bits = 1;
  while ((1u << bits) < q.palette.size()) ++bits;
  std::vector<std::uint8_t> indices(pixels);
  std::unordered_map<std::uint32_t, std::uint8_t> cache;
  for (std::uint64_t i = 0; i < pixels; ++i) {
    if (i % ASK_EVERY == 0 && asked_to_stop()) return std::unexpected(stopped());
    const auto px = rgba_at(im, i);
    if (px[3] < GIF_SHOWN) {
      indices[i] = clear_index;
    } else if (by_table) {
      std::uint32_t& entry = table[rgb_key(px)];  // the index + 1, once known
      // Uses the overload without a cache, because the table itself remembers the answer.
      if (entry == 0) entry = std::uint32_t{q.nearest(rgb_key(px))} + 1;
      indices[i] = static_cast<std::uint8_t>(entry - 1);
    } else {
      indices[i] = q.nearest(rgb_key(px), cache);
    }
  }

  std::vector<std::uint8_t> out;
  int error = 0;
  // giflib keeps the pointer to out and writes through it until the file is closed, so out must
  // live that long.
  GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
  if (!gif) return std::unexpected(CodecError::encode(Format::Gif, GifErrorString(error)));
  // Closes the handle, so it may be called just once and while gif is open. The code arrives by
  // value, read from gif->Error before the close frees it.
  auto fail = [&](int code) {
    int close_error = 0;
    EGifCloseFile(gif, &close_error);
    const char* text = GifErrorString(code);
    return std::unexpected(CodecError::encode(Format::Gif, text ? text : "GIF encoder error"));
  };
  // giflib takes map sizes that are powers of two, hence 1 << bits rather than the palette's own
  // size.
  ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
  if (!map) return fail(E_GIF_ERR_NOT_ENOUGH_MEM);
  for (std::size_t i = 0; i < q.palette.size(); ++i)
    map->Colors[i] = {q.palette[i][0], q.palette[i][1], q.palette[i][2]};
  // Asks for GIF89a, the version that has the graphics control extension used for transparency.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, static_cast<int>(im.width), static_cast<int>(im.height), bits, 0, map) == GIF_ERROR) {
    GifFreeMapObject(map);
    return fail(gif->Error);
  }
  // giflib has made its own copy for the screen descriptor, so this one is released on both paths.
  GifFreeMapObject(map);
  if (transparent) {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, clear_index};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A graphics control applies to the image after it, so it must come before the image
    // descriptor.
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR) return fail(gif->Error);
  }
  if (EGifPutImageDesc(gif, 0, 0, static_cast<int>(im.width), static_cast<int>(im.height), false, nullptr) ==
      GIF_ERROR)
    return fail(gif->Error);
  for (std::uint32_t y = 0; y < im.height; ++y) {
    if (y % 64 == 0 && asked_to_stop()) {
      // Closed here rather than through fail(), so that the caller receives the cancelled error
      // and not a GIF one.
      int close_error = 0;
      EGifCloseFile(gif, &close_error);
      return std::unexpected(stopped());
    }
    if (EGifPutLine(gif, indices.data() + std::size_t{y} * im.width, static_cast<int>(im.width)) == GIF_ERROR)
      return fail(gif->Error);
  }
  // Closing writes the trailer, so out is incomplete until this succeeds. fail() does not serve
  // here, as it would close the handle again.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) {
    const char* text = GifErrorString(error);
    return std::unexpected(CodecError::encode(Format::Gif, text ? text : "GIF encoder error"));
  }
  return out;
}

}  // namespace

namespace tga {

std::optional<CodecError> side_refusal(std::uint32_t width, std::uint32_t height) {
  if (width <= 65535 && height <= 65535) return std::nullopt;
  return CodecError::encode(Format::Tga, fmt::format("dimensions exceed 65535x65535: {}x{}", format_number(width),
                                                     format_number(height)));
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& im) {
  // These checks are repeated here because callers reach this writer without passing through
  // via_image::encode.
  if (im.sample != SampleType::U8)
    return std::unexpected(
        CodecError::encode(Format::Tga, fmt::format("{} samples (Targa stores 8 bits)", debug_name(im.sample))));
  if (im.layout != ChannelLayout::Gray && im.layout != ChannelLayout::GrayA && im.layout != ChannelLayout::Rgb &&
      im.layout != ChannelLayout::Rgba)
    return std::unexpected(
        CodecError::encode(Format::Tga, fmt::format("no Targa layout for {}", debug_name(im.layout))));
  if (auto refused = side_refusal(im.width, im.height)) return std::unexpected(*refused);
  const std::uint32_t bpp = channels(im.layout);
  const std::uint64_t raw = std::uint64_t{im.width} * im.height * bpp;
  if (im.pixels.size() != raw) return std::unexpected(mismatch());
  const bool colour = im.layout == ChannelLayout::Rgb || im.layout == ChannelLayout::Rgba;
  std::vector<std::uint8_t> o;
  // 44 is the 18-byte header plus the 26-byte footer; raw / 128 allows for packet bytes. It is an
  // estimate, as short packets can need more.
  o.reserve(raw + raw / 128 + 44);
  // Type 10 is run-length true colour and 11 run-length grey. The last byte gives the alpha bits
  // and leaves the origin bits clear, meaning bottom left, which is why the rows below go out from
  // the last to the first.
  const std::uint8_t header[18] = {0,
                                   0,
                                   static_cast<std::uint8_t>(colour ? 10 : 11),
                                   0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   static_cast<std::uint8_t>(im.width),
                                   static_cast<std::uint8_t>(im.width >> 8),
                                   static_cast<std::uint8_t>(im.height),
                                   static_cast<std::uint8_t>(im.height >> 8),
                                   static_cast<std::uint8_t>(8 * bpp),
                                   static_cast<std::uint8_t>(has_alpha(im.layout) ? 8 : 0)};
  o.insert(o.end(), header, header + 18);
  // Targa keeps colour as B, G, R, A; grey and its alpha go out as they are.
  auto put_pixel = [&](const std::uint8_t* p) {
    if (colour) {
      o.push_back(p[2]), o.push_back(p[1]), o.push_back(p[0]);
      if (bpp == 4) o.push_back(p[3]);
    } else {
      o.insert(o.end(), p, p + bpp);
    }
  };
  for (std::uint32_t yy = im.height; yy-- > 0;) {
    if (yy % 64 == 0 && asked_to_stop()) return std::unexpected(stopped());
    const std::uint8_t* row = im.pixels.data() + std::uint64_t{yy} * im.width * bpp;
    // Packets are built from one row at a time, so no run crosses into the next row.
    auto px = [&](std::uint32_t x) { return row + std::size_t{x} * bpp; };
    auto same = [&](std::uint32_t a, std::uint32_t b) { return std::memcmp(px(a), px(b), bpp) == 0; };
    std::uint32_t x = 0;
    while (x < im.width) {
      if (x + 1 < im.width && same(x, x + 1)) {
        std::uint32_t n = 2;
        while (n < 128 && x + n < im.width && same(x, x + n)) ++n;
        // The high bit marks a run and the rest is its length minus one: five equal pixels become
        // 0x84 and one pixel.
        o.push_back(static_cast<std::uint8_t>(0x80 | (n - 1)));
        put_pixel(px(x));
        x += n;
      } else {
        // A literal packet stops where two equal pixels begin, leaving them to a run. A B C C
        // becomes 0x01 A B, then 0x81 C.
        std::uint32_t n = 1;
        while (n < 128 && x + n < im.width && !(x + n + 1 < im.width && same(x + n, x + n + 1))) ++n;
        o.push_back(static_cast<std::uint8_t>(n - 1));
        for (std::uint32_t i = 0; i < n; ++i) put_pixel(px(x + i));
        x += n;
      }
    }
  }
  // Two zero offsets: the file has no extension area and no developer area.
  o.insert(o.end(), 8, 0);
  static constexpr char footer[] = "TRUEVISION-XFILE.";
  // 17 characters and the string's closing zero, which belongs to the signature.
  o.insert(o.end(), footer, footer + 18);
  return o;
}

}  // namespace tga

namespace via_image {

namespace {

// gif_fit over pixels of one layout, read without a branch on it.
template <ChannelLayout L>
GifFit gif_fit_of(const Image& im) {
  constexpr bool ALPHA = L == ChannelLayout::GrayA || L == ChannelLayout::Rgba;
  constexpr std::size_t N = L == ChannelLayout::Gray ? 1 : L == ChannelLayout::GrayA ? 2 : L == ChannelLayout::Rgb ? 3 : 4;
  // Both answers start as yes, and the loop can only disprove them; a picture without pixels keeps
  // both.
  GifFit fit{true, true};
  const std::uint64_t pixels = std::uint64_t{im.width} * im.height;
  // The colours met so far, while they fit; a photo stops after a few hundred pixels, an opaque one
  // at once then.
  std::unordered_set<std::uint32_t> colours;
  bool transparent = false;
  // Not a possible key, so the first visible pixel is always inserted. Remembering the last key
  // spares a set lookup along stretches of one colour.
  std::uint32_t last = 0xFFFFFFFFu;
  const std::uint8_t* p = im.pixels.data();
  for (std::uint64_t i = 0; i < pixels && (fit.exact_palette || (ALPHA && fit.alpha_on_off)); ++i, p += N) {
    const std::uint8_t a = ALPHA ? p[N - 1] : 255;
    if (a != 0 && a != 255) fit.alpha_on_off = false;
    if (!fit.exact_palette) continue;
    if (a < GIF_SHOWN) {
      transparent = true;
    } else if (const std::uint32_t key = rgb_key({p[0], p[N < 3 ? 0 : 1], p[N < 3 ? 0 : 2], a}); key != last) {
      last = key;
      colours.insert(key);
    }
    // Asked after hidden pixels too, because the first of them lowers the room: 256 colours fit
    // until then, and fail against 255 from that pixel on.
    if (colours.size() > gif_colour_room(transparent)) fit.exact_palette = false;
  }
  return fit;
}

}  // namespace

GifFit gif_fit(const Image& im) {
  switch (im.layout) {
    case ChannelLayout::Gray: return gif_fit_of<ChannelLayout::Gray>(im);
    case ChannelLayout::GrayA: return gif_fit_of<ChannelLayout::GrayA>(im);
    case ChannelLayout::Rgb: return gif_fit_of<ChannelLayout::Rgb>(im);
    default: return gif_fit_of<ChannelLayout::Rgba>(im);
  }
}

// An estimate of the working memory for counting and looking up colours. At 2^20 pixels it is 64
// MiB of table plus 8 MiB of listing, 72 MiB; the index buffer and the output are not in it.
std::uint64_t gif_palette_bytes(std::uint64_t pixels) {
  // A picture has no more distinct colours than pixels, nor more than the 2^24 that RGB can
  // express.
  const std::uint64_t colours = std::min<std::uint64_t>(pixels, std::uint64_t{1} << 24);
  // A table entry of each RGB colour and a listing of the ones found, which the palette's boxes sort
  // in place; else a map's node and bucket for each colour counted and each looked up, and a listing.
  if (pixels >= GIF_TABLE_PIXELS) return (std::uint64_t{4} << 24) + colours * 8;
  return colours * 96;
}

std::optional<CodecError> bmp_size_refusal(std::uint32_t width, std::uint32_t height, ChannelLayout planned) {
  if (bmp_shape(width, height, has_alpha(planned)).total <= 0xFFFFFFFFu) return std::nullopt;
  return CodecError::encode(Format::Bmp, "the file would exceed the 4 GiB a BMP file can hold");
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(Format format, const Image& planned,
                                                            const EncodeOptions& options) {
  const bool u8_shape = planned.sample == SampleType::U8 &&
                        (planned.layout == ChannelLayout::Gray || planned.layout == ChannelLayout::GrayA ||
                         planned.layout == ChannelLayout::Rgb || planned.layout == ChannelLayout::Rgba);
  const bool f32_shape = planned.sample == SampleType::F32 &&
                         (planned.layout == ChannelLayout::Rgb || planned.layout == ChannelLayout::Rgba);
  if (!(u8_shape || f32_shape))
    return std::unexpected(CodecError::encode(
        format, fmt::format("unsupported buffer {} {}", debug_name(planned.layout), debug_name(planned.sample))));
  // The writers called below read width * height pixels without a bounds check, so a short buffer
  // must be turned away here.
  if (!holds_whole_image(planned)) return std::unexpected(mismatch());
  // Float pixels and HDR must come together: float for any other format is refused, and so is
  // 8-bit for HDR.
  if ((format == Format::Hdr) != f32_shape)
    return std::unexpected(CodecError::encode(
        format, fmt::format("unsupported buffer {} {}", debug_name(planned.layout), debug_name(planned.sample))));
  switch (format) {
    case Format::Gif: return encode_gif(planned);
    case Format::Bmp: return encode_bmp(planned, options.keep_metadata);
    case Format::Ico: return encode_ico(planned);
    case Format::Qoi: return encode_qoi(planned);
    case Format::Hdr: return encode_hdr(planned);
    default: return std::unexpected(CodecError::unsupported(format, "encoding is not available in this build"));
  }
}

}  // namespace via_image
}  // namespace ostrel::codecs
