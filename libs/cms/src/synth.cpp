/*
 * Builds a synthetic CMYK output profile from a formula for how inks combine on paper. CmykModel
 * turns four ink amounts into XYZ and then into Lab relative to its paper, and the rest either
 * samples or inverts that model. cmyk_profile samples it on a grid for the device-to-Lab table;
 * for the reverse tables, separate searches at each Lab node for inks whose modelled colour comes
 * closest. The perceptual table first moves its targets with perceptual_target, which needs the
 * chroma limits that gamut_boundary gathers beforehand. Once built, the model is only read, so
 * rows of nodes can be solved in parallel.
 */
#include "ostrel/cms/synth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bytes.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/builtin.hpp"

namespace ostrel::cms::synth {
namespace {

using Vec3 = std::array<double, 3>;
using Inks = std::array<double, 4>;

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// XYZ of the solid overprints without black, indexed by ink bits: bit 0 is the first ink, bit 1
// the second, bit 2 the third. Entry 0 is bare paper and entry 3 the first two inks together. The
// order must match the bit tests in CmykModel::xyz.
constexpr std::array<Vec3, 8> OVERPRINTS = {{
    {0.8448159327719462, 0.8761832947230308, 0.7456608434685145},
    {0.1502038132682221, 0.2292984285948583, 0.52847851490426},
    {0.33032975434418177, 0.1679445651728238, 0.1501469225310832},
    {0.05668110849849438, 0.041002091106646446, 0.15668019716588216},
    {0.6916513004408217, 0.741641339333306, 0.07035091775179023},
    {0.08155645580677355, 0.18418651851244416, 0.06741661916480637},
    {0.30197774254867576, 0.16019452929599412, 0.022970684408179922},
    {0.03664265895998196, 0.03800317253679938, 0.0313488170256058},
}};
constexpr Vec3 FLOOR = {0.005068895596631678, 0.005257099768338185, 0.004473965060811087};
constexpr Vec3 SOLID_BLACK = {0.01517262312082291, 0.01573597087826479, 0.012843218915571707};
// OVERPRINTS[0] minus FLOOR in each channel (0.84482 - 0.00507 = 0.83975 for X), so it has to
// change together with either of them.
constexpr Vec3 PAPER_ABOVE_FLOOR = {0.8397470371753145, 0.8709261949546926, 0.7411868784077034};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The two branches meet at 216/24389, where both give 24/116 = 0.2069. The straight part keeps the
// slope finite near zero, which the finite differences in descend rely on for very dark colours.
double lab_f(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (t * (24389.0 / 27.0) + 16.0) / 116.0; }

double distance2(const Vec3& a, const Vec3& b) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// Brings inks into 0..1 and their sum under limit by taking the excess equally from the inks still
// above zero. An ink that hits zero absorbs less than its share, hence the repeats: {1.0, 0.9,
// 0.1} with limit 1.4 becomes {0.8, 0.7, 0}, sum 1.5, and the next pass gives {0.75, 0.65, 0}.
Vec3 project(Vec3 x, double limit) {
  for (double& v : x) v = clamp01(v);
  for (int pass = 0; pass < 4; ++pass) {
    const double sum = (x[0] + x[1]) + x[2];
    if (sum <= limit + 1e-12) break;
    const int positive = std::max<int>(1, static_cast<int>(std::ranges::count_if(x, [](double v) { return v > 0.0; })));
    const double excess = (sum - limit) / positive;
    for (double& v : x) {
      if (v > 0.0) v = pass < 3 ? clamp01(v - excess) : v - excess;
    }
  }
  return x;
}

Vec3 lab_of(const CmykModel& model, const Vec3& cmy, double k) { return model.lab({cmy[0], cmy[1], cmy[2], k}); }

double det3(const std::array<double, 9>& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// One Levenberg–Marquardt run from a starting point: the final point and its cost.
std::pair<Vec3, double> descend(const CmykModel& model, const Vec3& target, const Vec3& start, double k,
                                double limit) {
  // The forward-difference step, in ink units. A moved ink may pass 1, where the model clamps it,
  // so an ink at exactly 1 yields a zero column in j.
  constexpr double H = 1e-5;
  Vec3 x = project(start, limit);
  Vec3 lab = lab_of(model, x, k);
  Vec3 e = {lab[0] - target[0], lab[1] - target[1], lab[2] - target[2]};
  double cost = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  double lambda = 0.001;
  for (int iteration = 0; iteration < 60; ++iteration) {
    std::array<Vec3, 3> j{};  // j[c][r]: d Lab_r / d ink_c
    for (int c = 0; c < 3; ++c) {
      Vec3 moved = x;
      moved[c] += H;
      const Vec3 l = lab_of(model, moved, k);
      for (int r = 0; r < 3; ++r) j[c][r] = (l[r] - lab[r]) / H;
    }
    std::array<double, 9> jtj{};
    Vec3 rhs{};
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) jtj[a * 3 + b] = j[a][0] * j[b][0] + j[a][1] * j[b][1] + j[a][2] * j[b][2];
      // The right side is minus the gradient half, so solving against it gives a step that lowers
      // the squared Lab distance.
      rhs[a] = -(j[a][0] * e[0] + j[a][1] * e[1] + j[a][2] * e[2]);
    }
    bool accepted = false;
    Vec3 next{}, next_lab{};
    double next_cost = 0.0;
    // Each failed attempt multiplies the damping by ten, which shortens the step and turns it
    // towards plain gradient descent. After eight failures the run ends at the current x, the best
    // point it has found.
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::array<double, 9> a = jtj;
      // The added 1.0 lets lambda lift the diagonal even where a column of j is zero; scaling by
      // jtj alone would leave the matrix singular there.
      for (int d = 0; d < 3; ++d) a[d * 4] = jtj[d * 4] + lambda * (jtj[d * 4] + 1.0);
      const double det = det3(a);
      if (std::isfinite(det) && std::abs(det) >= 1e-12) {
        Vec3 delta{};
        for (int col = 0; col < 3; ++col) {
          std::array<double, 9> m = a;
          // Cramer's rule: the column of the unknown is replaced by the right side, and the ratio
          // of determinants is that unknown.
          for (int row = 0; row < 3; ++row) m[row * 3 + col] = rhs[row];
          delta[col] = det3(m) / det;
        }
        // The cost is taken after projection, so an accepted point already respects the ink limit
        // and its cost is that of the point returned.
        next = project({x[0] + delta[0], x[1] + delta[1], x[2] + delta[2]}, limit);
        next_lab = lab_of(model, next, k);
        next_cost = distance2(next_lab, target);
        if (next_cost < cost) {
          accepted = true;
          break;
        }
      }
      lambda *= 10.0;
    }
    if (!accepted) break;
    double step = 0.0;
    for (int c = 0; c < 3; ++c) step = std::max(step, std::abs(next[c] - x[c]));
    x = next;
    lab = next_lab;
    e = {lab[0] - target[0], lab[1] - target[1], lab[2] - target[2]};
    cost = next_cost;
    // Ends when the largest ink change is negligible or the colour is met: a cost of 1e-10 is a
    // Lab distance of 1e-5.
    if (step <= 1e-9 || cost < 1e-10) break;
    lambda = std::max(0.3 * lambda, 1e-9);
  }
  return {x, cost};
}

