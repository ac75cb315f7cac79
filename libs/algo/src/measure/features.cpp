/*
 * Finds the connected groups of set mask pixels, diagonal contact included, and measures each one
 * along with a summary of all. The first pass gives provisional labels and joins them in a
 * union-find table; the second replaces them in place with final feature numbers and gathers
 * statistics. Medians and perimeters index by those final numbers, so they must come after it.
 * Grey values are 0..1 while gathered and are scaled by depth_max once per feature, before the
 * summary reads them.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "ostrel/algo/measure.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::measure {
namespace {

// Marks an unselected pixel in labels and a root without a feature yet in number.
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
// Length of a contour piece that cuts off one corner of a cell, joining the middles of two
// adjacent sides.
constexpr double INV_SQRT2 = 0.7071067811865476;
constexpr double SQRT2 = 1.4142135623730951;

// Follows parents to the root and points visited entries at their grandparents on the way, which
// keeps later walks short. A root is its own parent.
std::uint32_t root_of(std::vector<std::uint32_t>& parent, std::uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

// Nearest of 65536 steps: 0.5 gives 32767.5, which rounds up to 32768.
std::uint16_t wide_value(double g) {
  return static_cast<std::uint16_t>(std::min(base::saturating_cast<std::uint32_t>(std::round(std::clamp(g, 0.0, 1.0) * 65535.0)), 65535u));
}

// The same rounding to 256 steps, so 0.5 falls in bin 128.
std::size_t bin_of(double g) {
  return std::min<std::size_t>(base::saturating_cast<std::uint32_t>(std::round(std::clamp(g, 0.0, 1.0) * 255.0)), 255);
}

// The value at sorted position k of the values a histogram of all 16-bit values counts.
std::uint32_t ranked(const std::vector<std::uint64_t>& counts, std::uint64_t k) {
  // With counts 2, 0, 3 the sorted values are 0, 0, 2, 2, 2, and position 2 gives value 2, the
  // first whose running total exceeds k.
  std::uint64_t seen = 0;
  for (std::uint32_t v = 0; v < counts.size(); ++v) {
    seen += counts[v];
    if (seen > k) return v;
  }
  return 0;
}

// The contour through the pixel centres: every 2 × 2 cell of pixel positions touching the rectangle
// adds its piece to the feature of its first labelled corner. Counted in whole pieces per feature,
// so the sum is the same whatever the number of workers.
void add_perimeters(const std::vector<std::uint32_t>& labels, std::uint32_t w, std::uint32_t h, std::vector<Feature>& out) {
  const std::size_t n = out.size();
  // Several workers may add to the same feature, hence the atomics. Relaxed order is enough,
  // because only totals matter and they are read after the parallel loop.
  std::vector<std::array<std::atomic<std::uint64_t>, 3>> pieces(n);
  const auto label = [&](std::int64_t x, std::int64_t y) {
    // Everything outside the rectangle counts as unselected, so a feature that touches the border
    // still gets a closed contour.
    if (x < 0 || y < 0 || x >= w || y >= h) return NONE;
    return labels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
  };
  // There is one more row of cells than of pixels, since cells start at -1 to take in the border;
  // the columns do likewise.
  base::parallel_for_ranges(std::size_t{h} + 1, 16, [&](std::size_t begin, std::size_t end) {
    // Neighbouring cells mostly belong to one feature: their pieces are summed here first.
    std::uint32_t feature = NONE;
    std::array<std::uint64_t, 3> run{};
    const auto flush = [&] {
      if (feature == NONE) return;
      for (int k = 0; k < 3; ++k)
        if (run[k]) pieces[feature][k].fetch_add(run[k], std::memory_order_relaxed);
      run = {};
    };
    for (std::size_t row = begin; row < end; ++row) {
      const std::int64_t v = static_cast<std::int64_t>(row) - 1;
      for (std::int64_t j = -1; j < static_cast<std::int64_t>(w); ++j) {
        const std::uint32_t tl = label(j, v), tr = label(j + 1, v), br = label(j + 1, v + 1), bl = label(j, v + 1);
        const int count = (tl != NONE) + (tr != NONE) + (br != NONE) + (bl != NONE);
        if (count == 0 || count == 4) continue;
        const std::uint32_t first = tl != NONE ? tl : tr != NONE ? tr : br != NONE ? br : bl;
        // The pending counts belong to the previous feature and must be stored before the switch.
        // The flush after the loops does the same for the last one.
        if (first != feature) {
          flush();
          feature = first;
        }
        // One or three set corners cut a corner of the cell. Two side by side give a straight
        // piece of length 1, two opposite ones a diagonal of length √2. A lone pixel has four
        // corner cells, about 2.83; a 2 × 2 block adds four straight pieces, about 6.83.
        if (count != 2) {
          ++run[0];
        } else if ((tl != NONE) != (br != NONE)) {
          ++run[1];
        } else {
          ++run[2];
        }
      }
    }
    flush();
  });
  for (std::size_t f = 0; f < n; ++f) {
    out[f].perimeter = static_cast<double>(pieces[f][0].load()) * INV_SQRT2 + static_cast<double>(pieces[f][1].load()) +
                       static_cast<double>(pieces[f][2].load()) * SQRT2;
  }
}

}  // namespace

// Weighted sum of the first three channels; the fourth is ignored. The weights add up to 1, so the
// input range is kept.
std::vector<float> gray_image(std::span<const raster::Rgba> pixels) {
  std::vector<float> out(pixels.size());
  base::parallel_for_ranges(pixels.size(), 65536, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = (0.3f * pixels[i][0] + 0.59f * pixels[i][1]) + 0.11f * pixels[i][2];
  });
  return out;
}

// Reorders the values in place, so callers must not need their order afterwards. The result is
// scaled to 0..1, and an empty span gives 0.
double median(std::span<std::uint16_t> values) {
  if (values.empty()) return 0;
  const std::size_t k = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  const double middle = values[k];
  if (values.size() % 2 == 1) return middle / 65535.0;
  // After nth_element the first k values are none larger than the middle one, so their maximum is
  // the lower middle. For 10, 40, 20, 30 that is 20 next to 30, and the median is 25 / 65535.
  const double below = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k));
  return (middle + below) * 0.5 / 65535.0;
}

// mask and gray must each hold width × height values, row by row. x0 and y0 only move the reported
// bounds, whose x1 and y1 lie one past the last pixel.
Features measure_features(std::span<const std::uint8_t> mask, std::span<const float> gray, std::uint32_t width,
                          std::uint32_t height, std::int32_t x0, std::int32_t y0, double depth_max) {
  const std::size_t w = width, pixels = std::size_t{width} * height;
  // First pass: provisional labels, neighbours joined as they meet (left, up, up-left, up-right).
  std::vector<std::uint32_t> labels(pixels, NONE);
  std::vector<std::uint32_t> parent;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t at = y * w + x;
      if (!mask[at]) continue;
      std::array<std::uint32_t, 4> near{NONE, NONE, NONE, NONE};
      // Only neighbours already visited are looked at; the other four will look back at this pixel
      // in their turn.
      if (x > 0) near[0] = labels[at - 1];
      if (y > 0) {
        near[1] = labels[at - w];
        if (x > 0) near[2] = labels[at - w - 1];
        if (x + 1 < w) near[3] = labels[at - w + 1];
      }
      std::uint32_t smallest = NONE;
      for (std::uint32_t n : near)
        if (n != NONE) smallest = std::min(smallest, root_of(parent, n));
      // No labelled neighbour: the pixel starts a new group as its own root.
      if (smallest == NONE) {
        labels[at] = static_cast<std::uint32_t>(parent.size());
        parent.push_back(labels[at]);
        continue;
      }
      labels[at] = smallest;
      for (std::uint32_t n : near) {
        if (n == NONE) continue;
        const std::uint32_t r = root_of(parent, n);
        // The larger root is linked under the smaller, so no cycle can form. In a U shape the arms
        // start as 0 and 1; where they meet, parent[1] becomes 0.
        if (r != smallest) parent[std::max(r, smallest)] = std::min(r, smallest);
      }
    }
  }

  // Second pass: features numbered as their first pixel is met, with their statistics.
  Features out;
  std::vector<Feature>& features = out.features;
  std::vector<std::uint32_t> number(parent.size(), NONE);
  std::vector<double> sums;
  std::vector<std::uint64_t> all_values(65536, 0);
  std::uint64_t selected = 0;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t& l = labels[y * w + x];
      if (l == NONE) continue;
      const std::uint32_t root = root_of(parent, l);
      if (number[root] == NONE) {
        number[root] = static_cast<std::uint32_t>(features.size());
        Feature f;
        // Inverted extremes, so that the feature's first pixel replaces them all.
        f.gray_min = std::numeric_limits<double>::max();
        f.gray_max = std::numeric_limits<double>::lowest();
        f.bounds = {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                    std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
        features.push_back(f);
        sums.push_back(0);
      }
      // The provisional label is overwritten only after its root has been looked up; from here on
      // the entry is a feature number.
      l = number[root];
      // Taken after push_back, which may move the features in memory.
      Feature& f = features[l];
      const double g = gray[y * w + x];
      f.area += 1;
      const std::int32_t px = base::sat_add(x0, static_cast<std::int32_t>(x));
      const std::int32_t py = base::sat_add(y0, static_cast<std::int32_t>(y));
      f.bounds.x0 = std::min(f.bounds.x0, px);
      f.bounds.y0 = std::min(f.bounds.y0, py);
      f.bounds.x1 = std::max(f.bounds.x1, base::sat_add(px, 1));
      f.bounds.y1 = std::max(f.bounds.y1, base::sat_add(py, 1));
      if (g < f.gray_min) f.gray_min = g;
      if (g > f.gray_max) f.gray_max = g;
      sums[l] += g;
      ++f.histogram[bin_of(g)];
      // Counted over all features, which gives the summary its median without sorting every pixel.
      ++all_values[wide_value(g)];
      ++selected;
    }
  }
  parent = {};
  number = {};
  if (features.empty()) return out;

  // The 16-bit values of each feature side by side, in pixel order, for the medians.
  std::vector<std::size_t> start(features.size() + 1, 0);
  // Running totals of the areas: 3, 5 and 2 give starts 0, 3, 8, 10, the last being the end of the
  // final feature.
  for (std::size_t f = 0; f < features.size(); ++f) start[f + 1] = start[f] + static_cast<std::size_t>(features[f].area);
  {
    std::vector<std::uint16_t> values(selected);
    // The next free slot of each feature. It is a copy, because start is still needed for the
    // slices.
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < pixels; ++i) {
      if (labels[i] != NONE) values[fill[labels[i]]++] = wide_value(gray[i]);
    }
    base::parallel_for(features.size(), [&](std::size_t f) {
      Feature& feature = features[f];
      // The slices do not overlap, so the median of one job can reorder its values without
      // touching another's.
      feature.gray_median = depth_max * median(std::span(values).subspan(start[f], start[f + 1] - start[f]));
      feature.gray_mean = depth_max * sums[f] / std::max(feature.area, 1.0);
      feature.gray_min *= depth_max;
      feature.gray_max *= depth_max;
    });
  }
  // Needs the final feature numbers in labels, as it uses them as indexes into features.
  add_perimeters(labels, width, height, features);

  Feature& all = out.summary;
  all.gray_min = std::numeric_limits<double>::max();
  all.gray_max = std::numeric_limits<double>::lowest();
  all.bounds = {};
  double weighted = 0;
  for (const Feature& f : features) {
    for (std::size_t b = 0; b < 256; ++b) all.histogram[b] += f.histogram[b];
    all.area += f.area;
    all.perimeter += f.perimeter;
    all.bounds = all.bounds.union_with(f.bounds);
    all.gray_min = std::min(all.gray_min, f.gray_min);
    all.gray_max = std::max(all.gray_max, f.gray_max);
    // Weighted by area: areas 1 and 3 with means 10 and 50 give 160 / 4 = 40.
    weighted += f.area * f.gray_mean;
  }
  all.gray_mean = weighted / std::max(all.area, 1.0);
  const std::uint64_t k = selected / 2;
  const double middle = ranked(all_values, k);
  // The same rule as median(), with an even count averaging both middle values. At least one pixel
  // is selected here, so an even count is 2 or more and k - 1 cannot wrap.
  const double value = selected % 2 == 1 ? middle / 65535.0 : (middle + ranked(all_values, k - 1)) * 0.5 / 65535.0;
  all.gray_median = depth_max * value;
  return out;
}

}  // namespace ostrel::algo::measure
