// The Netpbm family: PBM, PGM, PPM (plain and raw), PAM and PFM read; PGM, PPM, PAM and PFM written.

#include "pnm/pnm.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bytes/bytes.hpp"
#include "hub/decoder_notes.hpp"
#include "ostrel/base/utf8.hpp"
#include "pnm/pnm_reader.hpp"

namespace ostrel::codecs::pnm {
namespace {

// Reads Netpbm bytes into images and writes images back, either whole or a band of rows at a time.
// A Reader carries the data and one cursor: the header parsers move it forward, and the raster
// begins where it stops. decode picks a parser by the second magic byte; integer samples with a
// smaller maxval are stretched to the full 8 or 16 bits, while floats are made finite and turned
// top row first. open_bands and begin_encode hand out objects that keep their place between calls,
// so bands must come in picture order from the top, and a writer needs finish after the last one.
// Failures are returned as CodecError values, or as a null pointer where a file or header does not
// suit band access.
std::unexpected<CodecError> bad(std::string message) {
  return std::unexpected(CodecError::malformed(Format::Pnm, std::move(message)));
}

bool valid_utf8(std::span<const std::uint8_t> s) {
  return base::is_utf8(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

// Vertical tab is not in the set, so it counts as part of a token and makes a number invalid.
constexpr bool is_ws(std::uint8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Cannot fail: it may stop at the end of the data, so callers test pos before reading a byte.
void Reader::skip_ws_and_comments() noexcept {
  while (pos < data.size()) {
    const std::uint8_t c = data[pos];
    if (is_ws(c)) {
      // A comment's closing line break is left by the branch below and eaten here on the next
      // turn, so runs of comments and blank lines are skipped in one call.
      ++pos;
    } else if (c == '#') {
      while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
}

// Returns a view into data, not a copy. It is never empty on success, since the byte it starts at
// is neither whitespace nor '#'. The byte that ends the token stays unread, which is what lets
// single_ws check for it after the last header number.
std::expected<std::span<const std::uint8_t>, CodecError> Reader::token() noexcept {
  skip_ws_and_comments();
  if (pos >= data.size()) return bad("unexpected end of header");
  const std::size_t start = pos;
  while (pos < data.size() && !is_ws(data[pos]) && data[pos] != '#') ++pos;
  return data.subspan(start, pos - start);
}

// Takes decimal digits with at most one leading '+': "+7" gives 7, while "+", "-1" and "1.5" are
// refused.
std::expected<std::uint32_t, CodecError> Reader::uint() noexcept {
  auto t = token();
  if (!t) return std::unexpected(t.error());
  std::span<const std::uint8_t> s = *t;
  if (!s.empty() && s[0] == '+') s = s.subspan(1);
  if (s.empty()) return bad("invalid integer in header");
  std::uint64_t v = 0;
  for (std::uint8_t c : s) {
    if (c < '0' || c > '9') return bad("invalid integer in header");
    v = v * 10 + (c - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // largest intermediate value is 42949672959 and a long run of digits cannot wrap the 64-bit
    // total.
    if (v > 0xFFFFFFFFu) return bad("invalid integer in header");
  }
  return static_cast<std::uint32_t>(v);
}

// Takes exactly one byte. Skipping more would eat raster bytes that happen to have the value of a
// space, a newline or '#'.
std::expected<void, CodecError> Reader::single_ws() noexcept {
  if (pos >= data.size() || !is_ws(data[pos])) return bad("missing whitespace after header");
  ++pos;
  return {};
}

// The rest of the ENDHDR line may hold blanks, so both "\n" and "\r\n" end it. The raster starts
// right behind the newline, and a comment is not accepted here.
std::expected<void, CodecError> Reader::pam_endhdr() noexcept {
  while (pos < data.size() && (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\f')) ++pos;
  if (pos >= data.size()) return bad("unterminated PAM ENDHDR line");
  if (data[pos] != '\n') return bad("unexpected data after PAM ENDHDR");
  ++pos;
  return {};
}

// Refusing 0 here also protects the divisions by maxval in push and read_binary, both of which
// work on a maxval that has passed this test.
std::expected<SampleType, CodecError> sample_for_maxval(std::uint32_t maxval) {
  if (maxval >= 1 && maxval <= 255) return SampleType::U8;
  if (maxval >= 256 && maxval <= 65535) return SampleType::U16;
  return bad("invalid maxval " + std::to_string(maxval));
}

std::expected<std::uint64_t, CodecError> sample_count(std::uint32_t width, std::uint32_t height,
                                                      std::uint64_t channels) {
  // The product of two 32-bit sizes fits in 64 bits, so only the multiplication by the channels
  // needs the checked form.
  auto n = bytes::mul(std::uint64_t(width) * height, channels);
  if (!n) {
    return std::unexpected(CodecError::limit(std::to_string(width) + "x" + std::to_string(height) + "x" +
                                             std::to_string(channels) + " samples do not fit in memory"));
  }
  return *n;
}

// Only reserves: bytes stays empty and count is a capacity, not a promise. decode_graymap passes a
// smaller estimate and lets push grow the buffer if needed.
std::expected<Samples, CodecError> Samples::with_capacity(std::uint32_t maxval, std::uint64_t count) {
  auto sample = sample_for_maxval(maxval);
  if (!sample) return std::unexpected(sample.error());
  Samples s;
  s.maxval = maxval;
  s.sample = *sample;
  auto len = bytes::mul(count, bytes_per_sample(*sample));
  if (!len) return std::unexpected(CodecError::limit(std::to_string(count) + " samples do not fit in memory"));
  try {
    // reserve throws length_error for a size beyond the vector's maximum and bad_alloc when memory
    // runs out; both become the same limit error.
    s.bytes.reserve(*len);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(*len) + " bytes for the image"));
  } catch (const std::length_error&) {
    return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(*len) + " bytes for the image"));
  }
  return s;
}

// Stretches the value so that maxval lands on the top of the sample type, and appends it as one or
// two bytes.
std::expected<void, CodecError> Samples::push(std::uint32_t value) {
  if (value > maxval) return bad("sample exceeds maxval");
  if (sample == SampleType::U8) {
    // Adding half of maxval rounds to nearest: with maxval 100, a value of 50 gives (12750 + 50) /
    // 100 = 128, and 100 gives 255.
    bytes.push_back(maxval == 255 ? std::uint8_t(value)
                                  : std::uint8_t((std::uint64_t(value) * 255 + maxval / 2) / maxval));
  } else {
    const std::uint16_t v = maxval == 65535 ? std::uint16_t(value)
                                            : std::uint16_t((std::uint64_t(value) * 65535 + maxval / 2) / maxval);
    std::uint8_t b[2];
    bytes::store_u16(b, v);
    bytes.insert(bytes.end(), b, b + 2);
  }
  return {};
}

// Takes the raster from the front of data and ignores bytes after it. Samples are one byte up to
// maxval 255 and two big-endian bytes above that, and come out at full range.
std::expected<Samples, CodecError> read_binary(std::span<const std::uint8_t> data, std::uint64_t count,
                                               std::uint32_t maxval) {
  const bool wide = maxval >= 256;
  // Truncation is known from the sizes alone: refuse it before reserving anything.
  auto need = bytes::mul(count, wide ? 2 : 1);
  // A byte count that overflows cannot be met by data in memory, so it is treated as truncation
  // too.
  const bool truncated = !need || data.size() < *need;
  // Called even for a short raster, with nothing to reserve, so that an invalid maxval is reported
  // ahead of the truncation.
  auto s = Samples::with_capacity(maxval, truncated ? 0 : count);
  if (!s) return std::unexpected(s.error());
  if (truncated) return bad("truncated raster");
  // The narrowing loses nothing, because count samples were just shown to fit within data.
  const std::size_t n = static_cast<std::size_t>(count);
  if (!wide) {
    // With maxval 255 no byte can exceed the maximum and none needs scaling, so the samples are
    // copied as one block.
    if (maxval == 255) {
      s->bytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      return s;
    }
    s->bytes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = data[i];
      if (v > maxval) return bad("sample exceeds maxval");
      s->bytes[i] = std::uint8_t((v * 255 + maxval / 2) / maxval);
    }
    return s;
  }
  s->bytes.resize(n * 2);
  std::uint8_t* out = s->bytes.data();
  // The same shortcut for 16 bits: each value is in range, and only its byte order has to change.
  if (maxval == 65535) {
    for (std::size_t i = 0; i < n; ++i) bytes::store_u16(out + 2 * i, bytes::be16(data.data() + 2 * i));
    return s;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = bytes::be16(data.data() + 2 * i);
    if (v > maxval) return bad("sample exceeds maxval");
    // With maxval 1023, a sample of 512 gives (33553920 + 511) / 1023 = 32800, the nearest value
    // on the 65535 scale.
    bytes::store_u16(out + 2 * i, std::uint16_t((std::uint64_t(v) * 65535 + maxval / 2) / maxval));
  }
  return s;
}

namespace {

// Both forms become 8-bit gray with one byte a pixel. A set bit or a '1' is black, so it is stored
// as 0, and a clear one as 255.
std::expected<Image, CodecError> decode_pbm(Reader& r, bool raw, const Limits& limits) {
  auto width = r.uint();
  if (!width) return std::unexpected(width.error());
  auto height = r.uint();
  if (!height) return std::unexpected(height.error());
  // The header has no maxval, so the limits are asked with one byte a pixel, the size of the
  // decoded result rather than of the packed file.
  if (auto ok = limits.check_bytes(*width, *height, 1); !ok) return std::unexpected(ok.error());
  auto count = sample_count(*width, *height, 1);
  if (!count) return std::unexpected(count.error());
  std::vector<std::uint8_t> out;
  if (raw) {
    if (auto ok = r.single_ws(); !ok) return std::unexpected(ok.error());
    // Packed rows are padded to whole bytes: a width of 10 takes 2 bytes, and the last 6 bits are
    // ignored.
    const std::uint64_t row = (std::uint64_t(*width) + 7) / 8;
    // Tested before allocating, so a short file with a large header costs no memory. row is at
    // most 2^29, so the product with a 32-bit height stays within 64 bits.
    if (r.data.size() - r.pos < row * *height) return bad("truncated raster");
    auto buf = alloc_zeroed(*count);
    if (!buf) return std::unexpected(buf.error());
    out = std::move(*buf);
    const std::uint8_t* src = r.data.data() + r.pos;
    for (std::uint32_t y = 0; y < *height; ++y) {
      const std::uint8_t* line = src + row * y;
      std::uint8_t* dst = out.data() + std::uint64_t(*width) * y;
      // The highest bit is the leftmost pixel: x = 10 reads byte 1 and shifts it right by 5.
      for (std::uint32_t x = 0; x < *width; ++x) dst[x] = (line[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
    }
  } else {
    try {
      // A pixel takes at least one byte of text, so the bytes left cap the reservation whatever
      // size the header claims.
      out.reserve(std::min<std::uint64_t>(*count, r.data.size() - r.pos));
    } catch (const std::bad_alloc&) {
      return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(*count) + " bytes for the image"));
    }
    for (std::uint64_t i = 0; i < *count; ++i) {
      // Digits are read one byte at a time, not as tokens, because they may stand without a gap:
      // "0110" is four pixels.
      r.skip_ws_and_comments();
      if (r.pos >= r.data.size()) return bad("truncated raster");
      const std::uint8_t c = r.data[r.pos++];
      if (c == '0') {
        out.push_back(255);
      } else if (c == '1') {
        out.push_back(0);
      } else {
        return bad("invalid PBM digit");
      }
    }
  }
  return Image::from_raw(*width, *height, ChannelLayout::Gray, SampleType::U8, std::move(out));
}

// Kinds '2' and '3' are text and '5' and '6' binary; '3' and '6' have three channels. All of them
// share this header of width, height and maxval.
std::expected<Image, CodecError> decode_graymap(Reader& r, char kind, const Limits& limits) {
  auto width = r.uint();
  if (!width) return std::unexpected(width.error());
  auto height = r.uint();
  if (!height) return std::unexpected(height.error());
  auto maxval = r.uint();
  if (!maxval) return std::unexpected(maxval.error());
  const bool color = kind == '3' || kind == '6';
  const ChannelLayout layout = color ? ChannelLayout::Rgb : ChannelLayout::Gray;
  auto sample = sample_for_maxval(*maxval);
  if (!sample) return std::unexpected(sample.error());
  if (auto ok = limits.check(*width, *height, layout, *sample); !ok) return std::unexpected(ok.error());
  auto count = sample_count(*width, *height, color ? 3 : 1);
  if (!count) return std::unexpected(count.error());
  if (kind == '5' || kind == '6') {
    if (auto ok = r.single_ws(); !ok) return std::unexpected(ok.error());
    auto s = read_binary(r.data.subspan(r.pos), *count, *maxval);
    if (!s) return std::unexpected(s.error());
    return Image::from_raw(*width, *height, layout, *sample, std::move(s->bytes));
  }
  const std::uint64_t left = r.data.size() - r.pos;
  // Plain samples need a digit each and a separator between them, so 5 bytes such as "1 2 3" hold
  // at most 5 / 2 + 1 = 3. The reservation follows the text present, not the claimed size.
  auto s = Samples::with_capacity(*maxval, std::min<std::uint64_t>(*count, left / 2 + 1));
  if (!s) return std::unexpected(s.error());
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto v = r.uint();
    if (!v) return std::unexpected(v.error());
    // push does the scaling and refuses a value above maxval, which uint cannot know about.
    if (auto ok = s->push(*v); !ok) return std::unexpected(ok.error());
  }
  return Image::from_raw(*width, *height, layout, *sample, std::move(s->bytes));
}

// Reads keyed fields in any order until ENDHDR. A repeated number replaces the earlier one, and
// comments between fields are skipped by token.
std::expected<Image, CodecError> decode_pam(Reader& r, const Limits& limits) {
  std::optional<std::uint32_t> width, height, depth, maxval;
  std::string tupltype;
  for (;;) {
    auto t = r.token();
    if (!t) return std::unexpected(t.error());
    const std::string_view key(reinterpret_cast<const char*>(t->data()), t->size());
    if (key == "WIDTH" || key == "HEIGHT" || key == "DEPTH" || key == "MAXVAL") {
      auto v = r.uint();
      if (!v) return std::unexpected(v.error());
      (key == "WIDTH" ? width : key == "HEIGHT" ? height : key == "DEPTH" ? depth : maxval) = *v;
    } else if (key == "TUPLTYPE") {
      auto word = r.token();
      if (!word) return std::unexpected(word.error());
      if (!valid_utf8(*word)) return bad("bad TUPLTYPE");
      // Repeated TUPLTYPE fields are joined with a space. One word is read for each, so a second
      // word on the same line would be taken as a key and refused as unknown.
      if (!tupltype.empty()) tupltype += ' ';
      tupltype.append(reinterpret_cast<const char*>(word->data()), word->size());
    } else if (key == "ENDHDR") {
      if (auto ok = r.pam_endhdr(); !ok) return std::unexpected(ok.error());
      break;
    } else {
      return bad("unknown PAM header field");
    }
  }
  // TUPLTYPE may be absent; the four numbers may not.
  if (!width || !height || !depth || !maxval) return bad("incomplete PAM header");
  // Depth and tuple type must agree. Without a type, depths 1 to 4 get a default layout; any pair
  // not listed leaves this empty and ends as unsupported.
  std::optional<ChannelLayout> layout;
  const std::string_view t = tupltype;
  switch (*depth) {
    case 1:
      if (t.empty() || t == "GRAYSCALE" || t == "BLACKANDWHITE") layout = ChannelLayout::Gray;
      break;
    case 2:
      if (t.empty() || t == "GRAYSCALE_ALPHA" || t == "BLACKANDWHITE_ALPHA") layout = ChannelLayout::GrayA;
      break;
    case 3:
      if (t.empty() || t == "RGB") layout = ChannelLayout::Rgb;
      break;
    case 4:
      if (t.empty() || t == "RGB_ALPHA") layout = ChannelLayout::Rgba;
      // Four channels mean CMYK only when named, since an untyped depth of 4 has already been
      // taken as RGBA.
      if (t == "CMYK") layout = ChannelLayout::Cmyk;
      break;
    case 5:
      if (t == "CMYK_ALPHA") layout = ChannelLayout::CmykA;
      break;
    default: break;
  }
  if (!layout) {
    return std::unexpected(CodecError::unsupported(
        Format::Pnm, "PAM tuple type " + base::debug_quoted(tupltype) + " with depth " + std::to_string(*depth)));
  }
  auto sample = sample_for_maxval(*maxval);
  if (!sample) return std::unexpected(sample.error());
  if (auto ok = limits.check(*width, *height, *layout, *sample); !ok) return std::unexpected(ok.error());
  auto count = sample_count(*width, *height, channels(*layout));
  if (!count) return std::unexpected(count.error());
  // BLACKANDWHITE needs no case of its own: with maxval 1, a sample of 1 scales to 255. Here 1 is
  // white, the opposite of a PBM bit.
  auto s = read_binary(r.data.subspan(r.pos), *count, *maxval);
  if (!s) return std::unexpected(s.error());
  return Image::from_raw(*width, *height, *layout, *sample, std::move(s->bytes));
}

// A PFM header: its size, its layout, and whether its samples are big-endian (a positive scale).
struct PfmHeader {
  std::uint32_t width = 0, height = 0;
  ChannelLayout layout = ChannelLayout::Rgb;
  bool big = false;
  std::size_t row = 0;  // bytes a row
};

// The header after the magic number, up to the raster, which must follow whole.
std::expected<PfmHeader, CodecError> pfm_header(Reader& r, bool color, const Limits& limits) {
  auto width = r.uint();
  if (!width) return std::unexpected(width.error());
  auto height = r.uint();
  if (!height) return std::unexpected(height.error());
  auto t = r.token();
  if (!t) return std::unexpected(t.error());
  float scale = 0;
  {
    if (!valid_utf8(*t)) return bad("invalid PFM scale");
    std::string_view s(reinterpret_cast<const char*>(t->data()), t->size());
    // from_chars does not accept a leading plus, so one is dropped. A second sign behind it keeps
    // the plus in place, and text such as "+-1" then fails to parse.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), scale);
    // The whole token must be used up. Zero is refused because the sign of the scale gives the
    // byte order; its magnitude is not applied to the samples.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(scale) || scale == 0.0f) {
      return bad("invalid PFM scale");
    }
  }
  if (auto ok = r.single_ws(); !ok) return std::unexpected(ok.error());
  const ChannelLayout layout = color ? ChannelLayout::Rgb : ChannelLayout::Gray;
  if (auto ok = limits.check(*width, *height, layout, SampleType::F32); !ok) return std::unexpected(ok.error());
  auto count = sample_count(*width, *height, color ? 3 : 1);
  if (!count) return std::unexpected(count.error());
  auto need = bytes::mul(*count, 4);
  // Once this passes, the row size times the height is known to lie inside the data, so decode_pfm
  // and open_bands can multiply them without another check.
  if (!need || r.data.size() - r.pos < *need) return bad("truncated raster");
  // A color row of 640 pixels is 640 * 3 * 4 = 7680 bytes.
  return PfmHeader{*width, *height, layout, scale > 0, std::size_t(*width) * (color ? 3 : 1) * 4};
}

// One stored row as native floats, made finite.
void pfm_row(const std::uint8_t* in, std::uint8_t* out, std::size_t row, bool big, NonFinite& seen) {
  if (!big) {
    std::memcpy(out, in, row);
  } else {
    // The words are assembled from bytes and stored with memcpy, as the raster may begin at any
    // offset behind the header text and need not be aligned.
    for (std::size_t k = 0; k < row; k += 4) {
      const std::uint32_t w = bytes::be32(in + k);
      std::memcpy(out + k, &w, 4);
    }
  }
  make_finite(std::span(out, row), SampleType::F32, seen);
}

std::expected<Image, CodecError> decode_pfm(Reader& r, bool color, const Limits& limits) {
  auto h = pfm_header(r, color, limits);
  if (!h) return std::unexpected(h.error());
  auto buf = alloc_zeroed(std::uint64_t{h->row} * h->height);
  if (!buf) return std::unexpected(buf.error());
  const std::uint8_t* src = r.data.data() + r.pos;
  // Shared by all rows, so what they turn up is gathered into one note on the finished image.
  NonFinite seen;
  // The rows are stored from the bottom of the picture up.
  for (std::uint32_t i = 0; i < h->height; ++i)
    pfm_row(src + h->row * i, buf->data() + h->row * (h->height - 1 - i), h->row, h->big, seen);
  auto image = Image::from_raw(h->width, h->height, h->layout, SampleType::F32, std::move(*buf));
  if (image) note_non_finite(image->warnings, seen, SampleType::F32);
  return image;
}

}  // namespace

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> data, const Limits& limits) {
  if (data.size() < 2 || data[0] != 'P') return bad("not a Netpbm file");
  // The cursor starts behind the two magic bytes.
  Reader r{data, 2};
  switch (data[1]) {
    case '1': return decode_pbm(r, false, limits);
    case '4': return decode_pbm(r, true, limits);
    case '2':
    case '3':
    case '5':
    case '6': return decode_graymap(r, static_cast<char>(data[1]), limits);
    case '7': return decode_pam(r, limits);
    case 'F': return decode_pfm(r, true, limits);
    case 'f': return decode_pfm(r, false, limits);
    default: return bad("unknown Netpbm subtype");
  }
}

namespace {

// The header of a PGM, PPM or PAM file of 8- or 16-bit samples.
std::string integer_header(std::uint32_t width, std::uint32_t height, ChannelLayout layout, SampleType sample) {
  const std::string dims = std::to_string(width) + " " + std::to_string(height);
  const std::string maxval = sample == SampleType::U8 ? "255" : "65535";
  switch (layout) {
    case ChannelLayout::Gray: return "P5\n" + dims + "\n" + maxval + "\n";
    case ChannelLayout::Rgb: return "P6\n" + dims + "\n" + maxval + "\n";
    default: {
      // These names, with their depths, are the pairs decode_pam accepts, so a written file reads
      // back in the same layout.
      const char* tupl = layout == ChannelLayout::GrayA  ? "GRAYSCALE_ALPHA"
                         : layout == ChannelLayout::Rgba ? "RGB_ALPHA"
                         : layout == ChannelLayout::Cmyk ? "CMYK"
                                                         : "CMYK_ALPHA";
      return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
             std::to_string(channels(layout)) + "\nMAXVAL " + maxval + "\nTUPLTYPE " + tupl + "\nENDHDR\n";
    }
  }
}

// A writer of the header's rows, which comes after its header text and counts the rows it is
// handed: the file is whole once every row of the picture came.
class RowsWriter : public BandEncoder {
 public:
  std::expected<void, CodecError> finish() override {
    // take never lets the count pass the height, so a mismatch here means rows are still owed.
    if (rows_ != header_.height) return std::unexpected(CodecError::invalid("rows do not match the image"));
    return {};
  }

