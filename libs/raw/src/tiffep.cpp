// TIFF/EP raws (NEF, ARW, PEF and the rest): the CFA directory's plane through the plane reader or
// the Nikon and Sony decoders, and what the file says of the mosaic, levels, white balance, crop
// and camera. A few camera models get a built-in crop, one a whole built-in rendering.

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "decoders.hpp"
#include "errors.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::raw::tiffep {
namespace {


// Compared with tag 262 to pick out the directories that hold a mosaic.
constexpr std::uint32_t CFA_PHOTOMETRIC = 32803;

// An absent string becomes an empty one, which equals none of the camera names decode compares it
// with. The casts are needed because std::isspace is undefined for negative char values.
std::string trimmed(std::optional<std::string> s) {
  if (!s) return {};
  std::size_t b = 0, e = s->size();
  while (b < e && std::isspace(static_cast<unsigned char>((*s)[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>((*s)[e - 1]))) --e;
  return s->substr(b, e - b);
}

// Does not check bounds: the caller must know that at + 1 lies inside b.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at, bool le) {
  return le ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8) : static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The Nikon pieces a Huffman or packed NEF needs: the decoder by its compression, or the curve.
std::expected<SamplePlane, RawError> nikon_plane(const tiff::Tiff& t, const tiff::Ifd& ifd,
                                                 const std::optional<nefc::MakerNote>& note, const Limits& limits) {
  // Tag 0x93 of the maker note comes first; failing that, the 16-bit value at bytes 10 and 11 of
  // tag 0x51, hence the minimum of 12 bytes.
  std::optional<std::uint32_t> compression;
  if (note) {
    compression = tag_uint(note->tiff, note->ifd, 0x93);
    if (!compression)
      if (const tiff::Entry* e = note->ifd.entry(0x51))
        if (const auto data = note->tiff.raw(*e); data && data->size() >= 12)
          compression = u16_at(*data, 10, note->tiff.little_endian());
  }
  if (compression == 13u || compression == 14u) return unsupported("Nikon High Efficiency / High Efficiency* NEF");
  // The packed forms return before the linearization table is looked up, as they do not need one.
  // Other values, and a missing one, go on to the Huffman path, which does.
  if (compression == 6u) return nefc::read_packed(t, ifd, 12, limits);
  if (compression == 10u) return nefc::read_packed(t, ifd, 14, limits);

  const auto width = tag_uint(t, ifd, 256);
  if (!width) return malformed("raw image has no width");
  const auto height = tag_uint(t, ifd, 257);
  if (!height) return malformed("raw image has no height");
  const std::uint32_t spp = tag_uint(t, ifd, 277).value_or(1);
  if (spp != 1) return unsupported(fmt::format("Nikon compressed NEF with {} samples per pixel", spp));
  const std::uint32_t bits = tag_uint(t, ifd, 258).value_or(0);
  std::optional<std::span<const std::uint8_t>> table;
  if (note)
    if (const tiff::Entry* e = note->ifd.entry(0x96)) table = note->tiff.raw(*e);
  if (!table) return unsupported("Nikon compressed NEF without a linearization table (maker note 0x96)");
  if (bits != 12 && bits != 14) return unsupported(fmt::format("Nikon compressed NEF with {}-bit samples", bits));
  // Layout as read below: two version bytes, four 16-bit predictors at 2 to 9, the point count at
  // 10, and the points from 12 on.
  const std::span<const std::uint8_t> lin = *table;
  const auto too_short = [&] { return malformed(fmt::format("NEF linearization table too short ({} bytes)", lin.size())); };
  if (lin.size() <= 1) return too_short();
  const std::uint8_t v0 = lin[0], v1 = lin[1];
  if (lin.size() < 10) return too_short();
  // The table was found through note, so note is known to be set here.
  const bool le = note->tiff.little_endian();
  nefc::Context ctx;
  ctx.vpred = {{{u16_at(lin, 2, le), u16_at(lin, 4, le)}, {u16_at(lin, 6, le), u16_at(lin, 8, le)}}};
  if (v0 == 0x46) {
    // No curve.
  } else if (v0 == 0x44 && (v1 == 0x10 || v1 == 0x20 || v1 == 0x40)) {
    if (lin.size() <= 11) return too_short();
    const std::uint32_t n = u16_at(lin, 10, le);
    // Two points are the least that make an interval, and n - 1 is a divisor further down.
    if (n <= 1) return malformed(fmt::format("NEF linearization curve of {} points", n));
    if (lin.size() < 12 + 2 * std::size_t{n}) return too_short();
    std::vector<std::uint16_t> points(n);
    for (std::uint32_t i = 0; i < n; ++i) points[i] = u16_at(lin, 12 + 2 * i, le);
    // Here the points already are the curve; in the other two forms they are spread evenly and the
    // values between them are filled in.
    if (v1 == 0x10) {
      ctx.curve = std::move(points);
    } else {
      // The split row is looked for just when the table reaches past byte 563; a shorter table is
      // taken as having none.
      if (lin.size() > 563)
        if (const std::uint32_t split = u16_at(lin, 562, le); split != 0)
          return unsupported(fmt::format("Nikon \"lossy after split\" compressed NEF (split at row {})", split));
      // For 14-bit samples the curve spans 16384 values with 0x20 and a quarter of that, 4096,
      // with 0x40.
      const std::uint32_t m = v1 == 0x20 ? 1u << bits : 1u << (bits - 2);
      // Requires 1 <= n - 1 <= m and an exact division, so step is a whole number of at least 1.
      // With n = 257 and m = 16384, step is 64.
      if (!(n - 2 < m && m % (n - 1) == 0))
        return unsupported(fmt::format("Nikon compressed NEF: {}-point curve for {}-bit data", n, bits));
      const std::uint32_t step = m / (n - 1);
      std::vector<std::uint16_t> curve;
      curve.reserve(m + 1);
      for (std::uint32_t i = 0; i + 1 < n; ++i) {
        const std::uint32_t a = points[i], b = points[i + 1];
        // Runs from a at k = 0 towards b, which the next segment supplies. With a = 100, b = 164
        // and step = 64, k = 32 gives 8448 / 64 = 132. The sum stays below 2^30, as step is at
        // most 16384.
        for (std::uint32_t k = 0; k < step; ++k) curve.push_back(static_cast<std::uint16_t>((k * b + (step - k) * a) / step));
      }
      // The last point starts no segment, so it is added on its own and the curve ends with m + 1
      // entries.
      curve.push_back(points[n - 1]);
      ctx.curve = std::move(curve);
    }
  } else {
    return unsupported(fmt::format("Nikon compressed NEF version 0x{:02x} 0x{:02x}", v0, v1));
  }
  // The size is checked before the strip lists are read and anything is decoded.
  if (auto ok = limits.check(*width, *height, 2); !ok) return std::unexpected(ok.error());
  const tiff::Entry* oe = ifd.entry(273);
  const tiff::Entry* ce = ifd.entry(279);
  const auto offsets = oe ? t.uints(*oe) : std::vector<std::uint32_t>{};
  const auto counts = ce ? t.uints(*ce) : std::vector<std::uint32_t>{};
  if (offsets.empty() || counts.empty()) return malformed("NEF: no image data");
  // The strips are decoded as one run, from the start of the first to the end of the last, cut at
  // the end of the data. This takes them to lie in file order.
  const std::uint64_t begin = offsets.front();
  const std::uint64_t end = std::min<std::uint64_t>(t.data().size(), std::uint64_t{offsets.back()} + counts.back());
  if (end <= begin) return malformed("raw data lies outside the file");
  auto samples = nefc::decode(t.data().subspan(begin, end - begin), *width, *height, bits, ctx);
  if (!samples) return std::unexpected(samples.error());
  return SamplePlane{std::move(*samples), *width, *height, 1, bits};
}

// NEF bodies pad the right edge with columns of one dark value.
std::uint64_t active_width(const SamplePlane& p) {
  const std::uint64_t w = p.width, h = p.height;
  // At least 256 columns leave room for the 128-column scan, and the size test keeps the indexing
  // below in range.
  if (w <= 255 || h <= 1 || p.samples.size() != w * h) return w;
  const std::uint16_t r = p.samples[(h / 2) * w + w - 1];
  // The middle row's last sample stands for the padding value. At a quarter of the range or more,
  // 4096 for 14 bits, it is not dark and the full width stands.
  if (r >= (1u << std::min<std::uint32_t>(p.bits, 16)) / 4) return w;
  for (std::uint64_t k = 0; k < 128; ++k) {
    const std::uint64_t x = w - 1 - k;
    std::uint64_t matches = 0;
    for (std::uint64_t y = 0; y < h; ++y) matches += p.samples[y * w + x] == r;
    // The scan moves left until a column has fewer than 90% of its rows equal to r; that column is
    // the last active one. The width is rounded down to even so that 2x2 pattern cells stay whole:
    // with w = 6000 and 5 padded columns, x + 1 = 5995 becomes 5994.
    if (matches * 10 < h * 9) return (x + 1) & ~std::uint64_t{1};
  }
  // All 128 columns matched, so the trim stops at that many.
  return (w - 128) & ~std::uint64_t{1};
}

float estimated_white(const SamplePlane& p) { return cr2::clip_level(p.samples, p.bits); }

// The width and height are those of the decoded plane, so a model matches at that one size. decode
// copies the crop, given as x, y, width and height, without a range check: a new row must lie
// inside its own size.
struct CropRow {
  const char* make;
  const char* model;
  std::uint64_t width, height;
  Rect crop;
};
constexpr CropRow CROPS[] = {
    {"NIKON CORPORATION", "NIKON D90", 4352, 2868, {10, 10, 4288, 2848}},
    {"NIKON CORPORATION", "NIKON D5100", 4992, 3280, {8, 8, 4928, 3264}},
    {"NIKON CORPORATION", "NIKON D800E", 7424, 4924, {8, 6, 7360, 4912}},
    {"SONY", "ILCE-7", 6048, 4024, {12, 12, 6000, 4000}},
};

// Just the outputs, in rising order; built_in_rendering computes the input of each from its index,
// so the two must change together.
constexpr float D4_TONE[53] = {
    7.44377e-05f, 8.44049e-05f, 9.57067e-05f, 0.000108523f, 0.000123055f, 0.000123202f, 0.000123348f, 0.000142387f,
    0.000164366f, 0.00020246f,  0.000249382f, 0.000310083f, 0.000385559f, 0.000474115f, 0.00058301f,  0.000717142f,
    0.000882133f, 0.00109054f,  0.00134818f,  0.00163655f,  0.0019866f,   0.00235945f,  0.00280228f,  0.00342616f,
    0.00418894f,  0.00540942f,  0.0069855f,   0.00959286f,  0.0131734f,   0.0181471f,   0.0249987f,   0.0336416f,
    0.0452726f,   0.0591889f,   0.077383f,    0.0990869f,   0.126878f,    0.161688f,    0.206049f,    0.256563f,
    0.31946f,     0.382637f,    0.458308f,    0.531942f,    0.617405f,    0.683279f,    0.756182f,    0.809073f,
    0.865664f,    0.900869f,    0.937507f,    0.956434f,    1.0f};

// Replaces crop, white, colour calibration and tone curve found so far, so it has to run after
// decode has set them. The black levels and camera multipliers read from the file stay.
void built_in_rendering(Sensor& s) {
  s.crop = {8, 6, 4928, 3280};
  s.white = {15520, 15520, 15520};
  // Finds the warning by its wording, which must stay the same as in the message decode pushes.
  std::erase_if(s.warnings, [](const std::string& w) { return w.find("black level not recorded") != std::string::npos; });
  color::Calibration c;
  c.forward_matrix = color::Mat3{0.639454, 0.260359, 0.0643991, 0.273094, 0.796492, -0.0695779, 0.00965321, -0.131427, 0.94699};
  c.temperature = 5003;
  c.color_matrix = {0.895936, -0.218092, -0.185988, -1.09736, 2.06898, -0.0131889, -0.26977, 0.393884, 0.687829};
  s.color.calibrations = {c};
  s.color.analog_balance.reset();
  s.color.as_shot_neutral.reset();
  s.color.as_shot_white_xy.reset();
  s.tone_curve.clear();
  // Inputs are even in log2, four to a doubling: i = 0 gives 2^-13, i = 4 gives 2^-12 and i = 52
  // gives 1.
  for (int i = 0; i < 53; ++i) s.tone_curve.emplace_back(static_cast<float>(std::exp2(-13.0 + i / 4.0)), D4_TONE[i]);
  s.tone_black = 0.33f;
}

}  // namespace

// Tags 33421 and 33422 of the image's own directory are preferred. If they are missing or their
// sizes disagree, the first directory with tag 41730 decides, and when its value is broken the
// search does not go on.
std::optional<Cfa> cfa(const tiff::Tiff& t, const tiff::Ifd& ifd, const std::vector<tiff::Ifd>& ifds) {
  std::uint64_t rows = 0, cols = 0;
  std::vector<std::uint8_t> pattern;
  const tiff::Entry* de = ifd.entry(33421);
  const tiff::Entry* pe = ifd.entry(33422);
  const auto dims = de ? t.uints(*de) : std::vector<std::uint32_t>{};
  const auto values = pe ? t.uints(*pe) : std::vector<std::uint32_t>{};
  if (dims.size() == 2 && !values.empty() && values.size() == std::uint64_t{dims[0]} * dims[1]) {
    rows = dims[0], cols = dims[1];
    // Held to 255 rather than cut to 8 bits: 256 would otherwise become colour 0 and pass the
    // check at the end.
    for (std::uint32_t v : values) pattern.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255)));
  } else {
    for (const tiff::Ifd& d : ifds) {
      const tiff::Entry* e = d.entry(41730);
      if (!e) continue;
      if (tiff::type_size(e->field_type) == 0) return std::nullopt;
      const auto data = t.raw(*e);
      if (!data || data->size() < 4) return std::nullopt;
      // This tag stores columns before rows, the reverse of 33421, with one byte per cell after
      // the four-byte head.
      cols = u16_at(*data, 0, t.little_endian());
      rows = u16_at(*data, 2, t.little_endian());
      if (data->size() < 4 + cols * rows) return std::nullopt;
      pattern.assign(data->begin() + 4, data->begin() + 4 + static_cast<std::ptrdiff_t>(cols * rows));
      break;
    }
  }
  if (rows < 1 || rows > 16 || cols < 1 || cols > 16) return std::nullopt;
  for (std::uint8_t v : pattern)
    if (v > 2) return std::nullopt;
  return Cfa{std::move(pattern), cols, rows, 0, 0};
}