// The ink of grid index i on an axis of n points, in single precision.
double grid_ink(std::size_t i, std::size_t n) {
  return n < 2 ? 0.0 : static_cast<double>(static_cast<float>(i) / static_cast<float>(n - 1));
}

}  // namespace

CmykParams CmykParams::coated() {
  CmykParams p;
  p.description = "Zelvora Ostrel Coated CMYK (synthetic, 300% TAC, medium GCR)";
  return p;
}

// Fills the sixteen primaries: the eight overprints, then the same eight with solid black on top.
// Black scales what lies above FLOOR by SOLID_BLACK / PAPER_ABOVE_FLOOR, so paper under black
// comes to SOLID_BLACK + FLOOR, about 0.0202 in X.
CmykModel CmykModel::coated(const std::array<double, 4>& dot_gain) {
  CmykModel m;
  m.dot_gain = dot_gain;
  m.paper = OVERPRINTS[0];
  std::array<Vec3, 16> xyz{};
  for (std::size_t i = 0; i < 8; ++i) {
    xyz[i] = OVERPRINTS[i];
    for (int j = 0; j < 3; ++j) {
      xyz[i + 8][j] = ((OVERPRINTS[i][j] - FLOOR[j]) * SOLID_BLACK[j]) / PAPER_ABOVE_FLOOR[j] + FLOOR[j];
    }
  }
  for (std::size_t i = 0; i < 16; ++i) {
    // Stored as square roots because xyz blends in that domain and squares the sum, the
    // Yule–Nielsen form with n = 2.
    for (int j = 0; j < 3; ++j) m.primaries[i][j] = xyz[i][j] > 0.0 ? std::sqrt(xyz[i][j]) : 0.0;
  }
  return m;
}