 protected:
  // The text goes out during construction, so the sink already holds the header when a derived
  // constructor body or the first write_rows runs.
  RowsWriter(const ImageHeader& header, ByteSink& sink, const std::string& text) : header_(header), sink_(sink) {
    sink_.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The whole rows in `rows`, counted; none where they are not whole rows or more than the picture
  // has left.
  std::optional<std::uint32_t> take(std::span<const std::uint8_t> rows) {
    const std::uint64_t row = header_.row_bytes();
    // The zero test comes first to keep the modulo from dividing by zero. rows_ never exceeds the
    // height, so the subtraction cannot wrap.
    if (row == 0 || rows.size() % row != 0 || rows.size() / row > header_.height - rows_) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(rows.size() / row);
    // Counted before the caller writes anything, so after take rows_ is the picture row just
    // behind this band.
    rows_ += n;
    return n;
  }

  ImageHeader header_;
  // Held by reference: the sink must outlive the writer.
  ByteSink& sink_;
  std::uint32_t rows_ = 0;
};

// The samples follow the header row by row, 16-bit ones big-endian.
class BandWriter final : public RowsWriter {
 public:
  BandWriter(const ImageHeader& header, ByteSink& sink)
      : RowsWriter(header, sink, integer_header(header.width, header.height, header.layout, header.sample)) {}

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    if (!take(rows)) return std::unexpected(CodecError::invalid("rows do not match the image"));
    if (header_.sample == SampleType::U8) {
      sink_.write(rows);
      return {};
    }
    // The caller's rows are read-only, so the swap needs a buffer of its own, kept between calls
    // to reuse its memory.
    swapped_.resize(rows.size());
    for (std::size_t i = 0; i + 1 < rows.size(); i += 2) bytes::put_be16(swapped_.data() + i, bytes::load_u16(rows.data() + i));
    sink_.write(swapped_);
    return {};
  }

