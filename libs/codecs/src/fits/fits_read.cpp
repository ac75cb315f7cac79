// FITS images: the primary array or the first IMAGE extension, one plane as grey or three as RGB,
// 8-bit, 16-bit or float as the data allow, top row first, the other cards kept as text.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "bytes/bytes.hpp"
#include "fits/fits.hpp"
#include "fits/fits_header.hpp"
#include "hub/decoder_notes.hpp"

namespace ostrel::codecs::fits {
namespace {

std::unexpected<CodecError> bad(std::string message) {
  return std::unexpected(CodecError::malformed(Format::Fits, std::move(message)));
}

// Blocks are 2880 bytes: 1 becomes 2880, and 2880 stays as it is. The sum wraps for lengths within
// 2879 of the 64-bit limit, so decode discards the result in that case.
std::uint64_t round_block(std::uint64_t v) { return (v + 2879) / 2880 * 2880; }

std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\n\r\f\v");
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t\n\r\f\v") - a + 1));
}

// Turns cards into text pairs in header order. Values are stored as text without their inline
// comments, and a HIERARCH card is kept even if its long keyword matches a structural name.
void append_text(const Header& h, std::vector<std::pair<std::string, std::string>>& text) {
  for (const Card& c : h.cards) {
    if (!c.hierarch && is_structural(c.keyword)) continue;
    if (c.value.kind != CardValue::Kind::None) {
      text.emplace_back(c.keyword, c.value.text);
    } else if (!c.keyword.empty()) {
      // A card with neither keyword nor value is free text and becomes a COMMENT pair; a wholly
      // blank one is padding and is dropped.
      text.emplace_back(c.keyword, trimmed(c.text));
    } else if (auto t = trimmed(c.text); !t.empty()) {
      text.emplace_back("COMMENT", std::move(t));
    }
  }
}

// One sample's physical value; NaN stands for a missing one (a NaN of float data, or an integer
// sample of the BLANK value), and float data may also be infinite.
struct SampleReader {
  const std::uint8_t* data;
  std::int64_t bitpix;
  double scale, zero;
  std::optional<std::int64_t> blank;

  double operator()(std::uint64_t i) const {
    std::int64_t raw;
    switch (bitpix) {
      case 8: raw = data[i]; break;
      case 16: raw = static_cast<std::int16_t>(bytes::be16(data + 2 * i)); break;
      case 32: raw = static_cast<std::int32_t>(bytes::be32(data + 4 * i)); break;
      case 64: raw = static_cast<std::int64_t>(bytes::be64(data + 8 * i)); break;
      case -32: {
        const std::uint32_t b = bytes::be32(data + 4 * i);
        float f;
        std::memcpy(&f, &b, 4);
        return zero + scale * double(f);
      }
      // Only -64 is left here, because decode has refused other BITPIX values before building the
      // reader.
      default: {
        const std::uint64_t b = bytes::be64(data + 8 * i);
        double f;
        std::memcpy(&f, &b, 8);
        return zero + scale * f;
      }
    }
    // BLANK is compared with the stored integer, before scaling. With BZERO 32768, a BLANK of
    // -32768 marks the samples that would otherwise read as 0.
    if (blank && raw == *blank) return NAN;
    return scale * double(raw) + zero;
  }
};

}  // namespace

