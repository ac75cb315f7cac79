// Whites and blacks: two families of transfer curves on encoded levels, the slider strength adapted
// to where the image's shadows and highlights already lie.

#include <algorithm>
#include <cmath>

#include "ostrel/algo/camera_raw/stages.hpp"
#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"

namespace ostrel::algo::camera_raw {

namespace {

using Row = std::array<float, 33>;

// Entry c is the output for encoded level c / 32, so 33 entries span 0 to 1 in 32 segments. This
// row belongs to slider value -100.
constexpr Row WHITES_LOW = {0,      0.0298, 0.0621, 0.0926, 0.1226, 0.1523, 0.1817, 0.2107, 0.2391, 0.2671, 0.2946,
                            0.3215, 0.348,  0.3738, 0.3995, 0.4256, 0.4517, 0.4774, 0.5028, 0.5278, 0.5524, 0.5768,
                            0.6008, 0.6245, 0.6482, 0.6717, 0.6957, 0.7207, 0.7483, 0.7814, 0.8263, 0.8949, 0.9999};
constexpr Row WHITES_HIGH = {0,      0.0304, 0.0656, 0.1029, 0.1423, 0.1837, 0.2271, 0.2731, 0.3215, 0.3726, 0.4262,
                             0.4791, 0.5294, 0.5769, 0.622,  0.666,  0.7086, 0.7498, 0.7893, 0.8272, 0.8631, 0.8969,
                             0.9281, 0.956,  0.9795, 0.9967, 1,      1,      1,      1,      1,      1,      1};
// The last row of the whites table, reached at an adapted strength of 270.
constexpr Row WHITES_TOP = {0.9228, 0.9228, 0.9228, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                            1,      1,      1,      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr Row BLACKS_LOW = {0,      0,      0,      0,      0,      0,      0.029,  0.0572, 0.0879, 0.1222, 0.158,
                            0.1935, 0.2287, 0.2636, 0.2988, 0.3355, 0.3741, 0.4151, 0.4571, 0.499,  0.5406, 0.5818,
                            0.6226, 0.6631, 0.7031, 0.7424, 0.7811, 0.8192, 0.8568, 0.8937, 0.93,   0.9655, 1};
constexpr Row BLACKS_HIGH = {0,      0.0436, 0.0957, 0.1438, 0.1853, 0.2232, 0.2592, 0.2938, 0.3274, 0.3601, 0.3922,
                             0.4235, 0.4533, 0.4813, 0.508,  0.5343, 0.5605, 0.5866, 0.6127, 0.6387, 0.6648, 0.691,
                             0.7173, 0.7439, 0.7707, 0.7978, 0.8253, 0.8532, 0.8815, 0.9102, 0.9394, 0.9693, 1};

// Encoded shadow and highlight levels at which the two grids are tabulated. They have to increase
// strictly, match the grid's 9 rows and 8 columns, and end at the limits adapt clamps to.
constexpr std::array<float, 9> ROW_AXIS = {0, 0.02f, 0.05f, 0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.8f};
constexpr std::array<float, 8> COL_AXIS = {0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.8f, 0.9f, 1};

Row identity_row() {
  Row r{};
  // Rounded to four decimals like the tabulated rows, so 1/32 becomes 0.0313. The row is therefore
  // close to the identity but not exact, and whites_blacks skips the lookup when a strength is 0.
  for (std::size_t c = 0; c < 33; ++c) r[c] = std::round(static_cast<float>(c) / 32.0f * 10000.0f) / 10000.0f;
  return r;
}

// The rows between the tabulated ones bend linearly from one to the next: every row stays a
// monotone curve, and the value 0 is the identity.
template <std::size_t N>
std::array<Row, N> fill_rows(std::span<const std::pair<std::size_t, Row>> anchors) {
  std::array<Row, N> out{};
  for (std::size_t a = 0; a + 1 < anchors.size(); ++a) {
    const auto& [r0, lo] = anchors[a];
    const auto& [r1, hi] = anchors[a + 1];
    // Neighbouring spans share their anchor row, which is written twice with the same curve.
    // Anchors have to ascend from row 0 to row N - 1; a row outside them would stay all zero.
    for (std::size_t r = r0; r <= r1; ++r) {
      const float t = static_cast<float>(r - r0) / static_cast<float>(r1 - r0);
      for (std::size_t c = 0; c < 33; ++c) out[r][c] = lo[c] + t * (hi[c] - lo[c]);
    }
  }
  return out;
}

// Built on the first call and shared afterwards; initialisation of a local static is thread-safe.
// Rows are 10 slider units apart starting at -100, so row 10 is 0, row 20 is 100 and row 37 is
// 270.
const std::array<Row, 38>& whites_table() {
  static const std::array<Row, 38> table = [] {
    const std::pair<std::size_t, Row> anchors[] = {{0, WHITES_LOW}, {10, identity_row()}, {20, WHITES_HIGH}, {37, WHITES_TOP}};
    return fill_rows<38>(anchors);
  }();
  return table;
}

const std::array<Row, 21>& blacks_table() {
  static const std::array<Row, 21> table = [] {
    const std::pair<std::size_t, Row> anchors[] = {{0, BLACKS_LOW}, {10, identity_row()}, {20, BLACKS_HIGH}};
    return fill_rows<21>(anchors);
  }();
  return table;
}

// Interpolates between two rows by strength and two columns by level. For v = 25 and e = 0.5, pr
// is 12.5 and pc is 16, so rows 12 and 13 are mixed half and half at column 16.
float lookup(std::span<const Row> T, float v, float e) {
  const auto R = static_cast<float>(T.size());
  const float pr = std::clamp((v + 100.0f) / 10.0f, 0.0f, R - 1.0f);
  // Capping at the second to last row keeps r + 1 inside the table; the top strength then reads
  // the last row with fr = 1. The column cap of 31 does the same for c + 1.
  const std::size_t r = std::min(static_cast<std::size_t>(pr), T.size() - 2);
  const float fr = pr - static_cast<float>(r);
  const float pc = std::max(e, 0.0f) * 32.0f;
  const std::size_t c = std::min<std::size_t>(static_cast<std::size_t>(pc), 31);
  const float fc = pc - static_cast<float>(c);
  return (T[r][c] + (T[r][c + 1] - T[r][c]) * fc) * (1.0f - fr) + fr * (T[r + 1][c] + fc * (T[r + 1][c + 1] - T[r + 1][c]));
}

float linearise(float c, float g) {
  // A positive g selects a plain power curve, anything else the sRGB curve. Negative values are
  // cut first because pow gives NaN for them with a fractional exponent. The way back through
  // reencode needs the same g.
  return g > 0 ? std::pow(std::fmax(c, 0.0f), g) : photo_util::srgb_decode(c);
}
float reencode(float l, float g) {
  return g > 0 ? std::pow(std::fmax(l, 0.0f), 1.0f / g) : photo_util::srgb_encode(l);
}

}  // namespace

// Multipliers for a positive whites slider, with rows by shadow level and columns by highlight
// level. The largest entry, 2.7, turns slider 100 into 270, which is where the whites table ends;
// a larger entry would need more rows there.
const std::array<std::array<float, 8>, 9>& whites_grid() {
  static constexpr std::array<std::array<float, 8>, 9> grid = {{
      {1.775f, 2.3875f, 2.4f, 2.1625f, 1.9438f, 1.6125f, 1.3875f, 1},
      {1.8125f, 2.525f, 2.3937f, 2.1688f, 1.9375f, 1.6062f, 1.3938f, 0.9875f},
      {2.7f, 2.4688f, 2.275f, 2.0688f, 1.8875f, 1.6f, 1.3875f, 0.9938f},
      {2.325f, 2.325f, 2.1875f, 1.975f, 1.7937f, 1.5188f, 1.325f, 1.0437f},
      {2.0187f, 2.0187f, 2.0187f, 1.8625f, 1.7063f, 1.4062f, 1.225f, 0.925f},
      {1.75f, 1.75f, 1.75f, 1.75f, 1.6438f, 1.3562f, 1.1687f, 0.8625f},
      {1.4937f, 1.4937f, 1.4937f, 1.4937f, 1.4937f, 1.2875f, 1.1f, 0.7875f},
      {1.1687f, 1.1687f, 1.1687f, 1.1687f, 1.1687f, 1.1687f, 1.0375f, 0.7562f},
      {0.825f, 0.825f, 0.825f, 0.825f, 0.825f, 0.825f, 0.825f, 0.7562f},
  }};
  return grid;
}

// Multipliers for a negative blacks slider, laid out like the whites grid. Entries below 1.2 have
// no effect at present, because the caller raises the factor to at least that.
const std::array<std::array<float, 8>, 9>& blacks_grid() {
  static constexpr std::array<std::array<float, 8>, 9> grid = {{
      {0.9938f, 0.9812f, 1, 1.0125f, 0.9563f, 0.9688f, 1.0437f, 1},
      {1.0437f, 1.025f, 1.0125f, 1, 1, 1.0375f, 1, 0.9938f},
      {1.2312f, 1.2063f, 1.1875f, 1.1625f, 1.1438f, 1.1438f, 1.1375f, 1.125f},
      {1.25f, 1.25f, 1.2312f, 1.2125f, 1.2125f, 1.2375f, 1.2375f, 1.2375f},
      {1.175f, 1.175f, 1.175f, 1.175f, 1.2063f, 1.2688f, 1.3125f, 1.3375f},
      {1.1812f, 1.1812f, 1.1812f, 1.1812f, 1.2125f, 1.2812f, 1.3313f, 1.4125f},
      {1.2375f, 1.2375f, 1.2375f, 1.2375f, 1.2375f, 1.3062f, 1.3562f, 1.4375f},
      {1.325f, 1.325f, 1.325f, 1.325f, 1.325f, 1.325f, 1.3687f, 1.45f},
      {1.3938f, 1.3938f, 1.3938f, 1.3938f, 1.3938f, 1.3938f, 1.3938f, 1.4312f},
  }};
  return grid;
}

// Bilinear lookup in a grid; levels beyond the axes take the edge value. For a = 0.03 and b = 1 it
// picks i = 1 with ta = 1/3 and k = 6 with tb = 1, which in the whites grid gives about 0.99.
float adapt(const std::array<std::array<float, 8>, 9>& grid, float a, float b) {
  a = std::clamp(a, 0.0f, 0.8f);
  b = std::clamp(b, 0.1f, 1.0f);
  std::size_t i = 0;
  while (i < 7 && !(a <= ROW_AXIS[i + 1])) ++i;
  std::size_t k = 0;
  while (k < 6 && !(b <= COL_AXIS[k + 1])) ++k;
  const float ta = (a - ROW_AXIS[i]) / (ROW_AXIS[i + 1] - ROW_AXIS[i]);
  const float tb = (b - COL_AXIS[k]) / (COL_AXIS[k + 1] - COL_AXIS[k]);
  return (1.0f - ta) * (grid[i][k] * (1.0f - tb) + tb * grid[i][k + 1]) +
         ta * ((1.0f - tb) * grid[i + 1][k] + tb * grid[i + 1][k + 1]);
}

// First measures the picture on coarse blocks, then scales the sliders by what it found, then
// applies the curves pixel by pixel. The measuring has to finish before the first pixel is
// written, since both use px.
void whites_blacks(std::span<Rgba> px, std::size_t W, std::size_t H, const CameraRaw& s, float g) {
  // Rounding up limits the longer side to 256 blocks: 6000 pixels give blocks of 24 and 250 of
  // them.
  const std::size_t b = std::max<std::size_t>((std::max(W, H) + 255) / 256, 1);
  const std::size_t bw = (W + b - 1) / b;
  const std::size_t bh = (H + b - 1) / b;
  std::vector<std::array<double, 4>> blocks(bw * bh, {0, 0, 0, 0});
  for (std::size_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      auto& blk = blocks[(y / b) * bw + x / b];
      const Rgba& c = px[y * W + x];
      // A NaN channel counts as black.
      for (std::size_t k = 0; k < 3; ++k) blk[k] += std::fmin(std::fmax(linearise(c[k], g), 0.0f), 1.0f);
      blk[3] += 1;
    }
  }
  std::vector<float> lum, peak;
  for (const auto& blk : blocks) {
    if (!(blk[3] > 0)) continue;
    const auto r = static_cast<float>(blk[0] / blk[3]);
    const auto gr = static_cast<float>(blk[1] / blk[3]);
    const auto bl = static_cast<float>(blk[2] / blk[3]);
    lum.push_back(photo_util::luma709(r, gr, bl));
    peak.push_back(std::max({r, gr, bl}));
  }
  // Stand for the full range when the picture has no pixels.
  float s_lo = 0, s_hi = 1;
  if (!lum.empty()) {
    const auto order = [](float x, float y) { return photo_util::total_less(x, y); };
    std::ranges::sort(lum, order);
    std::ranges::sort(peak, order);
    const auto last = static_cast<float>(lum.size() - 1);
    // The shadow level is the 3% point of block luminance and the highlight level the 99.5% point
    // of the blocks' brightest channel; with 1000 blocks these are entries 30 and 994. Averaging
    // over blocks first keeps single stray pixels from steering the sliders. The encoding matches
    // the grid axes.
    s_lo = photo_util::srgb_encode(lum[static_cast<std::size_t>(std::round(0.03f * last))]);
    s_hi = photo_util::srgb_encode(peak[static_cast<std::size_t>(std::round(0.995f * last))]);
  }
  float w = std::clamp(s.whites, -100.0f, 100.0f);
  if (w > 0) w *= adapt(whites_grid(), s_lo, s_hi);
  float k = std::clamp(s.blacks, -100.0f, 100.0f);
  // Darkening is strengthened by at least 1.2, so -50 becomes -60 or stronger, and -90 ends at the
  // limit of -100 set below.
  if (k < 0) k *= std::max(adapt(blacks_grid(), s_lo, s_hi), 1.2f);
  w = std::clamp(w, -100.0f, 270.0f);
  k = std::clamp(k, -100.0f, 100.0f);
  if (w == 0 && k == 0) return;
  // Raising whites or deepening blacks bends each channel by itself; the other directions scale
  // the pixel as a whole and keep its colour.
  const bool per_channel = w > 0 || k < 0;
  const std::span<const Row> whites = whites_table();
  const std::span<const Row> blacks = blacks_table();
  // Takes and returns linear light, while the curves work on sRGB-encoded levels whatever g is.
  // The part above 1 bypasses them and is added back, so 1.4 stays 1.4. A level that whites has
  // pushed to 1 is held there and not touched by blacks.
  const auto tone = [&](float l) {
    float e = photo_util::srgb_encode(std::min(l, 1.0f));
    if (w != 0) e = e < 1.0f ? lookup(whites, w, e) : 1.0f;
    if (k != 0) e = e < 1.0f ? lookup(blacks, k, e) : 1.0f;
    return photo_util::srgb_decode(e) + std::max(l - 1.0f, 0.0f);
  };
  photo_util::par_rows(px, W, [&](std::size_t, std::span<Rgba> row) {
    for (Rgba& c : row) {
      if (per_channel) {
        for (std::size_t i = 0; i < 3; ++i) c[i] = reencode(tone(linearise(c[i], g)), g);
        continue;
      }
      std::array<float, 3> lin{};
      for (std::size_t i = 0; i < 3; ++i) lin[i] = linearise(c[i], g);
      const float Y = std::max(photo_util::luma709(lin[0], lin[1], lin[2]), 0.0f);
      // Almost black pixels are left as they are, since the ratio below would divide by next to
      // nothing.
      if (Y <= 1e-7f) continue;
      const float ratio = tone(Y) / Y;
      for (std::size_t i = 0; i < 3; ++i) c[i] = reencode(lin[i] * ratio, g);
    }
  });
}

}  // namespace ostrel::algo::camera_raw
