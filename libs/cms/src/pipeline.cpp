/*
 * Runs one pixel through a list of colour stages, and shortens such lists. To evaluate, the pixel
 * is copied into a 16-float buffer and the stages are visited in order; each overwrites the buffer
 * in place, and the channel count n is shared by reference so that a stage can change it for the
 * next. Optimizing drops stages that do nothing, cancels neighbours that are opposites and merges
 * neighbouring 3×3 matrices.
 */
#include "ostrel/cms/pipeline.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::cms {
namespace {

constexpr float EPSILON = 0.008856452f;  // 216/24389
constexpr float KAPPA = 903.2963f;       // 24389/27
constexpr float WHITE_X = 0.9642f;
constexpr float WHITE_Z = 0.8249f;
constexpr float LAB_V2_L = 100.390625f;     // 100 × 65535 / 65280
constexpr float LAB_V2_AB = 255.99609375f;  // 65535 / 256
constexpr float XYZ_SCALE = 1.999969482421875f;  // 65535 / 32768
// What rounding each input to a 32-bit float leaves open of a matrix row's value, relative to the
// sum of its terms' sizes: half a unit in the last place of each.
constexpr double SAME_AS_ZERO = 0x1p-24;

// Keeps NaN, as every pixel formula of the pipeline does.
float clamp01(float x) {
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  return x;
}

// The branches meet at f = 6/29: the cube is 216/24389, and (24 - 16) / KAPPA is the same
// 0.008856.
float lab_g(float f) {
  const float cube = f * f * f;
  return cube > EPSILON ? cube : (116.0f * f - 16.0f) / KAPPA;
}

float lab_h(float t) { return t > EPSILON ? std::cbrt(t) : (KAPPA * t + 16.0f) / 116.0f; }

// NaN also becomes 0 here, because the comparison is false for it.
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }

// Visitor for one eval call. Both members refer to the caller's variables, so the operators can be
// const and still change them. n must stay the count of live channels, because Clut and Clamp read
// it.
struct Evaluator {
  float* buf;
  std::size_t& n;

