// Source-quality estimation: JPEG quantisation tables against the IJG-scaled reference tables, and
// the VP8 frame header's quantiser index mapped back to a quality.

#include "ostrel/codecs/source_settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace ostrel::codecs::source_settings {
namespace {

// The example tables of ITU-T T.81 Annex K (K.1 luminance, K.2 chrominance), natural order.
constexpr std::array<std::uint16_t, 64> LUMA = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40, 57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<std::uint16_t, 64> CHROMA = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Maps the k-th stored table entry to its natural-order place: ZIGZAG[2] is 8, so the third value
// read belongs to row 1, column 0.
constexpr std::array<std::uint8_t, 64> ZIGZAG = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Table {
  std::array<std::uint16_t, 64> values{};
  bool wide = false;
};

// Sum of absolute differences between a file's table and the reference scaled by a percentage. At
// scale 50 the reference entry 16 becomes (16 * 50 + 50) / 100 = 8.
std::uint64_t table_error(const Table& t, const std::array<std::uint16_t, 64>& reference, std::uint32_t scale) {
  const std::uint32_t bound = t.wide ? 32767 : 255;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint32_t expected = (reference[i] * scale + 50) / 100;
    // Scale 0 (quality 100) would give a divisor of 0, so entries start at 1; the upper bound
    // follows the precision of the file's table.
    expected = std::clamp<std::uint32_t>(expected, 1, bound);
    sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(t.values[i]) - expected));
  }
  return sum;
}

// Inverts a quality-to-index curve by trying every quality and keeping those whose modelled index
// is nearest. The curve falls from 127 at quality 0 to 0 at quality 100.
std::uint8_t quality_from_index(std::uint32_t index) {
  std::array<std::int64_t, 101> model{};
  std::int64_t best = INT64_MAX;
  for (int q = 0; q <= 100; ++q) {
    const double m = std::round(std::pow((100.0 - q) / 100.0, 1.1) * 127.0);
    model[q] = std::clamp<std::int64_t>(static_cast<std::int64_t>(m), 0, 127);
    best = std::min(best, std::abs(model[q] - static_cast<std::int64_t>(index)));
  }
  std::vector<std::uint8_t> candidates;
  for (int q = 0; q <= 100; ++q)
    if (std::abs(model[q] - static_cast<std::int64_t>(index)) == best) candidates.push_back(static_cast<std::uint8_t>(q));
  // The upper middle of the tied qualities. Index 125 is modelled by none: quality 1 gives 126 and
  // quality 2 gives 124, so both tie and 2 is returned. The list is never empty, since best came
  // from the same model.
  return candidates[candidates.size() / 2];
}

// Reads the VP8 header fields in bitstream order up to the base quantiser index. Fields of no
// interest must still be decoded, because each bit depends on the decoder state the earlier ones
// leave.
std::optional<std::uint32_t> quantizer_index(std::span<const std::uint8_t> partition) {
  BoolDecoder d(partition);
  d.literal(1);  // colour space
  d.literal(1);  // clamping type
  bool feature_data = false, absolute = false;
  std::array<std::int32_t, 4> segment{};
  if (d.flag()) {
    const bool update_map = d.flag();
    feature_data = d.flag();
    if (feature_data) {
      absolute = d.flag();
      // A segment whose flag is clear keeps 0 and still counts in the mean below.
      for (auto& q : segment) {
        if (d.flag()) {
          const auto magnitude = static_cast<std::int32_t>(d.literal(7));
          q = d.flag() ? -magnitude : magnitude;
        }
      }
      for (int i = 0; i < 4; ++i) {
        if (d.flag()) {
          d.literal(6);
          d.literal(1);
        }
      }
    }
    if (update_map) {
      for (int i = 0; i < 3; ++i)
        if (d.flag()) d.literal(8);
    }
  }
  // Loop filter type, level and sharpness, then the optional filter deltas.
  d.literal(1);
  d.literal(6);
  d.literal(3);
  if (d.flag()) {
    if (d.flag()) {
      for (int i = 0; i < 8; ++i) {
        if (d.flag()) {
          d.literal(6);
          d.literal(1);
        }
      }
    }
  }
  d.literal(2);
  // The decoder holds two bytes ahead, so up to two padding zeros may be mere read-ahead. A third
  // means that padding has already passed through the window, and the fields can't be relied on.
  if (d.missing() > 2) return std::nullopt;
  std::int32_t index = static_cast<std::int32_t>(d.literal(7));
  if (feature_data) {
    const std::int32_t mean = (segment[0] + segment[1] + segment[2] + segment[3]) / 4;
    // Absolute segment values replace the frame's index; otherwise they are offsets to it. Offsets
    // -8, 0, 0 and 4 average -1, turning index 40 into 39.
    index = absolute ? mean : index + mean;
  }
  return static_cast<std::uint32_t>(std::clamp(index, 0, 127));
}

}  // namespace

BoolDecoder::BoolDecoder(std::span<const std::uint8_t> data) : data_(data) {
  value_ = std::uint32_t(next_byte()) << 8;
  value_ |= next_byte();
}

// Past the end it supplies zeros and counts them, which lets quantizer_index detect a short
// partition afterwards instead of checking every read.
std::uint8_t BoolDecoder::next_byte() {
  if (pos_ < data_.size()) return data_[pos_++];
  if (missing_ < UINT32_MAX) ++missing_;
  return 0;
}