 private:
  std::vector<std::uint8_t> swapped_;
};

// A PFM file's rows run from the bottom of the picture up, little-endian under the scale -1.0:
// into a sink that can go back over what it wrote, the file is laid down at its full size first
// and each band then written over its place, its rows in the file's order.
class FloatBandWriter final : public RowsWriter {
 public:
  FloatBandWriter(const ImageHeader& header, ByteSink& sink)
      : RowsWriter(header, sink,
                   std::string(header.layout == ChannelLayout::Gray ? "Pf" : "PF") + "\n" +
                       std::to_string(header.width) + " " + std::to_string(header.height) + "\n-1.0\n") {
    // Taken after the base class wrote the header and before the zeros follow, so it marks the
    // start of the raster that write_rows counts its offsets from.
    raster_ = sink_.size();
    static constexpr std::size_t ZEROS = std::size_t{1} << 20;
    const std::vector<std::uint8_t> zeros(ZEROS, 0);
    // The filler goes out in pieces of at most 1 MiB, so its buffer stays small for a large
    // picture, and it stops early once the sink has failed.
    for (std::uint64_t left = header_.row_bytes() * header_.height; left > 0 && sink_.ok();) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, ZEROS));
      sink_.write(std::span(zeros).first(n));
      left -= n;
    }
  }