// Reorders four values given as red, green, green, blue to follow the pattern's positions. The
// first green met takes v[1] and the second v[2]: colours 1, 2, 0, 1 with values 10, 20, 30, 40
// give 20, 40, 10, 30. A list of another length, or with a negative value, gives none, which sends
// decode to its next black-level rule.
std::optional<std::array<float, 4>> rggb_by_position(const Cfa& c, std::span<const double> v) {
  if (v.size() != 4) return std::nullopt;
  for (double x : v)
    if (!std::isfinite(x) || x < 0) return std::nullopt;
  std::array<float, 4> out{};
  std::size_t green = 1;
  const std::pair<std::uint64_t, std::uint64_t> positions[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t colour = c.color_at(positions[i].first, positions[i].second);
    if (colour == 0) {
      out[i] = static_cast<float>(v[0]);
    } else if (colour == 2) {
      out[i] = static_cast<float>(v[3]);
    } else {
      out[i] = static_cast<float>(v[std::min<std::size_t>(green++, 2)]);
    }
  }
  return out;
}

// Picks the mosaic directory, decodes its plane, then fills the Sensor from the file's tags. Both
// active_width and the white estimate read the samples, and the black levels use the pattern, so
// the moves into s must stay behind them.
std::expected<Sensor, RawError> decode(const tiff::Tiff& t, RawKind kind, const Limits& limits) {
  const std::vector<tiff::Ifd> ifds = t.all_ifds();
  const tiff::Ifd* dir = nullptr;
  std::uint64_t best = 0;
  for (const tiff::Ifd& ifd : ifds) {
    if (tag_uint(t, ifd, 262) != CFA_PHOTOMETRIC) continue;
    const std::uint64_t area = std::uint64_t{tag_uint(t, ifd, 256).value_or(0)} * tag_uint(t, ifd, 257).value_or(0);
    // The largest area wins, and among equals the last in walk order. dir points into ifds, which
    // must therefore stay unchanged.
    if (!dir || area >= best) dir = &ifd, best = area;
  }
  const std::string name(label(kind));
  if (!dir) {
    if (is_sony_non_cfa(t.data(), ifds)) return unsupported("Sony reduced-size (M / S) lossless ARW");
    return unsupported(fmt::format("{}: no CFA image found", name));
  }
  std::optional<nefc::MakerNote> note;
  if (kind == RawKind::Nef) note = nefc::maker_note(t, ifds);
  const std::uint32_t compression = tag_uint(t, *dir, 259).value_or(1);
  // Compression 32767 alone does not decide; is_craw must agree, or the file goes to read_plane.
  const bool craw = kind == RawKind::Arw && compression == 32767 && sony::is_craw(t, *dir);
  std::expected<SamplePlane, RawError> plane = craw ? sony::read_craw(t, *dir, limits)
                                               : kind == RawKind::Nef && compression == 34713
                                                   ? nikon_plane(t, *dir, note, limits)
                                                   : read_plane(t, *dir, limits, true);
  if (!plane) return std::unexpected(plane.error());
  if (plane->samples_per_pixel != 1)
    return unsupported(fmt::format("CFA data with {} samples per pixel", plane->samples_per_pixel));
  auto pattern = cfa(t, *dir, ifds);
  if (!pattern) return unsupported(fmt::format("{}: CFA pattern not recorded", name));
  if (!pattern->is_bayer()) return unsupported(fmt::format("{}x{} non-Bayer CFA", pattern->height, pattern->width));

  Sensor s;
  s.kind = kind;
  s.width = plane->width;
  s.height = plane->height;
  s.channels = 1;
  // Padding is looked for in NEF files alone. s.width keeps the stored width, while aw bounds the
  // crop and the active area.
  const std::uint64_t aw = kind == RawKind::Nef ? active_width(*plane) : plane->width;
  for (const tiff::Ifd& ifd : ifds)
    if (!s.make) s.make = t.tag_ascii(ifd, 271);
  for (const tiff::Ifd& ifd : ifds)
    if (!s.model) s.model = t.tag_ascii(ifd, 272);

  // Black levels, the first rule that applies.
  if (const auto levels = t.tag_floats(*dir, 50714); !levels.empty()) {
    // Takes the first level for the whole plane, even when the tag lists more.
    s.black = BlackLevels::uniform(static_cast<float>(levels[0]));
  } else {
    std::optional<std::array<float, 4>> quad;
    if (kind == RawKind::Nef && note) {
      std::vector<double> v = note->tiff.tag_floats(note->ifd, 0x3D);
      if (plane->bits == 12)
        for (double& x : v) x *= 0.25;
      quad = rggb_by_position(*pattern, v);
    } else {
      quad = rggb_by_position(*pattern, t.tag_floats(*dir, 29456));
    }
    if (quad) {
      s.black.values.assign(quad->begin(), quad->end());
      s.black.repeat_rows = s.black.repeat_cols = 2;
    } else if (craw) {
      s.black = BlackLevels::uniform(512);
    } else if (kind == RawKind::Nef && note) {
      // Reached when the note has no usable levels; zero is then set without a warning. A NEF
      // without a maker note ends in the warning branch instead.
      s.black = BlackLevels::uniform(0);
    } else {
      s.warnings.push_back(fmt::format("{}: black level not recorded in a documented tag; assumed 0", name));
    }
  }
  const auto white = t.tag_floats(*dir, 50717);
  // A missing or non-positive white level is replaced by an estimate from the samples.
  const float w = !white.empty() && white[0] > 0 ? static_cast<float>(white[0]) : estimated_white(*plane);
  s.white = {w, w, w};

  if (kind == RawKind::Nef && note) {
    if (const auto wb = note->tiff.tag_floats(note->ifd, 0x0C); wb.size() >= 2)
      s.color.camera_multipliers = multipliers(wb[0], wb[1]);
  } else if (const auto lv = t.tag_floats(*dir, 29459); lv.size() == 4 && lv[1] + lv[2] > 0) {
    // The outer values are divided by the mean of the two middle ones: 2000, 1024, 1024, 1500
    // gives 1.953 and 1.465. The test on the sum rules out division by zero.
    s.color.camera_multipliers = multipliers(2 * lv[0] / (lv[1] + lv[2]), 2 * lv[3] / (lv[1] + lv[2]));
  }

  // Later sources override earlier ones: the full active area, the maker note's crop, then tags
  // 50719 and 50720.
  Rect crop{0, 0, aw, s.height};
  if (kind == RawKind::Nef && note)
    if (const tiff::Entry* e = note->ifd.entry(0x45))
      if (const auto c = note->tiff.uints(*e); c.size() == 4 && c[2] != 0 && c[3] != 0 &&
                                                std::uint64_t{c[0]} + c[2] <= aw && std::uint64_t{c[1]} + c[3] <= s.height)
        crop = {c[0], c[1], c[2], c[3]};
  if (const auto origin = t.tag_floats(*dir, 50719), size = t.tag_floats(*dir, 50720);
      origin.size() == 2 && size.size() == 2) {
    auto whole = [](double v) -> std::uint64_t {
      if (!std::isfinite(v) || v < 0) return 0;
      // 1.8e19 lies just below 2^64, beyond which the conversion to an integer would be undefined.
      return v >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(std::round(v));
    };
    const std::uint64_t x0 = whole(origin[0]), y0 = whole(origin[1]);
    // Unlike the maker note's crop, this one is trimmed: origin 12 and size 6000 in 6000 columns
    // leave 5988. Saturating addition keeps a huge size from wrapping, and an empty result leaves
    // the earlier crop.
    const std::uint64_t x1 = std::min(aw, base::sat_add(x0, whole(size[0]))), y1 = std::min(s.height, base::sat_add(y0, whole(size[1])));
    if (x0 < x1 && y0 < y1) crop = {x0, y0, x1 - x0, y1 - y0};
  }
  s.crop = crop;
  s.active_area = {0, 0, aw, s.height};
  // Orientation is read from the file's first directory, which need not be the one holding the
  // mosaic.
  if (const auto ifd0 = t.ifd_at(t.first_ifd())) s.orientation = orientation_of(t, *ifd0);
  s.cfa = std::move(pattern);
  s.samples = std::move(plane->samples);

  const std::string make = trimmed(s.make), model = trimmed(s.model);
  // The table applies just where the crop is still the full active area, so a crop read from the
  // file takes precedence.
  for (const CropRow& row : CROPS)
    if (make == row.make && model == row.model && s.width == row.width && s.height == row.height &&
        s.crop == Rect{0, 0, aw, s.height})
      s.crop = row.crop;
  if (make == "NIKON CORPORATION" && model == "NIKON D4" && s.width == 4992 && s.height == 3292) built_in_rendering(s);
  return s;
}

}  // namespace ostrel::raw::tiffep
