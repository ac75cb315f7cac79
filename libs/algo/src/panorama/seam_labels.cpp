#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>

#include "ostrel/algo/panorama/blend.hpp"

namespace ostrel::algo::panorama {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// A view of the grid as lines of positions: rows of columns for a seam from top to bottom, columns
// of rows for one from left to right.
struct Lines {
  std::size_t width, height;
  bool rows;
  std::size_t count() const { return rows ? height : width; }
  std::size_t length() const { return rows ? width : height; }
  std::size_t cell(std::size_t line, std::size_t pos) const { return rows ? line * width + pos : pos * width + line; }
};

}  // namespace

std::vector<std::int32_t> seam_labels(std::size_t width, std::size_t height,
                                      std::span<const std::vector<float>> values,
                                      std::span<const std::vector<std::uint8_t>> masks, std::span<const std::size_t> order) {
  const std::size_t cells = width * height;
  std::vector<std::int32_t> labels(cells, -1);
  if (cells == 0) return labels;
  std::vector<std::uint8_t> shared(cells), overlap(cells);
  std::vector<float> cost(cells);
  std::vector<std::size_t> back(cells);
  for (const std::size_t i : order) {
    const std::vector<std::uint8_t>& mask = masks[i];
    const std::vector<float>& value = values[i];
    // Every pass below keeps to the cells the image covers: [x0, x1) × [y0, y1).
    std::size_t x0 = width, x1 = 0, y0 = height, y1 = 0;
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* row = mask.data() + y * width;
      const std::size_t first =
          static_cast<std::size_t>(std::find_if(row, row + width, [](std::uint8_t v) { return v != 0; }) - row);
      if (first == width) continue;
      std::size_t last = width;
      while (!row[last - 1]) --last;
      x0 = std::min(x0, first), x1 = std::max(x1, last), y0 = std::min(y0, y), y1 = y + 1;
    }
    if (x0 >= x1) continue;
    double mx = 0, my = 0;
    std::size_t in_mask = 0, in_shared = 0;
    std::vector<std::int32_t> owners;
    for (std::size_t y = y0; y < y1; ++y) {
      for (std::size_t x = x0; x < x1; ++x) {
        const std::size_t at = y * width + x;
        shared[at] = false;
        if (!mask[at]) continue;
        ++in_mask;
        mx += static_cast<double>(x);
        my += static_cast<double>(y);
        if (labels[at] == -1) {
          labels[at] = static_cast<std::int32_t>(i);
        } else {
          shared[at] = true;
          ++in_shared;
          if (std::find(owners.begin(), owners.end(), labels[at]) == owners.end())
            owners.push_back(labels[at]);
        }
      }
    }
    if (in_shared == 0 || in_shared == in_mask) continue;
    mx /= static_cast<double>(in_mask);
    my /= static_cast<double>(in_mask);
    // One seam with each earlier image: the overlap of the last of a 2 x 2 grid is an L, one arm
    // across each neighbour, and a single seam across all of it runs along the edge of one arm.
    std::sort(owners.begin(), owners.end());
    for (const std::int32_t owner : owners) {
      double ox = 0, oy = 0;
      std::size_t in_overlap = 0;
      for (std::size_t y = y0; y < y1; ++y) {
        for (std::size_t x = x0; x < x1; ++x) {
          const std::size_t at = y * width + x;
          overlap[at] = shared[at] && labels[at] == owner;
          if (!overlap[at]) continue;
          ++in_overlap;
          ox += static_cast<double>(x);
          oy += static_cast<double>(y);
        }
      }
      ox /= static_cast<double>(in_overlap);
      oy /= static_cast<double>(in_overlap);
      const double dx = std::fabs(mx - ox), dy = std::fabs(my - oy);
      const Lines lines{width, height, dx >= dy};
      const bool high = lines.rows ? mx > ox : my > oy;
      // The image's lines and its positions along them; a seam step looks one position to each
      // side, where the costs must read as none.
      const std::size_t l0 = lines.rows ? y0 : x0, l1 = lines.rows ? y1 : x1;
      const std::size_t p0 = lines.rows ? x0 : y0, p1 = lines.rows ? x1 : y1;
      const std::size_t q0 = p0 == 0 ? 0 : p0 - 1, q1 = std::min(lines.length(), p1 + 1);

      // Each line's overlap span, as the sum of its first and last positions (twice its middle).
      std::vector<std::size_t> middle(lines.count(), NONE);
      for (std::size_t l = l0; l < l1; ++l) {
        std::size_t first = NONE, last = 0;
        for (std::size_t p = p0; p < p1; ++p) {
          if (!overlap[lines.cell(l, p)]) continue;
          if (first == NONE) first = p;
          last = p;
        }
        if (first != NONE) middle[l] = first + last;
      }
      // Where paths cost the same (the images agree there) the seam keeps to the middle of the overlap:
      // at its edge the coarse bands of the blend would reach into colour filled in beyond the image.
      const auto off_middle = [&](std::size_t l, std::size_t p) {
        const std::size_t twice = 2 * p;
        return twice > middle[l] ? twice - middle[l] : middle[l] - twice;
      };

      for (std::size_t l = l0; l < l1; ++l) {
        for (std::size_t p = q0; p < q1; ++p) {
          cost[lines.cell(l, p)] = INF;
          back[lines.cell(l, p)] = NONE;
        }
      }
      std::optional<std::size_t> previous;
      for (std::size_t l = l0; l < l1; ++l) {
        if (middle[l] == NONE) continue;
        const bool chained = previous && *previous + 1 == l;
        for (std::size_t p = p0; p < p1; ++p) {
          const std::size_t at = lines.cell(l, p);
          if (!overlap[at]) continue;
          float base = 0;
          if (chained) {
            float best = INF;
            std::size_t from = NONE;
            for (std::size_t q = p == 0 ? 0 : p - 1; q <= p + 1 && q < lines.length(); ++q) {
              const float c = cost[lines.cell(l - 1, q)];
              if (c < best || (c == best && from != NONE && off_middle(l - 1, q) < off_middle(l - 1, from))) {
                best = c;
                from = q;
              }
            }
            if (from != NONE) {
              base = best;
              back[at] = from;
            }
          }
          // Claiming changed only free cells, so an overlap cell still names its earlier owner.
          const auto o = static_cast<std::size_t>(labels[at]);
          cost[at] = base + std::fabs(value[at] - values[o][at]) + 0.002f;
        }
        previous = l;
      }

      std::vector<std::size_t> seam(lines.count(), NONE);
      for (std::size_t l = l1; l-- > l0;) {
        if (seam[l] != NONE || middle[l] == NONE) continue;
        std::size_t pick = NONE;
        for (std::size_t p = p0; p < p1; ++p) {
          const std::size_t at = lines.cell(l, p);
          if (!overlap[at]) continue;
          if (pick == NONE) {
            pick = p;
            continue;
          }
          const auto order = std::strong_order(cost[at], cost[lines.cell(l, pick)]);
          if (order < 0 || (order == 0 && off_middle(l, p) < off_middle(l, pick))) pick = p;
        }
        if (pick == NONE) continue;
        seam[l] = pick;
        std::size_t line = l, pos = pick;
        while (line > 0) {
          const std::size_t from = back[lines.cell(line, pos)];
          if (from == NONE || seam[line - 1] != NONE) break;
          --line;
          pos = from;
          seam[line] = pos;
        }
      }
      for (std::size_t l = l0; l < l1; ++l) {
        if (seam[l] == NONE) continue;
        for (std::size_t p = p0; p < p1; ++p) {
          const std::size_t at = lines.cell(l, p);
          if (overlap[at] && (high ? p > seam[l] : p < seam[l])) labels[at] = static_cast<std::int32_t>(i);
        }
      }
    }
  }
  return labels;
}

}  // namespace ostrel::algo::panorama
