// Panasonic RW2: IFD0 carries the geometry, levels and white balance under Panasonic's own tag
// numbers, and the samples are bit-packed in 16-byte blocks or in the older predictive format. The
// raw data is stored in 16 KiB chunks whose two parts are swapped.

#include <fmt/format.h>

#include "decoders.hpp"
#include "errors.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raw::rw2 {
namespace {

using Bytes = std::span<const std::uint8_t>;


constexpr std::uint64_t CHUNK = 16384;

// Where the byte at logical position l is stored.
constexpr std::uint64_t stored(std::uint64_t l) { return (l - l % CHUNK) + (l + 8184) % CHUNK; }

// Reads eight bytes as a little-endian word. Callers pass multiples of 8, and the swap point is
// one too, so a word is not split by it: logical 0 is stored at 8184, logical 8200 at 0 of the
// same chunk. A word that does not fit in the data reads as zero.
std::uint64_t word(Bytes d, std::uint64_t logical) {
  const std::uint64_t at = stored(logical);
  if (at > d.size() || d.size() - at < 8) return 0;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | d[at + i];
  return v;
}

std::expected<void, RawError> truncated_test(Bytes d, std::uint64_t row_size, std::uint64_t h) {
  const std::uint64_t need = row_size * h;
  // Up to one chunk may be missing at the end. The readers supply zeros for absent bytes, so such
  // a file still decodes; the comparison avoids wrapping when the whole image needs less than a
  // chunk.
  if (d.size() < (need > CHUNK ? need - CHUNK : 0)) return malformed("RW2 raw data is truncated");
  return {};
}

// Rows in groups on the pool; `row(r, out)` writes one row.
template <class F>
void by_rows(std::uint64_t w, std::uint64_t h, F row) {
  // Groups run concurrently, so the callback must write nothing but its own row.
  const std::uint64_t per = w <= 65536 ? std::max<std::uint64_t>(1, std::min<std::uint64_t>(65536 / w, 256)) : 1;
  base::parallel_for((h + per - 1) / per, [&](std::size_t k) {
    for (std::uint64_t r = k * per; r < std::min(h, (k + 1) * per); ++r) row(r);
  });
}

// The predictive format's reader: a 17-bit counter over one chunk at a time.
struct Reader {
  Bytes d;
  // Signed because it starts at -1 when reading begins at offset 0.
  std::int64_t chunk;
  // Bits left in the current chunk, counting down from 131072 (16384 × 8).
  std::uint32_t v;

  Reader(Bytes data, std::uint64_t o) : d(data) {
    const std::uint64_t m = o % CHUNK;
    if (m > 0) {
      chunk = static_cast<std::int64_t>(o / CHUNK);
      v = static_cast<std::uint32_t>(131072 - 8 * m);
    } else {
      chunk = static_cast<std::int64_t>(o / CHUNK) - 1;
      // At a chunk boundary the counter starts empty one chunk early, and the first read then
      // steps forward into the right one.
      v = 0;
    }
  }
  std::uint8_t byte(std::uint64_t at) const { return at < d.size() ? d[at] : 0; }
  std::uint32_t read(unsigned n) {
    if (v < n) {
      v += 131072;
      ++chunk;
    }
    v -= n;
    // The counter falls while blocks must advance, so the XOR reverses the order of the 16-byte
    // blocks and leaves the order within a block running from last byte to first. The first 8-bit
    // read of a chunk leaves 131064, byte 16383, which becomes byte 15, the end of the first
    // block.
    const std::uint32_t k = (v >> 3) ^ 0x3FF0;
    const std::uint64_t at = static_cast<std::uint64_t>(chunk) * CHUNK + (k + 8184) % CHUNK;
    const std::uint32_t pair = byte(at) | std::uint32_t{byte(at + 1)} << 8;
    return (pair >> (v % 8)) & ((1u << n) - 1);
  }
};

}  // namespace

