// Fujifilm RAF: a big-endian header pointing at the preview JPEG, the tagged header records and a
// CFA region that, on the bodies decoded here, is a small TIFF whose tag 0xF000 leads to the Fuji
// raw directory. Make, model and orientation come from the preview's EXIF.

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "decoders.hpp"
#include "bytes.hpp"
#include "errors.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::raw::raf {
namespace {

using Bytes = std::span<const std::uint8_t>;



// Returns the first record with the tag, or null. The pointer refers into the vector and is valid
// as long as that vector is unchanged.
const Record* find(const std::vector<Record>& records, std::uint16_t tag) {
  for (const Record& r : records)
    if (r.tag == tag) return &r;
  return nullptr;
}

std::optional<tiff::Tiff> tiff_at(Bytes region) {
  if (region.size() < 8) return std::nullopt;
  return tiff::Tiff::parse(region);
}

}  // namespace

// Reads the block that the header locates at bytes 92 and 96: a 32-bit count, then records of tag,
// size and payload, all big-endian. A record that overruns the block ends the reading, and those
// before it are kept.
std::vector<Record> records(Bytes b) {
  std::vector<Record> out;
  if (b.size() < 100) return out;
  const std::uint64_t at = be32(b, 92), len = be32(b, 96);
  // Both values come from 32-bit fields, so their 64-bit sum cannot overflow.
  if (at + len > b.size() || len < 4) return out;
  const Bytes block = b.subspan(at, len);
  const std::uint32_t count = std::min<std::uint32_t>(be32(block, 0), 512);
  std::size_t p = 4;
  for (std::uint32_t k = 0; k < count; ++k) {
    // The position stays within the block because each record is checked before it is stepped
    // over, so this subtraction cannot wrap.
    if (block.size() - p < 4) break;
    const std::uint16_t tag = be16(block, p), size = be16(block, p + 2);
    if (block.size() - p - 4 < size) break;
    out.push_back({tag, block.subspan(p + 4, size)});
    p += 4 + std::size_t{size};
  }
  return out;
}

// Looks for the 6 × 6 layout first and falls back to the 2 × 2 one. Both are stored back to front,
// so the last byte in the record is the top-left cell.
std::optional<Cfa> layout_cfa(const std::vector<Record>& records) {
  if (const Record* r = find(records, 0x0131); r && r->data.size() == 36) {
    Cfa c;
    c.width = c.height = 6;
    for (std::size_t k = 0; k < 36; ++k) {
      const std::uint8_t v = r->data[35 - k];
      // One value that is not a colour index rejects the layout outright, without trying the 2 × 2
      // record.
      if (v > 2) return std::nullopt;
      c.pattern.push_back(v);
    }
    return c;
  }
  if (const Record* r = find(records, 0x0130); r && r->data.size() == 4) {
    Cfa c;
    c.width = c.height = 2;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t v = r->data[3 - k] & 3;
      // The second green is coded 3 and becomes 1. The bytes 2, 1, 3, 0 read backwards are 0, 3,
      // 1, 2 and give 0, 1, 1, 2, which is RGGB.
      c.pattern.push_back(v == 3 ? 1 : v);
    }
    if (c.is_bayer()) return c;
  }
  return std::nullopt;
}

// Samples run on from row to row without padding, so the position of each follows from its index
// alone and rows can be unpacked in parallel in any order.
std::vector<std::uint16_t> unpack(Bytes data, std::uint64_t available, std::uint64_t w, std::uint64_t h,
                                  std::uint32_t bits, Mode mode) {
  std::vector<std::uint16_t> out(w * h);
  const std::uint64_t n = std::min<std::uint64_t>(available, data.size());
  // Bytes beyond the available data read as zero, which keeps the look-ahead of the packed modes
  // inside the span at the end.
  auto at = [&](std::uint64_t i) -> std::uint32_t { return i < n ? data[i] : 0; };
  const std::uint32_t mask = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
  // Rows are grouped to about 65536 samples per task, with 1 to 256 rows: a width of 6000 gives 10
  // rows. The width must not be zero, as it divides here.
  const std::uint64_t per = w <= 65536 ? std::max<std::uint64_t>(1, std::min<std::uint64_t>(65536 / w, 256)) : 1;
  base::parallel_for((h + per - 1) / per, [&](std::size_t k) {
    for (std::uint64_t r = k * per; r < std::min(h, (k + 1) * per); ++r)
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint64_t s = r * w + x;
        std::uint32_t v;
        switch (mode) {
          case Mode::Big16: v = at(2 * s) << 8 | at(2 * s + 1); break;
          case Mode::Little16: v = at(2 * s) | at(2 * s + 1) << 8; break;
          case Mode::Packed12: {
            // Little-endian bit order. Sample 1 starts at bit 12, so it takes the upper four bits
            // of byte 1 as its low bits and byte 2 above them.
            const std::uint64_t bit = 12 * s, b = bit / 8;
            v = (at(b) | at(b + 1) << 8 | at(b + 2) << 16) >> (bit % 8);
            break;
          }
          default: {
            const std::uint64_t p = 14 * s, b = p / 8;
            // The data is a series of little-endian 32-bit words read from the top bit down, and
            // XOR with 3 mirrors the byte index within its word. Sample 1 starts at bit 14, so the
            // bytes come from positions 2, 1, 0 and 7, and the shift is 32 - 6 - 14 = 12.
            const std::uint32_t word = at((b) ^ 3) << 24 | at((b + 1) ^ 3) << 16 | at((b + 2) ^ 3) << 8 | at((b + 3) ^ 3);
            v = word >> (32 - p % 8 - 14);
            break;
          }
        }
        out[s] = static_cast<std::uint16_t>(v & mask);
      }
  });
  return out;
}

