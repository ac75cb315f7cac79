// Olympus ORF of uncompressed 16-bit samples in the strips of IFD0, with its levels, valid bits,
// white balance and crop from the ImageProcessing directory of the Olympus maker note.

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "decoders.hpp"
#include "errors.hpp"

namespace ostrel::raw::orf {
namespace {


}  // namespace

// Finds the directory that the tag points to inside the first maker note present. Offsets are
// resolved in a TIFF context chosen by the note's header, which is returned with base so that
// callers can turn offsets into file positions.
std::optional<SubIfd> maker_subifd(const tiff::Tiff& t, const std::vector<tiff::Ifd>& ifds, std::uint16_t tag) {
  const tiff::Entry* note = nullptr;
  for (const tiff::Ifd& ifd : ifds)
    if ((note = ifd.entry(37500))) break;
  if (!note) return std::nullopt;
  const auto bytes = t.raw(*note);
  if (!bytes) return std::nullopt;
  std::optional<tiff::Tiff> context;
  std::uint64_t first = 0, base = 0;
  // In this form offsets count from the note itself, so the context is a span starting there, with
  // the byte order from bytes 8 and 9 and the directory at 12. The shorter OLYMP header counts
  // from the file start and leaves base at 0.
  if (bytes->size() >= 12 && std::memcmp(bytes->data(), "OLYMPUS\0", 8) == 0 &&
      (((*bytes)[8] == 'I' && (*bytes)[9] == 'I') || ((*bytes)[8] == 'M' && (*bytes)[9] == 'M'))) {
    base = note->value_offset;
    context.emplace(t.data().subspan(static_cast<std::size_t>(base)), 12, (*bytes)[8] == 'I');
    first = 12;
  } else if (bytes->size() >= 6 && std::memcmp(bytes->data(), "OLYMP\0", 6) == 0) {
    context.emplace(t.data(), 0, t.little_endian());
    first = note->value_offset + 8;
  } else {
    return std::nullopt;
  }
  const auto dir = context->ifd_at(first);
  if (!dir) return std::nullopt;
  const tiff::Entry* e = dir->entry(tag);
  if (!e) return std::nullopt;
  std::uint64_t at = e->value_offset;
  // Types 4 and 13 hold an offset to read; with other types the directory is the entry's own
  // payload.
  if (e->field_type == 4 || e->field_type == 13) {
    const auto v = context->uint(*e, 0);
    if (!v) return std::nullopt;
    at = *v;
  }
  auto sub = context->ifd_at(at);
  if (!sub) return std::nullopt;
  return SubIfd{*context, std::move(*sub), base};
}

// Adds base to the stored start to give a file position. Only that sum is checked, so the range
// may reach past the end of the file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> preview_range(const tiff::Tiff& t) {
  const auto settings = maker_subifd(t, t.all_ifds(), 8224);
  if (!settings) return std::nullopt;
  const auto start = tag_uint(settings->tiff, settings->ifd, 257), length = tag_uint(settings->tiff, settings->ifd, 258);
  if (!start || !length) return std::nullopt;
  std::uint64_t at;
  if (__builtin_add_overflow(settings->base, std::uint64_t{*start}, &at)) return std::nullopt;
  return std::pair{at, std::uint64_t{*length}};
}

