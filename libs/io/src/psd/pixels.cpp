/*
 * Moves samples between big-endian planes, as PSD stores them, and interleaved little-endian
 * pixels, inverting chosen channels on the way and replacing non-finite floats when joining. The
 * whole-image calls cut the pixel range into bands and hand them to par_map, while the run calls
 * work through one stretch given by the caller. Both rest on the same per-channel templates, and
 * the run calls add byte-only fast paths for some channel counts. The other helpers make, encode
 * or adjust samples in one of the two byte orders, so a caller must know which order it holds.
 */
#include "ostrel/io/psd_pixels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ostrel/base/panic.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::io::pixels {
namespace {

// A float sample's bytes in one order inverted as 1 - v, the result in the same order.
template <bool BigEndian>
void invert_f32(std::uint8_t* p) {
  // The copy is needed because `p` may be unaligned. The arithmetic is done in little-endian
  // order: big-endian 3E 80 00 00 (0.25) becomes 3F 40 00 00 (0.75).
  std::uint8_t b[4];
  std::memcpy(b, p, 4);
  if constexpr (BigEndian) std::reverse(b, b + 4);
  float v = std::bit_cast<float>(b);
  v = 1.0f - v;
  std::memcpy(b, &v, 4);
  if constexpr (BigEndian) std::reverse(b, b + 4);
  std::memcpy(p, b, 4);
}

// One channel of a band, with the sample size fixed outside the pixel loop. A float sample that is
// not a number or infinite is replaced as it is turned (finite.hpp), and counted in `seen`.
template <std::size_t N>
void plane_to_interleaved(const std::uint8_t* plane, std::size_t plane_pixels, const std::uint8_t* fill, bool invert,
                          bool is_float, std::uint8_t* out, std::size_t channels, std::size_t c, std::size_t begin,
                          std::size_t end, codecs::NonFinite& seen) {
  const std::size_t stride = channels * N;
  // Splits the range into pixels the plane has and pixels it lacks. With 100 plane pixels the
  // range 64 to 128 copies 64 to 99 and fills 100 to 127; a range wholly past the plane is all
  // fill.
  const std::size_t from_plane = std::clamp(plane_pixels, begin, end);
  std::uint8_t* dst = out + c * N;
  for (std::size_t k = begin; k < from_plane; ++k) {
    const std::uint8_t* s = plane + k * N;
    std::uint8_t* d = dst + k * stride;
    // Reversing the bytes turns a big-endian sample into a little-endian one; for N = 1 it is a
    // plain copy.
    for (std::size_t i = 0; i < N; ++i) d[i] = s[N - 1 - i];
    if (invert) {
      if (is_float) {
        invert_f32<false>(d);
      } else {
        for (std::size_t i = 0; i < N; ++i) d[i] = static_cast<std::uint8_t>(~d[i]);
      }
    }
    if constexpr (N == 4) {
      if (is_float) {
        float v;
        std::memcpy(&v, d, 4);
        // Tested after the inversion, which leaves infinity and NaN non-finite, so the replacement
        // itself is stored without being inverted.
        if (!std::isfinite(v)) [[unlikely]] {
          v = codecs::finite_sample(v, seen);
          std::memcpy(d, &v, 4);
        }
      }
    }
  }
  // The fill is copied as it stands, so it must already be in the interleaved byte order and is
  // not inverted, even on an inverted channel.
  for (std::size_t k = from_plane; k < end; ++k) std::memcpy(dst + k * stride, fill, N);
}

// The way back for one channel. The bytes are swapped first, so the float inversion has to be the
// big-endian one, and non-finite samples pass through without a check.
template <std::size_t N>
void interleaved_to_plane(const std::uint8_t* in, std::size_t channels, std::size_t c, bool invert, bool is_float,
                          std::uint8_t* plane, std::size_t begin, std::size_t end) {
  const std::size_t stride = channels * N;
  for (std::size_t k = begin; k < end; ++k) {
    const std::uint8_t* s = in + k * stride + c * N;
    std::uint8_t* d = plane + k * N;
    for (std::size_t i = 0; i < N; ++i) d[i] = s[N - 1 - i];
    if (invert) {
      if (is_float) {
        invert_f32<true>(d);
      } else {
        for (std::size_t i = 0; i < N; ++i) d[i] = static_cast<std::uint8_t>(~d[i]);
      }
    }
  }
}

// 8-bit samples of C channels to and from C rows; the inversion is an exclusive or with a per-channel
// mask, so the loop holds no test and the constant stride lets the compiler vectorise it.
template <std::size_t C>
void join_u8(const std::uint8_t* const* planes, const std::uint8_t* masks, std::size_t count, std::uint8_t* out) {
  std::uint8_t m[C];
  const std::uint8_t* p[C];
  for (std::size_t c = 0; c < C; ++c) {
    // Local copies, because a byte pointer may alias anything: without them each write to `out`
    // could force the masks and pointers to be loaded again.
    m[c] = masks[c];
    p[c] = planes[c];
  }
  for (std::size_t k = 0; k < count; ++k)
    for (std::size_t c = 0; c < C; ++c) out[k * C + c] = static_cast<std::uint8_t>(p[c][k] ^ m[c]);
}

template <std::size_t C>
void split_u8(const std::uint8_t* in, const std::uint8_t* masks, std::size_t count, std::uint8_t* const* planes) {
  std::uint8_t m[C];
  std::uint8_t* p[C];
  for (std::size_t c = 0; c < C; ++c) {
    m[c] = masks[c];
    p[c] = planes[c];
  }
  for (std::size_t k = 0; k < count; ++k)
    for (std::size_t c = 0; c < C; ++c) p[c][k] = static_cast<std::uint8_t>(in[k * C + c] ^ m[c]);
}

// One channel of C 8-bit samples a pixel: the constant stride and a mask in place of the test let
// the compiler unroll it. Four samples (RGBA, the common layer) take it sixteen pixels at a time:
// each pixel's word shifted to put the channel lowest, then packed down to bytes.
template <std::size_t C>
void pick_u8(const std::uint8_t* in, std::size_t count, std::size_t c, std::uint8_t mask, std::uint8_t* out) {
  // Shared by the vector loop and the tail loop, which goes on from wherever the first one
  // stopped.
  std::size_t k = 0;
#if defined(__SSE2__)
  if constexpr (C == 4) {
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i flip = _mm_set1_epi8(static_cast<char>(mask));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * c));
    const auto lane = [&](const std::uint8_t* p) {
      // For c = 2 the little-endian word AABBGGRR is shifted right by 16 bits and masked to
      // 000000BB.
      return _mm_and_si128(_mm_srl_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shift), low);
    };
    for (; k + 16 <= count; k += 16) {
      const std::uint8_t* p = in + 4 * k;
      // Each lane holds 0 to 255, so neither the signed nor the unsigned saturating pack alters a
      // value, and the sixteen pixels stay in order.
      const __m128i first = _mm_packs_epi32(lane(p), lane(p + 16));
      const __m128i second = _mm_packs_epi32(lane(p + 32), lane(p + 48));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(_mm_packus_epi16(first, second), flip));
    }
  }
