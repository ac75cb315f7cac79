// Canon CR2: one lossless JPEG frame whose sample stream is cut into vertical slices. The file
// records neither a usable black level nor the filter phase, so both are measured from the data:
// the black from the masked columns left of the image area, the phase from how alike diagonal
// neighbours are.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "decoders.hpp"
#include "errors.hpp"
#include "ljpeg.hpp"

namespace ostrel::raw::cr2 {
namespace {


// Values of maker-note entry 0x0010 for which decode takes GBRG when the samples do not settle the
// phase.
constexpr std::uint32_t GBRG_MODELS[] = {0x80000218u, 0x80000250u, 0x80000270u, 0x80000286u, 0x80000327u};

}  // namespace

// The first IFD with a MakerNote entry decides, even if no IFD can be read there. The note is read
// through the same reader, so its offsets count from the start of the file data.
std::optional<tiff::Ifd> maker_note(const tiff::Tiff& t, const std::vector<tiff::Ifd>& ifds) {
  for (const tiff::Ifd& ifd : ifds)
    if (const tiff::Entry* e = ifd.entry(37500)) return t.ifd_at(e->value_offset);
  return std::nullopt;
}

// Tries four positions, counted in 16-bit words from the start of the entry, and takes the first
// whose values look like red, green, green, blue. Words 2048, 1024, 1024, 1536 give the
// multipliers 2, 1, 1.5.
std::optional<color::Vec3> as_shot_wb(const tiff::Tiff& t, const tiff::Ifd& note) {
  const tiff::Entry* e = note.entry(0x4001);
  if (!e) return std::nullopt;
  const std::uint64_t bytes = std::uint64_t{tiff::type_size(e->field_type)} * e->count;
  const std::span<const std::uint8_t> d = t.data();
  for (std::uint64_t k : {63u, 71u, 25u, 34u}) {
    double v[4];
    bool ok = true;
    for (std::uint64_t i = 0; i < 4 && ok; ++i) {
      const std::uint64_t at = e->value_offset + 2 * (k + i);
      // Both bounds matter: the entry's declared length, and the end of the data, which a damaged
      // count could exceed.
      if (2 * (k + i) + 2 > bytes || at + 2 > d.size()) {
        ok = false;
        break;
      }
      v[i] = t.little_endian() ? d[at] | d[at + 1] << 8 : d[at] << 8 | d[at + 1];
    }
    if (!ok) continue;
    const double g = (v[1] + v[2]) * 0.5;
    // The greens must agree within 5% of their mean: 1000 and 1040 pass (40 against 51), 1000 and
    // 1100 do not (100 against 52.5).
    if (!(g >= 256 && g < 16384 && std::abs(v[1] - v[2]) <= 0.05 * g)) continue;
    const double r = v[0] / g, b = v[3] / g;
    if (r >= 0.25 && r < 8 && b >= 0.25 && b < 8) return color::Vec3{r, 1.0, b};
  }
  return std::nullopt;
}

// Estimates where the sensor saturates from a pile-up of samples near the maximum. With a maximum
// of 15000, samples from 14942 up count; if at least one in 2000 is there, the level is 14925,
// just under the maximum. Otherwise the picture is taken as unclipped and the full range of the
// bit depth is returned, 16383 for 14 bits.
float clip_level(std::span<const std::uint16_t> samples, std::uint32_t bits) {
  const float full = static_cast<float>((1u << std::min<std::uint32_t>(bits, 16)) - 1);
  const std::uint64_t n = samples.size();
  if (n == 0) return full;
  // Looks at roughly two million samples however large the frame: 20 million give a stride of 10.
  const std::uint64_t stride = std::max<std::uint64_t>(n / 2'000'000, 1);
  std::uint32_t m = 0;
  for (std::uint64_t i = 0; i < n; i += stride) m = std::max<std::uint32_t>(m, samples[i]);
  if (m == 0) return full;
  std::uint64_t c = 0;
  for (std::uint64_t i = 0; i < n; i += stride) c += samples[i] + m / 256 >= m;
  const std::uint64_t examined = (n + stride - 1) / stride;
  if (c * 2000 < examined) return full;
  return static_cast<float>(m) * 0.995f;
}

std::optional<std::array<float, 4>> masked_black(std::span<const std::uint16_t> samples, std::uint64_t width,
                                                 const Rect& a) {
  if (a.width < 2 || a.height < 2) return std::nullopt;
  std::uint64_t sum[4] = {}, count[4] = {};
  for (std::uint64_t y = a.top; y < a.top + a.height; ++y)
    for (std::uint64_t x = a.left; x < a.left + a.width; ++x) {
      const std::uint64_t at = y * width + x;
      if (at >= samples.size()) return std::nullopt;
      // The position follows the parity of the grid coordinates, not of the rectangle, which is
      // why decode must call realign_black afterwards.
      const std::size_t p = (y % 2) * 2 + x % 2;
      sum[p] += samples[at];
      ++count[p];
    }
  std::array<float, 4> out;
  for (int p = 0; p < 4; ++p) {
    if (count[p] == 0) return std::nullopt;
    out[p] = static_cast<float>(static_cast<double>(sum[p]) / static_cast<double>(count[p]));
  }
  return out;
}

// Reorders a 2 × 2 pattern counted from the grid origin into one counted from (x, y), as
// Sensor::black_at expects it from the active area's corner. For an odd x and even y, p is 1 and
// the order becomes old 1, 0, 3, 2. Any other pattern size is returned unchanged.
BlackLevels realign_black(BlackLevels b, std::uint64_t x, std::uint64_t y) {
  if (b.repeat_rows != 2 || b.repeat_cols != 2 || b.values.size() != 4) return b;
  const std::size_t p = (y % 2) * 2 + x % 2;
  const std::vector<float> old = b.values;
  for (std::size_t i = 0; i < 4; ++i) b.values[i] = old[p ^ i];
  return b;
}

// Compares samples of even rows with their lower-right neighbours, separately for even and odd
// columns. In a Bayer mosaic one of the two sets pairs green with green and so differs less. True
// means that even columns of even rows are green, as in GBRG; false means odd columns, as in RGGB;
// none means the data is undecided.
std::optional<bool> measured_red_row(std::span<const std::uint16_t> samples, std::uint64_t width, const Rect& a,
                                     float b, float c) {
  std::uint64_t count[2] = {};
  double diff[2] = {}, sa[2] = {}, st[2] = {};
  const float lo = b + 1, hi = b + (c - b) * 0.98f;
  const std::uint64_t last_row = a.top + a.height - 1;
  const std::uint64_t col_end = std::min(a.left + a.width, width);
  // Starts on the first even row and steps by 4, so the row parity never changes. The height test
  // guards last_row, which wraps around for an empty area at the top.
  for (std::uint64_t r = a.top + (a.top & 1); a.height > 0 && r < last_row; r += 4) {
    if ((r + 1) * width + width > samples.size()) break;
    for (std::uint64_t i = a.left; i + 1 < col_end && i + 1 < width; ++i) {
      const float v = samples[r * width + i], t = samples[(r + 1) * width + i + 1];
      // Pairs at the black level or close to clipping are left out, since there different colours
      // look alike.
      if (!(v >= lo && v <= hi && t >= lo && t <= hi)) continue;
      const std::size_t k = i % 2;
      ++count[k];
      diff[k] += std::abs(static_cast<double>(v) - t);
      sa[k] += static_cast<double>(v) - b;
      st[k] += static_cast<double>(t) - b;
    }
  }
  if (count[0] < 256 || count[1] < 256) return std::nullopt;
  double d[2], q[2];
  for (int k = 0; k < 2; ++k) {
    d[k] = diff[k] / static_cast<double>(count[k]);
    q[k] = std::abs(sa[k] - st[k]) / std::max(sa[k] + st[k], 1.0);
  }
  // Both measures must agree, and the mean difference needs a clear margin: 100 against 70 decides
  // (80 > 70), 100 against 85 does not.
  if (0.8 * d[1] > d[0] && q[1] > q[0]) return true;
  if (0.8 * d[0] > d[1] && q[0] > q[1]) return false;
  return std::nullopt;
}

// The size limits are checked before the frame is decoded. Afterwards the order is fixed by the
// data: black gives the mean level, the mean and the clip level bound the phase measurement, and
// the black pattern is realigned once the area is final.
std::expected<Sensor, RawError> decode(const tiff::Tiff& t, const Limits& limits) {
  const std::vector<tiff::Ifd> ifds = t.all_ifds();
  const auto ifd0 = t.ifd_at(t.first_ifd());
  if (!ifd0) return malformed("CR2 has no IFD0");
  const std::span<const std::uint8_t> d = t.data();
  std::uint64_t raw_at = 0;
  if (d.size() >= 16)
    raw_at = t.little_endian() ? std::uint64_t{d[12]} | d[13] << 8 | d[14] << 16 | std::uint64_t{d[15]} << 24
                               : std::uint64_t{d[15]} | d[14] << 8 | d[13] << 16 | std::uint64_t{d[12]} << 24;
  const auto raw = t.ifd_at(raw_at);
  if (!raw) return malformed("CR2 raw IFD is missing");
  const auto offset = tag_uint(t, *raw, 273);
  if (!offset) return malformed("CR2 raw data offset missing");
  if (*offset > d.size()) return malformed("CR2 raw data lies outside the file");
  // A missing byte count, or one that runs past the end, leaves the stream reaching to the end of
  // the file.
  std::uint64_t length = d.size() - *offset;
  if (const auto count = tag_uint(t, *raw, 279); count && *count <= length) length = *count;
  const std::span<const std::uint8_t> stream = d.subspan(*offset, length);

  auto header = ljpeg::parse(stream);
  if (!header) {
    // This depends on the wording of the JPEG parser's error: if "subsampled" disappears from it,
    // the parser's own message is returned instead.
    if (header.error().kind() == RawError::Kind::Unsupported && header.error().detail().find("subsampled") != std::string::npos)
      return std::unexpected(RawError::unsupported("Canon sRAW / mRAW"));
    return std::unexpected(header.error());
  }
  std::uint64_t total;
  if (__builtin_mul_overflow(header->columns, header->rows, &total) ||
      __builtin_mul_overflow(total, header->components, &total))
    return malformed("CR2 frame too large");
  std::vector<std::uint64_t> slices;
  if (const tiff::Entry* e = raw->entry(50752)) {
    const auto v = t.uints(*e);
    // The three values are a repeat count, the width of the repeated slices and the width of the
    // last one: 2, 1728, 1888 gives 1728 + 1728 + 1888 = 5344 columns. The cap of 64 bounds the
    // list.
    if (v.size() == 3 && v[0] < 64 && v[1] != 0 && v[2] != 0) {
      slices.assign(v[0], v[1]);
      slices.push_back(v[2]);
    }
  }
  if (slices.empty()) slices.push_back(header->columns * header->components);
  std::uint64_t W = 0;
  for (std::uint64_t s : slices) W += s;
  // The height comes from the sample total, not from the frame's rows, so the slice widths must
  // divide it exactly: 18,789,504 samples over 5344 columns are 3516 rows.
  if (W == 0 || total % W != 0) return malformed("CR2 slices do not match the JPEG frame");
  const std::uint64_t H = total / W;
  if (auto ok = limits.check(W, H, 2); !ok) return std::unexpected(ok.error());
  auto frame = ljpeg::decode(stream, total);
  if (!frame) return std::unexpected(frame.error());

  std::vector<std::uint16_t> samples(W * H);
  {
    const std::vector<std::uint16_t>& in = frame->samples;
    std::uint64_t cursor = 0, x0 = 0;
    // The stream holds each slice complete, from top to bottom, before the next one starts; x0 is
    // the slice's left edge in the picture.
    for (std::uint64_t s : slices) {
      for (std::uint64_t y = 0; y < H; ++y) {
        if (in.size() - cursor < s) return malformed("CR2 slice data is short");
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(cursor), s,
                    samples.begin() + static_cast<std::ptrdiff_t>(y * W + x0));
        cursor += s;
      }
      x0 += s;
    }
  }
  frame->samples = {};

