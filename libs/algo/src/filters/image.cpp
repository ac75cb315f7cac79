/*
 * Moves rectangles of pixels between a raster surface and float buffers, and reads single or
 * interpolated samples from them. Samples are interleaved row by row, with alpha as the last
 * channel where there is one. The clamped readers repeat the clip's edge pixels outwards, either
 * for a whole window or one row at a time. For positions between pixels, sample weighs four taps,
 * each taken through get_edge, which applies the edge mode and leaves the final bounds check to
 * lookup.
 */
#include "ostrel/algo/filters/image.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/raster/surface.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo::image {

// An empty rect of any shape is stored as a default Rect and nothing is read, so samples stay
// empty.
Image read(const raster::Surface& surface, const geom::Rect& rect) {
  Image out;
  out.rect = rect.is_empty() ? geom::Rect{} : rect;
  out.channels = surface.format().channels();
  if (!out.rect.is_empty()) surface.read_region_into(out.rect, out.samples);
  return out;
}

Image read_clamped(const raster::Surface& surface, const geom::Rect& want, const geom::Rect& clip) {
  Image out;
  std::vector<float> inner;
  read_clamped_into(surface, want, clip, out, inner);
  return out;
}

// Fills out with the want rectangle, taking pixels beyond the clip from its nearest edge. The
// vector in is only scratch for the part inside the clip; passing the same buffers again lets
// their storage be reused.
void read_clamped_into(const raster::Surface& surface, const geom::Rect& want, const geom::Rect& clip, Image& out,
                       std::vector<float>& in) {
  const geom::Rect inner = want.intersect(clip);
  const bool beyond = want.x0 < clip.x0 || want.y0 < clip.y0 || want.x1 > clip.x1 || want.y1 > clip.y1;
  out.channels = surface.format().channels();
  out.rect = want.is_empty() ? geom::Rect{} : want;
  // Either nothing sticks out of the clip or nothing lies inside it to repeat. Both cases read
  // want directly, without edge repetition.
  if (inner.is_empty() || !beyond) {
    if (out.rect.is_empty()) {
      // out may still hold samples from an earlier call.
      out.samples.clear();
    } else {
      surface.read_region_into(out.rect, out.samples);
    }
    return;
  }
  surface.read_region_into(inner, in);
  const std::size_t c = out.channels, w = want.width(), h = want.height();
  out.samples.resize(w * h * c);
  const std::size_t iw = inner.width();
  // Columns of want that lie left of the clip. For want columns [-3, 7) and clip columns [0, 5)
  // this is 3, the inner run is 5, and the last 2 columns repeat the right edge.
  const std::size_t left = static_cast<std::size_t>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(w, static_cast<std::int64_t>(inner.x0) - want.x0)));
  for (std::size_t j = 0; j < h; ++j) {
    // Rows above or below the clip reuse its first or last row.
    const std::int32_t y = std::clamp(static_cast<std::int32_t>(want.y0 + static_cast<std::int64_t>(j)), inner.y0, inner.y1 - 1);
    const float* row = in.data() + static_cast<std::size_t>(y - inner.y0) * iw * c;
    float* dst = out.samples.data() + j * w * c;
    // Left repeat, the inner run, right repeat.
    for (std::size_t i = 0; i < left; ++i) std::copy_n(row, c, dst + i * c);
    std::copy_n(row, iw * c, dst + left * c);
    for (std::size_t i = left + iw; i < w; ++i) std::copy_n(row + (iw - 1) * c, c, dst + i * c);
  }
}

void read_clamped_row(const raster::Surface& surface, const geom::Rect& want, const std::optional<geom::Rect>& clip,
                      std::int32_t y, std::int32_t x0, std::int32_t x1, float* out, std::vector<float>& row) {
  // clamped_row fills out only when it has to pad; otherwise the pixels are in row and are copied
  // over, so the result ends up in out either way.
  if (const float* at = clamped_row(surface, want, clip, y, x0, x1, out, row); at != out)
    std::copy(row.begin(), row.end(), out);
}