// Picks the HDU to show, chooses an output sample type that can hold the scaled values, checks
// limits and data length, then reorders the samples into interleaved rows. The length check must
// come before the first read, since SampleReader depends on it.
std::expected<Image, CodecError> decode(std::span<const std::uint8_t> data, const Limits& limits) {
  auto primary = parse_header(data, 0);
  if (!primary) return std::unexpected(primary.error());
  const Card* simple = primary->header.find("SIMPLE");
  if (!simple || simple->value.kind == CardValue::Kind::None) return bad("missing SIMPLE");
  auto primary_axes = axes(primary->header);
  if (!primary_axes) return std::unexpected(primary_axes.error());

  // Points either into primary or into extension, and both live until the method returns.
  const ParsedHeader* image = nullptr;
  std::optional<ParsedHeader> extension;
  if (primary_axes->size() >= 2) {
    image = &*primary;
  } else {
    bool tiled = false;
    // A copy, because the primary's cards are needed again at the end for the metadata.
    ParsedHeader current = *primary;
    // Each step skips the current data unit to reach the next header. The fixed bound limits the
    // work on a file with a very long chain of extensions.
    for (int n = 0; n < 1000; ++n) {
      auto len = data_len(current.header, current.header.int_value("BITPIX").value_or(8));
      if (!len) return std::unexpected(len.error());
      const auto next = bytes::add(current.data_offset, round_block(*len));
      // The length is tested after round_block has used it; unsigned wrapping is well defined, and
      // a wrapped sum is thrown away here.
      if (!next || *len > ~std::uint64_t(0) - 2879) return bad("data size overflows");
      if (*next >= data.size()) break;
      auto h = parse_header(data, *next);
      if (!h) return std::unexpected(h.error());
      const auto xt = h->header.string_value("XTENSION");
      if (xt == "IMAGE") {
        auto ax = axes(h->header);
        if (!ax) return std::unexpected(ax.error());
        if (ax->size() >= 2) {
          extension = std::move(*h);
          image = &*extension;
          break;
        }
      } else if (xt == "BINTABLE") {
        const Card* z = h->header.find("ZIMAGE");
        // Remembered rather than reported at once, since a later extension may still hold a plain
        // image.
        if (z && z->value.kind == CardValue::Kind::Raw && z->value.text == "T") tiled = true;
      }
      current = std::move(*h);
    }
    if (!image) {
      if (tiled) {
        return std::unexpected(CodecError::unsupported(
            Format::Fits, "tile-compressed FITS (fpack) is not supported; decompress it with funpack first"));
      }
      return bad("the file holds no image");
    }
  }

  const Header& h = image->header;
  const auto bitpix = h.int_value("BITPIX");
  if (!bitpix) return bad("missing BITPIX");
  if (*bitpix != 8 && *bitpix != 16 && *bitpix != 32 && *bitpix != 64 && *bitpix != -32 && *bitpix != -64) {
    return bad("invalid BITPIX " + std::to_string(*bitpix));
  }
  auto ax = axes(h);
  if (!ax) return std::unexpected(ax.error());
  if (ax->size() < 2) return bad("the image has fewer than two axes");
  // Both sides must fit 32 bits, which also guarantees that width times height fits 64 bits below.
  if ((*ax)[0] >> 32) return std::unexpected(CodecError::limit("width " + std::to_string((*ax)[0])));
  if ((*ax)[1] >> 32) return std::unexpected(CodecError::limit("height " + std::to_string((*ax)[1])));
  const auto width = static_cast<std::uint32_t>((*ax)[0]), height = static_cast<std::uint32_t>((*ax)[1]);
  std::uint64_t planes = 1;
  for (std::size_t i = 2; i < ax->size(); ++i) {
    if (__builtin_mul_overflow(planes, (*ax)[i], &planes)) return bad("too many planes");
  }
  // Axes 100, 80, 3 make an RGB picture. Axes 100, 80, 3, 2 hold six planes, so only the first is
  // shown, as grey, and the rest are reported in a warning.
  const bool rgb = ax->size() >= 3 && (*ax)[2] == 3 && planes == 3;
  const std::uint32_t ch = rgb ? 3 : 1;
  const ChannelLayout layout = rgb ? ChannelLayout::Rgb : ChannelLayout::Gray;
  const double scale = h.float_value("BSCALE").value_or(1.0);
  const double zero = h.float_value("BZERO").value_or(0.0);
  // BLANK applies to integer data only; float data mark missing samples with NaN.
  const std::optional<std::int64_t> blank = *bitpix > 0 ? h.int_value("BLANK") : std::nullopt;

  enum class Path { U8, U16, F32 } path = Path::F32;
  // Unscaled bytes stay 8-bit. 16-bit data with a whole BZERO try the 16-bit path: with BZERO
  // 32768, stored -32768 to 32767 become 0 to 65535. Bytes with a whole, nonzero BZERO try it too,
  // as they may pass 255. Everything else becomes float.
  if (scale == 1.0 && *bitpix == 8 && zero == 0.0) {
    path = Path::U8;
  } else if (scale == 1.0 && std::trunc(zero) == zero && (*bitpix == 16 || (*bitpix == 8 && zero != 0.0))) {
    path = Path::U16;
  }
  const SampleType sample = path == Path::U8 ? SampleType::U8 : path == Path::U16 ? SampleType::U16 : SampleType::F32;
  if (auto ok = limits.check_bytes(width, height, ch * bytes_per_sample(sample)); !ok) {
    return std::unexpected(ok.error());
  }
  const auto count = bytes::mul(std::uint64_t(width) * height, ch);
  if (!count) return std::unexpected(CodecError::limit("image does not fit in memory"));
  // The size in the file follows BITPIX, not the output type: 64-bit integers take 8 bytes here
  // but 4 as float output.
  const std::uint64_t bps = static_cast<std::uint64_t>(*bitpix < 0 ? -*bitpix : *bitpix) / 8;
  const auto need = bytes::mul(*count, bps);
  const auto end = need ? bytes::add(image->data_offset, *need) : std::nullopt;
  if (!end) return bad("data size overflows");
  // Only the planes that are shown must be present, so a cube cut short after its first plane
  // still decodes.
  if (*end > data.size()) return bad("truncated data");

  bool top_down = false;
  // Eight is the length of "top-down", compared without regard to case. A missing or different
  // value means the first stored row is the bottom one.
  if (const auto order = h.string_value("ROWORDER"); order && order->size() == 8) {
    std::string lower = *order;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    top_down = lower == "top-down";
  }
  const SampleReader read{data.data() + image->data_offset, *bitpix, scale, zero, blank};
  const std::uint64_t plane = std::uint64_t(width) * height;
  // Visits every sample with its output index.
  auto each = [&](auto&& visit) {
    for (std::uint64_t p = 0; p < ch; ++p) {
      for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t row = top_down ? y : height - 1 - y;
        const std::uint64_t in = p * plane + y * width;
        const std::uint64_t out = row * width * ch + p;
        for (std::uint64_t x = 0; x < width; ++x) visit(in + x, out + x * ch);
      }
    }
  };

  // Starts as an error so that the test before the float path can tell whether a picture has been
  // made yet.
  std::expected<Image, CodecError> img = std::unexpected(CodecError::invalid(""));
  if (path == Path::U8) {
    auto buf = alloc_zeroed(*count);
    if (!buf) return std::unexpected(buf.error());
    each([&](std::uint64_t i, std::uint64_t o) {
      const double v = read(i);
      (*buf)[o] = std::isnan(v) ? 0 : std::uint8_t(std::clamp(std::trunc(v), 0.0, 255.0));
    });
    img = Image::from_raw(width, height, layout, SampleType::U8, std::move(*buf));
  } else {
    if (path == Path::U16) {
      auto buf = alloc_zeroed(*count * 2);
      if (!buf) return std::unexpected(buf.error());
      // The header cannot show whether the values stay within 0 to 65535, so this is learned while
      // converting. One value outside, such as a negative sample with BZERO 0, discards the result
      // and sends the image to the float path.
      bool fits = true;
      each([&](std::uint64_t i, std::uint64_t o) {
        double v = read(i);
        if (std::isnan(v)) v = 0;
        if (v < 0 || v > 65535) fits = false;
        // Clamping comes before the cast because converting an out-of-range double to an integer
        // is undefined.
        bytes::store_u16(buf->data() + 2 * o, std::uint16_t(std::clamp(std::trunc(v), 0.0, 65535.0)));
      });
      if (fits) img = Image::from_raw(width, height, layout, SampleType::U16, std::move(*buf));
    }
    if (!img) {
      // The earlier check may have counted 2 bytes per sample, so an image that falls back from
      // 16-bit must be checked again at 4.
      if (auto ok = limits.check_bytes(width, height, ch * 4); !ok) return std::unexpected(ok.error());
      double max = 0;
      for (std::uint64_t i = 0; i < *count; ++i) {
        const double v = read(i);
        if (std::isfinite(v) && v > max) max = v;
      }
      // Data peaking at 2 or less are taken as already normalized. A peak of 1000 is divided by
      // 65535 and becomes about 0.015, while a peak of 100000 is divided by itself and becomes 1.
      // Negative samples stay negative, and an image with no positive finite sample is not scaled.
      const double divisor = max <= 2.0 ? 1.0 : max <= 65535.0 ? 65535.0 : max;
      auto buf = alloc_zeroed(*count * 4);
      if (!buf) return std::unexpected(buf.error());
      // A blank integer sample is the standard's missing value and reads as 0 unsaid; float data that
      // are not numbers, or infinite (or past the float range), are told.
      NonFinite seen;
      const bool float_data = *bitpix < 0;
      each([&](std::uint64_t i, std::uint64_t o) {
        const double v = read(i);
        const float f =
            std::isnan(v) && !float_data ? 0.0f : finite_sample(static_cast<float>(v / divisor), seen);
        bytes::store_f32(buf->data() + 4 * o, f);
      });
      img = Image::from_raw(width, height, layout, SampleType::F32, std::move(*buf));
      if (img) note_non_finite(img->warnings, seen, SampleType::F32);
    }
  }
  if (!img) return img;
  // The warning carries the plane count, or no number if it does not fit 32 bits.
  if (planes > ch) {
    img->warnings.emplace_back(DecodeWarning::Pages{planes <= 0xFFFFFFFFu ? std::optional<std::uint32_t>(std::uint32_t(planes))
                                                                          : std::nullopt});
  }
  // For an image in an extension the primary's cards come first, then its own. An image in the
  // primary array adds its cards just once.
  if (extension) append_text(primary->header, img->metadata.text);
  append_text(h, img->metadata.text);
  return img;
}

}  // namespace ostrel::codecs::fits