// Decodes one bit at even probability. With range_ at 255 the split is 128: a value_ of 32768 or
// more gives true and leaves range 127, anything lower gives false and leaves 128.
bool BoolDecoder::flag() {
  const std::uint32_t split = 1 + (((range_ - 1) * 128) >> 8);
  const std::uint32_t big = split << 8;
  bool bit;
  if (value_ >= big) {
    bit = true;
    value_ -= big;
    range_ -= split;
  } else {
    bit = false;
    range_ = split;
  }
  // Renormalises range_ to at least 128, pulling in a new byte after every eighth shift; range 127
  // needs one shift and becomes 254.
  while (range_ < 128) {
    value_ = (value_ << 1) & 0xFFFF;
    range_ <<= 1;
    if (++bit_count_ == 8) {
      bit_count_ = 0;
      value_ |= next_byte();
    }
  }
  return bit;
}

// Most significant bit first: flags 1, 0, 1 make 5.
std::uint32_t BoolDecoder::literal(unsigned bits) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < bits; ++i) v = v << 1 | (flag() ? 1 : 0);
  return v;
}

// Walks the marker segments up to the scan data, collecting quantisation tables, then returns the
// quality whose scaled references fit best. A damaged segment ends the walk, but tables already
// read still count.
std::optional<std::uint8_t> jpeg_quality(std::span<const std::uint8_t> b) {
  if (b.size() < 3 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::array<std::optional<Table>, 4> tables;
  std::size_t pos = 2;
  while (pos + 1 < b.size()) {
    if (b[pos] != 0xFF) break;
    const std::uint8_t marker = b[pos + 1];
    // A repeated 0xFF is fill before a marker, so only one byte is skipped.
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    // These markers stand alone, with no length field to read.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    if (pos + 4 > b.size()) break;
    // The length counts its own two bytes but not the marker, hence pos + 2 + length for the
    // segment's end.
    const std::size_t length = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
    if (length < 2 || pos + 2 + length > b.size()) break;
    if (marker == 0xDB && length > 2) {
      std::size_t at = pos + 4;
      const std::size_t end = pos + 2 + length;
      // One segment may hold several tables, each a precision and id byte followed by 64 or 128
      // bytes of values.
      while (at < end) {
        const std::uint8_t pq = b[at];
        if (pq > 31) break;
        const bool wide = (pq >> 4) == 1;
        const std::size_t need = 1 + 64 * (wide ? 2 : 1);
        if (end - at < need) break;
        Table t;
        t.wide = wide;
        for (std::size_t k = 0; k < 64; ++k) {
          const std::uint16_t v =
              wide ? std::uint16_t(b[at + 1 + 2 * k] << 8 | b[at + 2 + 2 * k]) : std::uint16_t(b[at + 1 + k]);
          t.values[ZIGZAG[k]] = v;
        }
        // A later table with the same id replaces the earlier one.
        if ((pq & 0x0F) < 4) tables[pq & 0x0F] = t;
        at += need;
      }
    }
    pos += 2 + length;
  }
  if (!tables[0]) return std::nullopt;
  std::uint8_t best_q = 1;
  std::uint64_t best = UINT64_MAX;
  for (std::uint32_t q = 1; q <= 100; ++q) {
    // Quality 25 gives scale 200, 50 gives 100 and 75 gives 50.
    const std::uint32_t scale = q < 50 ? 5000 / q : 200 - 2 * q;
    std::uint64_t e = table_error(*tables[0], LUMA, scale);
    if (tables[1]) {
      const std::uint64_t c = table_error(*tables[1], CHROMA, scale);
      e = e > UINT64_MAX - c ? UINT64_MAX : e + c;
    }
    // Strictly less, so the lowest quality wins a tie.
    if (e < best) {
      best = e;
      best_q = static_cast<std::uint8_t>(q);
    }
  }
  return best_q;
}

// Walks RIFF chunks and answers from the first image chunk found. Animation frames are searched
// one level deep, past their 16 bytes of frame parameters.
WebpSource find_image_chunk(std::span<const std::uint8_t> c, bool nested) {
  std::size_t pos = 0;
  while (c.size() - pos >= 8) {
    const std::string_view code(reinterpret_cast<const char*>(c.data() + pos), 4);
    const std::uint32_t size = std::uint32_t(c[pos + 4]) | std::uint32_t(c[pos + 5]) << 8 |
                               std::uint32_t(c[pos + 6]) << 16 | std::uint32_t(c[pos + 7]) << 24;
    const std::size_t start = pos + 8;
    const bool complete = c.size() - start >= size;
    // A chunk cut off by the end of the data is still examined with the bytes present; the walk
    // stops after it.
    const std::span<const std::uint8_t> data = c.subspan(start, complete ? size : c.size() - start);
    if (code == "ANMF" && !nested && data.size() >= 16) {
      const WebpSource inner = find_image_chunk(data.subspan(16), true);
      if (!std::holds_alternative<NoImage>(inner)) return inner;
    } else if (code == "VP8L") {
      return Lossless{};
    } else if (code == "VP8 ") {
      // A set low bit marks an interframe, which lacks the key frame start code and dimensions
      // expected next.
      if (data.size() < 3 || (data[0] & 1)) return LossyUnknown{};
      if (data.size() < 10 || data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return LossyUnknown{};
      // The top 19 bits of the 24-bit frame tag hold the first partition's size: a tag of 336
      // gives 10 bytes.
      const std::uint32_t first = (std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16) >> 5;
      const auto partition = data.subspan(10, std::min<std::size_t>(first, data.size() - 10));
      const auto index = quantizer_index(partition);
      if (!index) return LossyUnknown{};
      return LossyWithQuality{quality_from_index(*index)};
    }
    if (!complete) break;
    pos = start + size + (size & 1);
    // Chunks are padded to even length. If the last one is odd and its pad byte is absent, pos
    // lands one past the end and the unsigned subtraction in the loop condition would wrap.
    if (pos > c.size()) break;
  }
  return NoImage{};
}

}  // namespace ostrel::codecs::source_settings