  // Bands arrive from the top but belong at the end of the file. With height 10 and a first band
  // of 4 rows, take leaves rows_ at 4, so the band is written 6 rows into the raster and fills
  // file rows 6 to 9.
  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    const auto n = take(rows);
    if (!n) return std::unexpected(CodecError::invalid("rows do not match the image"));
    if (*n == 0) return {};
    const std::uint64_t row = header_.row_bytes();
    try {
      reversed_.resize(rows.size());
    } catch (const std::bad_alloc&) {
      return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(rows.size()) + " bytes for the rows"));
    }
    for (std::uint32_t i = 0; i < *n; ++i) {
      const std::uint8_t* in = rows.data() + std::size_t{i} * row;
      // In a band of 4 rows, row 0 goes to slot 3 and row 3 to slot 0.
      std::uint8_t* out = reversed_.data() + std::size_t{*n - 1 - i} * row;
      // Native little-endian floats already have the file's byte order; otherwise the bytes of
      // each word are laid out lowest first.
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, in, row);
      } else {
        for (std::size_t k = 0; k < row; k += 4) {
          std::uint32_t w;
          std::memcpy(&w, in + k, 4);
          const std::uint8_t b[4] = {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16),
                                     std::uint8_t(w >> 24)};
          std::memcpy(out + k, b, 4);
        }
      }
    }
    // The band's last row lies first in the file.
    sink_.write_at(raster_ + std::uint64_t{header_.height - rows_} * row, reversed_);
    return {};
  }

 private:
  std::uint64_t raster_ = 0;
  std::vector<std::uint8_t> reversed_;
};

}  // namespace

