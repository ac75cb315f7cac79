// The merged image of a PSD/PSB file: the composite rendered band by band (about 2 Mi pixels of
// float RGBA at a time), converted on the pool straight into big-endian planes.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>

#include "ostrel/base/bands.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/psd/compression.hpp"
#include "flat/mode_composite.hpp"
#include "psd/export_document.hpp"

namespace ostrel::io::psd_export {
namespace {

// One sample as the plane holds it. Integers are quantised first and only then inverted (CMYK) or
// rescaled (a and b of 16-bit Lab), as the layer channels are: the merged image of a document
// holds the very levels its layers do.
template <color::SampleType S, bool Invert = false>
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
    at[0] = static_cast<std::uint8_t>(q >> 8);
    at[1] = static_cast<std::uint8_t>(q);
  } else {
    if constexpr (Invert) v = 1.0f - v;
    const auto bits = std::bit_cast<std::uint32_t>(v);
    at[0] = static_cast<std::uint8_t>(bits >> 24);
    at[1] = static_cast<std::uint8_t>(bits >> 16);
    at[2] = static_cast<std::uint8_t>(bits >> 8);
    at[3] = static_cast<std::uint8_t>(bits);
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

struct Job {
  color::PixelFormat format;
  std::size_t colours = 0;
  std::vector<float> white;
  std::vector<bool> lab_ab;  // a and b of 16-bit Lab, stored at 256/257 of their level
  bool invert = false;
  bool matte = false;
  std::uint8_t* planes = nullptr;
  std::size_t plane_len = 0;  // bytes of one plane
};

// Pixels [begin, end) of a band whose first pixel is pixel `first` of `job.planes`. The options are
// template arguments so the inner loop carries no test of them.
template <color::SampleType S, bool Matte, bool Invert>
RangeFlags convert_range(const Job& job, const BandPixels& band, std::size_t first, std::size_t begin,
                         std::size_t end) {
  constexpr std::size_t bps = S == color::SampleType::U8 ? 1 : (S == color::SampleType::U16 ? 2 : 4);
  constexpr std::size_t chunk = 4096;
  const std::size_t n = job.colours, stride = n + 1;
  std::vector<float> converted(band.values ? 0 : chunk * stride);
  RangeFlags flags;
  for (std::size_t at = begin; at < end; at += chunk) {
    const std::size_t count = std::min(chunk, end - at);
    const float* values = band.values + at * stride;
    if (!band.values) {
      raster::from_rgba_row(job.format, std::span(band.rgba + at, count), std::span(converted.data(), count * stride));
      values = converted.data();
    }
    for (std::size_t p = 0; p < count; ++p) {
      const float alpha = values[p * stride + n];
      if (alpha < 1.0f) flags.below_one = true;
      if constexpr (S == color::SampleType::F32) {
        if (alpha != 1.0f) flags.transparent = true;
      } else if constexpr (S == color::SampleType::U16) {
        if (std::floor(std::clamp(alpha, 0.0f, 1.0f) * 65535.0f + 0.5f) < 65535.0f) flags.transparent = true;
      } else {
        if (std::round(std::clamp(alpha, 0.0f, 1.0f) * 255.0f) < 255.0f) flags.transparent = true;
      }
    }
    // Plane by plane, so each store walks one plane forwards.
    for (std::size_t c = 0; c < n; ++c) {
      const float w = job.white[c];
      const bool lab_ab = job.lab_ab[c];
      std::uint8_t* out = job.planes + c * job.plane_len + (first + at) * bps;
      const float* px = values + c;
      for (std::size_t p = 0; p < count; ++p, px += stride, out += bps) {
        const float alpha = px[n - c];
        float v = *px;
        if constexpr (Matte) v = v * alpha + w * (1.0f - alpha);
        store<S, Invert>(out, v, lab_ab);
      }
    }
    std::uint8_t* out = job.planes + n * job.plane_len + (first + at) * bps;
    for (std::size_t p = 0; p < count; ++p, out += bps) store<S>(out, values[p * stride + n]);
  }
  return flags;
}

template <color::SampleType S>
RangeFlags convert_range_for(const Job& job, const BandPixels& band, std::size_t first, std::size_t begin,
                             std::size_t end) {
  if (job.matte) {
    return job.invert ? convert_range<S, true, true>(job, band, first, begin, end)
                      : convert_range<S, true, false>(job, band, first, begin, end);
  }
  return job.invert ? convert_range<S, false, true>(job, band, first, begin, end)
                    : convert_range<S, false, false>(job, band, first, begin, end);
}

RangeFlags convert_range_of(const Job& job, const BandPixels& band, std::size_t first, std::size_t begin,
                            std::size_t end) {
  switch (job.format.sample) {
    case color::SampleType::U8:
      return convert_range_for<color::SampleType::U8>(job, band, first, begin, end);
    case color::SampleType::U16:
      return convert_range_for<color::SampleType::U16>(job, band, first, begin, end);
    default:
      return convert_range_for<color::SampleType::F32>(job, band, first, begin, end);
  }
}

// Renders the composite band by band and converts each band on the pool into the planes that
// `target.band(y0, y1)` hands out: (base of plane 0, bytes of one plane, pixel index of the band's
// first pixel there). `target.done(y0, y1)` follows each band. False when cancelled.
template <class Target>
bool convert_bands(const doc::Document& document, const color::PixelFormat& format, bool invert, bool matte,
                   const ExportHooks& hooks, MergedFlags& out, Target& target) {
  const std::size_t w = document.size.width, h = document.size.height;
  const color::PixelFormat with_alpha{format.mode, format.sample, true};
  Job job;
  job.format = with_alpha;
  job.colours = color::channels(format.mode);
  job.invert = invert;
  job.matte = matte;
  job.lab_ab.assign(job.colours, false);
  if (format.sample == color::SampleType::U16 && format.mode == color::ColorMode::Lab && job.colours == 3)
    job.lab_ab[1] = job.lab_ab[2] = true;

  std::shared_ptr<const color::convert::CmykSpace> space;
  if (format.mode == color::ColorMode::Cmyk) space = color::convert::CmykSpace::for_profile(document.icc_profile);
  color::convert::with_cmyk_space(space, [&] { job.white = raster::from_rgba(with_alpha, {1, 1, 1, 1}); });

  const compose::pattern::PreparedPatterns patterns(document.patterns, document.mode);
  const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // A CMYK or Lab merged image is composited in the document's own values, as its layers hold them.
  std::unique_ptr<flat::ModeComposite> own;
  if (format.mode == document.mode) own = flat::ModeComposite::for_document(document, false);
  std::vector<float> values;
  const std::size_t rows = band_rows(w);
  const geom::Rect canvas =
      geom::Rect::from_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  // Outside what the layers can change the composite is transparent: a band there is the converted
  // transparent pixel throughout, written without compositing (an empty canvas is all such bands).
  const std::optional<geom::Rect> content = compose::document_composite_bounds(document, canvas);
  const std::size_t bps = color::bytes(format.sample);
  std::vector<std::uint8_t> blank(job.colours + 1);
  RangeFlags blank_flags;
  if (content) {
    const compose::Buffer one = compose::Buffer::transparent(geom::Rect{0, 0, 1, 1});
    const std::array<float, 5> none{};
    blank.assign((job.colours + 1) * bps, 0);
    Job single = job;
    single.planes = blank.data();
    single.plane_len = bps;
    const BandPixels clear = own ? BandPixels{nullptr, none.data()} : BandPixels{one.pixels.data(), nullptr};
    blank_flags =
        color::convert::with_cmyk_space(space, [&] { return convert_range_of(single, clear, 0, 0, 1); });
  }
  compose::Buffer band;
  for (std::size_t y0 = 0; y0 < h; y0 += rows) {
    const std::size_t y1 = std::min(h, y0 + rows);
    const geom::Rect r{0, static_cast<std::int32_t>(y0), static_cast<std::int32_t>(w), static_cast<std::int32_t>(y1)};
    if (content && content->intersect(r).is_empty()) {
      if (hooks.is_cancelled()) return false;
      std::size_t first = 0;
      std::tie(job.planes, job.plane_len, first) = target.band(y0, y1);
      const std::size_t pixels = r.area();
      base::parallel_for(job.colours + 1, [&](std::size_t c) {
        std::uint8_t* out = job.planes + c * job.plane_len + first * bps;
        const std::uint8_t* sample = blank.data() + c * bps;
        if (bps == 1) {
          std::memset(out, *sample, pixels);
        } else {
          for (std::size_t p = 0; p < pixels; ++p) std::memcpy(out + p * bps, sample, bps);
        }
      });
      out.has_transparency = out.has_transparency || blank_flags.transparent;
      out.alpha_below_one = out.alpha_below_one || blank_flags.below_one;
      target.done(y0, y1);
      const float done = static_cast<float>(y1) / static_cast<float>(h);
      if (std::isfinite(done)) hooks.report(std::clamp(done, 0.0f, 1.0f));
      continue;
    }
    BandPixels source;
    if (own) {
      if (!own->composite(r, values)) values.assign(r.area() * (job.colours + 1), 0.0f);
      source.values = values.data();
    } else {
      if (!compose::render_tiled_into(document, r, 256, ctx, band)) band = compose::Buffer::transparent(r);
      source.rgba = band.pixels.data();
    }
    if (hooks.is_cancelled()) return false;
    std::size_t first = 0;
    std::tie(job.planes, job.plane_len, first) = target.band(y0, y1);
    const auto flags = base::par_map(base::bands(r.area()), [&](const base::Band& b) {
      return color::convert::with_cmyk_space(space,
                                             [&] { return convert_range_of(job, source, first, b.begin, b.end); });
    });
    for (const RangeFlags& f : flags) {
      out.has_transparency = out.has_transparency || f.transparent;
      out.alpha_below_one = out.alpha_below_one || f.below_one;
    }
    target.done(y0, y1);
    const float done = static_cast<float>(y1) / static_cast<float>(h);
    if (std::isfinite(done)) hooks.report(std::clamp(done, 0.0f, 1.0f));
  }
  return true;
}

// The row lengths and PackBits rows of rows [begin, end) of one plane.
void encode_rows(const std::uint8_t* plane, std::size_t row_bytes, std::size_t begin, std::size_t end, bool psb,
                 psd::Bytes& counts, psd::Bytes& data) {
  const unsigned w = psb ? 4 : 2;
  counts.resize((end - begin) * w);
  // Room for the worst case, but only the pages the rows reach are touched.
  data.reserve((end - begin) * (row_bytes + (row_bytes + 127) / 128));
  for (std::size_t r = begin; r < end; ++r) {
    const std::size_t before = data.size();
    psd::packbits::encode(psd::ByteView(plane + r * row_bytes, row_bytes), data);
    const std::uint64_t n = data.size() - before;
    std::uint8_t* c = counts.data() + (r - begin) * w;
    for (unsigned i = 0; i < w; ++i) c[i] = static_cast<std::uint8_t>(n >> (8 * (w - 1 - i)));
  }
  // The pieces are kept until the file is written: held at the worst case, the address space of
  // flat or empty rows would grow by the raw planes while their packed bytes are a sixty-fourth.
  if (data.capacity() - data.size() > data.size()) data.shrink_to_fit();
}

}  // namespace

std::size_t band_rows(std::size_t width) {
  return width <= 2097152 ? (2097152 / width + 255) / 256 * 256 : 256;
}

void encode_plane(const std::uint8_t* plane, std::size_t row_bytes, std::size_t rows, bool psb, EncodedPlane& out) {
  const auto list = base::bands(rows);
  auto chunks = base::par_map(list, [&](const base::Band& b) {
    std::pair<psd::Bytes, psd::Bytes> chunk;
    encode_rows(plane, row_bytes, b.begin, b.end, psb, chunk.first, chunk.second);
    return chunk;
  });
  for (auto& [counts, data] : chunks) {
    out.counts.insert(out.counts.end(), counts.begin(), counts.end());
    out.data.push_back(std::move(data));
  }
}

MergedPlanes merged_planes(const doc::Document& document, const color::PixelFormat& format, bool invert, bool matte,
                           const ExportHooks& hooks) {
  MergedPlanes out;
  const std::size_t w = document.size.width, h = document.size.height;
  if (w == 0 || h == 0) return out;
  const std::size_t plane_len = w * h * color::bytes(format.sample);
  out.planes.assign(plane_len * (color::channels(format.mode) + 1), 0);
  struct Whole {
    std::uint8_t* planes;
    std::size_t plane_len, w;
    std::tuple<std::uint8_t*, std::size_t, std::size_t> band(std::size_t y0, std::size_t) {
      return {planes, plane_len, y0 * w};
    }
    void done(std::size_t, std::size_t) {}
  } target{out.planes.data(), plane_len, w};
  convert_bands(document, format, invert, matte, hooks, out, target);
  return out;
}

MergedRle merged_rle(const doc::Document& document, const color::PixelFormat& format, bool invert, bool matte, bool psb,
                     const ExportHooks& hooks) {
  MergedRle out;
  const std::size_t w = document.size.width, h = document.size.height;
  const std::size_t count = color::channels(format.mode) + 1;
  out.planes.resize(count);
  if (w == 0 || h == 0) return out;
  const std::size_t row_bytes = w * color::bytes(format.sample);
  // One band of planes, reused: every byte of it is written before it is encoded.
  const std::size_t band_len = std::min(h, band_rows(w)) * row_bytes;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[band_len * count]);
  struct Banded {
    std::uint8_t* planes;
    std::size_t band_len, row_bytes, count;
    bool psb;
    std::vector<EncodedPlane>& encoded;
    std::tuple<std::uint8_t*, std::size_t, std::size_t> band(std::size_t y0, std::size_t y1) {
      return {planes, (y1 - y0) * row_bytes, 0};
    }
    // Every plane's rows of the band are encoded at once, the planes side by side on the pool.
    void done(std::size_t y0, std::size_t y1) {
      const std::size_t rows = y1 - y0, plane_len = rows * row_bytes;
      const auto per_plane = base::bands(rows);
      const std::size_t k = per_plane.size();
      auto chunks = base::par_map(base::bands_of(k * count, k * count), [&](const base::Band& item) {
        std::pair<psd::Bytes, psd::Bytes> chunk;
        const std::size_t c = item.begin / k;
        const base::Band& b = per_plane[item.begin % k];
        encode_rows(planes + c * plane_len, row_bytes, b.begin, b.end, psb, chunk.first, chunk.second);
        return chunk;
      });
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        EncodedPlane& e = encoded[i / k];
        e.counts.insert(e.counts.end(), chunks[i].first.begin(), chunks[i].first.end());
        e.data.push_back(std::move(chunks[i].second));
      }
    }
  } target{buffer.get(), band_len, row_bytes, count, psb, out.planes};
  if (!convert_bands(document, format, invert, matte, hooks, out, target)) out.planes.clear();
  return out;
}

}  // namespace ostrel::io::psd_export
