// The cells a camera look is fitted on: the sensor picture and the camera's JPEG cut into the same
// grid, each cell measured on both sides, matched through the picture's orientation, and the
// sensor side zoomed slightly when the JPEG clearly shows less than the raw crop.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "look.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raw::look {
namespace {

// Turns a sensor picture and an 8-bit RGB reference into one grid of cells and hands it to
// fit_cells. fit_look checks layout and shape, chooses the grid size, averages the sensor side in
// the sensor's own orientation and the reference side in display orientation, and joins the two by
// an index mapping. align_preview then compares zooms by the lightness correlation that agreement
// computes through sample_at, and replaces the raw colours when one wins clearly. It has to run
// before fit_cells, which reads those colours.
constexpr double WY[3] = {0.28804, 0.711874, 8.6e-5};

// A cell stays empty until a mean has been stored for its three colours, so an early exit leaves
// it marked as unusable.
struct SensorCell {
  color::Vec3 colour{};
  bool empty = true, clipped = false;
};

struct ReferenceCell {
  color::Vec3 mean{};
  double clipped = 0, weight = 0;
  bool present = false;
};


// Averages the white-balanced sensor values of each grid cell, C cells across and R down, stored
// row by row. A task writes just its own row of out, so no locking is needed.
std::vector<SensorCell> sensor_cells(const Sensor& s, const std::array<float, 3>& gains, std::size_t C, std::size_t R) {
  std::vector<SensorCell> out(C * R);
  const Rect& crop = s.crop;
  base::parallel_for(R, [&](std::size_t r) {
    // Neighbouring cells compute their shared edge with the same formula, so there are no gaps or
    // overlaps: a height of 100 in 3 rows cuts at 0, 33, 66 and 100.
    const std::uint64_t y0 = crop.top + r * crop.height / R, y1 = crop.top + (r + 1) * crop.height / R;
    for (std::size_t c = 0; c < C; ++c) {
      const std::uint64_t x0 = crop.left + c * crop.width / C, x1 = crop.left + (c + 1) * crop.width / C;
      const std::uint64_t cw = x1 - x0, ch = y1 - y0;
      // Reads 2 × 2 blocks, at most 8 along each axis, to bound the cost of large cells. A width
      // of 100 gives a step of 14. The step is even so that a 2 × 2 colour pattern keeps its
      // phase.
      const std::uint64_t sx = 2 * std::max<std::uint64_t>((cw + 15) / 16, 1), sy = 2 * std::max<std::uint64_t>((ch + 15) / 16, 1);
      double sum[3] = {0, 0, 0};
      std::uint64_t count[3] = {0, 0, 0}, pixels = 0;
      bool clipped = false;
      for (std::uint64_t y = y0; y < y1; y += sy)
        for (std::uint64_t x = x0; x < x1; x += sx)
          for (int q = 0; q < 4; ++q) {
            const std::uint64_t px = x + (q & 1), py = y + (q >> 1);
            // A block can hang over the edge of a cell with an odd size; those pixels belong to
            // the neighbour.
            if (px >= x1 || py >= y1) continue;
            auto value = [&](std::uint64_t channel) {
              const float black = s.black_at(px, py, channel);
              const float range = s.white[s.cfa ? 0 : channel] - black;
              // A white level less than 1 above black, or NaN, would make the division
              // meaningless, so the value reads as 0.
              if (!(range >= 1)) return 0.0f;
              const float v = (static_cast<float>(s.linearized(s.samples[(py * s.width + px) * s.channels + channel])) - black) / range;
              return std::isfinite(v) ? v : 0.0f;
            };
            if (s.cfa) {
              const std::uint8_t colour = std::min<std::uint8_t>(s.cfa->color_at(px, py), 2);
              const float v = value(0);
              const float g = gains[colour] * v;
              sum[colour] += std::clamp(g, 0.0f, 1.0f);
              ++count[colour];
              // Checks before and after the gain: 0.99 with a gain of 0.8 ends at 0.79 but was
              // still saturated on the sensor, while a gain above 1 can push an unsaturated value
              // into the clamp.
              clipped = clipped || std::max(v, g) >= 0.98f;
            } else {
              for (std::uint64_t k = 0; k < 3; ++k) {
                const float v = value(k);
                const float g = gains[k] * v;
                sum[k] += std::clamp(g, 0.0f, 1.0f);
                clipped = clipped || std::max(v, g) >= 0.98f;
              }
              ++pixels;
            }
          }
      SensorCell& cell = out[r * C + c];
      cell.clipped = clipped;
      if (s.cfa) {
        // Without a sample of each colour there is no full RGB mean, and the cell stays empty.
        if (count[0] == 0 || count[1] == 0 || count[2] == 0) continue;
        for (int k = 0; k < 3; ++k) cell.colour[k] = sum[k] / static_cast<double>(count[k]);
      } else {
        if (pixels == 0) continue;
        for (int k = 0; k < 3; ++k) cell.colour[k] = sum[k] / static_cast<double>(pixels);
      }
      cell.empty = false;
    }
  });
  return out;
}

// px holds m × l interleaved RGB bytes. They are made linear before averaging, because a mean of
// gamma-encoded values would not match the sensor's linear means.
std::vector<ReferenceCell> reference_cells(std::span<const std::uint8_t> px, std::size_t m, std::size_t l, std::size_t columns,
                                           std::size_t rows) {
  std::array<double, 256> linear;
  for (int v = 0; v < 256; ++v) {
    const double x = v / 255.0;
    linear[v] = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  }
  std::vector<ReferenceCell> out(columns * rows);
  base::parallel_for(rows, [&](std::size_t i) {
    // Gives a row of cells at least one pixel row even when there are more cells than pixels,
    // without reading past the image.
    const std::size_t y0 = i * l / rows, y1 = std::min(std::max((i + 1) * l / rows, y0 + 1), l);
    for (std::size_t k = 0; k < columns; ++k) {
      const std::size_t x0 = k * m / columns, x1 = std::min(std::max((k + 1) * m / columns, x0 + 1), m);
      double sum[3] = {0, 0, 0}, sy = 0, syy = 0;
      std::size_t n = 0, clipped = 0;
      for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) {
          const std::uint8_t* p = px.data() + (y * m + x) * 3;
          const double r = linear[p[0]], g = linear[p[1]], b = linear[p[2]];
          sum[0] += r, sum[1] += g, sum[2] += b;
          const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
          sy += Y, syy += Y * Y;
          clipped += p[0] > 249 || p[1] > 249 || p[2] > 249;
          ++n;
        }
      if (n == 0) continue;
      ReferenceCell& c = out[i * columns + k];
      const double dn = static_cast<double>(n);
      for (int q = 0; q < 3; ++q) c.mean[q] = sum[q] / dn;
      // Rounding can leave the variance of a flat cell slightly negative, so it is clamped before
      // the square root.
      const double mean = sy / dn, variance = syy / dn - mean * mean;
      const double contrast = std::sqrt(std::max(variance, 0.0)) / (mean + 0.01);
      // Textured cells count less, since a small misalignment changes their mean most. A contrast
      // of 0.15 gives weight 0.5, and 0.45 gives 0.1.
      c.weight = 1 / (1 + (contrast / 0.15) * (contrast / 0.15));
      c.clipped = static_cast<double>(clipped) / dn;
      c.present = true;
    }
  });
  return out;
}