#endif
  // Takes what is left: of 37 four-channel pixels the vector loop does 32 and this one 5. For
  // other channel counts, or without SSE2, it does them all.
  for (; k < count; ++k) out[k] = static_cast<std::uint8_t>(in[k * C + c] ^ mask);
}

// The masks of the 8-bit fast paths, when the channel count has one.
bool u8_masks(std::size_t channels, std::span<const bool> invert, std::uint8_t* masks) {
  // The callers send any accepted count other than 2 and 4 to their five-channel case and give
  // `masks` five entries, so accepting another count here means changing them too.
  if (channels != 2 && channels != 4 && channels != 5) return false;
  for (std::size_t c = 0; c < channels; ++c) masks[c] = c < invert.size() && invert[c] ? 0xFF : 0x00;
  return true;
}

}  // namespace

std::size_t sample_bytes(SampleType t) noexcept {
  switch (t) {
    case SampleType::U8: return 1;
    case SampleType::U16: return 2;
    case SampleType::F32: return 4;
  }
  return 1;
}

std::vector<base::Band> bands(std::size_t count) { return base::bands(count); }

// `planes` are whole planes and `first` is a pixel offset into them, but `out` starts at the run's
// first pixel and must have room for `count` pixels. Short or absent planes are filled as in
// interleave.
void interleave_run(std::span<const std::optional<ByteView>> planes, std::span<const Bytes> fill,
                    std::size_t first, std::size_t count, SampleType type, std::span<const bool> invert,
                    std::uint8_t* out, codecs::NonFinite* seen) {
  codecs::NonFinite uncounted;
  codecs::NonFinite& met = seen ? *seen : uncounted;
  const std::size_t channels = planes.size();
  const std::size_t n = sample_bytes(type);
  const bool is_float = type == SampleType::F32;
  std::uint8_t masks[5];
  // join_u8 has no fill, so the fast path needs every plane to be present and to cover the whole
  // run.
  if (n == 1 && u8_masks(channels, invert, masks) &&
      std::all_of(planes.begin(), planes.end(), [&](const auto& p) { return p && p->size() >= first + count; })) {
    const std::uint8_t* rows[5];
    for (std::size_t c = 0; c < channels; ++c) rows[c] = planes[c]->data() + first;
    switch (channels) {
      case 2: join_u8<2>(rows, masks, count, out); return;
      case 4: join_u8<4>(rows, masks, count, out); return;
      default: join_u8<5>(rows, masks, count, out); return;
    }
  }
  static const std::uint8_t zeros[4] = {0, 0, 0, 0};
  for (std::size_t c = 0; c < channels; ++c) {
    const auto& plane = planes[c];
    // Counts whole samples only, so a cut-off sample at the plane's end is replaced by the fill.
    const std::size_t have = plane ? plane->size() / n : 0;
    const std::size_t left = have > first ? have - first : 0;
    // The pointer is null only when nothing is left, and then the helper reads no plane bytes.
    // With 100 plane pixels, first = 90 and count = 20, ten pixels are copied and ten filled.
    const std::uint8_t* data = left != 0 ? plane->data() + first * n : nullptr;
    // A fill that is absent or shorter than one sample falls back to zeros.
    const std::uint8_t* f = c < fill.size() && fill[c].size() >= n ? fill[c].data() : zeros;
    const bool inv = c < invert.size() && invert[c];
    switch (n) {
      case 1:
        plane_to_interleaved<1>(data, left, f, inv, false, out, channels, c, 0, count, met);
        break;
      case 2:
        plane_to_interleaved<2>(data, left, f, inv, false, out, channels, c, 0, count, met);
        break;
      default:
        plane_to_interleaved<4>(data, left, f, inv, is_float, out, channels, c, 0, count, met);
    }
  }
}