namespace {

// Binary graymaps and pixmaps whose samples fill their type (maxval 255 or 65535), which decode takes
// as they are: the rows are copied out (16-bit ones to native order) as they are asked for.
class BandReader final : public BandDecoder {
 public:
  // Keeps a view, so the file's bytes must outlive the reader. open_bands has already cut the view
  // to the exact raster.
  BandReader(std::span<const std::uint8_t> pixels, ImageHeader header) : pixels_(pixels) { header_ = std::move(header); }

  std::expected<void, CodecError> read_rows(std::span<std::uint8_t> out) override {
    const std::uint64_t row = header_.row_bytes();
    // Refused before anything is copied, so a failed call leaves the reading position where it
    // was.
    if (row == 0 || out.size() % row != 0 || out.size() > pixels_.size() - at_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    const std::uint8_t* from = pixels_.data() + at_;
    if (header_.sample == SampleType::U8) {
      std::memcpy(out.data(), from, out.size());
    } else {
      for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        // The file stores the high byte first; building the number by shifts gives the right value
        // on any machine.
        const std::uint16_t v = static_cast<std::uint16_t>((from[i] << 8) | from[i + 1]);
        std::memcpy(out.data() + i, &v, 2);
      }
    }
    at_ += out.size();
    return {};
  }
  // 8-bit samples are stored as decoded.
  std::span<const std::uint8_t> rows_in_place() const override {
    // 16-bit samples still need their bytes reordered, so they yield an empty span and must go
    // through read_rows.
    return header_.sample == SampleType::U8 ? pixels_ : std::span<const std::uint8_t>{};
  }