// The raw colour and flags at a zoomed position of the cell grid; false when a neighbour is missing.
bool sample_at(const std::vector<Cell>& cells, std::size_t columns, std::size_t rows, double z, std::size_t col,
               std::size_t row, color::Vec3& raw, std::uint8_t& flags) {
  const double cx = static_cast<double>(columns) / 2, cy = static_cast<double>(rows) / 2;
  // Zooms about the grid centre, measured between cell centres. With 100 columns and z = 0.9,
  // column 0 reads from 4.95, blending columns 4 and 5; z = 1 returns the cell itself.
  const double px = std::clamp(cx + z * (static_cast<double>(col) + 0.5 - cx) - 0.5, 0.0, static_cast<double>(columns - 1));
  const double py = std::clamp(cy + z * (static_cast<double>(row) + 0.5 - cy) - 0.5, 0.0, static_cast<double>(rows - 1));
  const auto ix = static_cast<std::size_t>(px), iy = static_cast<std::size_t>(py);
  const double fx = px - static_cast<double>(ix), fy = py - static_cast<double>(iy);
  raw = {0, 0, 0};
  flags = 0;
  for (int dy = 0; dy <= 1; ++dy)
    for (int dx = 0; dx <= 1; ++dx) {
      const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
      // A neighbour with no weight must not pass on its flags, or a clipped cell would spoil one
      // that does not use it.
      if (!(w > 0)) continue;
      const std::size_t nx = std::min(ix + static_cast<std::size_t>(dx), columns - 1);
      const std::size_t ny = std::min(iy + static_cast<std::size_t>(dy), rows - 1);
      if (nx >= columns || ny >= rows) return false;
      const Cell& c = cells[ny * columns + nx];
      for (int k = 0; k < 3; ++k) raw[k] += w * c.raw[k];
      flags |= c.flags;
    }
  return true;
}