  void operator()(const Stage::Curves& s) const {
    const std::size_t count = std::min<std::size_t>(16, s.curves.size());
    for (std::size_t i = 0; i < count; ++i) buf[i] = s.curves[i].eval32(buf[i]);
  }
  void operator()(const Stage::InverseCurves& s) const {
    const std::size_t count = std::min<std::size_t>(16, s.curves.size());
    for (std::size_t i = 0; i < count; ++i) buf[i] = s.curves[i].eval_inverse32(buf[i]);
  }
  void operator()(const Stage::Matrix& s) const {
    // Rows are collected in tmp because each one still needs the unchanged input in buf. There is
    // room for 16 rows.
    float tmp[16];
    for (std::size_t r = 0; r < s.rows; ++r) {
      // size is the yardstick for cancellation. Terms 0.5 and -0.5 give size 1, so a sum of up to
      // about 6e-8 becomes 0, while a lone term of 1e-9 has size 1e-9 and is kept. NaN fails the
      // comparison and passes through.
      double sum = s.offset[r], size = std::abs(s.offset[r]);
      for (std::size_t c = 0; c < s.cols; ++c) {
        const double term = s.m[r * s.cols + c] * static_cast<double>(buf[c]);
        sum += term;
        size += std::abs(term);
      }
      // A value within what the rounding of its 32-bit inputs leaves open is 0: a channel that is 0
      // comes back from another space as 0, where the noise would come out of a pure-power curve
      // as a step of a whole 16-bit level or more.
      tmp[r] = std::abs(sum) <= size * SAME_AS_ZERO ? 0.0f : static_cast<float>(sum);
    }
    std::copy_n(tmp, s.rows, buf);
    n = s.rows;
  }
  void operator()(const Stage::Clut& s) const {
    float in[16] = {};
    std::copy_n(buf, n, in);
    float out[16];
    s.table.eval(in, out);
    std::copy_n(out, s.table.outputs(), buf);
    n = s.table.outputs();
  }
  void operator()(const Stage::LabToXyz&) const {
    // L = 100, a = b = 0 gives f = 1 on all three axes and so exactly the white (WHITE_X, 1,
    // WHITE_Z).
    const float fy = (buf[0] + 16.0f) / 116.0f;
    const float fx = fy + buf[1] / 500.0f;
    const float fz = fy - buf[2] / 200.0f;
    buf[0] = lab_g(fx) * WHITE_X;
    buf[1] = lab_g(fy);
    buf[2] = lab_g(fz) * WHITE_Z;
    n = 3;
  }
  void operator()(const Stage::XyzToLab&) const {
    const float hx = lab_h(non_negative(buf[0]) / WHITE_X);
    const float hy = lab_h(non_negative(buf[1]));
    const float hz = lab_h(non_negative(buf[2]) / WHITE_Z);
    buf[0] = 116.0f * hy - 16.0f;
    buf[1] = 500.0f * (hx - hy);
    buf[2] = 200.0f * (hy - hz);
    n = 3;
  }
  void operator()(const Stage::DecodeLabV4&) const {
    // Neutral a or b is stored as 128/255 in this encoding, which 255 · v - 128 turns into 0.
    buf[0] = 100.0f * buf[0];
    buf[1] = 255.0f * buf[1] - 128.0f;
    buf[2] = 255.0f * buf[2] - 128.0f;
    n = 3;
  }
  void operator()(const Stage::EncodeLabV4&) const {
    buf[0] = clamp01(buf[0] / 100.0f);
    buf[1] = clamp01((buf[1] + 128.0f) / 255.0f);
    buf[2] = clamp01((buf[2] + 128.0f) / 255.0f);
    n = 3;
  }
  void operator()(const Stage::DecodeLabV2&) const {
    // Here a stored 65280/65535 is L = 100, and 32768/65535 is a or b = 0. The V4 formulas would
    // give slightly different values, so the two encodings must not be mixed.
    buf[0] = LAB_V2_L * buf[0];
    buf[1] = LAB_V2_AB * buf[1] - 128.0f;
    buf[2] = LAB_V2_AB * buf[2] - 128.0f;
    n = 3;
  }
  void operator()(const Stage::EncodeLabV2&) const {
    buf[0] = clamp01(buf[0] / LAB_V2_L);
    buf[1] = clamp01((buf[1] + 128.0f) / LAB_V2_AB);
    buf[2] = clamp01((buf[2] + 128.0f) / LAB_V2_AB);
    n = 3;
  }
  void operator()(const Stage::DecodeXyz&) const {
    // A stored 32768/65535 decodes to 1.0, and a stored 1.0 to just under 2.
    for (int i = 0; i < 3; ++i) buf[i] = buf[i] * XYZ_SCALE;
    n = 3;
  }
  void operator()(const Stage::EncodeXyz&) const {
    for (int i = 0; i < 3; ++i) buf[i] = clamp01(buf[i] / XYZ_SCALE);
    n = 3;
  }
  void operator()(const Stage::Clamp&) const {
    for (std::size_t i = 0; i < n; ++i) buf[i] = clamp01(buf[i]);
  }
};

// Tells whether a curve returns its input closely enough to be dropped. The tolerance for a table
// is 1/65535, one 16-bit step: a table of three entries must lie that close to 0, 0.5 and 1.
bool identity_curve(const Curve& c) {
  const Curve::Value& v = c.value();
  if (std::holds_alternative<Curve::Identity>(v)) return true;
  if (const auto* g = std::get_if<Curve::Gamma>(&v)) return std::abs(g->g - 1.0) < 1e-9;
  if (const auto* p = std::get_if<Curve::Parametric>(&v)) return p->kind == 0 && std::abs(p->params[0] - 1.0) < 1e-9;
  const std::vector<float>& t = std::get<Curve::Table>(v).t;
  // Must come before last is computed: one entry would make it 0, a divisor below, and an empty
  // table would wrap around.
  if (t.size() < 2) return true;
  const double last = static_cast<double>(t.size() - 1);
  for (std::size_t j = 0; j < t.size(); ++j) {
    if (!(std::abs(static_cast<double>(t[j]) - static_cast<double>(j) / last) < 1.5259021896696422e-05)) return false;
  }
  return true;
}

bool square3(const Stage::Matrix& m) { return m.rows == 3 && m.cols == 3; }

bool changes_nothing(const Stage& s) {
  if (const auto* m = s.as<Stage::Matrix>()) {
    if (!square3(*m)) return false;
    for (double o : m->offset) {
      // Written as a negated "less than" so that a NaN entry counts as a change.
      if (!(std::abs(o) < 1e-12)) return false;
    }
    for (std::size_t i = 0; i < 9; ++i) {
      const double id = i % 4 == 0 ? 1.0 : 0.0;
      if (!(std::abs(m->m[i] - id) < 1e-12)) return false;
    }
    return true;
  }
  const std::vector<Curve>* curves = nullptr;
  if (const auto* c = s.as<Stage::Curves>()) curves = &c->curves;
  if (const auto* c = s.as<Stage::InverseCurves>()) curves = &c->curves;
  // Stages of other kinds leave curves null and count as changing something. An empty curve list
  // counts as changing nothing.
  return curves && std::ranges::all_of(*curves, identity_curve);
}