std::array<double, 3> CmykModel::xyz(const std::array<double, 4>& inks) const {
  std::array<double, 4> v{};
  for (int i = 0; i < 4; ++i) {
    const double x = clamp01(inks[i]);
    // The gain term is zero at no ink and at full ink and peaks at half ink, where it adds exactly
    // dot_gain: 0.5 with a gain of 0.15 prints as 0.65.
    v[i] = clamp01(x + ((4.0 * dot_gain[i]) * x) * (1.0 - x));
  }
  Vec3 sum = {0.0, 0.0, 0.0};
  // Each primary is weighted by the share of area its combination of inks covers, taking the inks
  // as independently placed. The sixteen weights add up to 1.
  for (std::size_t i = 0; i < 16; ++i) {
    const double c = i & 1 ? v[0] : 1.0 - v[0];
    const double m = i & 2 ? v[1] : 1.0 - v[1];
    const double y = i & 4 ? v[2] : 1.0 - v[2];
    const double k = i & 8 ? v[3] : 1.0 - v[3];
    const double w = k * (y * (c * m));
    if (w == 0.0) continue;
    for (int j = 0; j < 3; ++j) sum[j] += w * primaries[i][j];
  }
  return {sum[0] * sum[0], sum[1] * sum[1], sum[2] * sum[2]};
}