Bytes interleave(std::span<const std::optional<ByteView>> planes, std::span<const Bytes> fill, std::size_t pixel_count,
                 SampleType type, std::span<const bool> invert, codecs::NonFinite* seen) {
  const std::size_t channels = planes.size();
  const std::size_t n = sample_bytes(type);
  const bool is_float = type == SampleType::F32;
  Bytes out(pixel_count * channels * n, 0);
  // With no pixels or no channels there is nothing to split into bands.
  if (out.empty()) return out;
  const auto list = bands(pixel_count);
  auto run = [&](const base::Band& b) {
    // One counter for each band, so bands that run at the same time do not write to a common one;
    // the counts are added up once par_map has returned.
    codecs::NonFinite met;
    for (std::size_t c = 0; c < channels; ++c) {
      const auto& plane = planes[c];
      const std::uint8_t* data = plane ? plane->data() : nullptr;
      const std::size_t have = plane ? plane->size() / n : 0;
      static const std::uint8_t zeros[4] = {0, 0, 0, 0};
      const std::uint8_t* f = c < fill.size() && fill[c].size() >= n ? fill[c].data() : zeros;
      const bool inv = c < invert.size() && invert[c];
      std::uint8_t* o = out.data();
      switch (n) {
        case 1: plane_to_interleaved<1>(data, have, f, inv, false, o, channels, c, b.begin, b.end, met); break;
        case 2: plane_to_interleaved<2>(data, have, f, inv, false, o, channels, c, b.begin, b.end, met); break;
        default: plane_to_interleaved<4>(data, have, f, inv, is_float, o, channels, c, b.begin, b.end, met);
      }
    }
    return met;
  };
  // Every band writes its own disjoint pixel range of the output, and counts what it replaced.
  for (const codecs::NonFinite& met : base::par_map(list, run))
    if (seen) *seen += met;
  return out;
}

