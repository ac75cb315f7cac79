// The Puppet Warp parameters and the content field the mesh outline is traced on.

#include <algorithm>
#include <cmath>
#include <string>

#include "ostrel/algo/puppet.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::puppet {
namespace {

// Changes only the bytes A to Z, so the result doesn't depend on the locale and other bytes pass
// through.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<PuppetMode> parse_mode(std::string_view text) {
  const std::string w = lower_ascii(text);
  if (w == "rigid") return PuppetMode::Rigid;
  if (w == "normal") return PuppetMode::Normal;
  if (w == "distort") return PuppetMode::Distort;
  return std::nullopt;
}

// Accepts a short and a long spelling for the two outer densities, in any letter case; other text
// gives nullopt.
std::optional<PuppetDensity> parse_density(std::string_view text) {
  const std::string w = lower_ascii(text);
  if (w == "fewer" || w == "fewerpoints") return PuppetDensity::Fewer;
  if (w == "normal") return PuppetDensity::Normal;
  if (w == "more" || w == "morepoints") return PuppetDensity::More;
  return std::nullopt;
}

// Marks each grid cell that holds content. A negative grow counts as zero, so the grid never
// shrinks below the content.
Field Field::make(const raster::Surface& surface, const geom::Rect& content, double grow) {
  Field f;
  const auto g = static_cast<std::int64_t>(std::ceil(std::max(grow, 0.0)));
  const std::int64_t L = std::max<std::int64_t>(content.width(), content.height());
  // The cell size rises with the content so the longer side stays near 1024 cells. With L = 3000
  // and g = 0, 3008 / 1024 = 2.94 rounds up to 3 pixels per cell.
  f.step = static_cast<std::int32_t>(
      std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(double(2 * g + L + 8) * 0.0009765625)), 1));
  // Two extra cells on each side stay empty unless the coordinates clamp, which lets an outline
  // close before it meets the grid border.
  const std::int64_t m = g + 2 * std::int64_t{f.step};
  const auto grown = [](std::int32_t v, std::int64_t d) {
    return base::clamp_cast<std::int32_t>(std::int64_t{v} + d);
  };
  const geom::Rect grid{grown(content.x0, -m), grown(content.y0, -m), grown(content.x1, m),
                        grown(content.y1, m)};
  f.origin_x = grid.x0;
  f.origin_y = grid.y0;
  const std::int64_t gw = std::max<std::int64_t>(std::int64_t{grid.x1} - grid.x0, 0);
  const std::int64_t gh = std::max<std::int64_t>(std::int64_t{grid.y1} - grid.y0, 0);
  f.cols = static_cast<std::size_t>(std::max<std::int64_t>((gw + f.step - 1) / f.step, 1));
  f.rows = static_cast<std::size_t>(std::max<std::int64_t>((gh + f.step - 1) / f.step, 1));
  f.cells.assign(f.cols * f.rows, 0);
  const std::int64_t step = f.step;

  // Without alpha the whole content rectangle counts as opaque, so no pixels need reading.
  if (!surface.format().alpha) {
    for (std::size_t j = 0; j < f.rows; ++j) {
      const std::int64_t y0 = f.origin_y + std::int64_t(j) * step, y1 = y0 + step;
      if (y1 <= content.y0 || y0 >= content.y1) continue;
      for (std::size_t i = 0; i < f.cols; ++i) {
        const std::int64_t x0 = f.origin_x + std::int64_t(i) * step, x1 = x0 + step;
        if (x1 > content.x0 && x0 < content.x1) f.cells[j * f.cols + i] = 1;
      }
    }
    return f;
  }
  const std::size_t channels = surface.format().channels();
  // Each task writes only the cells of its own row j, so the rows need no locking.
  base::parallel_for(f.rows, [&](std::size_t j) {
    const std::int64_t top = f.origin_y + std::int64_t(j) * step;
    const geom::Rect r{static_cast<std::int32_t>(std::max<std::int64_t>(f.origin_x, content.x0)),
                       static_cast<std::int32_t>(std::max<std::int64_t>(top, content.y0)),
                       static_cast<std::int32_t>(
                           std::min<std::int64_t>(content.x1, f.origin_x + step * std::int64_t(f.cols))),
                       static_cast<std::int32_t>(std::min<std::int64_t>(top + step, content.y1))};
    if (r.is_empty() || !surface.has_tiles_in(r)) return;
    const std::vector<float> px = surface.read_region(r);
    std::uint8_t* row = f.cells.data() + j * f.cols;
    const std::size_t w = r.width();
    for (std::size_t y = 0; y < r.height(); ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        // One pixel with alpha above 0.05 is enough to set its cell. Alpha is the last of the
        // interleaved channels.
        if (px[(y * w + x) * channels + channels - 1] > 0.05f) {
          const auto cell =
              static_cast<std::size_t>((std::int64_t{r.x0} + std::int64_t(x) - f.origin_x) / step);
          if (cell < f.cols) row[cell] = 1;
        }
      }
    }
  });
  return f;
}

