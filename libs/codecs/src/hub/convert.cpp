// Sample conversion between every layout and sample type, colour-unmanaged: fixed sRGB and D50
// formulas for CMYK and Lab. Byte-only paths come first so that widening or adding alpha never
// touches floating point.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ostrel/base/levels.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

namespace {

// Conversion takes the cheapest route that fits: Image::convert first tries a plain copy, then
// appending opaque alpha, then integer-to-integer copies. Whatever is left goes through floats:
// to_normalized, one pixel function picked from PIXEL_FNS by source and target family, then
// quantize. Between two different families a pixel passes through RGB. The enumerators' values
// index that table, so their order must match the order in row_for and PIXEL_FNS.
enum class Family { Gray, Rgb, Cmyk, Lab };

// Whatever is not gray, RGB or CMYK once its alpha is dropped counts as Lab, so a layout added
// later would be read as Lab until it gets a case here.
Family family(ChannelLayout layout) {
  switch (without_alpha(layout)) {
    case ChannelLayout::Gray:
      return Family::Gray;
    case ChannelLayout::Rgb:
      return Family::Rgb;
    case ChannelLayout::Cmyk:
      return Family::Cmyk;
    default:
      return Family::Lab;
  }
}

// Copied byte by byte because a pointer into a byte buffer need not be aligned for 16-bit access;
// the value is in the machine's own byte order.
std::uint16_t load_u16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void store_u16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// The largest finite half: (2 - 1/1024) * 32768.
constexpr float HALF_MAX = 65504.0f;

// Clamping first cuts off colours outside the sRGB gamut, which Lab can yield, and keeps a
// negative base out of pow. Linear 0.5 encodes to about 0.735.
float srgb_encode(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v > 0.0031308f ? 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f : 12.92f * v;
}
// Inverse of srgb_encode; the two thresholds are the same point, 0.04045 / 12.92 being about
// 0.0031308. Encoded 0.5 decodes to about 0.214.
float srgb_decode(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v > 0.04045f ? std::pow((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
}

// Lab arrives scaled to 0..1: L over 100, a and b shifted by 128 and over 255, so 128/255 is
// neutral. White (1, 128/255, 128/255) gives fx = fy = fz = 1, hence the D50 white in XYZ, which
// the matrix takes to linear RGB of 1, 1, 1.
void lab_to_rgb(const float* s, float* rgb) {
  const float L = s[0] * 100.0f, a = s[1] * 255.0f - 128.0f, b = s[2] * 255.0f - 128.0f;
  const float fy = (L + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - b / 200.0f;
  // The cube holds above 6/29; below it a straight line of slope 3 * (6/29)² takes over, and both
  // give about 0.008856 where they meet.
  auto finv = [](float t) { return t > 0.20689656f ? t * t * t : (t - 16.0f / 116.0f) * 0.12841856f; };
  const float X = finv(fx) * 0.96422f, Y = finv(fy), Z = finv(fz) * 0.82521f;
  const float R = 3.133856f * X - 1.616867f * Y - 0.490615f * Z;
  const float G = -0.978768f * X + 1.916142f * Y + 0.033454f * Z;
  const float B = 0.071945f * X - 0.228991f * Y + 1.405243f * Z;
  rgb[0] = srgb_encode(R);
  rgb[1] = srgb_encode(G);
  rgb[2] = srgb_encode(B);
}

// Clamp that lets NaN through, as the Lab output rule wants.
float clamp01_keep_nan(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Mirrors lab_to_rgb, with the same white and the same scaling of the result. Black has f = 16/116
// on all three axes, so L comes to 0 while a and b come to 128/255, not 0.
void rgb_to_lab(const float* rgb, float* out) {
  const float r = srgb_decode(rgb[0]), g = srgb_decode(rgb[1]), b = srgb_decode(rgb[2]);
  const float X = (0.436074f * r + 0.385064f * g + 0.143080f * b) / 0.96422f;
  const float Y = 0.222504f * r + 0.716878f * g + 0.060618f * b;
  const float Z = (0.013932f * r + 0.097104f * g + 0.714173f * b) / 0.82521f;
  auto f = [](float t) { return t > 0.008856453f ? std::cbrt(t) : t / 0.12841856f + 0.13793103f; };
  const float fx = f(X), fy = f(Y), fz = f(Z);
  out[0] = clamp01_keep_nan((116.0f * fy - 16.0f) / 100.0f);
  out[1] = clamp01_keep_nan((500.0f * (fx - fy) + 128.0f) / 255.0f);
  out[2] = clamp01_keep_nan((200.0f * (fy - fz) + 128.0f) / 255.0f);
}

// max ignoring NaN operands
float max_nan(float a, float b) {
  // Only a NaN differs from itself. With both operands NaN the result is NaN.
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

// Source and target family are template parameters, so the choice of formula is settled at compile
// time and not per pixel. Alpha is the last channel on both sides, is carried over without being
// multiplied into the colours, and is 1 where the source has none.
template <Family From, Family To>
void convert_pixels(const float* src, float* dst, std::size_t pixels, std::uint32_t src_ch, bool src_alpha,
                    std::uint32_t dst_ch, bool dst_alpha) {
  for (std::size_t p = 0; p < pixels; ++p, src += src_ch, dst += dst_ch) {
    const float a = src_alpha ? src[src_ch - 1] : 1.0f;
    if constexpr (From == To) {
      // Copies colour channels only. Going from RGBA to RGB, a fourth sample would spill into the
      // next pixel, and past the buffer at the last one.
      for (std::uint32_t i = 0; i < (src_alpha ? src_ch - 1 : src_ch); ++i) dst[i] = src[i];
    } else {
      float rgb[3];
      if constexpr (From == Family::Gray) {
        rgb[0] = rgb[1] = rgb[2] = src[0];
      } else if constexpr (From == Family::Rgb) {
        rgb[0] = src[0], rgb[1] = src[1], rgb[2] = src[2];
      } else if constexpr (From == Family::Cmyk) {
        // Each ink takes away its share of the light that black leaves: cyan 0.2 with black 0.5
        // gives red 0.8 * 0.5 = 0.4.
        const float k = 1.0f - src[3];
        rgb[0] = (1.0f - src[0]) * k, rgb[1] = (1.0f - src[1]) * k, rgb[2] = (1.0f - src[2]) * k;
      } else {
        lab_to_rgb(src, rgb);
      }
      if constexpr (To == Family::Gray) {
        // The weights sum to 1, so equal channels keep their value as gray. They are applied to
        // the encoded values, without linearising.
        dst[0] = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
      } else if constexpr (To == Family::Rgb) {
        dst[0] = rgb[0], dst[1] = rgb[1], dst[2] = rgb[2];
      } else if constexpr (To == Family::Cmyk) {
        // Black is what the brightest channel lacks, and the other inks are measured against the
        // rest. RGB 0.4, 0.2, 0.1 gives k = 0.6, then inks of 0, 0.2 / 0.4 = 0.5 and 0.3 / 0.4 =
        // 0.75.
        const float k = 1.0f - max_nan(max_nan(rgb[0], rgb[1]), rgb[2]);
        // Pure black leaves 1 - k at zero, which the divisions below could not take.
        if (k >= 1.0f) {
          dst[0] = dst[1] = dst[2] = 0.0f;
          dst[3] = 1.0f;
        } else {
          dst[0] = (1.0f - rgb[0] - k) / (1.0f - k);
          dst[1] = (1.0f - rgb[1] - k) / (1.0f - k);
          dst[2] = (1.0f - rgb[2] - k) / (1.0f - k);
          dst[3] = k;
        }
      } else {
        rgb_to_lab(rgb, dst);
      }
    }
    if (dst_alpha) dst[dst_ch - 1] = a;
  }
}

using PixelFn = void (*)(const float*, float*, std::size_t, std::uint32_t, bool, std::uint32_t, bool);

template <Family From>
constexpr std::array<PixelFn, 4> row_for() {
  return {convert_pixels<From, Family::Gray>, convert_pixels<From, Family::Rgb>, convert_pixels<From, Family::Cmyk>,
          convert_pixels<From, Family::Lab>};
}
// Rows are the source family, columns the target.
constexpr std::array<std::array<PixelFn, 4>, 4> PIXEL_FNS{row_for<Family::Gray>(), row_for<Family::Rgb>(),
                                                          row_for<Family::Cmyk>(), row_for<Family::Lab>()};

void append_opaque(std::uint8_t* p, SampleType sample) {
  switch (sample) {
    case SampleType::U8:
      *p = 255;
      break;
    case SampleType::U16:
      store_u16(p, 65535);
      break;
    case SampleType::F16:
      // The bits of 1.0 as a half float.
      store_u16(p, 0x3C00);
      break;
    case SampleType::F32: {
      const float one = 1.0f;
      std::memcpy(p, &one, 4);
      break;
    }
  }
}

// Integer-to-integer by direct sample copies; false when the output size overflows.
template <class In, class Out>
bool convert_ints(const Image& src, Image& dst) {
  // The caller must pass layouts of one family, or gray to RGB, since samples are only copied or
  // rescaled here. dst needs its size, layout and sample type set beforehand.
  const std::uint32_t sc = channels(src.layout), dc = channels(dst.layout);
  const std::uint32_t scol = color_channels(src.layout), dcol = color_channels(dst.layout);
  const bool salpha = has_alpha(src.layout), dalpha = has_alpha(dst.layout);
  const std::uint64_t pixels = std::uint64_t{src.width} * src.height;
  std::uint64_t out_len;
  if (__builtin_mul_overflow(pixels, std::uint64_t{dc} * sizeof(Out), &out_len)) return false;
  dst.pixels.resize(out_len);
  // 257 is 65535 / 255, so 255 widens to 65535 and 128 to 32896. Narrowing adds half a step to
  // round to nearest: (32896 + 128) / 257 is 128 again, so 8-bit values survive the round trip.
  auto conv = [](In v) -> Out {
    if constexpr (sizeof(In) == sizeof(Out)) return static_cast<Out>(v);
    else if constexpr (sizeof(In) == 1) return static_cast<Out>(v * 257u);
    else return static_cast<Out>((v + 128u) / 257u);
  };
  const In* s = reinterpret_cast<const In*>(src.pixels.data());
  std::uint8_t* d = dst.pixels.data();
  const Out opaque = sizeof(Out) == 1 ? Out(255) : Out(65535);
  for (std::uint64_t p = 0; p < pixels; ++p, s += sc, d += dc * sizeof(Out)) {
    // Five samples is the widest pixel: CMYK with alpha.
    Out px[5];
    In sv[5];
    std::memcpy(sv, s, sc * sizeof(In));
    if (scol == 1 && dcol == 3) {
      px[0] = px[1] = px[2] = conv(sv[0]);
    } else {
      for (std::uint32_t i = 0; i < dcol; ++i) px[i] = conv(sv[i]);
    }
    if (dalpha) px[dc - 1] = salpha ? conv(sv[sc - 1]) : opaque;
    std::memcpy(d, px, dc * sizeof(Out));
  }
  return true;
}

}  // namespace

// Integers land in 0..1, but half and full floats are passed on unscaled, so values beyond that
// range and NaN can come out.
std::vector<float> Image::to_normalized() const {
  const std::size_t n = sample_count();
  std::vector<float> out(n);
  const std::uint8_t* p = pixels.data();
  switch (sample) {
    case SampleType::U8:
      for (std::size_t i = 0; i < n; ++i) out[i] = p[i] / 255.0f;
      break;
    case SampleType::U16:
      for (std::size_t i = 0; i < n; ++i) out[i] = load_u16(p + 2 * i) / 65535.0f;
      break;
    case SampleType::F16:
      for (std::size_t i = 0; i < n; ++i) out[i] = f16_to_f32(load_u16(p + 2 * i));
      break;
    case SampleType::F32:
      if (n) std::memcpy(out.data(), p, n * 4);
      break;
  }
  return out;
}

std::optional<std::vector<float>> Image::to_f32_samples() const {
  // No value means another sample type; a float picture without samples gives an empty vector
  // instead.
  if (sample != SampleType::F32) return std::nullopt;
  std::vector<float> out(sample_count());
  if (!out.empty()) std::memcpy(out.data(), pixels.data(), out.size() * 4);
  return out;
}

// The index counts samples, not pixels: channels are interleaved and rows have no padding, so
// channel c of pixel p is at p * channels + c.
float Image::sample_normalized(std::size_t index) const {
  const std::size_t n = sample_count();
  if (index >= n) base::panic_index(index, n);
  const std::uint8_t* p = pixels.data();
  switch (sample) {
    case SampleType::U8:
      return p[index] / 255.0f;
    case SampleType::U16:
      return load_u16(p + 2 * index) / 65535.0f;
    case SampleType::F16:
      return f16_to_f32(load_u16(p + 2 * index));
    case SampleType::F32: {
      float v;
      std::memcpy(&v, p + 4 * index, 4);
      return v;
    }
  }
  return 0.0f;
}

// The way back from to_normalized; samples are written tightly packed in the same order.
std::vector<std::uint8_t> quantize(std::span<const float> samples, SampleType sample) {
  const std::size_t n = samples.size();
  std::vector<std::uint8_t> out(n * bytes_per_sample(sample));
  std::uint8_t* o = out.data();
  switch (sample) {
    case SampleType::U8:
      for (std::size_t i = 0; i < n; ++i) {
        const float v = samples[i];
        o[i] = static_cast<std::uint8_t>(base::unit_to_level<255>(v));
      }
      break;
    case SampleType::U16:
      for (std::size_t i = 0; i < n; ++i) {
        const float v = samples[i];
        const auto q = static_cast<std::uint16_t>(base::unit_to_level<65535>(v));
        store_u16(o + 2 * i, q);
      }
      break;
    case SampleType::F16:
      // A finite value past what a half holds is held at the largest half, not made an infinity;
      // infinities and NaN stay what they are.
      for (std::size_t i = 0; i < n; ++i) {
        const float v = samples[i];
        store_u16(o + 2 * i, f32_to_f16(std::isfinite(v) ? std::clamp(v, -HALF_MAX, HALF_MAX) : v));
      }
      break;
    case SampleType::F32:
      if (n) std::memcpy(o, samples.data(), n * 4);
      break;
  }
  return out;
}

Image Image::convert(ChannelLayout to_layout, SampleType to_sample) const {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = to_layout;
  out.sample = to_sample;
  out.metadata = metadata;
  out.warnings = warnings;
  // A profile describes colours of one family, so it survives adding or dropping alpha but not,
  // say, RGB to CMYK.
  if (same_family(layout, to_layout)) out.icc_profile = icc_profile;

  if (layout == to_layout && sample == to_sample) {
    out.pixels = pixels;
    return out;
  }
  const bool int_src = sample == SampleType::U8 || sample == SampleType::U16;
  const bool int_dst = to_sample == SampleType::U8 || to_sample == SampleType::U16;
  // Works for floats too, as the colour bytes are copied untouched. For 16-bit RGB, 6 bytes are
  // copied and 2 of alpha appended, a step of 8.
  if (sample == to_sample && !has_alpha(layout) && to_layout == with_alpha(layout)) {
    const std::uint32_t spx = bytes_per_pixel(layout, sample), bps = bytes_per_sample(sample);
    const std::uint64_t count = std::uint64_t{width} * height;
    out.pixels.resize(count * (spx + bps));
    const std::uint8_t* s = pixels.data();
    std::uint8_t* d = out.pixels.data();
    for (std::uint64_t p = 0; p < count; ++p, s += spx, d += spx + bps) {
      std::memcpy(d, s, spx);
      append_opaque(d + spx, sample);
    }
    return out;
  }
  // These pairs need no colour arithmetic, only copying, rescaling and a change of alpha.
  if (int_src && int_dst &&
      (same_family(layout, to_layout) ||
       (without_alpha(layout) == ChannelLayout::Gray && without_alpha(to_layout) == ChannelLayout::Rgb))) {
    const bool s8 = sample == SampleType::U8, d8 = to_sample == SampleType::U8;
    const bool ok = s8 ? (d8 ? convert_ints<std::uint8_t, std::uint8_t>(*this, out)
                             : convert_ints<std::uint8_t, std::uint16_t>(*this, out))
                       : (d8 ? convert_ints<std::uint16_t, std::uint8_t>(*this, out)
                             : convert_ints<std::uint16_t, std::uint16_t>(*this, out));
    if (ok) return out;
  }
  const std::vector<float> norm = to_normalized();
  // Only the sample type differs here, so alpha is requantised like any other sample.
  if (layout == to_layout) {
    out.pixels = quantize(norm, to_sample);
    return out;
  }
  const std::uint32_t sc = channels(layout), dc = channels(to_layout);
  const std::size_t count = norm.size() / sc;
  std::vector<float> conv(count * dc);
  PIXEL_FNS[static_cast<int>(family(layout))][static_cast<int>(family(to_layout))](
      norm.data(), conv.data(), count, sc, has_alpha(layout), dc, has_alpha(to_layout));
  out.pixels = quantize(conv, to_sample);
  return out;
}

}  // namespace ostrel::codecs