// Readable samples and a Bayer pattern are required; levels, white balance and crop may be missing
// without failing the decode.
std::expected<Sensor, RawError> decode(const tiff::Tiff& t, const Limits& limits) {
  const std::vector<tiff::Ifd> ifds = t.all_ifds();
  const auto ifd0 = t.ifd_at(t.first_ifd());
  if (!ifd0) return malformed("ORF has no IFD0");
  const tiff::Entry* counts = ifd0->entry(279);
  const auto values = counts ? t.uints(*counts) : std::vector<std::uint32_t>{};
  if (values.empty()) return malformed("ORF IFD0 has no readable strip byte counts");
  std::uint64_t sum = 0;
  for (std::uint32_t v : values) sum += v;
  const std::uint64_t w = tag_uint(t, *ifd0, 256).value_or(0), h = tag_uint(t, *ifd0, 257).value_or(0);
  std::uint64_t need;
  // The compression tag alone does not decide, the size does too: 4000x3000 pixels need 24,000,000
  // bytes, so 12-bit packing with its 18,000,000 is refused.
  const bool overflow = __builtin_mul_overflow(w * h, std::uint64_t{2}, &need);
  if (tag_uint(t, *ifd0, 259).value_or(1) != 1 || overflow || sum < need)
    return unsupported("Olympus compressed (or packed) ORF is not decoded");
  auto plane = read_plane(t, *ifd0, limits, false);
  if (!plane) return std::unexpected(plane.error());
  if (plane->samples_per_pixel != 1)
    return unsupported(fmt::format("ORF with {} samples per pixel", plane->samples_per_pixel));
  auto pattern = tiffep::cfa(t, *ifd0, ifds);
  if (!pattern) return unsupported("ORF: CFA pattern not recorded");
  if (!pattern->is_bayer()) return unsupported("ORF: non-Bayer CFA");

  Sensor s;
  s.kind = RawKind::Orf;
  s.width = plane->width;
  s.height = plane->height;
  const auto ip = maker_subifd(t, ifds, 0x2040);
  // Empty when the directory or tag is missing, so each use below falls back instead of failing.
  auto ip_floats = [&](std::uint16_t tag) { return ip ? ip->tiff.tag_floats(ip->ifd, tag) : std::vector<double>{}; };
  if (const auto quad = tiffep::rggb_by_position(*pattern, ip_floats(0x0600))) {
    s.black.values.assign(quad->begin(), quad->end());
    s.black.repeat_rows = s.black.repeat_cols = 2;
  } else {
    s.warnings.emplace_back("ORF: black level not recorded; assumed 0");
  }
  std::vector<std::uint16_t>& samples = plane->samples;
  float white;
  if (const auto bits = ip_floats(0x0611); !bits.empty() && std::trunc(bits[0]) >= 8 && std::trunc(bits[0]) <= 16) {
    const auto b = static_cast<std::uint32_t>(bits[0]);
    const std::uint32_t max = (1u << b) - 1;
    white = static_cast<float>(max);
    // One sample above the maximum means the values sit in the high bits: for 12 bits, 65520
    // shifts by 4 to 4095.
    bool above = false;
    for (std::uint16_t v : samples) above = above || v > max;
    if (above)
      for (std::uint16_t& v : samples) v = static_cast<std::uint16_t>(v >> ((16 - b) % 16));
  } else {
    white = cr2::clip_level(samples, plane->bits);
  }
  s.white = {white, white, white};
  const auto denominator = ip_floats(0x011F);
  // Levels are fractions of this denominator: over 256, a level of 512 is a gain of 2.
  const double g = !denominator.empty() && denominator[0] > 0 ? denominator[0] : 256;
  if (const auto levels = ip_floats(0x0100); levels.size() >= 2)
    s.color.camera_multipliers = multipliers(levels[0] / g, levels[1] / g);
  s.crop = {0, 0, s.width, s.height};
  {
    double c[4];
    bool present = true;
    for (int i = 0; i < 4; ++i) {
      const auto v = ip_floats(static_cast<std::uint16_t>(0x0612 + i));
      // One unreadable field drops the whole crop. The bounds also turn away NaN and keep the
      // integer conversions and the sums in range.
      present = present && !v.empty() && v[0] >= 0 && v[0] < 1'000'000;
      c[i] = present ? std::trunc(v[0]) : 0;
    }
    if (present) {
      const auto x = static_cast<std::uint64_t>(c[0]), y = static_cast<std::uint64_t>(c[1]);
      // Trimmed to the sensor: a sensor width of 4000 with x 100 and crop width 4000 leaves 3900.
      // An empty result keeps the full frame.
      const std::uint64_t right = std::min<std::uint64_t>(s.width, x + static_cast<std::uint64_t>(c[2]));
      const std::uint64_t bottom = std::min<std::uint64_t>(s.height, y + static_cast<std::uint64_t>(c[3]));
      if (x < right && y < bottom) s.crop = {x, y, right - x, bottom - y};
    }
  }
  // The first directory with a make wins, and likewise for the model.
  for (const tiff::Ifd& ifd : ifds)
    if (!s.make) s.make = t.tag_ascii(ifd, 271);
  for (const tiff::Ifd& ifd : ifds)
    if (!s.model) s.model = t.tag_ascii(ifd, 272);
  s.orientation = orientation_of(t, *ifd0);
  s.active_area = {0, 0, s.width, s.height};
  s.cfa = std::move(pattern);
  // samples refers into plane, so it is moved out only once the levels and the scaling are done.
  s.samples = std::move(samples);
  return s;
}

}  // namespace ostrel::raw::orf