// Gives one row of want without copying when no padding is needed. The returned pointer is then
// into row, out is left untouched, and the pointer lasts only until row is changed. When padding
// is needed, out must have room for (x1 - x0) * channels floats.
const float* clamped_row(const raster::Surface& surface, const geom::Rect& want, const std::optional<geom::Rect>& clip,
                         std::int32_t y, std::int32_t x0, std::int32_t x1, float* out, std::vector<float>& row) {
  const std::size_t c = surface.format().channels();
  const geom::Rect inner = clip ? want.intersect(*clip) : want;
  const bool beyond = clip && (want.x0 < clip->x0 || want.y0 < clip->y0 || want.x1 > clip->x1 || want.y1 > clip->y1);
  if (inner.is_empty() || !beyond) {
    surface.read_region_into(geom::Rect{x0, y, x1, y + 1}, row);
    return row.data();
  }
  // The clip's edge pixels repeat outwards: the row read is the part of [x0, x1) inside the clip's
  // columns (at least its nearest pixel), on the nearest row inside.
  const std::int32_t ry = std::clamp(y, inner.y0, inner.y1 - 1);
  // Clamping x1 - 1 and adding 1 keeps at least one pixel in [a, b). With inner columns [0, 10), a
  // span [-3, 5) reads [0, 5) with left 3 and mid 5, while [-8, -2) reads just pixel 0 and repeats
  // it 6 times.
  const std::int32_t a = std::clamp(x0, inner.x0, inner.x1 - 1), b = std::clamp(x1 - 1, inner.x0, inner.x1 - 1) + 1;
  surface.read_region_into(geom::Rect{a, ry, b, ry + 1}, row);
  const std::size_t left = static_cast<std::size_t>(std::max(0, std::min(a, x1) - x0));
  const std::size_t right = static_cast<std::size_t>(std::max(0, x1 - std::max(b, x0)));
  const std::size_t mid = static_cast<std::size_t>(x1 - x0) - left - right;
  for (std::size_t i = 0; i < left; ++i) std::copy_n(row.data(), c, out + i * c);
  std::copy_n(row.data() + (static_cast<std::size_t>(std::max(x0, a) - a)) * c, mid * c, out + left * c);
  const float* last = row.data() + row.size() - c;
  for (std::size_t i = left + mid; i < left + mid + right; ++i) std::copy_n(last, c, out + i * c);
  return out;
}

// Copies rect out of the image, with 0 wherever the image has no pixels. Each path writes the
// whole buffer, so nothing depends on what take_buffer leaves in it.
std::vector<float> crop(const Image& image, const geom::Rect& rect) {
  const std::size_t c = image.channels, w = rect.width(), h = rect.height();
  std::vector<float> out = detail::take_buffer(w * h * c);
  const geom::Rect common = rect.intersect(image.rect);
  if (common.is_empty() || !image.consistent()) {
    std::fill(out.begin(), out.end(), 0.0f);
    return out;
  }
  // Both counts are in floats, not pixels.
  const std::size_t left = static_cast<std::size_t>(common.x0 - rect.x0) * c, run = common.width() * c;
  for (std::size_t j = 0; j < h; ++j) {
    float* dst = out.data() + j * w * c;
    const auto y = static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(j));
    if (y < common.y0 || y >= common.y1) {
      std::fill_n(dst, w * c, 0.0f);
      continue;
    }
    std::fill_n(dst, left, 0.0f);
    std::copy_n(image.pixel(common.x0, y), run, dst + left);
    std::fill_n(dst + left + run, w * c - left - run, 0.0f);
  }
  return out;
}

namespace {

// In C++ the remainder takes the sign of v, so negatives need the shift: -1 with n = 5 gives -1,
// then 4. n must be positive.
std::int64_t wrap_mod(std::int64_t v, std::int64_t n) {
  const std::int64_t r = v % n;
  return r < 0 ? r + n : r;
}

float lookup(const Image& image, std::int64_t x, std::int64_t y, std::size_t channel) {
  const geom::Rect& r = image.rect;
  if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1 || channel >= image.channels) return 0.0f;
  const std::size_t i = ((static_cast<std::size_t>(y - r.y0) * image.width()) + static_cast<std::size_t>(x - r.x0)) * image.channels + channel;
  return i < image.samples.size() ? image.samples[i] : 0.0f;
}

}  // namespace

