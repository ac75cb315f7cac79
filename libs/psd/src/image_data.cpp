/*
 * Reads the merged image that follows the rest of a document and turns it into 8-bit RGBA.
 * ImageData::read keeps the planes compressed, while PsdFile::read_merged_decoded stores the same
 * bytes and decodes them as well. composite_rgba8 later starts from the stored bytes: it decodes,
 * cuts the result into planes, brings them to 8 bits, interleaves them and, for RGB with alpha,
 * takes the white background out of the colours. merged_has_alpha decides whether the channel
 * after the colours counts as transparency.
 */
#include "ostrel/psd/image_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "ostrel/psd/file.hpp"
#include "ostrel/psd/pixels.hpp"

namespace ostrel::psd {
namespace {

// Counts every channel of the header, so alpha and further channels are decoded along with the
// colours.
PlaneLayout merged_layout(const Header& h) { return PlaneLayout{h.channels, h.width, h.height, h.depth, h.psb}; }

// The colour channels of a mode, or nothing for modes without a flat composite of their own.
std::optional<std::size_t> colour_channels(ColorMode mode, bool lab_counts) {
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Indexed:
    case ColorMode::Duotone:
      return 1;
    case ColorMode::Rgb:
      return 3;
    case ColorMode::Lab:
      // merged_has_alpha counts Lab as three colours to find an extra channel, while
      // composite_rgba8 passes false and so reports Lab as unsupported.
      if (lab_counts) return 3;
      return std::nullopt;
    case ColorMode::Cmyk:
      return 4;
    default:
      return std::nullopt;
  }
}

// Reads big-endian sample i as a 16-bit fraction of 65535, and treats any other depth as a 32-bit
// float. Callers must therefore rule out other depths first, as composite_rgba8 does.
float sample(const std::uint8_t* p, std::uint16_t depth, std::size_t i) {
  if (depth == 16) return static_cast<float>((std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1]) / 65535.0f;
  const std::uint32_t bits = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
                             (std::uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
  return std::bit_cast<float>(bits);
}

// Maps 0..1 to 0..255 with halves rounded up, so 0.5 gives 127.5 and then 128. Float samples may
// lie outside the range and are clamped first.
std::uint8_t quantise(float c) {
  if (!(c >= 0.0f)) c = 0.0f;  // NaN too
  if (c > 1.0f) c = 1.0f;
  const float v = std::round(c * 255.0f);
  return static_cast<std::uint8_t>(v > 255.0f ? 255.0f : v);
}

}  // namespace

// Takes everything left in the reader as image data. It works on a copy of the reader and assigns
// it back only at the end, so a failure leaves r where it was. With borrow set, the result only
// views the source buffer, which must then outlive it.
Result<ImageData> ImageData::read(Reader& r, const Header& header, bool borrow) {
  Reader at = r;
  auto c = at.u16();
  if (!c) return std::unexpected(c.error());
  const ByteView rest = at.rest();
  if (auto ok = validate_planes(compression_from_code(*c), rest, merged_layout(header)); !ok) {
    return std::unexpected(ok.error());
  }
  ImageData out;
  out.compression = compression_from_code(*c);
  if (borrow) {
    out.borrowed = rest;
  } else {
    out.data.assign(rest.begin(), rest.end());
  }
  (void)at.skip(rest.size());
  r = at;
  return out;
}

// The outer result tells whether the section could be read, the inner one whether its planes
// decoded. When only the inner one fails, the compressed bytes are still stored and the reader has
// moved on.
Result<Result<Bytes>> PsdFile::read_merged_decoded(Reader& r) {
  Reader at = r;
  auto c = at.u16();
  if (!c) return std::unexpected(c.error());
  const Compression comp = compression_from_code(*c);
  const PlaneLayout layout = merged_layout(header);
  // Zip data is decoded straight away and validated only if that fails, so good data is not gone
  // through twice. Other compressions, and sizes above the limit, take the path through
  // ImageData::read below.
  if (comp == Compression::Zip || comp == Compression::ZipPrediction) {
    auto rb = layout.row_bytes();
    std::uint64_t size = 0;
    // A 16-bit count times a 32-bit height fits in 64 bits, so only the second multiplication
    // needs the overflow check.
    if (!rb || __builtin_mul_overflow(std::uint64_t{header.channels} * header.height, *rb, &size)) {
      return std::unexpected(PsdError::limit("decoded size overflow"));
    }
    if (size <= MAX_DECODED_BYTES) {
      const ByteView rest = at.rest();
      auto planes = decode_planes(comp, rest, layout);
      // If validation also fails, the section itself is bad and the outer result carries the
      // error. If it passes, the decode error travels in the inner result.
      if (!planes) {
        if (auto ok = validate_planes(comp, rest, layout); !ok) return std::unexpected(ok.error());
      }
      merged_compression = comp;
      merged_data.assign(rest.begin(), rest.end());
      (void)at.skip(rest.size());
      r = at;
      return Result<Bytes>(std::move(planes));
    }
  }
  auto image = ImageData::read(r, header);
  if (!image) return std::unexpected(image.error());
  merged_compression = image->compression;
  merged_data = std::move(image->data);
  return Result<Bytes>(decode_planes(merged_compression, merged_data, layout));
}

// A channel beyond the colours is required but not enough, as it may be a saved selection. Without
// layer info it is taken as alpha; otherwise the merged_alpha flag or one of the three block keys
// must confirm it. RGB thus needs at least four channels.
bool PsdFile::merged_has_alpha() const {
  const auto colours = colour_channels(header.color_mode, true);
  if (!colours || header.channels <= *colours) return false;
  if (!layer_info) return true;
  if (layer_info->merged_alpha) return true;
  return std::any_of(global_blocks.begin(), global_blocks.end(), [](const TaggedBlock& b) {
    return b.key == code("Mtrn") || b.key == code("Mt16") || b.key == code("Mt32");
  });
}

Result<Rgba8Image> PsdFile::composite_rgba8() const {
  if (auto ok = header.validate(); !ok) return std::unexpected(ok.error());
  const std::uint64_t w = header.width, h = header.height;
  // Relies on validate having capped both sides at 300000: the product is then at most
  // 360000000000 and cannot wrap.
  if (w * h * 4 > MAX_DECODED_BYTES) return std::unexpected(PsdError::limit("RGBA output exceeds MAX_DECODED_BYTES"));
  const auto colours = colour_channels(header.color_mode, false);
  if (!colours) {
    return std::unexpected(PsdError::unsupported(fmt::format("rgba8 for color mode {}", color_mode_name(header.color_mode))));
  }
  if (header.channels < *colours) return std::unexpected(PsdError::invalid("fewer channels than the color mode requires"));
  const PlaneLayout layout = merged_layout(header);
  auto decoded = decode_planes(merged_compression, merged_bytes(), layout);
  if (!decoded) return std::unexpected(decoded.error());
  std::uint64_t plane = 0;
  if (__builtin_mul_overflow(*layout.row_bytes(), h, &plane)) return std::unexpected(PsdError::limit("plane size overflow"));
  const ByteView all(*decoded);
  const bool has_alpha = merged_has_alpha();
  std::optional<ByteView> alpha_raw;
  if (has_alpha) {
    if (all.size() < (*colours + 1) * plane) return std::unexpected(PsdError::invalid("alpha channel size mismatch"));
    // Planes lie one after another, so alpha starts right after the colours; for RGB that is at
    // three times the plane size.
    alpha_raw = all.subspan(*colours * plane, plane);
  }
  const std::uint16_t depth = header.depth;
  // RGB with alpha at 16 or 32 bits has its background removed at full precision, before rounding
  // to 8 bits. The 8-bit case is handled through a table after interleaving.
  const bool float_unmatte = header.color_mode == ColorMode::Rgb && has_alpha && depth != 8;
  if (float_unmatte && depth != 16 && depth != 32) {
    return std::unexpected(PsdError::unsupported(fmt::format("RGB composite depth {}", depth)));
  }
  // Moving a plane into the list keeps its bytes where they are, so the views stay valid.
  std::vector<Bytes> converted;
  std::vector<ByteView> planes;
  for (std::size_t c = 0; c < *colours; ++c) {
    if (all.size() < (c + 1) * plane) return std::unexpected(PsdError::invalid("channel size mismatch"));
    const ByteView raw = all.subspan(c * plane, plane);
    if (float_unmatte) {
      Bytes out(w * h);
      for (std::uint64_t i = 0; i < w * h; ++i) {
        const float a = sample(alpha_raw->data(), depth, i);
        float v = sample(raw.data(), depth, i);
        // The stored colour is blended over white, v = x * a + 1 - a, and this solves for x. With
        // v at 0.75 and a at 0.5 the result is 0.5. Where alpha is 0 the colour cannot be
        // recovered, so the value stays and the division is avoided.
        if (a > 0.0f) v = (v + a - 1.0f) / a;
        out[i] = quantise(v);
      }
      converted.push_back(std::move(out));
      planes.push_back(converted.back());
    } else if (depth == 8) {
      // Samples that are already 8-bit are viewed in place, so the decoded buffer has to live
      // until interleaving is done.
      planes.push_back(raw);
    } else {
      auto out = pixels::plane_to_u8(raw, depth, w, h);
      if (!out) return std::unexpected(out.error());
      converted.push_back(std::move(*out));
      planes.push_back(converted.back());
    }
  }
  std::optional<ByteView> alpha;
  Bytes alpha8;
  if (alpha_raw) {
    if (depth == 8) {
      alpha = alpha_raw;
    } else {
      auto out = pixels::plane_to_u8(*alpha_raw, depth, w, h);
      if (!out) return std::unexpected(out.error());
      alpha8 = std::move(*out);
      alpha = ByteView(alpha8);
    }
  }
  auto rgba = pixels::interleave(header.color_mode, planes, alpha, color_mode_data, w * h);
  if (!rgba) return std::unexpected(rgba.error());
  // Must run after interleaving, since it finds alpha in the fourth byte of each pixel. The table
  // has 256 entries for each alpha value: alpha 128 with colour 200 looks up entry 128 * 256 + 200
  // = 32968. Alpha itself is not changed.
  if (header.color_mode == ColorMode::Rgb && depth == 8 && alpha) {
    const auto& table = pixels::unmatte_u8_table();
    std::uint8_t* p = rgba->data();
    for (std::uint64_t i = 0; i < w * h; ++i, p += 4) {
      const std::uint8_t* row = table.data() + std::size_t{p[3]} * 256;
      p[0] = row[p[0]];
      p[1] = row[p[1]];
      p[2] = row[p[2]];
    }
  }
  return Rgba8Image{std::move(*rgba), 0, 0, header.width, header.height};
}

}  // namespace ostrel::psd