// Reads make, model and orientation from the EXIF of the header preview. Every failed check
// returns with the fields still unset, so a missing or damaged preview does not stop the raw
// decode.
PreviewExif preview_exif(Bytes b) {
  PreviewExif out;
  if (b.size() < 92) return out;
  const std::uint64_t at = be32(b, 84), len = be32(b, 88);
  // At least four bytes are needed for the marker test that follows.
  if (at > b.size() || len > b.size() - at || len < 4) return out;
  const Bytes p = b.subspan(at, len);
  if (!(p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && p[3] == 0xE1)) return out;
  if (p.size() < 12 || std::memcmp(p.data() + 6, "Exif", 4) != 0 || p[10] != 0 || p[11] != 0) return out;
  if (p.size() < 20) return out;
  const auto t = tiff::Tiff::parse(p.subspan(12));
  if (!t) return out;
  const auto ifd = t->ifd_at(t->first_ifd());
  if (!ifd) return out;
  if (const tiff::Entry* e = ifd->entry(274))
    if (const auto o = t->uint(*e, 0); o && *o >= 1 && *o <= 8) out.orientation = static_cast<std::uint16_t>(*o);
  out.make = t->tag_ascii(*ifd, 271);
  out.model = t->tag_ascii(*ifd, 272);
  return out;
}