  Sensor out;
  out.kind = RawKind::Cr2;
  out.width = W;
  out.height = H;
  const auto note = maker_note(t, ifds);
  Rect area{0, 0, W, H};
  std::uint64_t left = 0, top = 0;
  if (note)
    if (const tiff::Entry* e = note->entry(0x00E0))
      if (const auto info = t.uints(*e); info.size() >= 9 && info[5] < info[7] && info[6] < info[8]) {
        left = info[5], top = info[6];
        // The recorded right and bottom are inclusive, hence the + 1: left 160 and right 5343 give
        // 5184 columns. Both are clipped to the grid, and an area starting beyond it becomes
        // empty.
        const std::uint64_t right = std::min<std::uint64_t>(W, std::uint64_t{info[7]} + 1),
                            bottom = std::min<std::uint64_t>(H, std::uint64_t{info[8]} + 1);
        area = {left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0};
      }
  std::optional<std::array<float, 4>> means;
  // Averages columns 4 up to half the left margin, keeping clear of the frame's edge and of the
  // image area. A margin of 16 leaves four columns; below 8 the unsigned width would wrap.
  if (area.width != 0 && area.height != 0 && area.left >= 16)
    means = masked_black(samples, W, {4, area.top, area.left / 2 - 4, area.height});
  if (means) {
    out.black.values.assign(means->begin(), means->end());
    out.black.repeat_rows = out.black.repeat_cols = 2;
  } else {
    out.warnings.emplace_back("no masked sensor area; black level assumed to be 0");
    if (area.width == 0 || area.height == 0) area = {0, 0, W, H};
  }
  const float white = clip_level(samples, header->precision);
  float mean_black = 0;
  for (float v : out.black.values) mean_black += v;
  mean_black /= static_cast<float>(std::max<std::size_t>(out.black.values.size(), 1));
  const auto gbrg = measured_red_row(samples, W, area, mean_black, white);
  bool phase_gbrg = false;
  // The measurement takes precedence over the model list, and RGGB with a warning is the last
  // resort.
  if (gbrg) {
    phase_gbrg = *gbrg;
  } else {
    const auto id = note ? tag_uint(t, *note, 0x0010) : std::nullopt;
    if (id && std::find(std::begin(GBRG_MODELS), std::end(GBRG_MODELS), *id) != std::end(GBRG_MODELS)) {
      phase_gbrg = true;
    } else {
      out.warnings.emplace_back("CR2 colour filter phase could not be measured; assumed red/green in the first row");
    }
  }
  if (note) out.color.camera_multipliers = as_shot_wb(t, *note);
  // This must use the final area, because an empty one was replaced by the whole grid above.
  out.black = realign_black(std::move(out.black), area.left, area.top);
  out.samples = std::move(samples);
  out.active_area = out.crop = area;
  out.cfa = Cfa::bayer(phase_gbrg ? "GBRG" : "RGGB");
  out.white = {white, white, white};
  out.make = t.tag_ascii(*ifd0, 271);
  out.model = t.tag_ascii(*ifd0, 272);
  out.orientation = orientation_of(t, *ifd0);
  return out;
}

}  // namespace ostrel::raw::cr2