 private:
  std::span<const std::uint8_t> pixels_;
  std::size_t at_ = 0;
};

// A PFM file's rows, read from its last stored row back as they are asked for, each made finite
// on its way out as decode makes it; its one warning once the last row is read.
class FloatBandReader final : public BandDecoder {
 public:
  // raster_at is the raster's offset in the whole file. It serves bytes_done_from alone; the rows
  // are read through the raster view.
  FloatBandReader(std::span<const std::uint8_t> raster, std::size_t raster_at, const PfmHeader& h)
      : raster_(raster), raster_at_(raster_at), big_(h.big), row_(h.row) {
    header_.width = h.width;
    header_.height = h.height;
    header_.layout = h.layout;
    header_.sample = SampleType::F32;
  }

  std::expected<void, CodecError> read_rows(std::span<std::uint8_t> out) override {
    // The divisions rely on row_ not being zero, which open_bands ensures by refusing a width of
    // 0.
    if (out.size() % row_ != 0 || out.size() / row_ > header_.height - rows_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    const std::size_t n = out.size() / row_;
    // rows_ moves on with i, so each output row takes the stored row before the last one: at
    // height 10, picture row 0 is stored row 9.
    for (std::size_t i = 0; i < n; ++i, ++rows_)
      pfm_row(raster_.data() + row_ * (header_.height - 1 - rows_), out.data() + row_ * i, row_, big_, seen_);
    if (rows_ == header_.height) note_non_finite(warnings_, seen_, SampleType::F32);
    return {};
  }
  std::optional<std::uint64_t> bytes_done_from() const override {
    // Reading runs backwards, so the finished part is the tail: after 4 of 10 rows, everything
    // from 6 rows into the raster onward has been read. Before the first row this is the raster's
    // end.
    return raster_at_ + row_ * (header_.height - rows_);
  }

 private:
  std::span<const std::uint8_t> raster_;
  std::size_t raster_at_;
  bool big_;
  std::size_t row_;
  std::uint32_t rows_ = 0;
  NonFinite seen_;
};

}  // namespace

// A null result is not an error report: the caller can still use decode, which gives the reason
// for a bad file or handles one that needs scaling.
std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == 'F' || bytes[1] == 'f')) {
    // A header decode refuses, or a raster cut short, is decode's to report.
    Reader r{bytes};
    const auto h = pfm_header(r, bytes[1] == 'F', limits);
    if (!h || h->width == 0 || h->height == 0) return nullptr;
    return std::make_unique<FloatBandReader>(bytes.subspan(r.pos, h->row * h->height), r.pos, *h);
  }
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return nullptr;
  Reader r{bytes};
  const auto width = r.uint();
  // A failed number is passed along instead of reading on, so testing maxval alone covers all
  // three.
  const auto height = width ? r.uint() : width;
  const auto maxval = height ? r.uint() : height;
  // A maxval such as 100 needs each sample checked and scaled, which BandReader does not do.
  if (!maxval || (*maxval != 255 && *maxval != 65535)) return nullptr;
  const ChannelLayout layout = bytes[1] == '6' ? ChannelLayout::Rgb : ChannelLayout::Gray;
  const SampleType sample = *maxval == 255 ? SampleType::U8 : SampleType::U16;
  if (!limits.check(*width, *height, layout, sample)) return nullptr;
  const auto count = sample_count(*width, *height, channels(layout));
  if (!count || !r.single_ws()) return nullptr;
  // A short file is decode's to report.
  const std::uint64_t need = *count * (sample == SampleType::U8 ? 1 : 2);
  if (bytes.size() - r.pos < need) return nullptr;
  ImageHeader header;
  header.width = *width;
  header.height = *height;
  header.layout = layout;
  header.sample = sample;
  // Cut to need bytes, so data behind the raster is not offered as rows.
  return std::make_unique<BandReader>(bytes.subspan(r.pos, need), std::move(header));
}