// Correlates the lightness of the zoomed raw colours, taken through the neutral matrix R, with
// that of the unmoved reference. Below 100 pairs it returns NaN.
double agreement(const std::vector<Cell>& cells, std::size_t columns, std::size_t rows, double z, const color::Mat3& R) {
  const std::size_t step = columns > 127 ? columns / 64 : 1;
  std::vector<std::pair<double, double>> pairs;
  for (std::size_t row = 0; row < rows; row += step)
    for (std::size_t col = 0; col < columns; col += step) {
      // These are the positions fit_cells holds out, so their reference values take no part in
      // choosing the zoom.
      if ((col + 2 * row) % 3 == 0) continue;
      const Cell& own = cells[row * columns + col];
      color::Vec3 raw;
      std::uint8_t flags;
      if (!sample_at(cells, columns, rows, z, col, row, raw, flags) || (flags & 1) || own.clipped >= 0.01 ||
          own.luminance <= 0.002 || own.weight <= 0.05)
        continue;
      if (!(raw[0] > 1e-4 && raw[1] > 1e-4 && raw[2] > 1e-4) || !std::isfinite(raw[0] + raw[1] + raw[2])) continue;
      const color::Vec3 r = color::mat_vec(R, raw);
      pairs.emplace_back(std::sqrt(std::max(WY[0] * r[0] + WY[1] * r[1] + WY[2] * r[2], 0.0)), std::sqrt(own.luminance));
    }
  return pairs.size() < 100 ? NAN : pearson(pairs);
}

void align_preview(std::vector<Cell>& cells, std::size_t columns, std::size_t rows, const color::Mat3& R) {
  const double at_one = agreement(cells, columns, rows, 1.0, R);
  // Without a score at zoom 1 there is nothing to compare with, and the cells stay as they are.
  if (std::isnan(at_one)) return;
  double best = at_one, zoom = 1.0;
  for (double z : {0.9, 0.92, 0.94, 0.96, 0.98})
    if (const double a = agreement(cells, columns, rows, z, R); a > best) best = a, zoom = z;
  if (zoom < 1) {
    const double around = zoom;
    // Refines around the coarse winner by up to 0.0175 either way, just short of the next coarse
    // step.
    for (int k = -7; k <= 7; ++k) {
      const double z = std::clamp(around + 0.0025 * k, 0.9, 1.0);
      if (const double a = agreement(cells, columns, rows, z, R); a > best) best = a, zoom = z;
    }
  }
  // Both a high correlation and a clear gain are required, so noise does not resample the grid:
  // from 0.88 at zoom 1 the best must reach 0.93.
  if (!(best >= 0.9 && best >= at_one + 0.05 && zoom < 1)) return;
  // Interpolation reads neighbours, so it needs the old values; writing in place would mix in
  // cells that were already moved.
  const std::vector<Cell> before = cells;
  for (std::size_t row = 0; row < rows; ++row)
    for (std::size_t col = 0; col < columns; ++col) {
      color::Vec3 raw;
      std::uint8_t flags;
      if (sample_at(before, columns, rows, zoom, col, row, raw, flags)) {
        cells[row * columns + col].raw = raw;
        cells[row * columns + col].flags = flags;
      }
    }
}

}  // namespace