std::expected<Sensor, RawError> decode(Bytes b, const Limits& limits) {
  if (b.size() < 104) return malformed("RAF header is truncated");
  const std::uint64_t region_at = be32(b, 100);
  if (region_at > b.size()) return malformed("RAF CFA region lies outside the file");
  std::uint64_t region_len = b.size() - region_at;
  // The recorded region length is used if it is present, nonzero and fits; otherwise the region
  // runs to the end of the file.
  if (b.size() >= 108)
    if (const std::uint64_t recorded = be32(b, 104); recorded != 0 && recorded <= region_len) region_len = recorded;
  const Bytes region = b.subspan(region_at, region_len);
  const auto t = tiff_at(region);
  if (!t) return unsupported("Fujifilm RAF of an early FinePix / SuperCCD body (no CFA TIFF) is not decoded yet");
  const auto ifd0 = t->ifd_at(t->first_ifd());
  if (!ifd0) return malformed("RAF CFA TIFF has no IFD0");
  const auto raw_at = tag_uint(*t, *ifd0, 0xF000);
  if (!raw_at) return unsupported("RAF without a Fuji raw IFD");
  const auto raw = t->ifd_at(*raw_at);
  if (!raw) return malformed("RAF Fuji raw IFD is unreadable");
  const auto width = tag_uint(*t, *raw, 0xF001);
  if (!width) return malformed("RAF has no raw width");
  const auto height = tag_uint(*t, *raw, 0xF002);
  if (!height) return malformed("RAF has no raw height");
  const std::uint32_t bits = tag_uint(*t, *raw, 0xF003).value_or(14);
  if (bits < 8 || bits > 16) return unsupported(fmt::format("RAF with {}-bit samples", bits));
  if (auto ok = limits.check(*width, *height, 2); !ok) return std::unexpected(ok.error());
  const auto offset = tag_uint(*t, *raw, 0xF007);
  if (!offset) return malformed("RAF has no strip offset");
  const std::uint64_t c = tag_uint(*t, *raw, 0xF008).value_or(0);
  if (*offset > region.size()) return malformed("RAF raw data lies outside the file");
  const std::uint64_t rest = region.size() - *offset;
  // The recorded byte count may promise more than the file holds, so it is capped at what follows
  // the offset, which is relative to the CFA region.
  const std::uint64_t available = c != 0 ? std::min(c, rest) : rest;
  const std::uint64_t pixels = std::uint64_t{*width} * *height;
  const std::uint64_t u = base::sat_mul<std::uint64_t>(pixels, 2);
  const std::uint64_t p = (base::sat_mul<std::uint64_t>(pixels, bits) + 7) / 8;
  Mode mode;
  std::uint64_t required;
  // The layout is inferred from the recorded byte count. At 6000 × 4000 and 14 bits, 48,000,000
  // bytes or more mean 16-bit words, 42,000,000 or more mean packed samples, and fewer cannot hold
  // plain samples, so the data is taken as compressed. The 16-bit test has to come first because
  // such a count also satisfies the packed one.
  if (c >= u) {
    mode = t->little_endian() ? Mode::Little16 : Mode::Big16;
    required = u;
  } else if (bits == 12 && c >= p) {
    mode = Mode::Packed12, required = p;
  } else if (bits == 14 && c >= p) {
    mode = Mode::Packed14, required = p;
  } else if (c < p) {
    return unsupported("Fujifilm compressed RAF is not decoded (no public description of the format)");
  } else {
    return unsupported(fmt::format("Fujifilm RAF with packed {}-bit samples", bits));
  }
  // The mode was chosen from the recorded count, so the bytes really present still have to be
  // compared.
  if (available < required) return malformed("RAF raw data is truncated");
  std::vector<std::uint16_t> samples = unpack(region.subspan(*offset), available, *width, *height, bits, mode);
  const std::vector<Record> recs = records(b);
  auto cfa = layout_cfa(recs);
  if (!cfa) return unsupported("Fujifilm RAF without a recognised CFA layout");

  Sensor s;
  s.kind = RawKind::Raf;
  s.width = *width;
  s.height = *height;
  {
    const std::vector<double> blacks = t->tag_floats(*raw, 0xF00A);
    bool negative = false;
    double sum = 0;
    // The recorded levels are averaged into one level for the whole sensor: 1022, 1024, 1024 and
    // 1026 give 1024. A single negative entry discards them all.
    for (double v : blacks) negative = negative || v < 0, sum += v;
    if (blacks.empty() || negative) {
      s.warnings.emplace_back("RAF: black level not recorded; assumed 0");
    } else {
      s.black = BlackLevels::uniform(static_cast<float>(sum / static_cast<double>(blacks.size())));
    }
  }
  // The white level is taken from the samples themselves, so this must run before they are moved
  // into the result.
  const float white = cr2::clip_level(samples, bits);
  s.white = {white, white, white};
  std::optional<color::Vec3> wb;
  if (const auto levels = t->tag_floats(*raw, 0xF00E); levels.size() >= 3 && levels[0] > 0) {
    // The first level is the green divisor, then come red and blue: 302, 604, 453 give 2.0, 1.0,
    // 1.5.
    wb = color::Vec3{levels[1] / levels[0], 1.0, levels[2] / levels[0]};
  } else if (const Record* r = find(recs, 0x2FF0); r && r->data.size() >= 8) {
    // This record holds two greens, at bytes 0 and 4, with red at 2 and blue at 6. Dividing twice
    // the colour by the sum of the greens uses their mean: 300, 600, 300, 450 give 2.0 and 1.5.
    const double g = double(be16(r->data, 0)) + be16(r->data, 4);
    if (g > 0) wb = color::Vec3{2 * be16(r->data, 2) / g, 1.0, 2 * be16(r->data, 6) / g};
  }
  if (wb) s.color.camera_multipliers = multipliers((*wb)[0], (*wb)[2]);
  s.crop = {0, 0, s.width, s.height};
  const Record* origin = find(recs, 0x0110);
  const Record* size = find(recs, 0x0111);
  if (origin && size && origin->data.size() >= 4 && size->data.size() >= 4) {
    // Both records put the vertical value first: top then left, height then width.
    const std::uint64_t top = be16(origin->data, 0), left = be16(origin->data, 2);
    const std::uint64_t ch = be16(size->data, 0), cw = be16(size->data, 2);
    const std::uint64_t x1 = std::min<std::uint64_t>(s.width, left + cw), y1 = std::min<std::uint64_t>(s.height, top + ch);
    // The far edges are clamped to the sensor. If nothing remains, the full-frame crop set above
    // stays.
    if (x1 > left && y1 > top) s.crop = {left, top, x1 - left, y1 - top};
  }
  if (const Record* r = find(recs, 0x9650); r && r->data.size() >= 4) {
    const auto num = static_cast<std::int16_t>(be16(r->data, 0)), den = static_cast<std::int16_t>(be16(r->data, 2));
    if (den != 0) {
      // The record is a signed fraction whose sign is reversed: -72 / 100 becomes a baseline
      // exposure of +0.72. Values beyond 8 stops either way are ignored.
      const double bias = -(static_cast<double>(num) / den);
      if (std::isfinite(bias) && std::abs(bias) <= 8) s.baseline_exposure = bias;
    }
  }
  const PreviewExif exif = preview_exif(b);
  s.make = exif.make ? exif.make : std::optional<std::string>("FUJIFILM");
  s.model = exif.model;
  if (!s.model) {
    // The fallback model name is a 32-byte header field that may fill its space without a
    // terminator, so the search for the zero stays inside it. A blank field leaves the model
    // unset.
    const Bytes text = b.subspan(28, 32);
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    std::string m = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()),
                                                      static_cast<std::size_t>(end - text.begin())));
    const auto first = m.find_first_not_of(" \t\r\n\f\v"), last = m.find_last_not_of(" \t\r\n\f\v");
    if (first != std::string::npos) s.model = m.substr(first, last - first + 1);
  }
  s.orientation = exif.orientation.value_or(1);
  s.active_area = {0, 0, s.width, s.height};
  s.cfa = std::move(cfa);
  s.samples = std::move(samples);
  return s;
}

}  // namespace ostrel::raw::raf