std::vector<Bytes> deinterleave(ByteView interleaved, std::size_t channels, SampleType type,
                                std::span<const bool> invert) {
  const std::size_t n = sample_bytes(type);
  const bool is_float = type == SampleType::F32;
  // Keeps the division below from dividing by zero when there are no channels. Bytes that do not
  // make a whole pixel are dropped: 25 bytes of three-channel U16 give 4 pixels.
  const std::size_t per = std::max<std::size_t>(channels, 1);
  const std::size_t pixels = interleaved.size() / (per * n);
  std::vector<Bytes> planes(channels, Bytes(pixels * n));
  if (pixels == 0 || channels == 0) return planes;
  auto run = [&](const base::Band& b) {
    for (std::size_t c = 0; c < channels; ++c) {
      const bool inv = c < invert.size() && invert[c];
      switch (n) {
        case 1: interleaved_to_plane<1>(interleaved.data(), channels, c, inv, false, planes[c].data(), b.begin, b.end); break;
        case 2: interleaved_to_plane<2>(interleaved.data(), channels, c, inv, false, planes[c].data(), b.begin, b.end); break;
        default:
          interleaved_to_plane<4>(interleaved.data(), channels, c, inv, is_float, planes[c].data(), b.begin, b.end);
      }
    }
    return 0;
  };
  base::par_map(bands(pixels), run);
  return planes;
}

// Writes into the caller's memory without checking sizes: each plane needs room for `count`
// samples, and the number of planes is taken as the pixel's channel count.
void deinterleave_run(const std::uint8_t* interleaved, std::size_t count, SampleType type,
                      std::span<const bool> invert, std::span<std::uint8_t* const> planes) {
  const std::size_t channels = planes.size();
  const std::size_t n = sample_bytes(type);
  const bool is_float = type == SampleType::F32;
  std::uint8_t masks[5];
  if (n == 1 && u8_masks(channels, invert, masks)) {
    switch (channels) {
      case 2: split_u8<2>(interleaved, masks, count, planes.data()); return;
      case 4: split_u8<4>(interleaved, masks, count, planes.data()); return;
      default: split_u8<5>(interleaved, masks, count, planes.data()); return;
    }
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const bool inv = c < invert.size() && invert[c];
    switch (n) {
      case 1: interleaved_to_plane<1>(interleaved, channels, c, inv, false, planes[c], 0, count); break;
      case 2: interleaved_to_plane<2>(interleaved, channels, c, inv, false, planes[c], 0, count); break;
      default: interleaved_to_plane<4>(interleaved, channels, c, inv, is_float, planes[c], 0, count);
    }
  }
}

// Pulls a single channel out of the pixels, so a caller that wants one plane need not split them
// all. `plane` must have room for `count` samples.
void plane_run(const std::uint8_t* interleaved, std::size_t count, std::size_t channels, std::size_t channel,
               SampleType type, bool invert, std::uint8_t* plane) {
  const std::uint8_t mask = invert ? 0xFF : 0x00;
  if (type == SampleType::U8 && channel < channels) {
    switch (channels) {
      case 2: pick_u8<2>(interleaved, count, channel, mask, plane); return;
      case 4: pick_u8<4>(interleaved, count, channel, mask, plane); return;
      case 5: pick_u8<5>(interleaved, count, channel, mask, plane); return;
      default: break;
    }
  }
  switch (sample_bytes(type)) {
    case 1:
      interleaved_to_plane<1>(interleaved, channels, channel, invert, false, plane, 0, count);
      return;
    case 2:
      interleaved_to_plane<2>(interleaved, channels, channel, invert, false, plane, 0, count);
      return;
    default:
      // F32 is the only four-byte sample type, so the float flag can be fixed here.
      interleaved_to_plane<4>(interleaved, channels, channel, invert, true, plane, 0, count);
  }
}