std::expected<CameraLook, std::string> fit_look(const Sensor& s, const DevelopOptions& options,
                                                std::span<const std::uint8_t> reference, std::uint32_t m,
                                                std::uint32_t l) {
  const Rect& crop = s.crop;
  if (!s.crop_fits())
    return std::unexpected(std::string("the crop lies outside the sensor data"));
  if (!((s.channels == 1 && s.cfa) || s.channels == 3)) return std::unexpected(std::string("unsupported sensor layout"));
  // The product starts as size_t so that it is not computed in 32 bits.
  if (m < 32 || l < 32 || reference.size() != std::size_t{m} * l * 3)
    return std::unexpected(std::string("the reference image is too small or its buffer does not match its size"));
  // Orientations 5 to 8 swap the axes, so the crop's width and height trade places to match the
  // reference.
  const bool turned = s.orientation >= 5 && s.orientation <= 8;
  const std::uint64_t o = turned ? crop.height : crop.width, t = turned ? crop.width : crop.height;
  const double ratio = (static_cast<double>(m) / l) / (static_cast<double>(o) / static_cast<double>(t));
  // The logarithm treats too wide and too tall alike, allowing about 3%. A crop with a zero side
  // gives a ratio of zero, infinity or NaN and stops here, before the division by a below.
  if (!std::isfinite(ratio) || std::abs(std::log(ratio)) > 0.03)
    return std::unexpected(fmt::format("the reference ({}x{}) does not have the raw frame's shape ({}x{})", m, l, o, t));
  const std::uint64_t a = std::max(crop.width, crop.height);
  // Cells along the longer side: at least 2 reference pixels and 4 sensor pixels per cell, and at
  // most 256. A 6000 × 4000 crop with a 1620 × 1080 reference gives 256 × 171.
  const std::uint64_t u = std::min<std::uint64_t>({std::max(m, l) / 2, a / 4, 256});
  const std::size_t columns = std::max<std::size_t>((o * u + a - 1) / a, 1), rows = std::max<std::size_t>((t * u + a - 1) / a, 1);
  if (!(columns > 15 && rows > 15)) return std::unexpected(std::string("the image is too small to fit"));
  std::vector<std::string> notes;
  const auto neutral = resolve_neutral(s, options, notes);
  if (!neutral) return std::unexpected(neutral.error().message());
  // The gains undo the neutral: a channel that reads 0.5 for grey is doubled.
  const std::array<float, 3> gains{static_cast<float>(1 / (*neutral)[0]), static_cast<float>(1 / (*neutral)[1]),
                                   static_cast<float>(1 / (*neutral)[2])};

  // The sensor grid in the sensor's own orientation.
  const std::size_t sc = turned ? rows : columns, sr = turned ? columns : rows;
  const std::vector<SensorCell> sensor = sensor_cells(s, gains, sc, sr);
  const std::vector<ReferenceCell> ref = reference_cells(reference, m, l, columns, rows);
  const color::Mat3 to_prophoto = color::mul(color::xyz_d50_to_prophoto(), color::srgb_to_xyz_d50());
  const color::Mat3 xyz = color::rgb_to_xyz(color::PROPHOTO_PRIMARIES, 0.3457, 0.3585);
  const std::size_t C = sc - 1, N = sr - 1;
  std::vector<Cell> cells(columns * rows);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t k = 0; k < columns; ++k) {
      // Maps display cell (i, k) to the sensor cell it came from. In orientation 6 the top-left
      // display cell is the sensor's bottom-left one, srow = N and scol = 0.
      std::size_t srow = i, scol = k;
      switch (s.orientation) {
        case 2: scol = C - k; break;
        case 3: srow = N - i, scol = C - k; break;
        case 4: srow = N - i; break;
        case 5: srow = k, scol = i; break;
        case 6: srow = N - k, scol = i; break;
        case 7: srow = N - k, scol = C - i; break;
        case 8: srow = k, scol = C - i; break;
        default: break;
      }
      Cell& cell = cells[i * columns + k];
      const SensorCell& sensor_cell = sensor[srow * sc + scol];
      const ReferenceCell& r = ref[i * columns + k];
      if (sensor_cell.empty || !r.present) {
        // The flag keeps this cell out of both the training and the held-out set.
        cell.flags = 1;
        continue;
      }
      cell.raw = sensor_cell.colour;
      cell.reference = color::mat_vec(to_prophoto, r.mean);
      cell.luminance = xyz[3] * cell.reference[0] + xyz[4] * cell.reference[1] + xyz[5] * cell.reference[2];
      cell.clipped = r.clipped;
      cell.weight = r.weight;
      cell.flags = sensor_cell.clipped ? 1 : 0;
    }
  // Must match the neutral matrix that fit_cells builds, so that zoom and fit are judged from the
  // same starting point.
  const double D = std::isfinite(s.baseline_exposure) ? std::exp2(std::clamp(s.baseline_exposure, -10.0, 10.0)) : 1.0;
  color::Mat3 R = color::mul(color::invert(xyz).value_or(color::identity()), color::srgb_to_xyz_d50());
  for (double& v : R) v *= D;
  align_preview(cells, columns, rows, R);
  return fit_cells(cells, columns, s.baseline_exposure);
}

}  // namespace ostrel::raw::look