// One-dimensional squared distance transform: out[q] is the minimum over p of (q - p)^2 + f[p],
// found from the lower envelope of parabolas. v holds the parabola positions and z the borders
// between them, so z needs one entry more than f. For f = {0, 1e20, 1e20} the result is {0, 1, 4}.
void edt_1d(std::span<const double> f, std::span<double> out, std::span<std::size_t> v, std::span<double> z) {
  const std::size_t n = f.size();
  if (n == 0) return;
  const double inf = std::numeric_limits<double>::infinity();
  std::size_t k = 0;
  v[0] = 0;
  z[0] = -inf;
  z[1] = inf;
  for (std::size_t q = 1; q < n; ++q) {
    const double fq = f[q] + double(q) * double(q);
    double s = (fq - (f[v[k]] + double(v[k]) * double(v[k]))) / (2 * double(q) - 2 * double(v[k]));
    // A parabola overtaken before its own range begins is dropped. The -inf in z[0] stops this
    // before k can fall below zero.
    while (s <= z[k]) {
      --k;
      s = (fq - (f[v[k]] + double(v[k]) * double(v[k]))) / (2 * double(q) - 2 * double(v[k]));
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = inf;
  }
  k = 0;
  for (std::size_t q = 0; q < n; ++q) {
    while (z[k + 1] < double(q)) ++k;
    const double d = double(q) - double(v[k]);
    out[q] = d * d + f[v[k]];
  }
}

// Squared distance, in cells, from each cell to the nearest one carrying the label. Columns run
// first and rows then work on their results, which together give the exact two-dimensional
// minimum.
std::vector<double> edt(std::span<const std::uint8_t> cells, std::uint8_t label, std::size_t cols,
                        std::size_t rows) {
  std::vector<double> d(cols * rows);
  // A large finite value stands for "no source here"; infinity would make edt_1d subtract infinity
  // from infinity and produce NaN.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = cells[i] == label ? 0.0 : 1e20;
  const std::size_t n = std::max(cols, rows);
  std::vector<std::size_t> v(n);
  std::vector<double> z(n + 1), in(n), out(n);
  for (std::size_t x = 0; x < cols; ++x) {
    for (std::size_t y = 0; y < rows; ++y) in[y] = d[y * cols + x];
    edt_1d(std::span(in).first(rows), std::span(out).first(rows), v, z);
    for (std::size_t y = 0; y < rows; ++y) d[y * cols + x] = out[y];
  }
  for (std::size_t y = 0; y < rows; ++y) {
    std::copy_n(d.begin() + std::ptrdiff_t(y * cols), cols, in.begin());
    edt_1d(std::span(in).first(cols), std::span(out).first(cols), v, z);
    std::copy_n(out.begin(), cols, d.begin() + std::ptrdiff_t(y * cols));
  }
  return d;
}

// Distance to the content edge in pixels, negative inside. The half cell puts zero midway between
// a set cell and a clear one: with step 3, neighbours across the edge get -1.5 and +1.5. If no
// cell is set, the values are near 1e10 times step, so no outline appears.
std::vector<float> Field::signed_distance() const {
  const std::vector<double> out = edt(cells, 1, cols, rows);
  const std::vector<double> in = edt(cells, 0, cols, rows);
  std::vector<float> sd(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    sd[i] = cells[i] ? static_cast<float>(-(std::sqrt(in[i]) - 0.5) * step)
                     : static_cast<float>((std::sqrt(out[i]) - 0.5) * step);
  }
  return sd;
}

}  // namespace ostrel::algo::puppet

namespace ostrel::base::json {
template struct RecordCodec<algo::puppet::PuppetPin>;
}  // namespace ostrel::base::json