std::array<double, 3> CmykModel::lab(const std::array<double, 4>& inks) const {
  const Vec3 x = xyz(inks);
  // Dividing by the paper makes Lab media-relative: no ink gives L 100 and a and b of 0, up to
  // rounding. The factors 0.9642 and 0.8249 cancel.
  const double fx = lab_f(x[0] * 0.9642 / paper[0] / 0.9642);
  const double fy = lab_f(x[1] / paper[1]);
  const double fz = lab_f(x[2] * 0.8249 / paper[2] / 0.8249);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Tabulates the largest chroma the inks reach per lightness and hue. It runs a coarse grid of ink
// mixtures through the model, keeps the maximum in each cell, then widens and averages the table
// so that gaps between samples do not show as dents.
GamutBoundary gamut_boundary(const CmykModel& model, const CmykParams& params) {
  constexpr std::size_t ROWS = GamutBoundary::ROWS, COLS = GamutBoundary::COLUMNS;
  GamutBoundary raw;
  for (int r = 0; r <= 20; ++r) {
    for (int s = 0; s <= 20; ++s) {
      for (int t = 0; t <= 20; ++t) {
        for (int u = 0; u <= 10; ++u) {
          const Inks inks = {r / 20.0, s / 20.0, t / 20.0, u / 10.0};
          // The slack admits mixtures that meet the limit exactly but whose sum rounds slightly
          // above it.
          if (((inks[0] + inks[1]) + inks[2]) + inks[3] > params.total_ink_limit + 1e-9) continue;
          const Vec3 lab = model.lab(inks);
          const double chroma = std::hypot(lab[1], lab[2]);
          double h = std::fmod(std::atan2(lab[2], lab[1]), TWO_PI);
          if (h < 0.0) h += TWO_PI;
          const double l_bin = std::clamp(std::round(lab[0] / 100.0 * 40.0), 0.0, 40.0);
          // Cells are centred on multiples of 5 degrees, so a hue of 358 degrees gives 71.6,
          // rounds to 72 and wraps to column 0.
          const auto h_bin = static_cast<std::size_t>(std::round(h / TWO_PI * 72.0)) % COLS;
          double& cell = raw.chroma[static_cast<std::size_t>(l_bin) * COLS + h_bin];
          cell = std::max(cell, chroma);
          raw.l_min = std::min(raw.l_min, lab[0]);
        }
      }
    }
  }
  // Visits the 3 × 3 block around a cell. Hue wraps round, while lightness rows repeat at the
  // ends, so there are nine values even at an edge, as the division by 9.0 expects. COLS is added
  // first so that column 0 minus one does not go below zero.
  const auto neighbours = [&](const std::vector<double>& table, std::size_t u, std::size_t w, auto&& fold) {
    for (int du = -1; du <= 1; ++du) {
      const std::size_t row = static_cast<std::size_t>(std::clamp<int>(static_cast<int>(u) + du, 0, ROWS - 1));
      for (int dw = -1; dw <= 1; ++dw) fold(table[row * COLS + (w + COLS + dw) % COLS]);
    }
  };
  // Copying raw carries l_min into the result. Each pass reads one table and writes another, so
  // new values do not spread into cells still to be computed.
  GamutBoundary dilated = raw, smooth = raw;
  for (std::size_t u = 0; u < ROWS; ++u) {
    for (std::size_t w = 0; w < COLS; ++w) {
      double m = 0.0;
      neighbours(raw.chroma, u, w, [&](double v) { m = std::max(m, v); });
      dilated.chroma[u * COLS + w] = m;
    }
  }
  for (std::size_t u = 0; u < ROWS; ++u) {
    for (std::size_t w = 0; w < COLS; ++w) {
      double sum = 0.0;
      neighbours(dilated.chroma, u, w, [&](double v) { sum += v; });
      smooth.chroma[u * COLS + w] = sum / 9.0;
    }
  }
  return smooth;
}

// Fits a colour into the printable range while keeping its hue. Lightness 0..100 is squeezed into
// l_min..100 (with l_min 10, 50 becomes 55), and the chroma limit is then looked up at that new
// lightness.
std::array<double, 3> perceptual_target(const std::array<double, 3>& lab, const GamutBoundary& b) {
  const double l = b.l_min + (std::min(lab[0], 100.0) * (100.0 - b.l_min)) / 100.0;
  double c = std::hypot(lab[1], lab[2]);
  // Near neutral the hue angle is meaningless, so the colour is made exactly grey.
  if (c < 1e-9) return {l, 0.0, 0.0};
  const double h = std::atan2(lab[2], lab[1]);
  double reduced = std::fmod(h, TWO_PI);
  if (reduced < 0.0) reduced += TWO_PI;
  const double t = reduced / TWO_PI * 72.0;
  const double v = std::floor(t);
  const double w = std::clamp(l / 100.0, 0.0, 1.0) * 40.0;
  const double a = std::floor(w);
  const auto row0 = static_cast<std::size_t>(a);
  const std::size_t row1 = std::min<std::size_t>(row0 + 1, 40);
  const auto col0 = static_cast<std::size_t>(v) % GamutBoundary::COLUMNS;
  const std::size_t col1 = (col0 + 1) % GamutBoundary::COLUMNS;
  // Bilinear interpolation: along hue in the two lightness rows, then between the rows.
  const double c0 = b.at(row0, col0) + (t - v) * (b.at(row0, col1) - b.at(row0, col0));
  const double c1 = b.at(row1, col0) + (t - v) * (b.at(row1, col1) - b.at(row1, col0));
  // The minimum keeps c_max - knee above zero for the division below, even where the table holds
  // no chroma.
  const double c_max = std::max(c0 + (w - a) * (c1 - c0), 0.001);
  const double knee = 0.8 * c_max;
  // Chroma up to 80% of the limit is untouched; beyond it tanh bends smoothly towards c_max. With
  // c_max 50 the knee is 40, and a chroma of 60 becomes 40 + 10 · tanh(2) = 49.6.
  if (c > knee) c = knee + (c_max - knee) * std::tanh((c - knee) / (c_max - knee));
  return {l, c * std::cos(h), c * std::sin(h)};
}

// Descends from each start in turn and keeps the cheapest result, since one run may settle in a
// local minimum. It stops at the first within 0.001 Lab units, so the order of starts decides
// between equally good inks. No starts gives zero inks.
std::array<double, 3> solve_cmy(const CmykModel& model, const std::array<double, 3>& lab,
                                const std::vector<std::array<double, 3>>& starts, double k, double limit) {
  Vec3 best{};
  double best_cost = std::numeric_limits<double>::infinity();
  bool first = true;
  for (const Vec3& start : starts) {
    const auto [x, cost] = descend(model, lab, start, k, limit);
    if (first || cost < best_cost) {
      best = x;
      best_cost = cost;
      first = false;
    }
    if (cost < 1e-6) break;
  }
  return best;
}

// Solves twice. The first pass matches the colour without black; the ink common to all three tells
// how much black to use. The second holds that black fixed and finds the other inks again under
// what remains of the ink limit.
std::array<double, 4> separate(const CmykModel& model, const CmykParams& params, const std::array<double, 3>& lab,
                               const std::optional<std::array<double, 4>>& previous) {
  std::vector<Vec3> starts;
  starts.reserve(8);
  // The neighbouring node's inks go first: they are usually close, and solutions that follow one
  // another keep the table smooth.
  if (previous) starts.push_back({(*previous)[0], (*previous)[1], (*previous)[2]});
  for (const Vec3& s : {Vec3{0.3, 0.3, 0.3}, Vec3{0.05, 0.05, 0.05}, Vec3{0.8, 0.8, 0.8}, Vec3{0.9, 0.2, 0.2},
                        Vec3{0.2, 0.9, 0.9}}) {
    starts.push_back(s);
  }
  // A limit of 3.0 is three full inks, so it restricts nothing here.
  const Vec3 cmy = solve_cmy(model, lab, starts, 0.0, 3.0);
  const double grey = std::min({cmy[0], cmy[1], cmy[2]});
  double k = 0.0;
  if (grey > params.black_start) {
    // With a start of 0.2, a maximum of 0.9 and an exponent of 2, a grey of 0.6 gives 0.9 · 0.5² =
    // 0.225. The test above keeps the base of the power positive.
    k = params.black_max * std::pow((grey - params.black_start) / (1.0 - params.black_start), params.black_exponent);
  }
  starts.insert(starts.begin(), {Vec3{std::max(cmy[0] - k, 0.0), std::max(cmy[1] - k, 0.0), std::max(cmy[2] - k, 0.0)}, cmy});
  const Vec3 out = solve_cmy(model, lab, starts, k, std::max(params.total_ink_limit - k, 0.0));
  return {out[0], out[1], out[2], k};
}

// Solves the inks for each node of a Lab grid, L varying slowest and b fastest. A null boundary
// leaves the targets as they are.
Clut b2a_table(const CmykModel& model, const CmykParams& params, const GamutBoundary* boundary) {
  const std::size_t g = params.b2a_grid;
  const auto decode = [&](std::size_t i, bool lightness) {
    const double f = g < 2 ? 0.0 : static_cast<double>(i) / static_cast<double>(g - 1);
    // Undoes the 16-bit Lab encoding in which 65280 stands for L 100 and 32768 for a or b of 0.
    // The last node therefore lies at L 100.39, above white.
    return lightness ? (f * 100.0 * 65535.0) / 65280.0 : (f * 65535.0) / 256.0 - 128.0;
  };
  std::vector<float> values(g * g * g * 4);
  // Rows of nodes along b are independent: each runs its warm starts from its own first node.
  base::parallel_for(g * g, [&](std::size_t row) {
    const double l = decode(row / g, true), a = decode(row % g, false);
    std::optional<Inks> previous;
    for (std::size_t bi = 0; bi < g; ++bi) {
      Vec3 target = {l, a, decode(bi, false)};
      if (boundary) target = perceptual_target(target, *boundary);
      const Inks inks = separate(model, params, target, previous);
      // Each row writes only its own g nodes, so the parallel rows need no locking.
      float* out = values.data() + (row * g + bi) * 4;
      for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(inks[c]);
      previous = inks;
    }
  });
  return Clut({g, g, g}, 4, std::move(values));
}

Lut lut16(Clut clut) {
  // Read before the table is moved into its stage below.
  const std::size_t inputs = clut.inputs(), outputs = clut.outputs();
  const auto ramps = [](std::size_t n) {
    return Stage(Stage::Curves{std::vector<Curve>(n, Curve::table({0.0f, 1.0f}))});
  };
  Lut lut{{}, inputs, outputs, LutKind::Lut16};
  lut.stages.push_back(ramps(inputs));
  lut.stages.push_back(Stage(Stage::Clut{std::move(clut)}));
  lut.stages.push_back(ramps(outputs));
  return lut;
}

Profile cmyk_profile(const CmykParams& params) {
  const CmykModel model = CmykModel::coated(params.dot_gain);
  const std::size_t n = params.a2b_grid;
  std::vector<float> a2b_values;
  a2b_values.reserve(n * n * n * n * 3);
  // Black varies fastest and the first ink slowest, the node order the four-input grid below is
  // given in.
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t m = 0; m < n; ++m) {
      for (std::size_t y = 0; y < n; ++y) {
        for (std::size_t k = 0; k < n; ++k) {
          const Vec3 lab = model.lab({grid_ink(c, n), grid_ink(m, n), grid_ink(y, n), grid_ink(k, n)});
          // 100.390625 is 100 · 65535 / 65280, so these three lines are the inverse of decode in
          // b2a_table: L 100 is stored as 0.9961, and a or b of 0 as just over 0.5.
          a2b_values.push_back(static_cast<float>(clamp01(lab[0] / 100.390625)));
          a2b_values.push_back(static_cast<float>(clamp01(((lab[1] + 128.0) * 256.0) / 65535.0)));
          a2b_values.push_back(static_cast<float>(clamp01(((lab[2] + 128.0) * 256.0) / 65535.0)));
        }
      }
    }
  }
  const Lut a2b = lut16(Clut({n, n, n, n}, 3, std::move(a2b_values)));
  const GamutBoundary boundary = gamut_boundary(model, params);
  const Lut colorimetric = lut16(b2a_table(model, params, nullptr));
  const Lut perceptual = lut16(b2a_table(model, params, &boundary));

  Profile p;
  p.profile_class = ProfileClass::Output;
  p.color_space = ColorSpace::Cmyk;
  p.pcs = Pcs::Lab;
  p.version = {4, 0x30};
  p.rendering_intent = Intent::Perceptual;
  // The tables are relative to the paper, so the paper's own XYZ is recorded here.
  p.media_white = {detail::round_s15f16(model.paper[0]), detail::round_s15f16(model.paper[1]),
                   detail::round_s15f16(model.paper[2])};
  p.description = params.description;
  p.copyright = std::string(builtin::COPYRIGHT);
  p.a2b = {a2b, a2b, a2b};
  // Slots 0 and 2 share the table with compressed chroma; slot 1 keeps the targets unchanged.
  p.b2a = {perceptual, colorimetric, perceptual};
  return Profile::with_encoded_bytes(std::move(p));
}

}  // namespace ostrel::cms::synth
