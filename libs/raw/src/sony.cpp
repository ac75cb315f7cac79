// Sony's compressed ARW: each row of 16-byte blocks of 16 samples with 11-bit precision, expanded to
// 14 bits by the four-knee tone curve of tag 0x7010.

#include <fmt/format.h>

#include "decoders.hpp"
#include "errors.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raw::sony {
namespace {


// A 128-bit block in two halves, with bits numbered from the lowest bit of low.
struct Block {
  std::uint64_t low, high;
  std::uint32_t bits(unsigned at, unsigned n) const {
    std::uint64_t v;
    if (at >= 64) {
      v = high >> (at - 64);
    } else {
      v = low >> at;
      // Joins a field that straddles the halves: for at = 58 and n = 7, six bits come from low and
      // one from high, shifted up by 6. The condition also avoids a shift by 64 when at is 0.
      if (at + n > 64) v |= high << (64 - at);
    }
    return static_cast<std::uint32_t>(v & ((1ull << n) - 1));
  }
};

std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

// The block holds an 11-bit maximum, an 11-bit minimum, their two 4-bit positions and, from bit
// 30, 7-bit offsets from the minimum. Fourteen offsets fill it exactly: 30 + 14 * 7 = 128.
std::array<std::uint16_t, 16> decode_block(std::uint64_t low, std::uint64_t high) {
  const Block b{low, high};
  const std::uint32_t max = b.bits(0, 11), min = b.bits(11, 11), imax = b.bits(22, 4), imin = b.bits(26, 4);
  const std::uint32_t range = min > max ? 0 : max - min;
  // Finds the smallest shift that lets 7 bits span the range. A range of 1000 gives 3, as 128 << 3
  // is 1024; the largest range, 2047, gives 4, so the loop ends.
  unsigned sh = 0;
  while (range >= (128u << sh)) ++sh;
  std::array<std::uint16_t, 16> out{};
  unsigned at = 30;
  for (std::uint32_t i = 0; i < 16; ++i) {
    if (i == imax) {
      out[i] = static_cast<std::uint16_t>(max);
    } else if (i == imin) {
      out[i] = static_cast<std::uint16_t>(min);
    } else if (at > 121) {
      // Reached only when imax equals imin: then 15 samples want an offset but the block has 14,
      // and the last one takes the minimum instead of reading past bit 127.
      out[i] = static_cast<std::uint16_t>(min);
    } else {
      const std::uint32_t v = b.bits(at, 7);
      at += 7;
      // The cap keeps the result a valid index into the 2048-entry curve.
      out[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>((min + (v << sh)) & 0xFFFF, 2047));
    }
  }
  return out;
}

// Tag 28672 decides alone when present. Otherwise the strip bytes must equal width times height,
// because this format spends 16 bytes on 16 samples, one byte each.
bool is_craw(const tiff::Tiff& t, const tiff::Ifd& ifd) {
  if (ifd.entry(28672)) return tag_uint(t, ifd, 28672) == 2u;
  const tiff::Entry* e = ifd.entry(279);
  std::uint64_t sum = 0;
  if (e)
    for (std::uint32_t v : t.uints(*e)) sum += v;
  const std::uint64_t area = std::uint64_t{tag_uint(t, ifd, 256).value_or(0)} * tag_uint(t, ifd, 257).value_or(0);
  return sum != 0 && sum == area;
}

// Does all its checking before the parallel loop, which has no way to report an error.
std::expected<SamplePlane, RawError> read_craw(const tiff::Tiff& t, const tiff::Ifd& ifd, const Limits& limits) {
  const auto width = tag_uint(t, ifd, 256);
  if (!width) return malformed("raw image has no width");
  const auto height = tag_uint(t, ifd, 257);
  if (!height) return malformed("raw image has no height");
  const std::uint64_t w = *width, h = *height;
  if (w % 32 != 0) return unsupported(fmt::format("Sony compressed ARW {} pixels wide (not a multiple of 32)", w));
  const tiff::Entry* ce = ifd.entry(28688);
  const auto knees = ce ? t.uints(*ce) : std::vector<std::uint32_t>{};
  // The knees must ascend because the curve below subtracts them as unsigned numbers.
  if (knees.size() != 4 || !(knees[0] <= knees[1] && knees[1] <= knees[2] && knees[2] <= knees[3] && knees[3] <= 16384))
    return unsupported("Sony compressed ARW without a usable tone curve (0x7010)");
  std::array<std::uint16_t, 2048> curve;
  // The slope doubles at each knee, from 1 up to 16, and the sum is divided by 4. If c0 is 8000
  // and c1 is 10400, i = 1100 gives x = 8800, f = 8000 + 2 * 800 = 9600 and an entry of 2400.
  for (std::uint32_t i = 0; i < 2048; ++i) {
    const std::uint32_t x = 8 * i, c0 = knees[0], c1 = knees[1], c2 = knees[2], c3 = knees[3];
    std::uint32_t f = std::min(x, c0);
    if (x > c0) f += 2 * (std::min(x, c1) - c0);
    if (x > c1) f += 4 * (std::min(x, c2) - c1);
    if (x > c2) f += 8 * (std::min(x, c3) - c2);
    if (x > c3) f += 16 * (x - c3);
    curve[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(f / 4, 16383));
  }
  if (auto ok = limits.check(w, h, 2); !ok) return std::unexpected(ok.error());
  auto segs = segments(t, ifd, w, h);
  if (!segs) return std::unexpected(segs.error());
  std::vector<std::uint64_t> rows;
  rows.reserve(h);
  const std::uint64_t size = t.data().size();
  for (const Segment& s : *segs) {
    if (s.y >= h) continue;
    const std::uint64_t n = std::min(h - s.y, s.height);
    for (std::uint64_t k = 0; k < n; ++k) {
      std::uint64_t start;
      if (__builtin_mul_overflow(k, w, &start) || __builtin_add_overflow(start, s.offset, &start))
        return malformed("raw strip offset overflows");
      // A row takes w bytes, so row k needs k + 1 whole rows in the strip; dividing avoids an
      // overflowing product.
      if (s.byte_count / w < k + 1) return malformed("compressed ARW strip is shorter than its rows");
      if (start > size || w > size - start) return malformed("compressed ARW data lies outside the file");
      rows.push_back(start);
    }
  }
  // The decoding loop reads rows[r] for each r below h, so there must be exactly h starts.
  if (rows.size() != h) return malformed("compressed ARW strips do not cover the image");
  SamplePlane plane{std::vector<std::uint16_t>(w * h), w, h, 1, 14};
  // Aims at up to 65536 samples per chunk and at most 256 rows: a width of 6048 gives 10 rows.
  // Chunks write separate rows, so they need no lock.
  const std::uint64_t per_chunk = w <= 65536 ? std::min<std::uint64_t>(65536 / w, 256) : 1;
  const std::uint64_t chunks = (h + per_chunk - 1) / per_chunk;
  base::parallel_for(chunks, [&](std::size_t k) {
    for (std::uint64_t r = k * per_chunk; r < std::min(h, (k + 1) * per_chunk); ++r) {
      const std::uint8_t* in = t.data().data() + rows[r];
      std::uint16_t* out = plane.samples.data() + r * w;
      for (std::uint64_t p = 0; p < w / 32; ++p, in += 32, out += 32) {
        // Each 32 bytes give 32 pixels: the first block fills the even columns and the second the
        // odd ones.
        const auto even = decode_block(le64(in), le64(in + 8));
        const auto odd = decode_block(le64(in + 16), le64(in + 24));
        for (int i = 0; i < 16; ++i) {
          out[2 * i] = curve[even[i]];
          out[2 * i + 1] = curve[odd[i]];
        }
      }
    }
  });
  return plane;
}

}  // namespace ostrel::raw::sony
