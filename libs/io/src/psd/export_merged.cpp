// The merged image of a PSD/PSB file and the flat picture of a layered TIFF: the composite
// rendered band by band (about 2 Mi pixels of float RGBA at a time), converted on the pool straight
// into big-endian planes, into a TIFF's interleaved rows, or only looked at for its transparency.
// A band outside what the layers can change is the converted transparent pixel throughout, made
// once and never composited.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>

#include "flat/mode_composite.hpp"
#include "ostrel/base/bands.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/psd/compression.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "psd/export_channels.hpp"
#include "psd/export_document.hpp"

namespace ostrel::io::psd_export {
namespace {

// What is handed on at a time when a band repeats one row.
constexpr std::size_t PIECE = std::size_t{1} << 20;

// One sample as the file holds it. Integers are quantised first and only then inverted (CMYK) or
// rescaled (a and b of 16-bit Lab), as the layer channels are: the merged image of a document
// holds the very levels its layers do.
template <color::SampleType S, bool Invert = false, bool BigEndian = true>
[[gnu::always_inline]] inline void store(std::uint8_t* at, float v, bool lab_ab = false) {
  if constexpr (S == color::SampleType::U8) {
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    const auto q = static_cast<std::uint8_t>(std::min(std::floor(c * 255.0f + 0.5f), 255.0f));
    *at = Invert ? static_cast<std::uint8_t>(255 - q) : q;
  } else if constexpr (S == color::SampleType::U16) {
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    auto q = static_cast<std::uint16_t>(std::min(std::floor(c * 65535.0f + 0.5f), 65535.0f));
    // round() takes halves away from zero, as the layer channels' rescale does.
    if (lab_ab) q = static_cast<std::uint16_t>(std::min(std::round(q * (256.0 / 257.0)), 65535.0));
    if constexpr (Invert) q = static_cast<std::uint16_t>(65535 - q);
    at[BigEndian ? 0 : 1] = static_cast<std::uint8_t>(q >> 8);
    at[BigEndian ? 1 : 0] = static_cast<std::uint8_t>(q);
  } else {
    if constexpr (Invert) v = 1.0f - v;
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (unsigned i = 0; i < 4; ++i)
      at[BigEndian ? i : 3 - i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
  }
}

// A band's pixels: float RGBA, or the format's own values already (colours and alpha a pixel).
struct BandPixels {
  const compose::Rgba* rgba = nullptr;
  const float* values = nullptr;
};

struct RangeFlags {
  bool transparent = false;
  bool below_one = false;
};

// Where a band's samples go: channel c of pixel p of the band at out + c × channel_step +
// (first + p) × pixel_step. No out: the band is only looked at.
struct Layout {
  std::uint8_t* out = nullptr;
  std::size_t channel_step = 0;
  std::size_t pixel_step = 0;
  std::size_t first = 0;
};

struct Job {
  color::PixelFormat format;
  std::size_t colours = 0;
  std::vector<float> white;
  std::vector<bool> lab_ab;  // a and b of 16-bit Lab, stored at 256/257 of their level
  bool invert = false;
  bool matte = false;
  bool alpha = true;  // the alpha sample is stored after the colours
  bool big_endian = true;
  const cms::Transform* light = nullptr;  // float colours through it before they are stored
  Layout layout;
};

template <color::SampleType S>
RangeFlags flag(RangeFlags flags, float alpha) {
  if (alpha < 1.0f) flags.below_one = true;
  if constexpr (S == color::SampleType::F32) {
    if (alpha != 1.0f) flags.transparent = true;
  } else if constexpr (S == color::SampleType::U16) {
    if (std::floor(std::clamp(alpha, 0.0f, 1.0f) * 65535.0f + 0.5f) < 65535.0f) flags.transparent = true;
  } else {
    if (std::round(std::clamp(alpha, 0.0f, 1.0f) * 255.0f) < 255.0f) flags.transparent = true;
  }
  return flags;
}

// Pixels [begin, end) of a band. The options are template arguments so the inner loop carries no
// test of them.
template <color::SampleType S, bool Matte, bool Invert, bool BigEndian>
RangeFlags convert_range(const Job& job, const BandPixels& band, std::size_t begin, std::size_t end) {
  constexpr std::size_t chunk = 4096;
  const std::size_t n = job.colours, stride = n + 1;
  const Layout& l = job.layout;
  RangeFlags flags;
  if (!l.out) {
    if (band.values) {
      for (std::size_t p = begin; p < end; ++p) flags = flag<S>(flags, band.values[p * stride + n]);
    } else {
      for (std::size_t p = begin; p < end; ++p) flags = flag<S>(flags, band.rgba[p][3]);
    }
    return flags;
  }
  std::vector<float> converted(band.values ? 0 : chunk * stride);
  for (std::size_t at = begin; at < end; at += chunk) {
    const std::size_t count = std::min(chunk, end - at);
    const float* values = band.values + at * stride;
    if (!band.values) {
      raster::from_rgba_row(job.format, std::span(band.rgba + at, count), std::span(converted.data(), count * stride));
      if constexpr (S == color::SampleType::F32)
        if (job.light) job.light->apply(std::span(converted.data(), count * stride), stride);
      values = converted.data();
    }
    for (std::size_t p = 0; p < count; ++p) flags = flag<S>(flags, values[p * stride + n]);
    // Channel by channel, so each store walks one channel forwards.
    for (std::size_t c = 0; c < n; ++c) {
      const float w = job.white[c];
      const bool lab_ab = job.lab_ab[c];
      std::uint8_t* out = l.out + c * l.channel_step + (l.first + at) * l.pixel_step;
      const float* px = values + c;
      for (std::size_t p = 0; p < count; ++p, px += stride, out += l.pixel_step) {
        const float alpha = px[n - c];
        float v = *px;
        if constexpr (Matte) v = v * alpha + w * (1.0f - alpha);
        store<S, Invert, BigEndian>(out, v, lab_ab);
      }
    }
    if (!job.alpha) continue;
    std::uint8_t* out = l.out + n * l.channel_step + (l.first + at) * l.pixel_step;
    for (std::size_t p = 0; p < count; ++p, out += l.pixel_step)
      store<S, false, BigEndian>(out, values[p * stride + n]);
  }
  return flags;
}

template <color::SampleType S, bool Matte, bool Invert>
RangeFlags convert_range_for(const Job& job, const BandPixels& band, std::size_t begin, std::size_t end) {
  return job.big_endian ? convert_range<S, Matte, Invert, true>(job, band, begin, end)
                        : convert_range<S, Matte, Invert, false>(job, band, begin, end);
}

template <color::SampleType S>
RangeFlags convert_range_for(const Job& job, const BandPixels& band, std::size_t begin, std::size_t end) {
  if (job.matte) {
    return job.invert ? convert_range_for<S, true, true>(job, band, begin, end)
                      : convert_range_for<S, true, false>(job, band, begin, end);
  }
  return job.invert ? convert_range_for<S, false, true>(job, band, begin, end)
                    : convert_range_for<S, false, false>(job, band, begin, end);
}

RangeFlags convert_range_of(const Job& job, const BandPixels& band, std::size_t begin, std::size_t end) {
  switch (job.format.sample) {
    case color::SampleType::U8:
      return convert_range_for<color::SampleType::U8>(job, band, begin, end);
    case color::SampleType::U16:
      return convert_range_for<color::SampleType::U16>(job, band, begin, end);
    default:
      return convert_range_for<color::SampleType::F32>(job, band, begin, end);
  }
}

// The one layer of a document whose composite each pixel of that layer makes alone; none for any
// other.
const raster::Surface* pointwise_layer(const doc::Document& document) {
  if (document.layers.size() != 1) return nullptr;
  const doc::Layer& layer = document.layers.front();
  if (!layer.visible || layer.clipped || layer.mask || layer.vector_mask || !layer.effects.items.empty() ||
      layer.effects.psd_raw)
    return nullptr;
  return layer.content.raster();
}

// Renders the composite band by band and converts each band on the pool where `target.band(y0,
// y1)` says (a Layout), then calls `target.done(y0, y1)`. A band outside what the layers can change
// goes to `target.blank(y0, y1, sample)` instead, `sample` being the bytes of the one pixel it is,
// channel after channel. Either may fail with an IoError. False when cancelled.
template <class Target>
std::expected<bool, IoError> convert_bands(const doc::Document& document, Job job, const ExportHooks& hooks,
                                           MergedFlags& out, Target& target) {
  const std::size_t w = document.size.width, h = document.size.height;
  std::shared_ptr<const color::convert::CmykSpace> space;
  if (job.format.mode == color::ColorMode::Cmyk)
    space = color::convert::CmykSpace::for_profile(document.icc_profile);
  color::convert::with_cmyk_space(space, [&] { job.white = raster::from_rgba(job.format, {1, 1, 1, 1}); });

  const compose::pattern::PreparedPatterns patterns(document);
  compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // Each band is rendered once, top to bottom: maps cut to a band are of no use to a later render.
  ctx.regions_once = true;
  // A CMYK or Lab merged image is composited in the document's own values, as its layers hold them.
  std::unique_ptr<flat::ModeComposite> own;
  if (job.format.mode == document.mode) own = flat::ModeComposite::for_document(document, false);
  std::vector<float> values;
  const std::size_t rows = band_rows(w);
  const geom::Rect canvas =
      geom::Rect::from_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  const std::optional<geom::Rect> content = compose::document_composite_bounds(document, canvas);
  const std::size_t bps = color::bytes(job.format.sample);
  const std::size_t samples = job.colours + (job.alpha ? 1 : 0);
  std::vector<std::uint8_t> blank(samples * bps, 0);
  RangeFlags blank_flags;
  if (content) {
    const compose::Buffer one = compose::Buffer::transparent(geom::Rect{0, 0, 1, 1});
    const std::array<float, 5> none{};
    Job single = job;
    single.layout = Layout{blank.data(), bps, 0, 0};
    const BandPixels clear = own ? BandPixels{nullptr, none.data()} : BandPixels{one.pixels.data(), nullptr};
    blank_flags =
        color::convert::with_cmyk_space(space, [&] { return convert_range_of(single, clear, 0, 1); });
  }
  // The composite of one layer that no effect, mask or clipping reaches past a pixel is made pixel
  // by pixel from that layer: a band over tiles that all hold one pixel is that pixel composited
  // once.
  const raster::Surface* single = pointwise_layer(document);
  std::optional<UniformTiles> uniform;
  if (single) uniform.emplace(*single, canvas);
  std::vector<std::uint8_t> same(samples * bps);
  compose::Buffer band;
  for (std::size_t y0 = 0; y0 < h; y0 += rows) {
    const std::size_t y1 = std::min(h, y0 + rows);
    const geom::Rect r{0, static_cast<std::int32_t>(y0), static_cast<std::int32_t>(w), static_cast<std::int32_t>(y1)};
    if (content && content->intersect(r).is_empty()) {
      if (hooks.is_cancelled()) return false;
      if (auto taken = target.blank(y0, y1, std::span<const std::uint8_t>(blank)); !taken)
        return std::unexpected(taken.error());
      out.has_transparency = out.has_transparency || blank_flags.transparent;
      out.alpha_below_one = out.alpha_below_one || blank_flags.below_one;
    } else if (uniform && uniform->uniform(r, true)) {
      if (hooks.is_cancelled()) return false;
      const geom::Rect one{0, r.y0, 1, r.y0 + 1};
      BandPixels source;
      if (own) {
        if (!own->composite(one, values)) values.assign(job.colours + 1, 0.0f);
        source.values = values.data();
      } else {
        if (!compose::render_tiled_into(document, one, 256, ctx, band))
          band = compose::Buffer::transparent(one);
        source.rgba = band.pixels.data();
      }
      Job single_job = job;
      single_job.layout = Layout{same.data(), bps, 0, 0};
      const RangeFlags f =
          color::convert::with_cmyk_space(space, [&] { return convert_range_of(single_job, source, 0, 1); });
      if (auto taken = target.blank(y0, y1, std::span<const std::uint8_t>(same)); !taken)
        return std::unexpected(taken.error());
      out.has_transparency = out.has_transparency || f.transparent;
      out.alpha_below_one = out.alpha_below_one || f.below_one;
    } else {
      BandPixels source;
      if (own) {
        if (!own->composite(r, values)) values.assign(r.area() * (job.colours + 1), 0.0f);
        source.values = values.data();
      } else {
        if (!compose::render_parts_into(document, r, 256, ctx, band)) band = compose::Buffer::transparent(r);
        source.rgba = band.pixels.data();
      }
      if (hooks.is_cancelled()) return false;
      job.layout = target.band(y0, y1);
      const auto flags = base::par_map(base::bands(r.area()), [&](const base::Band& b) {
        return color::convert::with_cmyk_space(space,
                                               [&] { return convert_range_of(job, source, b.begin, b.end); });
      });
      for (const RangeFlags& f : flags) {
        out.has_transparency = out.has_transparency || f.transparent;
        out.alpha_below_one = out.alpha_below_one || f.below_one;
      }
      if (auto taken = target.done(y0, y1); !taken) return std::unexpected(taken.error());
    }
    const float done = static_cast<float>(y1) / static_cast<float>(h);
    if (std::isfinite(done)) hooks.report(std::clamp(done, 0.0f, 1.0f));
  }
  return true;
}

Job job_for(const color::PixelFormat& format, bool invert, bool matte) {
  Job job;
  job.format = color::PixelFormat{format.mode, format.sample, true};
  job.colours = color::channels(format.mode);
  job.invert = invert;
  job.matte = matte;
  job.lab_ab.assign(job.colours, false);
  if (format.sample == color::SampleType::U16 && format.mode == color::ColorMode::Lab && job.colours == 3)
    job.lab_ab[1] = job.lab_ab[2] = true;
  return job;
}

// One row of `width` samples of one plane in the form the merged image stores, appended to `data`;
// its length.
std::uint32_t finish_row(psd::Compression compression, std::span<const std::uint8_t> row,
                         std::vector<std::uint8_t>& data) {
  const std::size_t before = data.size();
  if (compression == psd::Compression::Rle)
    psd::packbits::encode(row, data);
  else
    data.insert(data.end(), row.begin(), row.end());
  return static_cast<std::uint32_t>(data.size() - before);
}

}  // namespace

std::size_t band_rows(std::size_t width) {
  return width <= 2097152 ? (2097152 / width + 255) / 256 * 256 : 256;
}

MergedData::MergedData(psd::Compression compression, bool psb, std::uint64_t memory, codecs::ByteSink* beside)
    : compression_(compression), psb_(psb), spool_(memory, beside) {}

std::expected<void, IoError> MergedData::add_rows(std::size_t plane, std::span<const std::uint8_t> rows,
                                                  std::size_t row_bytes) {
  if (counts_.size() <= plane) counts_.resize(plane + 1);
  if (failed_) return std::unexpected(*failed_);
  if (compression_ != psd::Compression::Rle) {
    if (auto stored = spool_.append(plane, rows); !stored) failed_ = stored.error();
    return failed_ ? std::unexpected(*failed_) : std::expected<void, IoError>{};
  }
  const std::size_t n = rows.size() / row_bytes;
  const unsigned width = psb_ ? 4 : 2;
  std::vector<std::uint8_t>& counts = counts_[plane];
  const std::size_t at = counts.size();
  counts.resize(at + n * width);
  // The rows of a band packed on the pool in a few runs, joined in order.
  const auto parts = base::par_map(base::bands(n), [&](const base::Band& b) {
    std::vector<std::uint8_t> data;
    data.reserve(b.size() * (row_bytes + (row_bytes + 127) / 128));
    for (std::size_t r = b.begin; r < b.end; ++r) {
      const std::uint32_t len = finish_row(compression_, rows.subspan(r * row_bytes, row_bytes), data);
      put_number(counts.data() + at + r * width, len, width, false);
    }
    return data;
  });
  for (const auto& part : parts) {
    if (auto stored = spool_.append(plane, part); !stored) {
      failed_ = stored.error();
      return stored;
    }
  }
  return {};
}

std::vector<std::uint8_t> MergedData::pack_row(std::span<const std::uint8_t> row) const {
  std::vector<std::uint8_t> made;
  finish_row(compression_, row, made);
  return made;
}

void MergedData::add_repeated(std::size_t plane, std::span<const std::uint8_t> row, std::size_t count) {
  add_made(plane, pack_row(row), count);
}

void MergedData::add_made(std::size_t plane, std::span<const std::uint8_t> made, std::size_t count) {
  if (counts_.size() <= plane) counts_.resize(plane + 1);
  const std::size_t len = made.size();
  if (compression_ == psd::Compression::Rle) {
    const unsigned width = psb_ ? 4 : 2;
    std::vector<std::uint8_t>& counts = counts_[plane];
    const std::size_t at = counts.size();
    counts.resize(at + count * width);
    for (std::size_t r = 0; r < count; ++r) put_number(counts.data() + at + r * width, len, width, false);
  }
  spool_.repeat(plane, made, count);
}

void MergedData::keep(std::vector<std::size_t> planes) {
  order_ = std::move(planes);
}

std::uint64_t MergedData::size() const {
  std::uint64_t n = 2;
  for (const std::size_t p : order_) n += (p < counts_.size() ? counts_[p].size() : 0) + spool_.size(p);
  return n;
}

std::expected<void, IoError> MergedData::write(psd::ByteOut& out) const {
  if (failed_) return std::unexpected(*failed_);
  std::uint8_t code[2];
  put_number(code, psd::code_of(compression_), 2, false);
  out.write(code);
  for (const std::size_t p : order_)
    if (p < counts_.size()) out.write(counts_[p]);
  for (const std::size_t p : order_)
    if (auto copied = spool_.copy(p, out); !copied) return copied;
  return {};
}

std::expected<bool, IoError> composite_planes(const doc::Document& document, const color::PixelFormat& format,
                                              bool invert, bool matte, const ExportHooks& hooks,
                                              MergedFlags& flags, MergedData& into,
                                              const cms::Transform* light) {
  const std::size_t w = document.size.width, h = document.size.height;
  if (w == 0 || h == 0) return true;
  const std::size_t count = color::channels(format.mode) + 1;
  const std::size_t bps = color::bytes(format.sample), row_bytes = w * bps;
  // One band of planes, reused: every byte of it is written before it is taken.
  const std::size_t band_len = std::min(h, band_rows(w)) * row_bytes;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[band_len * count]);
  struct Planes {
    std::uint8_t* planes;
    std::size_t row_bytes, count, w, bps;
    MergedData& into;
    Layout band(std::size_t y0, std::size_t y1) { return Layout{planes, (y1 - y0) * row_bytes, bps, 0}; }
    std::expected<void, IoError> done(std::size_t y0, std::size_t y1) {
      const std::size_t plane_len = (y1 - y0) * row_bytes;
      for (std::size_t c = 0; c < count; ++c)
        if (auto added = into.add_rows(c, std::span(planes + c * plane_len, plane_len), row_bytes); !added)
          return added;
      return {};
    }
    // The rows of the last pixel a band was made of, packed: the bands of one pixel mostly follow
    // one another.
    std::vector<std::uint8_t> last;
    std::vector<std::vector<std::uint8_t>> made;
    std::expected<void, IoError> blank(std::size_t y0, std::size_t y1, std::span<const std::uint8_t> sample) {
      if (!std::ranges::equal(last, sample)) {
        last.assign(sample.begin(), sample.end());
        made.assign(count, {});
        std::vector<std::uint8_t> row(row_bytes);
        for (std::size_t c = 0; c < count; ++c) {
          for (std::size_t x = 0; x < w; ++x) std::memcpy(row.data() + x * bps, sample.data() + c * bps, bps);
          made[c] = into.pack_row(row);
        }
      }
      for (std::size_t c = 0; c < count; ++c) into.add_made(c, made[c], y1 - y0);
      return {};
    }
  } target{buffer.get(), row_bytes, count, w, bps, into, {}, {}};
  Job job = job_for(format, invert, matte);
  job.light = light;
  return convert_bands(document, job, hooks, flags, target);
}

void constant_planes(const doc::Document& document, std::span<const std::vector<std::uint8_t>> samples,
                     MergedData& into) {
  const std::size_t w = document.size.width, h = document.size.height;
  std::vector<std::uint8_t> row;
  for (std::size_t c = 0; c < samples.size(); ++c) {
    row.clear();
    for (std::size_t x = 0; x < w; ++x) row.insert(row.end(), samples[c].begin(), samples[c].end());
    if (h != 0 && w != 0) into.add_repeated(c, row, h);
  }
}

std::expected<void, IoError> channel_plane(const raster::Surface& surface, const geom::Rect& canvas,
                                           std::size_t plane, MergedData& into) {
  if (canvas.is_empty()) return {};
  const UniformTiles uniform(surface, canvas);
  const PlaneSource source{&surface, canvas, 0, false, false, &uniform};
  const std::size_t row_bytes = std::size_t{canvas.width()} * color::bytes(surface.format().sample);
  std::expected<void, IoError> failed;
  auto take = [&](const RowBand& band) -> psd::Status {
    if (!band.repeated.empty()) {
      into.add_repeated(plane, band.repeated, band.repeats);
      return {};
    }
    if (auto added = into.add_rows(plane, band.data, row_bytes); !added) {
      failed = std::unexpected(added.error());
      return std::unexpected(psd::PsdError::invalid(added.error().message()));
    }
    return {};
  };
  (void)make_rows(source, RowForm::Raw, take);
  return failed;
}

MergedPlanes merged_planes(const doc::Document& document, const color::PixelFormat& format, bool invert, bool matte,
                           const ExportHooks& hooks) {
  MergedPlanes out;
  const std::size_t w = document.size.width, h = document.size.height;
  if (w == 0 || h == 0) return out;
  const std::size_t bps = color::bytes(format.sample), plane_len = w * h * bps;
  out.planes.assign(plane_len * (color::channels(format.mode) + 1), 0);
  struct Whole {
    std::uint8_t* planes;
    std::size_t plane_len, w, bps;
    Layout band(std::size_t y0, std::size_t) { return Layout{planes, plane_len, bps, y0 * w}; }
    std::expected<void, IoError> done(std::size_t, std::size_t) { return {}; }
    std::expected<void, IoError> blank(std::size_t y0, std::size_t y1, std::span<const std::uint8_t> sample) {
      const std::size_t count = sample.size() / bps;
      base::parallel_for(count, [&](std::size_t c) {
        std::uint8_t* at = planes + c * plane_len + y0 * w * bps;
        for (std::size_t p = 0; p < (y1 - y0) * w; ++p)
          std::memcpy(at + p * bps, sample.data() + c * bps, bps);
      });
      return {};
    }
  } target{out.planes.data(), plane_len, w, bps};
  (void)convert_bands(document, job_for(format, invert, matte), hooks, out, target);
  return out;
}

std::expected<bool, IoError> composite_rows(const doc::Document& document, const color::PixelFormat& format,
                                            bool alpha, const ExportHooks& hooks, MergedFlags& flags,
                                            const RowsTaker& take, const cms::Transform* light) {
  const std::size_t w = document.size.width, h = document.size.height;
  if (w == 0 || h == 0) return true;
  Job job = job_for(format, false, false);
  job.light = light;
  job.alpha = alpha;
  job.big_endian = false;
  const std::size_t bps = color::bytes(format.sample);
  const std::size_t pixel = (job.colours + (alpha ? 1 : 0)) * bps, row_bytes = w * pixel;
  std::vector<std::uint8_t> buffer(std::min(h, band_rows(w)) * row_bytes);
  struct Rows {
    std::vector<std::uint8_t>& buffer;
    std::size_t row_bytes, pixel, bps, w;
    const RowsTaker& take;
    Layout band(std::size_t, std::size_t) { return Layout{buffer.data(), bps, pixel, 0}; }
    std::expected<void, IoError> done(std::size_t y0, std::size_t y1) {
      return take(std::span(buffer).first((y1 - y0) * row_bytes));
    }
    std::expected<void, IoError> blank(std::size_t y0, std::size_t y1, std::span<const std::uint8_t> sample) {
      // Whole rows of the one pixel, handed on a few at a time.
      const std::size_t per =
          std::max<std::size_t>(1, std::min(PIECE / row_bytes, buffer.size() / row_bytes));
      for (std::size_t p = 0; p < per * w; ++p) std::memcpy(buffer.data() + p * pixel, sample.data(), pixel);
      for (std::size_t left = y1 - y0; left > 0;) {
        const std::size_t n = std::min(per, left);
        if (auto taken = take(std::span(buffer).first(n * row_bytes)); !taken) return taken;
        left -= n;
      }
      return {};
    }
  } target{buffer, row_bytes, pixel, bps, w, take};
  return convert_bands(document, job, hooks, flags, target);
}

std::expected<bool, IoError> composite_flags(const doc::Document& document, const color::PixelFormat& format,
                                             const ExportHooks& hooks, MergedFlags& flags) {
  if (document.size.width == 0 || document.size.height == 0) return true;
  struct Look {
    Layout band(std::size_t, std::size_t) { return Layout{}; }
    std::expected<void, IoError> done(std::size_t, std::size_t) { return {}; }
    std::expected<void, IoError> blank(std::size_t, std::size_t, std::span<const std::uint8_t>) { return {}; }
  } target;
  return convert_bands(document, job_for(format, false, false), hooks, flags, target);
}

}  // namespace ostrel::io::psd_export