// A product of matrix entries within rounding of 0 or 1 is that value: what a matrix times its
// inverse leaves is no colour.
double snapped(double v) {
  if (std::abs(v) < 1e-12) return 0.0;
  if (std::abs(v - 1.0) < 1e-12) return 1.0;
  return v;
}

template <class A, class B>
bool pair_of(const Stage& x, const Stage& y) {
  return (x.is<A>() && y.is<B>()) || (x.is<B>() && y.is<A>());
}

// Either order of a pair cancels. The clipping inside the encoders and XyzToLab goes with it, so
// out-of-range values pass on unclipped.
bool cancel(const Stage& last, const Stage& cur) {
  return pair_of<Stage::LabToXyz, Stage::XyzToLab>(last, cur) ||
         pair_of<Stage::DecodeLabV4, Stage::EncodeLabV4>(last, cur) ||
         pair_of<Stage::DecodeLabV2, Stage::EncodeLabV2>(last, cur) ||
         pair_of<Stage::DecodeXyz, Stage::EncodeXyz>(last, cur);
}

}  // namespace

Stage Stage::matrix3(const std::array<double, 9>& m) {
  return Stage(Matrix{std::vector<double>(m.begin(), m.end()), {0.0, 0.0, 0.0}, 3, 3});
}

// in and out may be the same array, since out is written only after the last stage. Neither
// channel count may exceed 16.
void Pipeline::eval(const float* in, float* out) const {
  float buf[16] = {};
  std::copy_n(in, in_channels, buf);
  std::size_t n = in_channels;
  const Evaluator step{buf, n};
  for (const Stage& s : stages) std::visit(step, s.v);
  std::copy_n(buf, out_channels, out);
}

// Uses kept as a stack, so removing a pair exposes the stage before it to the next one.
// DecodeLabV4, LabToXyz, XyzToLab, EncodeLabV4 thus shrinks to nothing: the inner pair goes first,
// then the outer two meet.
void Pipeline::optimize() {
  std::vector<Stage> kept;
  kept.reserve(stages.size());
  for (Stage& s : stages) {
    if (changes_nothing(s)) continue;
    if (!kept.empty()) {
      Stage& last = kept.back();
      if (cancel(last, s)) {
        kept.pop_back();
        continue;
      }
      auto* a = std::get_if<Stage::Matrix>(&last.v);
      const auto* b = s.as<Stage::Matrix>();
      if (a && b && square3(*a) && square3(*b)) {
        Stage::Matrix merged{std::vector<double>(9), std::vector<double>(3), 3, 3};
        for (std::size_t i = 0; i < 3; ++i) {
          for (std::size_t j = 0; j < 3; ++j) {
            double sum = 0.0;
            // a runs first, so the product is b × a and the offset is b × a.offset + b.offset. In
            // one dimension, 2x + 1 followed by 3x + 4 gives 6x + 7.
            for (std::size_t k = 0; k < 3; ++k) sum += b->m[i * 3 + k] * a->m[k * 3 + j];
            merged.m[i * 3 + j] = snapped(sum);
          }
          double o = b->offset[i];
          for (std::size_t k = 0; k < 3; ++k) o += b->m[i * 3 + k] * a->offset[k];
          merged.offset[i] = snapped(o);
        }
        // A matrix and its inverse (two profiles of the same primaries) leave rounding dust: an
        // identity that would move a zero sample off zero. Such a pair is no step at all.
        if (changes_nothing(Stage(merged))) {
          kept.pop_back();
        } else {
          *a = std::move(merged);
        }
        continue;
      }
    }
    kept.push_back(std::move(s));
  }
  stages = std::move(kept);
}

// The last matrix or table decides the count. The fixed three-channel conversions are passed over,
// so the answer relies on their input having three channels already.
std::size_t channels_after(const std::vector<Stage>& stages, std::size_t in) {
  for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
    if (const auto* m = it->as<Stage::Matrix>()) return m->rows;
    if (const auto* c = it->as<Stage::Clut>()) return c->table.outputs();
  }
  return in;
}

}  // namespace ostrel::cms
