// Digital Negative files: the raw directory is chosen among all directories, its samples read by
// the plane reader, and the tags that describe them (areas, pattern, levels, linearization, opcode
// lists) and the camera's colour description translated into the sensor record. Processing this
// system does not perform is reported, never dropped in silence.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "decoders.hpp"
#include "bytes.hpp"
#include "errors.hpp"
#include "tags.hpp"

namespace ostrel::raw {
namespace {

using namespace tags;

using Bytes = std::span<const std::uint8_t>;


// Indexed by list number minus one, since the third tag does not follow on from the other two:
// list 3 is 51022.
constexpr std::uint16_t OPCODE_LISTS[3] = {51008, 51009, 51022};

// Colour temperatures of the calibration illuminants 0 to 24; 0 stands for the slot's default.
constexpr double ILLUMINANT_K[25] = {0,    5500, 4200, 2850, 5500, 0,    0,    0,    0,    5500, 6500, 7500, 6430,
                                     5000, 4150, 3525, 2925, 2856, 4874, 6774, 5503, 6504, 7504, 5003, 3200};

// An absent tag gives an empty vector, so callers decide by size alone whether there is something
// usable.
std::vector<std::uint32_t> uints_of(const tiff::Tiff& t, const tiff::Ifd& ifd, std::uint16_t tag) {
  const tiff::Entry* e = ifd.entry(tag);
  return e ? t.uints(*e) : std::vector<std::uint32_t>{};
}

// Opcode ids start at 1 while the array starts at 0: id 9 gives names[8], "GainMap". Zero and ids
// past 14 keep their number, so 15 is reported as "opcode 15".
std::string opcode_name(std::uint32_t id) {
  constexpr const char* names[] = {"WarpRectilinear", "WarpFisheye",  "FixVignetteRadial", "FixBadPixelsConstant",
                                   "FixBadPixelsList", "TrimBounds",   "MapTable",          "MapPolynomial",
                                   "GainMap",          "DeltaPerRow",  "DeltaPerColumn",    "ScalePerRow",
                                   "ScalePerColumn",   "WarpRectilinear2"};
  if (id >= 1 && id <= 14) return names[id - 1];
  return fmt::format("opcode {}", id);
}

// The gain maps and value maps of one opcode list, in file order, and the names of what it holds
// that is not applied. Value maps are taken only from the list whose values are linear and
// normalised (the second): the first works on raw counts, the third on demosaiced colour.
struct Opcodes {
  std::vector<GainMap> gain_maps;
  // Kept apart from gain_maps, so the file order between the two kinds survives only through each
  // map's after_gain_maps.
  std::vector<ValueMap> value_maps;
  std::vector<std::string> unapplied;
};

// Walks a big-endian list: a four-byte count, then for each opcode a 16-byte header followed by
// its parameters. Returns nullopt when there is nothing to walk. A list that breaks off part way
// still yields the opcodes read before the break.
std::optional<Opcodes> read_opcodes(const tiff::Tiff& t, const tiff::Entry& e, bool value_maps) {
  const auto data = t.raw(e);
  if (!data || data->size() < 4) return std::nullopt;
  const std::uint32_t count = be32(*data, 0);
  if (count == 0) return std::nullopt;
  Opcodes out;
  std::size_t at = 4;
  // The count comes from the file, so the loop is capped at 4096 whatever it claims; the size
  // checks below usually end it sooner.
  for (std::uint32_t k = 0; k < std::min<std::uint32_t>(count, 4096); ++k) {
    // `at` never passes the end: it starts at 4 with at least 4 bytes present and advances only
    // over bytes already checked. The unsigned subtraction therefore cannot wrap.
    if (data->size() - at < 16) break;
    // The id is the first word of the header and the parameter length the fourth; the eight bytes
    // between them are not read.
    const std::uint32_t id = be32(*data, at), n = be32(*data, at + 12);
    if (data->size() - at - 16 < n) break;
    const Bytes params = data->subspan(at + 16, n);
    // Advance before interpreting, so that a `continue` below or a failed parse still lands on the
    // next header. The length is widened first, keeping the sum out of 32-bit arithmetic.
    at += 16 + std::size_t{n};
    // A gain map that does not parse falls through to the end of the loop and is listed by name
    // among the unapplied.
    if (id == 9)
      if (auto g = GainMap::parse(params)) {
        out.gain_maps.push_back(std::move(*g));
        continue;
      }
    if (value_maps)
      if (auto m = ValueMap::parse(id, params)) {
        // Number of gain maps that precede this value map in the list. With the order gain, value,
        // gain, the value map gets 1, meaning it belongs between the first and second gain map.
        m->after_gain_maps = out.gain_maps.size();
        out.value_maps.push_back(std::move(*m));
        continue;
      }
    std::string name = opcode_name(id);
    // Each name is listed once per list, however often the opcode occurs, which keeps the warning
    // short.
    if (std::find(out.unapplied.begin(), out.unapplied.end(), name) == out.unapplied.end())
      out.unapplied.push_back(std::move(name));
  }
  return out;
}

std::string bracketed(const std::vector<std::uint32_t>& values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}

// Builds one of the two calibration slots from IFD0. The colour matrix is required and must be
// invertible, otherwise the slot yields nothing; the forward and camera matrices are optional and
// are left unset when missing or singular.
std::optional<color::Calibration> calibration(const tiff::Tiff& t, const tiff::Ifd& ifd0, int slot) {
  const std::uint16_t cm_tag = slot == 1 ? 50721 : 50722, ill_tag = slot == 1 ? 50778 : 50779,
                      fm_tag = slot == 1 ? 50964 : 50965, cc_tag = slot == 1 ? 50723 : 50724;
  const auto cm = dng::matrix(t, ifd0, cm_tag);
  if (!cm || !color::invert(*cm)) return std::nullopt;
  color::Calibration c;
  c.color_matrix = *cm;
  // Slot defaults, used when the illuminant tag is absent, out of the table's range or maps to 0.
  // Code 21 gives 6504 K, while code 5 has a 0 entry and keeps the default.
  c.temperature = slot == 1 ? 2856 : 6504;
  if (const auto code = tag_uint(t, ifd0, ill_tag); code && *code >= 1 && *code <= 24 && ILLUMINANT_K[*code] != 0)
    c.temperature = ILLUMINANT_K[*code];
  if (const auto fm = dng::matrix(t, ifd0, fm_tag); fm && color::invert(*fm)) c.forward_matrix = *fm;
  if (const auto cc = dng::matrix(t, ifd0, cc_tag); cc && color::invert(*cc)) c.camera_calibration = *cc;
  return c;
}

// Accepts exactly three finite values above zero. Writing the test as !(x > 0) also turns away
// NaN, which x <= 0 would let through.
std::optional<color::Vec3> positive_triple(const std::vector<double>& v) {
  if (v.size() != 3) return std::nullopt;
  for (double x : v)
    if (!(x > 0) || !std::isfinite(x)) return std::nullopt;
  return color::Vec3{v[0], v[1], v[2]};
}

}  // namespace

namespace dng {

// Reads nine finite numbers in stored order. A wrong count or one non-finite element discards the
// whole matrix, so callers never see a partly filled one.
std::optional<color::Mat3> matrix(const tiff::Tiff& t, const tiff::Ifd& ifd, std::uint16_t tag) {
  const std::vector<double> v = t.tag_floats(ifd, tag);
  if (v.size() != 9) return std::nullopt;
  color::Mat3 m;
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(v[i])) return std::nullopt;
    m[i] = v[i];
  }
  return m;
}