std::expected<std::vector<std::uint16_t>, RawError> decode_packed(Bytes d, std::uint64_t w, std::uint64_t h,
                                                                  std::uint32_t bits) {
  if (bits != 12 && bits != 14) return unsupported(fmt::format("Panasonic RW2 with {}-bit samples", bits));
  // A 16-byte block holds ten 12-bit samples (120 bits) or nine 14-bit ones (126 bits); the
  // remaining bits are unused.
  const std::uint64_t per_block = bits == 12 ? 10 : 9;
  if (w % per_block != 0)
    return unsupported(fmt::format("Panasonic RW2 {} pixels wide (not whole {}-pixel blocks)", w, per_block));
  // Rows consist of whole blocks, so each starts at a known offset and can be decoded on its own:
  // 4000 samples of 12 bits take 400 blocks, or 6400 bytes.
  const std::uint64_t row_size = w / per_block * 16;
  if (auto ok = truncated_test(d, row_size, h); !ok) return std::unexpected(ok.error());
  std::vector<std::uint16_t> out(w * h);
  const std::uint64_t mask = (1u << bits) - 1;
  by_rows(w, h, [&](std::uint64_t r) {
    std::uint16_t* o = out.data() + r * w;
    for (std::uint64_t b = 0; b < w / per_block; ++b) {
      const std::uint64_t at = r * row_size + 16 * b;
      const std::uint64_t low = word(d, at), high = word(d, at + 8);
      for (std::uint64_t j = 0; j < per_block; ++j) {
        const unsigned bit = static_cast<unsigned>(bits * j);
        std::uint64_t v = bit >= 64 ? high >> (bit - 64) : low >> bit;
        // A sample can straddle the two words. At 12 bits, sample 5 starts at bit 60: four bits
        // come from the low word and the other eight from the high word, shifted up by 4.
        if (bit < 64 && bit + bits > 64) v |= high << (64 - bit);
        o[b * per_block + j] = static_cast<std::uint16_t>(v & mask);
      }
    }
  });
  return out;
}

// Decodes blocks of 14 samples in 16 bytes. Each block restarts its prediction, and each row gets
// its own reader, so rows are independent.
std::expected<std::vector<std::uint16_t>, RawError> decode_compressed(Bytes d, std::uint64_t w, std::uint64_t h,
                                                                      std::uint32_t bits) {
  if (bits != 12) return unsupported(fmt::format("Panasonic RW2 with {}-bit compressed samples", bits));
  if (w % 14 != 0) return unsupported(fmt::format("Panasonic RW2 {} pixels wide (not whole 14-pixel blocks)", w));
  const std::uint64_t row_size = w / 14 * 16;
  if (auto ok = truncated_test(d, row_size, h); !ok) return std::unexpected(ok.error());
  std::vector<std::uint16_t> out(w * h);
  by_rows(w, h, [&](std::uint64_t r) {
    Reader in(d, r * row_size);
    std::uint16_t* o = out.data() + r * w;
    std::int32_t sh = 0;
    for (std::uint64_t x = 0; x < w; x += 14) {
      // Even and odd samples are predicted separately because neighbours in a Bayer row differ in
      // colour.
      std::int32_t pred[2] = {0, 0}, nonz[2] = {0, 0};
      for (int i = 0; i < 14; ++i) {
        const int p = i % 2;
        // The shift is renewed before samples 2, 5, 8 and 11; the codes 0 to 3 give 0, 1, 2 and 4.
        // The first two samples of a block do not use it, so no value carries over from the block
        // before.
        if (i % 3 == 2) sh = 4 >> (3 - static_cast<std::int32_t>(in.read(2)));
        if (nonz[p] != 0) {
          const std::int32_t k = static_cast<std::int32_t>(in.read(8));
          // A zero code repeats the previous sample of the same parity.
          if (k != 0) {
            // The code is a difference offset by 128: from 1000 with shift 2, code 130 gives 1000
            // - 512 + 520 = 1008.
            pred[p] -= 128 << sh;
            // When the result would be negative, or at the largest shift, just the low bits of the
            // prediction survive and the code supplies the rest. From 1003 with shift 4, code 70
            // gives 11 + 1120 = 1131.
            if (pred[p] < 0 || sh == 4) pred[p] &= (1 << sh) - 1;
            pred[p] += k << sh;
          }
        } else {
          nonz[p] = static_cast<std::int32_t>(in.read(8));
          // The first nonzero sample of a parity is stored whole, as 8 high and 4 low bits: 62 and
          // 8 give 1000. Reading the 4 bits for samples 12 and 13 even after a zero keeps the
          // block at a fixed size: 14 × 8 + 2 × 4 + 4 × 2 = 128 bits.
          if (nonz[p] != 0 || i > 11) pred[p] = nonz[p] << 4 | static_cast<std::int32_t>(in.read(4));
        }
        o[x + i] = static_cast<std::uint16_t>(pred[p]);
      }
    }
  });
  return out;
}