// Float rows need a seekable sink and a Gray or RGB layout. A float header without both falls
// through to the next test and gets null, as F16 does.
std::unique_ptr<BandEncoder> begin_encode(const ImageHeader& header, ByteSink& sink) {
  if (header.sample == SampleType::F32 && sink.seekable() &&
      (header.layout == ChannelLayout::Gray || header.layout == ChannelLayout::Rgb))
    return std::make_unique<FloatBandWriter>(header, sink);
  if (header.sample != SampleType::U8 && header.sample != SampleType::U16) return nullptr;
  return std::make_unique<BandWriter>(header, sink);
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout) {
  std::optional<Image> converted;
  // converted is declared outside the call because img may refer to the image placed in it, and so
  // must not be used beyond its lifetime.
  const Image& img = image.in(layout, sample, converted);
  const std::string dims = std::to_string(img.width) + " " + std::to_string(img.height);
  std::string header;
  if (sample == SampleType::F16) {
    return std::unexpected(CodecError::encode(Format::Pnm, "unsupported sample F16"));
  }
  if (sample == SampleType::F32) {
    if (layout != ChannelLayout::Gray && layout != ChannelLayout::Rgb) {
      return std::unexpected(CodecError::encode(Format::Pnm, "PFM cannot store " + std::string(debug_name(layout))));
    }
    // This text and the bottom-up order below must match FloatBandWriter, since both are to give
    // the same file.
    header = std::string(layout == ChannelLayout::Gray ? "Pf" : "PF") + "\n" + dims + "\n-1.0\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    const std::size_t row = std::size_t(img.width) * channels(layout) * 4;
    out.reserve(out.size() + row * img.height);
    // Counts down without wrapping the unsigned y: a height of 3 visits 2, 1 and 0, and a height
    // of 0 visits nothing.
    for (std::uint32_t y = img.height; y-- > 0;) {
      const std::uint8_t* src = img.pixels.data() + row * y;
      for (std::size_t k = 0; k < row; k += 4) {
        std::uint32_t w;
        std::memcpy(&w, src + k, 4);
        const std::uint8_t b[4] = {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16),
                                   std::uint8_t(w >> 24)};
        out.insert(out.end(), b, b + 4);
      }
    }
    return out;
  }
  header = integer_header(img.width, img.height, layout, sample);
  std::vector<std::uint8_t> out;
  out.reserve(header.size() + img.pixels.size());
  out.assign(header.begin(), header.end());
  if (sample == SampleType::U8) {
    out.insert(out.end(), img.pixels.begin(), img.pixels.end());
  } else {
    // Where the samples start, behind the header; the swapped values are written straight into the
    // output from there, without a second buffer.
    const std::size_t base = out.size();
    out.resize(base + img.pixels.size());
    for (std::size_t i = 0; i + 1 < img.pixels.size(); i += 2) {
      bytes::put_be16(out.data() + base + i, bytes::load_u16(img.pixels.data() + i));
    }
  }
  return out;
}

}  // namespace ostrel::codecs::pnm