// Rounds a crop coordinate to whole pixels, halves going up: 12.5 becomes 13. The sign is tested
// before rounding, so -0.3 is an error and does not become 0, whereas negative zero passes.
std::expected<std::uint64_t, RawError> crop_value(std::string_view name, double value) {
  if (!std::isfinite(value) || (value < 0 && value != 0)) return malformed(fmt::format("invalid DNG {}", name));
  const double r = std::round(value);
  // The bound is 2^64, the first double that no longer fits; converting it or anything larger to
  // uint64_t would be undefined.
  if (r >= 18446744073709551616.0) return malformed(fmt::format("DNG {} is not representable", name));
  return static_cast<std::uint64_t>(r);
}

// Builds the sensor record in dependency order: the plane fixes the size, the active area is
// clipped to it, and the pattern origin, crop and black deltas rely on that area. Structural
// faults end in an error; many lesser ones fall back to a default, some with a warning.
std::expected<Sensor, RawError> decode(const tiff::Tiff& t, const Limits& limits) {
  const std::vector<tiff::Ifd> ifds = t.all_ifds();
  const auto ifd0 = t.ifd_at(t.first_ifd());
  if (!ifd0) return malformed("DNG has no IFD0");

  // Points into `ifds`, which therefore has to stay alive and unchanged until the end of the
  // function.
  const tiff::Ifd* raw = nullptr;
  std::uint64_t best = 0;
  for (const tiff::Ifd& ifd : ifds) {
    const auto sub = tag_uint(t, ifd, NEW_SUBFILE_TYPE);
    // A directory without the subfile tag counts as a full image; one with a non-zero value, such
    // as a preview, is skipped.
    if (sub && *sub != 0) continue;
    const auto photometric = tag_uint(t, ifd, PHOTOMETRIC);
    if (photometric != CFA && photometric != LINEAR_RAW) continue;
    const std::uint64_t area =
        std::uint64_t{tag_uint(t, ifd, IMAGE_WIDTH).value_or(0)} * tag_uint(t, ifd, IMAGE_LENGTH).value_or(0);
    // The largest area wins, and on a tie the later directory. The !raw test lets the first
    // candidate in, whatever its area.
    if (!raw || area >= best) {
      raw = &ifd;
      best = area;
    }
  }
  if (!raw) return malformed("DNG has no raw image");
  const bool is_cfa = tag_uint(t, *raw, PHOTOMETRIC) == CFA;

  auto plane = read_plane(t, *raw, limits, false);
  if (!plane) return std::unexpected(plane.error());
  const std::uint64_t channels = plane->samples_per_pixel;
  if (is_cfa && channels != 1) return unsupported(fmt::format("CFA data with {} samples per pixel", channels));
  if (!is_cfa && channels != 1 && channels != 3)
    return unsupported(fmt::format("LinearRaw data with {} samples per pixel", channels));

  Sensor s;
  s.kind = RawKind::Dng;
  s.width = plane->width;
  s.height = plane->height;
  s.channels = channels;

  // Active area.
  Rect active{0, 0, s.width, s.height};
  // The tag stores top, left, bottom, right. {16, 32, 3016, 4032} becomes left 32, top 16, width
  // 4000, height 3000. Edges are clipped to the plane, and a start beyond it gives a zero extent,
  // rejected below. A reversed or incomplete rectangle is ignored in favour of the full plane.
  if (const auto a = uints_of(t, *raw, ACTIVE_AREA); a.size() == 4 && a[0] < a[2] && a[1] < a[3]) {
    const std::uint64_t right = std::min<std::uint64_t>(s.width, a[3]), bottom = std::min<std::uint64_t>(s.height, a[2]);
    active = {a[1], a[0], right > a[1] ? right - a[1] : 0, bottom > a[0] ? bottom - a[0] : 0};
  }
  if (active.width == 0 || active.height == 0) return malformed("empty active area");

  // Colour filter.
  if (is_cfa) {
    std::uint64_t rows = 2, cols = 2;
    std::vector<std::uint32_t> dims = uints_of(t, *raw, CFA_REPEAT);
    // Rows come first in the tag, columns second. Without a usable tag the 2x2 default stands.
    if (dims.size() == 2) rows = dims[0], cols = dims[1];
    const std::vector<std::uint32_t> pattern = uints_of(t, *raw, CFA_PATTERN);
    // Both dimensions are bounded before they are multiplied, so the product is at most 256.
    if (rows < 1 || rows > 16 || cols < 1 || cols > 16 || pattern.size() != rows * cols) return malformed("bad CFA pattern");
    if (const auto planes = uints_of(t, *raw, CFA_PLANE_COLOR);
        !planes.empty() && planes != std::vector<std::uint32_t>{0, 1, 2})
      return unsupported(fmt::format("CFA plane colours {} (only red, green, blue)", bracketed(planes)));
    if (const auto layout = tag_uint(t, *raw, CFA_LAYOUT); layout && *layout != 1)
      return unsupported("non-rectangular CFA layout");
    Cfa cfa;
    for (std::uint32_t v : pattern) {
      if (v > 2) return unsupported("CFA colours other than red, green and blue");
      cfa.pattern.push_back(static_cast<std::uint8_t>(v));
    }
    cfa.width = cols;
    cfa.height = rows;
    // The pattern's first cell sits on the corner of the active area, not of the stored plane.
    // With an odd left or top edge, counting from the plane would swap the colours.
    cfa.origin_x = active.left;
    cfa.origin_y = active.top;
    if (!cfa.is_bayer()) return unsupported(fmt::format("{}x{} non-Bayer CFA (e.g. X-Trans)", rows, cols));
    s.cfa = std::move(cfa);
  }

  // Default crop.
  Rect crop = active;
  const bool has_origin = raw->entry(CROP_ORIGIN) != nullptr, has_size = raw->entry(CROP_SIZE) != nullptr;
  if (has_origin || has_size) {
    const std::vector<double> origin = t.tag_floats(*raw, CROP_ORIGIN), size = t.tag_floats(*raw, CROP_SIZE);
    // An absent tag is complete, because a default replaces it; a present one needs two values.
    // This also guards the indexing of origin and size below.
    const bool origin_complete = !has_origin || origin.size() == 2;
    const bool complete = origin_complete && (!has_size || size.size() == 2);
    if (!complete) {
      s.warnings.emplace_back("incomplete DNG default crop; active area used");
    } else {
      const double values[4] = {has_origin ? origin[0] : 0.0, has_origin ? origin[1] : 0.0,
                                has_size ? size[0] : static_cast<double>(s.width),
                                has_size ? size[1] : static_cast<double>(s.height)};
      const char* names[4] = {"DefaultCropOrigin", "DefaultCropOrigin", "DefaultCropSize", "DefaultCropSize"};
      std::uint64_t v[4];
      for (int i = 0; i < 4; ++i) {
        // A negative or non-finite coordinate fails the whole decode, unlike a crop that merely
        // lies outside the active area, which only warns.
        auto c = crop_value(names[i], values[i]);
        if (!c) return std::unexpected(c.error());
        v[i] = *c;
      }
      std::uint64_t active_right, active_bottom;
      if (__builtin_add_overflow(active.left, active.width, &active_right))
        return malformed("DNG active-area right edge overflow");
      if (__builtin_add_overflow(active.top, active.height, &active_bottom))
        return malformed("DNG active-area bottom edge overflow");
      std::uint64_t x, y, right, bottom;
      // The origin is relative to the active area. With left 32 and width 4000, an origin of 8 and
      // size of 3984 give x 40 and right edge 4024, within 4032. The overflow checks come first in
      // the chain, so the edges are compared only once they are valid sums.
      const bool fits = !__builtin_add_overflow(active.left, v[0], &x) && !__builtin_add_overflow(active.top, v[1], &y) &&
                        !__builtin_add_overflow(x, v[2], &right) && !__builtin_add_overflow(y, v[3], &bottom) &&
                        v[2] != 0 && v[3] != 0 && right <= active_right && bottom <= active_bottom;
      if (fits) {
        crop = {x, y, v[2], v[3]};
      } else {
        s.warnings.emplace_back("out-of-range or empty DNG default crop; active area used");
      }
    }
  }
  if (const auto scale = t.tag_floats(*raw, DEFAULT_SCALE); scale.size() == 2 && std::abs(scale[0] - scale[1]) > 1e-6)
    s.warnings.emplace_back("non-square pixels (DefaultScale) are not resampled");

  for (int list = 1; list <= 3; ++list) {
    const tiff::Entry* e = raw->entry(OPCODE_LISTS[list - 1]);
    if (!e) continue;
    // Only list 2 has its value maps parsed; in the others those opcodes end up among the
    // unapplied names.
    auto ops = read_opcodes(t, *e, list == 2);
    if (!ops) continue;
    if (list == 2) {
      s.gain_maps = std::move(ops->gain_maps);
      s.value_maps = std::move(ops->value_maps);
    } else if (!ops->gain_maps.empty()) {
      s.warnings.push_back(fmt::format("DNG OpcodeList{}: GainMap is not applied", list));
    }
    if (!ops->unapplied.empty())
      s.warnings.push_back(fmt::format("DNG OpcodeList{}: {} not applied", list, fmt::join(ops->unapplied, ", ")));
  }
  if (ifd0->entry(PROFILE_GAIN_TABLE_MAP) || raw->entry(PROFILE_GAIN_TABLE_MAP))
    s.warnings.emplace_back("DNG ProfileGainTableMap (local tone mapping) is not applied");

  // Entries are clamped to 16 bits. An empty table, or one with more than 65536 entries, leaves
  // linearization unset.
  if (const auto table = uints_of(t, *raw, LINEARIZATION); !table.empty() && table.size() <= 65536) {
    std::vector<std::uint16_t> lin(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) lin[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(table[i], 65535));
    s.linearization = std::move(lin);
  }
  // Needs the linearization table settled first: with one, samples end up on the scale of its
  // outputs, so its maximum is the default white. Otherwise it is the largest value the bit depth
  // holds, 16383 for 14 bits.
  const float default_white =
      s.linearization ? static_cast<float>(*std::max_element(s.linearization->begin(), s.linearization->end()))
                      : static_cast<float>((1u << plane->bits) - 1);
  {
    const std::vector<double> w = t.tag_floats(*raw, WHITE_LEVEL);
    for (std::size_t c = 0; c < 3; ++c) {
      float v = default_white;
      // Channels beyond the listed values take the first one, so a single level of 15000 applies
      // to all three.
      if (!w.empty()) v = static_cast<float>(c < w.size() ? w[c] : w[0]);
      // A level that is zero, negative or NaN is replaced by the default.
      s.white[c] = static_cast<double>(v) > 0x1p-150 ? v : default_white;
    }
  }
  {
    std::uint64_t rr = 1, rc = 1;
    if (const auto dims = uints_of(t, *raw, BLACK_REPEAT);
        dims.size() == 2 && dims[0] >= 1 && dims[0] <= 16 && dims[1] >= 1 && dims[1] <= 16)
      rr = dims[0], rc = dims[1];
    const std::vector<double> levels = t.tag_floats(*raw, BLACK_LEVEL);
    // One level per repeat cell and channel: a 2x2 repeat on one-channel data needs four. With any
    // other count the first level applies everywhere, or zero if there is none.
    if (levels.size() == rr * rc * channels) {
      s.black.values.assign(levels.begin(), levels.end());
      s.black.repeat_rows = rr;
      s.black.repeat_cols = rc;
    } else {
      s.black = BlackLevels::uniform(levels.empty() ? 0.0f : static_cast<float>(levels[0]));
    }
    // The deltas run along the active area, one per column here and one per row below, and are
    // dropped if the count differs. They must be set after the branch above, which may replace the
    // whole black record.
    if (const auto dh = t.tag_floats(*raw, BLACK_DELTA_H); dh.size() == active.width) s.black.delta_h.assign(dh.begin(), dh.end());
    if (const auto dv = t.tag_floats(*raw, BLACK_DELTA_V); dv.size() == active.height) s.black.delta_v.assign(dv.begin(), dv.end());
  }

  for (int slot = 1; slot <= 2; ++slot)
    if (auto c = calibration(t, *ifd0, slot)) s.color.calibrations.push_back(std::move(*c));
  if (s.color.calibrations.size() == 2) {
    auto& c = s.color.calibrations;
    // Ordered from lower to higher temperature, since a file may store its slots either way round.
    if (c[1].temperature < c[0].temperature) std::swap(c[0], c[1]);
    // Forward matrices are kept for both calibrations or for neither, so the pair never mixes the
    // two kinds of description.
    if (c[0].forward_matrix.has_value() != c[1].forward_matrix.has_value()) c[0].forward_matrix = c[1].forward_matrix = std::nullopt;
  }
  if (const auto xy = t.tag_floats(*ifd0, AS_SHOT_WHITE_XY);
      xy.size() == 2 && xy[0] > 0 && xy[0] < 1 && xy[1] > 0 && xy[1] < 1)
    s.color.as_shot_white_xy = color::Xy{xy[0], xy[1]};
  s.color.analog_balance = positive_triple(t.tag_floats(*ifd0, ANALOG_BALANCE));
  s.color.as_shot_neutral = positive_triple(t.tag_floats(*ifd0, AS_SHOT_NEUTRAL));
  // One-channel linear data carries no colour, so a missing matrix is not worth a warning there.
  if (s.color.calibrations.empty() && (is_cfa || channels == 3))
    s.warnings.emplace_back("the DNG has no colour matrix; colours are approximate");

  {
    // The base exposure is read from IFD0 but its offset from the raw directory. Missing parts
    // count as 0, a non-finite sum becomes 0, and the rest is held to -10..10.
    const auto be = t.tag_floats(*ifd0, BASELINE_EXPOSURE), off = t.tag_floats(*raw, BASELINE_EXPOSURE_OFFSET);
    const double sum = (be.empty() ? 0.0 : be[0]) + (off.empty() ? 0.0 : off[0]);
    s.baseline_exposure = std::isfinite(sum) ? std::clamp(sum, -10.0, 10.0) : 0.0;
  }
  // The unique model name is preferred; the plain model tag serves only when it is absent.
  s.model = t.tag_ascii(*ifd0, UNIQUE_MODEL);
  if (!s.model) s.model = t.tag_ascii(*ifd0, MODEL);
  s.make = t.tag_ascii(*ifd0, MAKE);
  s.orientation = orientation_of(t, *ifd0);
  s.active_area = active;
  s.crop = crop;
  s.samples = std::move(plane->samples);
  return s;
}

}  // namespace dng
}  // namespace ostrel::raw