// Full opacity in the interleaved byte order, as the fills need it: 00 00 80 3F is the
// little-endian float 1.0.
Bytes max_sample(SampleType type) {
  switch (type) {
    case SampleType::U8: return {0xFF};
    case SampleType::U16: return {0xFF, 0xFF};
    case SampleType::F32: return {0x00, 0x00, 0x80, 0x3F};
  }
  return {0xFF};
}

Bytes zero_sample(SampleType type) { return Bytes(sample_bytes(type), 0); }

// Expects the interleaved byte order, which matters only for floats. Complementing the bytes of an
// integer sample gives 65535 - v, or 255 - v, in either order.
void invert_sample(std::span<std::uint8_t> sample, SampleType type) {
  if (sample.size() != sample_bytes(type)) throw base::Panic("invert_sample: the slice is not one sample long");
  if (type == SampleType::F32) {
    invert_f32<false>(sample.data());
    return;
  }
  for (auto& b : sample) b = static_cast<std::uint8_t>(~b);
}

// Appends one sample in plane order. Integer types clamp to 0..1 and round to the nearest step, so
// 0.5 as U16 becomes 32768, bytes 80 00.
void encode_be(SampleType type, Bytes& out, float value) {
  auto quantise = [](float v, double full) -> std::uint32_t {
    // std::clamp would let NaN through, and converting it to an integer is undefined.
    if (std::isnan(v)) return 0;
    const double c = std::clamp(static_cast<double>(v), 0.0, 1.0);
    return static_cast<std::uint32_t>(std::min(std::trunc(c * full + 0.5), full));
  };
  switch (type) {
    case SampleType::U8: out.push_back(static_cast<std::uint8_t>(quantise(value, 255.0))); return;
    case SampleType::U16: {
      const std::uint32_t q = quantise(value, 65535.0);
      out.push_back(static_cast<std::uint8_t>(q >> 8));
      out.push_back(static_cast<std::uint8_t>(q));
      return;
    }
    case SampleType::F32: {
      // Floats go out bit for bit, with no clamping, so values above 1 and non-finite ones are
      // kept.
      const auto bits = std::bit_cast<std::uint32_t>(value);
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(bits >> s));
      return;
    }
  }
}

// Rescales a and b, channels 1 and 2, in place and leaves lightness and alpha alone. Neutral moves
// between 32768 in the PSD and 32896 in the document. The samples must be 16-bit, little-endian
// and interleaved.
void lab16_ab_rescale(std::span<std::uint8_t> pixels, std::size_t channels, LabDirection direction) {
  if (channels < 3) return;
  const double f = direction == LabDirection::ToDocument ? 257.0 / 256.0 : 256.0 / 257.0;
  const std::size_t stride = channels * 2;
  const std::size_t count = pixels.size() / stride;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t* p = pixels.data() + k * stride;
    for (std::size_t s = 1; s <= 2; ++s) {
      std::uint8_t* q = p + s * 2;
      // The word is put together from bytes, so the buffer needs no alignment and the host's byte
      // order does not matter.
      const unsigned v = q[0] | (unsigned{q[1]} << 8);
      // round() takes halves away from zero, as the encodings are defined.
      const double r = std::min(std::round(v * f), 65535.0);
      const auto w = static_cast<unsigned>(r);
      q[0] = static_cast<std::uint8_t>(w);
      q[1] = static_cast<std::uint8_t>(w >> 8);
    }
  }
}

}  // namespace ostrel::io::pixels
