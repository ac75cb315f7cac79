/*
 * Turns a pipeline of colour stages into a form that is quick to evaluate, and evaluates single
 * colours through it. from_pipeline moves closing inverse curves into output tables and stores
 * what is left as a shaper (curves, then a matrix) or a precomputed grid, or falls back on the
 * pipeline itself. eval_fast chooses its path by the kind of core, and finish applies the output
 * tables after a shaper or a grid. The tables indexed by byte are derived from the finished core
 * and output tables, so they have to be built after both.
 */
#include "ostrel/cms/transform.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core_eval.hpp"

namespace ostrel::cms {
namespace {

MatrixF32 to_f32(const Stage::Matrix& m) {
  MatrixF32 out;
  out.m.assign(m.m.begin(), m.m.end());
  out.offset.assign(m.offset.begin(), m.offset.end());
  out.rows = m.rows;
  out.cols = m.cols;
  return out;
}

// The table a pipeline with a lookup stage is precomputed into; none for more than four inputs.
std::optional<std::vector<std::size_t>> core_grid(std::size_t inputs) {
  switch (inputs) {
    case 1:
      return std::vector<std::size_t>{4096};
    case 2:
      return std::vector<std::size_t>{33, 33};
    case 3:
      return std::vector<std::size_t>{33, 33, 33};
    case 4:
      return std::vector<std::size_t>{17, 17, 17, 17};
    default:
      return std::nullopt;
  }
}

// Evaluates the stages at each grid node. The node number is split into one index per input, the
// last input varying fastest: on a 33³ grid, node 34 lies at (0, 1/32, 1/32). Axes need at least
// two points, and the buffers hold up to sixteen channels.
Clut precompute(const std::vector<std::size_t>& grid, const Pipeline& working) {
  std::size_t nodes = 1;
  for (std::size_t g : grid) nodes *= g;
  const std::size_t outputs = working.out_channels;
  std::vector<float> data(nodes * outputs);
  float coords[16] = {};
  for (std::size_t node = 0; node < nodes; ++node) {
    std::size_t rest = node;
    for (std::size_t k = grid.size(); k-- > 0;) {
      coords[k] = static_cast<float>(rest % grid[k]) / static_cast<float>(grid[k] - 1);
      rest /= grid[k];
    }
    float out[16];
    working.eval(coords, out);
    std::copy_n(out, outputs, data.begin() + static_cast<std::ptrdiff_t>(node * outputs));
  }
  return Clut(grid, outputs, std::move(data));
}

// The byte steps of a shaper core of three inputs and outputs (see ByteSteps), or none where the
// stepping would not give exactly what the output step and rounding give: values so large that the
// matrix could overflow, or an output table that falls somewhere.
std::vector<ByteSteps> byte_steps_of(const Core::Shaper& s,
                                     const std::optional<std::vector<std::array<float, 4096>>>& out,
                                     std::size_t in_channels, std::size_t out_channels) {
  if (in_channels != 3 || out_channels != 3) return {};
  constexpr float LARGE = 1e6f;
  const auto moderate = [&](float v) { return std::isfinite(v) && std::fabs(v) <= LARGE; };
  if (s.matrix) {
    const MatrixF32& m = *s.matrix;
    if (m.rows != 3 || m.cols != 3 || !std::ranges::all_of(m.m, moderate) ||
        !std::ranges::all_of(m.offset, moderate))
      return {};
  }
  for (const auto& lut : s.lut8)
    if (!std::ranges::all_of(lut, moderate)) return {};
  if (out) {
    // The search below halves an interval and is valid only if the byte never falls as the input
    // rises.
    for (const auto& table : *out)
      if (!std::ranges::is_sorted(table)) return {};
  }
  std::vector<ByteSteps> steps(3);
  for (std::size_t c = 0; c < 3; ++c) {
    ByteSteps& st = steps[c];
    for (std::size_t j = 0; j < 256; ++j)
      st.input[j] = s.lut8.empty() ? static_cast<float>(j) / 255.0f : s.lut8[c][j];
    const float* table = out ? (*out)[c].data() : nullptr;
    const auto byte = [&](float x) -> unsigned {
      return detail::quantize8(table ? detail::out_table(table, x) : x);
    };
    // The least value of each byte, found among the floats of 0..1 by their bits, which order them.
    constexpr std::uint32_t ONE = 0x3F800000u;
    const unsigned top = byte(1.0f);
    st.from[0] = 0.0f;
    for (unsigned k = 1; k <= 256; ++k) {
      // Bytes above the one reached at 1.0 get an infinite threshold that no finite value meets.
      // This includes k = 256, so from[b + 1] can be read even for b = 255.
      if (k > top) {
        st.from[k] = std::numeric_limits<float>::infinity();
        continue;
      }
      if (byte(0.0f) >= k) {
        st.from[k] = 0.0f;
        continue;
      }
      // Halves the range of bit patterns rather than of values, and so ends on the exact first
      // float that gives k, after at most 30 steps.
      std::uint32_t below = 0, at = ONE;  // byte(below) < k <= byte(at)
      while (at - below > 1) {
        const std::uint32_t mid = below + (at - below) / 2;
        (byte(std::bit_cast<float>(mid)) >= k ? at : below) = mid;
      }
      st.from[k] = std::bit_cast<float>(at);
    }
    // Cuts 0..1 into SPAN equal stretches. Each holds the byte at its start, the threshold of the
    // next byte, and a flag set when the byte rises by more than one inside it; without the flag,
    // a single comparison settles the byte.
    for (std::size_t i = 0; i <= ByteSteps::SPAN; ++i) {
      const float least = static_cast<float>(i) / static_cast<float>(ByteSteps::SPAN);
      const unsigned b = byte(least);
      // The stretch's last float, just below where the next stretch begins.
      const float last =
          i == ByteSteps::SPAN
              ? least
              : std::nextafter(static_cast<float>(i + 1) / static_cast<float>(ByteSteps::SPAN), 0.0f);
      st.stretch[i] = {st.from[b + 1], static_cast<std::uint8_t>(b),
                       static_cast<std::uint8_t>(byte(last) > b + 1)};
      // A byte lower than that of the stretch before means the output is not rising after all, so
      // no steps are offered.
      if (i > 0 && b < st.stretch[i - 1].byte) return {};
    }
  }
  return steps;
}

}  // namespace

namespace transform {

// Samples each curve twice: at the 256 byte values, so byte input needs no interpolation, and at
// steps of 1/4096 for float input. With a count of 0 both lists stay empty, which eval_fast and
// byte_steps_of take as identity curves.
Core::Shaper shaper(const std::vector<Curve>& curves, std::size_t count, const Stage::Matrix* matrix) {
  Core::Shaper s;
  for (std::size_t i = 0; i < count; ++i) {
    const Curve& c = curves[i];
    std::array<float, 256> lut8{};
    for (std::size_t j = 0; j < 256; ++j) lut8[j] = static_cast<float>(c.eval64(static_cast<double>(j) / 255.0));
    std::vector<float> table(4097);
    for (std::size_t j = 0; j < 4096; ++j) table[j] = static_cast<float>(c.eval64(static_cast<double>(j) / 4096.0));
    // Entry 4096 is the curve at exactly 1 and closes the last interval.
    table[4096] = static_cast<float>(c.eval64(1.0));
    s.lut8.push_back(lut8);
    s.curves.push_back(std::move(table));
  }
  if (matrix) s.matrix = to_f32(*matrix);
  return s;
}

// Without a matrix it copies at most 16 values, the size of the caller's buffers. With one, n is
// unused and in and out must be different arrays, since each row reads all inputs after earlier
// outputs are written.
void apply_matrix(const MatrixF32* matrix, const float* in, float* out, std::size_t n) {
  if (!matrix) {
    std::copy_n(in, std::min<std::size_t>(n, 16), out);
    return;
  }
  for (std::size_t r = 0; r < matrix->rows; ++r) {
    float v = matrix->offset[r];
    for (std::size_t c = 0; c < matrix->cols; ++c) v = v + in[c] * matrix->m[r * matrix->cols + c];
    out[r] = v;
  }
}

}  // namespace transform

Transform Transform::from_pipeline(Pipeline pipeline, TransformOptions options) {
  // Done first, because the choices below depend on the exact list of stages.
  pipeline.optimize();
  Transform t;
  t.in_channels = pipeline.in_channels;
  t.out_channels = pipeline.out_channels;
  t.options = options;

  std::vector<Stage> working;
  const auto& stages = pipeline.stages;
  const auto* inverse = stages.empty() ? nullptr : stages.back().as<Stage::InverseCurves>();
  if (inverse && inverse->curves.size() == pipeline.out_channels) {
    std::vector<std::array<float, 4096>> tables(inverse->curves.size());
    for (std::size_t c = 0; c < tables.size(); ++c) {
      for (std::size_t k = 0; k < 4096; ++k) {
        const double x = static_cast<double>(k) / 4095.0;
        // Entries are spaced by the fourth power, which crowds them near zero, where inverse tone
        // curves tend to be steepest: half of them cover values below about 0.063.
        const double v = inverse->curves[c].eval_inverse64(x * (x * (x * x)));
        tables[c][k] = static_cast<float>(std::clamp(v, 0.0, 1.0));
      }
    }
    t.out_tables = std::move(tables);
    std::size_t keep = stages.size() - 1;
    // A clamp just before the inverse curves goes with them, as the tables span only 0..1.
    if (keep > 0 && stages[keep - 1].is<Stage::Clamp>()) --keep;
    // Copied, not moved: the complete pipeline is kept in the transform for the fallback.
    working.assign(stages.begin(), stages.begin() + static_cast<std::ptrdiff_t>(keep));
  } else {
    working = stages;
  }
  const std::size_t core_channels = channels_after(working, pipeline.in_channels);

  const bool has_clut = std::ranges::any_of(working, [](const Stage& s) { return s.is<Stage::Clut>(); });
  const auto* first_curves = working.empty() ? nullptr : working[0].as<Stage::Curves>();
  const bool curves_per_input = first_curves && first_curves->curves.size() == pipeline.in_channels;
  // Only these exact shapes fit a shaper: nothing, a matrix, one curve per input, or such curves
  // followed by a matrix. A matrix followed by curves, for example, does not.
  if (working.empty()) {
    t.core.v = Core::Shaper{};
  } else if (working.size() == 1 && working[0].is<Stage::Matrix>()) {
    t.core.v = transform::shaper({}, 0, working[0].as<Stage::Matrix>());
  } else if (working.size() == 1 && curves_per_input) {
    t.core.v = transform::shaper(first_curves->curves, first_curves->curves.size(), nullptr);
  } else if (working.size() == 2 && curves_per_input && working[1].is<Stage::Matrix>()) {
    t.core.v = transform::shaper(first_curves->curves, first_curves->curves.size(), working[1].as<Stage::Matrix>());
  } else if (!has_clut) {
    t.core.v = Core::Pipeline{};
  } else if (auto grid = core_grid(pipeline.in_channels)) {
    // working is emptied here, which is why core_channels and first_curves are taken from it
    // earlier and it is not read again.
    const Pipeline working_pipeline{std::move(working), pipeline.in_channels, core_channels};
    t.core.v = Core::Clut{precompute(*grid, working_pipeline)};
  } else {
    t.core.v = Core::Pipeline{};
  }

  // For each input, precomputes the cell and fraction of all 256 byte values, with the axis stride
  // already multiplied in.
  if (const auto* c = std::get_if<Core::Clut>(&t.core.v); c && c->table.inputs() >= 2) {
    const Clut& table = c->table;
    for (std::size_t a = 0; a < table.inputs(); ++a) {
      const std::size_t g = table.grid()[a];
      std::array<GridStep, 256> steps{};
      for (std::size_t v = 0; v < 256; ++v) {
        const float pos = (static_cast<float>(v) / 255.0f) * static_cast<float>(g - 1);
        // The cap keeps a right-hand neighbour for the top value: on 33 points, 255 gives position
        // 32, stored as cell 31 with fraction 1.
        const std::size_t idx = std::min(g - 2, static_cast<std::size_t>(pos));
        steps[v] = {static_cast<std::uint32_t>(table.strides()[a] * idx), pos - static_cast<float>(idx)};
      }
      t.clut_lut8.push_back(steps);
    }
  }
  if (const auto* s = std::get_if<Core::Shaper>(&t.core.v))
    t.byte_steps = byte_steps_of(*s, t.out_tables, t.in_channels, t.out_channels);
  // Moved last, since stages and inverse point into it.
  t.pipeline = std::move(pipeline);
  return t;
}

void Transform::finish(const float* core_values, float* destination) const {
  if (!out_tables) {
    std::copy_n(core_values, out_channels, destination);
    return;
  }
  for (std::size_t c = 0; c < out_channels; ++c) destination[c] = detail::out_table((*out_tables)[c].data(), core_values[c]);
}

// The case numbers follow the order of alternatives in the core variant: 0 must stay the shaper
// and 1 the grid.
void Transform::eval_fast(const float* source, float* destination) const {
  switch (core.v.index()) {
    case 0: {
      const auto& s = std::get<Core::Shaper>(core.v);
      float in[16] = {};
      for (std::size_t i = 0; i < in_channels; ++i) {
        in[i] = s.curves.empty() ? source[i] : detail::shaper_curve(s.curves[i].data(), source[i]);
      }
      float out[16];
      transform::apply_matrix(s.matrix ? &*s.matrix : nullptr, in, out, in_channels);
      finish(out, destination);
      return;
    }
    case 1: {
      float in[16] = {};
      for (std::size_t i = 0; i < in_channels; ++i) in[i] = detail::clamp01(source[i]);
      float out[16];
      std::get<Core::Clut>(core.v).table.eval(in, out);
      finish(out, destination);
      return;
    }
    default:
      // The stored pipeline still contains its inverse curves, so calling finish here would apply
      // them twice.
      pipeline.eval(source, destination);
  }
}

}  // namespace ostrel::cms