std::expected<Sensor, RawError> decode(const tiff::Tiff& t, const Limits& limits) {
  const auto ifd0 = t.ifd_at(t.first_ifd());
  if (!ifd0) return malformed("RW2 has no IFD0");
  const auto format = tag_uint(t, *ifd0, 45);
  // Formats 3 and 4 go to the predictive decoder and 5 to the packed one. A missing tag compares
  // unequal to all three and is reported as unknown.
  if (format != 3u && format != 4u && format != 5u)
    return unsupported(fmt::format("Panasonic RW2 raw format {} (vendor-compressed) is not decoded yet",
                                   format ? std::to_string(*format) : std::string("unknown")));
  const auto width = tag_uint(t, *ifd0, 2);
  if (!width) return malformed("RW2 has no sensor width");
  const auto height = tag_uint(t, *ifd0, 3);
  if (!height) return malformed("RW2 has no sensor height");
  // The dimensions are checked before the decoders allocate width × height samples.
  if (auto ok = limits.check(*width, *height, 2); !ok) return std::unexpected(ok.error());
  const std::uint32_t bits = tag_uint(t, *ifd0, 10).value_or(12);
  const auto pattern = tag_uint(t, *ifd0, 9);
  if (!pattern || *pattern < 1 || *pattern > 4) return unsupported("Panasonic RW2 without a CFA pattern");
  constexpr const char* NAMES[] = {"RGGB", "GRBG", "GBRG", "BGGR"};
  auto cfa = Cfa::bayer(NAMES[*pattern - 1]);
  if (!cfa) return malformed("bad CFA");
  // Tag 280 takes precedence over the standard StripOffsets.
  auto offset = tag_uint(t, *ifd0, 280);
  if (!offset) offset = tag_uint(t, *ifd0, 273);
  if (!offset) return malformed("RW2 has no raw data offset");
  if (*offset > t.data().size()) return malformed("RW2 raw data lies outside the file");
  const Bytes data = t.data().subspan(*offset);
  const bool packed = format == 5u;
  auto samples = packed ? decode_packed(data, *width, *height, bits) : decode_compressed(data, *width, *height, bits);
  if (!samples) return std::unexpected(samples.error());

  Sensor s;
  s.kind = RawKind::Rw2;
  s.width = *width;
  s.height = *height;
  const auto r = tag_uint(t, *ifd0, 28), g = tag_uint(t, *ifd0, 29), b = tag_uint(t, *ifd0, 30);
  if (r && g && b) {
    // The predictive formats need 15 added to the recorded black: 128 becomes 143.
    const float extra = packed ? 0.0f : 15.0f;
    const float by_colour[3] = {static_cast<float>(*r) + extra, static_cast<float>(*g) + extra, static_cast<float>(*b) + extra};
    const auto phase = cfa->phase(0, 0);
    // Levels are recorded by colour but kept by position in the 2 × 2 pattern, so green fills two
    // of the four cells.
    s.black.values = {by_colour[phase[0]], by_colour[phase[1]], by_colour[phase[2]], by_colour[phase[3]]};
    s.black.repeat_rows = s.black.repeat_cols = 2;
  } else {
    s.warnings.emplace_back("RW2: black level not recorded; assumed 0");
  }
  const float full = static_cast<float>((1u << std::min<std::uint32_t>(bits, 16)) - 1);
  for (int c = 0; c < 3; ++c) {
    const auto v = tag_uint(t, *ifd0, static_cast<std::uint16_t>(14 + c));
    // A recorded white is accepted from 1 up to the largest value the bit depth allows, 4095 at 12
    // bits; otherwise that maximum is used.
    s.white[c] = v && *v > 0 && *v <= full ? static_cast<float>(*v) : full;
  }
  const auto wr = tag_uint(t, *ifd0, 36), wg = tag_uint(t, *ifd0, 37), wb = tag_uint(t, *ifd0, 38);
  // Red and blue are expressed relative to green, which must be nonzero to divide.
  if (wr && wg && wb && *wg > 0) s.color.camera_multipliers = multipliers(double(*wr) / *wg, double(*wb) / *wg);
  s.crop = {0, 0, s.width, s.height};
  const auto left = tag_uint(t, *ifd0, 5), top = tag_uint(t, *ifd0, 4), right = tag_uint(t, *ifd0, 7),
             bottom = tag_uint(t, *ifd0, 6);
  // The tags give edges, not sizes. Right and bottom are clamped to the sensor: left 8 and right
  // 4600 on a width of 4580 leave 4572 columns. Inconsistent edges keep the full frame.
  if (left && top && right && bottom && *left < *right && *top < *bottom) {
    const std::uint64_t x1 = std::min<std::uint64_t>(s.width, *right), y1 = std::min<std::uint64_t>(s.height, *bottom);
    if (x1 > *left && y1 > *top) s.crop = {*left, *top, x1 - *left, y1 - *top};
  }
  s.make = t.tag_ascii(*ifd0, 271);
  s.model = t.tag_ascii(*ifd0, 272);
  s.orientation = orientation_of(t, *ifd0);
  s.active_area = {0, 0, s.width, s.height};
  s.cfa = std::move(cfa);
  s.samples = std::move(*samples);
  return s;
}

}  // namespace ostrel::raw::rw2