// The edge mode works on frame, not on the image's own rect. A position inside the frame that the
// image does not hold still reads as 0.
float get_edge(const Image& image, std::int32_t x, std::int32_t y, std::size_t channel, int edge, const geom::Rect& frame) {
  if (frame.is_empty()) return 0.0f;
  std::int64_t px = x, py = y;
  if (!frame.contains(x, y)) {
    if (edge == EDGE_ZERO) return 0.0f;
    if (edge == EDGE_REPEAT) {
      px = std::clamp<std::int64_t>(px, frame.x0, static_cast<std::int64_t>(frame.x1) - 1);
      py = std::clamp<std::int64_t>(py, frame.y0, static_cast<std::int64_t>(frame.y1) - 1);
    } else {
      // Any other edge value wraps around: in a frame of columns [0, 5), x = -1 reads column 4.
      // The 64-bit coordinates keep the subtraction from overflowing.
      const std::int64_t w = std::max<std::int64_t>(frame.width(), 1), h = std::max<std::int64_t>(frame.height(), 1);
      px = frame.x0 + wrap_mod(px - frame.x0, w < 2 ? 1 : w);
      py = frame.y0 + wrap_mod(py - frame.y0, h < 2 ? 1 : h);
    }
  }
  return lookup(image, px, py, channel);
}

// Bilinear sampling with pixel centres at half coordinates: x = 2.5 lands exactly on column 2, and
// x = 3.0 is half column 2 and half column 3.
void sample(const Image& image, float x, float y, int edge, const geom::Rect& frame, bool alpha, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  const float u = x - 0.5f, v = y - 0.5f;
  const float fu = std::floor(u), fv = std::floor(v);
  const float fx = u - fu, fy = v - fv;
  const auto bx = base::saturating_cast<std::int32_t>(fu), by = base::saturating_cast<std::int32_t>(fv);
  const std::int32_t bx1 = base::sat_add(bx, 1), by1 = base::sat_add(by, 1);
  const struct {
    std::int32_t x, y;
    float w;
  } taps[4] = {{bx, by, (1 - fx) * (1 - fy)}, {bx1, by, fx * (1 - fy)}, {bx, by1, (1 - fx) * fy}, {bx1, by1, fx * fy}};
  const std::size_t n = std::min(out.size(), image.channels);
  if (!alpha) {
    for (const auto& t : taps) {
      // Written as a negation so NaN weights are skipped too; a NaN or infinite position therefore
      // leaves out at 0.
      if (!(t.w > 0)) continue;
      for (std::size_t k = 0; k < n; ++k) out[k] += t.w * get_edge(image, t.x, t.y, k, edge, frame);
    }
    return;
  }
  if (image.channels == 0) return;
  const std::size_t last = image.channels - 1;
  float a_sum = 0;
  for (const auto& t : taps) {
    if (!(t.w > 0)) continue;
    const float a = get_edge(image, t.x, t.y, last, edge, frame);
    // Colour is weighted by alpha so transparent taps do not tint the result. Halfway between an
    // opaque 1 and a fully transparent 0 the sum is 0.5, and dividing by a_sum = 0.5 restores 1,
    // with alpha 0.5.
    for (std::size_t k = 0; k < std::min(n, last); ++k) out[k] += t.w * a * get_edge(image, t.x, t.y, k, edge, frame);
    a_sum += t.w * a;
  }
  if (image.channels >= 2 && a_sum > 0) {
    for (std::size_t k = 0; k < std::min(n, last); ++k) out[k] /= a_sum;
  }
  if (last < out.size()) out[last] = a_sum;
}

// Scales colour by alpha in place and leaves alpha as it is. An incomplete pixel at the end of the
// span is not touched.
void premultiply(std::span<float> samples, std::size_t channels, bool alpha) {
  if (!alpha || channels < 2) return;
  for (std::size_t i = 0; i + channels <= samples.size(); i += channels) {
    const float a = samples[i + channels - 1];
    for (std::size_t k = 0; k + 1 < channels; ++k) samples[i + k] *= a;
  }
}

}  // namespace ostrel::algo::image
