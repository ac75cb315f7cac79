#pragma once
// From pen samples to dabs: smoothing, dab placement along the path (distance, time or pixel
// steps, airbrush build-up) and every brush dynamic, evaluated per dab. Randomness is a pure
// function of the brush seed and counters, so a stroke repeats exactly on any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/brush/settings.hpp"
#include "ostrel/paint/stroke.hpp"

namespace ostrel::paint {

// A place on the stroke where dabs are built.
struct StepInput {
  StrokePoint point;
  std::uint64_t index = 0;
  float direction = 0.0f;          // radians, counter-clockwise on screen
  float initial_direction = 0.0f;  // the first moving segment's direction
};

// A number in [0, 1) from a counter, a per-purpose salt and the seed.
float unit_random(std::uint64_t n, std::uint64_t salt, std::uint64_t seed) noexcept;

// The input a control gives at a step (1 for "off" and the direction controls).
float control_value(brush::Control control, std::uint32_t fade_steps, const StepInput& step) noexcept;

class Smoother {
 public:
  Smoother(const brush::Smoothing& settings, float zoom);
  // Appends the smoothed points this sample gives (possibly none).
  void push(const StrokePoint& p, std::vector<StrokePoint>& out);

  const std::optional<StrokePoint>& smoothed() const noexcept { return smoothed_; }
  const std::optional<StrokePoint>& raw() const noexcept { return raw_; }
  // The end of a stroke pulls the smoothed point onto the pen when catch-up on end asks for it;
  // returns that point.
  std::optional<StrokePoint> catch_up_on_end();

 private:
  brush::Smoothing settings_;
  double zoom_;
  std::optional<StrokePoint> smoothed_;
  std::optional<StrokePoint> raw_;
};

// Places the steps of one tip along the smoothed path.
class StrokeWalker {
 public:
  // `build_up_interval` in milliseconds; `snap` 0.0 or 0.5 when dabs step pixel by pixel.
  StrokeWalker(bool spacing_off, std::optional<double> build_up_interval, std::optional<double> snap);

  // Appends the steps of p; `spacing` gives the spacing distance at a point.
  void steps(const StrokePoint& p, base::FunctionRef<double(const StrokePoint&)> spacing,
             std::vector<StepInput>& out);
  // The step of a stroke that never moved past its first point (direction 0), if one is pending.
  std::optional<StepInput> finish();

 private:
  void emit(const StrokePoint& q, std::vector<StepInput>& out);
  std::optional<StrokePoint> last_;
  std::optional<StrokePoint> pending_;
  std::optional<double> build_up_interval_;
  bool spacing_off_ = false;
  double time_step_ = 8.0;
  std::optional<double> snap_;
  std::optional<float> initial_direction_;
  double next_distance_ = 0.0;
  std::uint64_t steps_ = 0;
  double build_up_time_ = 0.0;
  double spacing_time_ = 0.0;
  float direction_ = 0.0f;
};

// Builds the main dabs of each step.
class DabBuilder {
 public:
  // `brush` is the generator's sanitised copy and must outlive the builder.
  explicit DabBuilder(const brush::BrushSettings& brush);
  void build(const StepInput& step, std::vector<Dab>& dabs);
  double step_len(const StrokePoint& q) const noexcept;
  std::array<float, 4> dynamic_color(const StepInput& step, std::uint64_t seed,
                                     std::uint64_t serial) const noexcept;

 private:
  const brush::BrushSettings* brush_;
  std::uint64_t seed_ = 0;
  std::uint64_t serial_ = 0;
  std::optional<std::array<float, 4>> stroke_color_;
};

// Builds the dual brush's dabs of each step.
class DualBuilder {
 public:
  explicit DualBuilder(const brush::BrushSettings& brush);
  void build(const StepInput& step, std::vector<Dab>& dabs);
  double spacing() const noexcept;

 private:
  const brush::BrushSettings* brush_;
  std::uint64_t serial_ = 0;
};

// One stroke's smoothing, placement and dynamics. Feeding the points in several batches gives the
// same dabs as feeding them at once.
class DabGenerator {
 public:
  DabGenerator(const brush::BrushSettings& brush, float zoom);
  DabGenerator(const DabGenerator&) = delete;
  DabGenerator& operator=(const DabGenerator&) = delete;

  // Smooths the points, then walks them.
  void push(std::span<const StrokePoint> points, std::vector<Dab>& dabs, std::vector<Dab>& dual_dabs);
  // Walks points that are already smoothed.
  void walk(std::span<const StrokePoint> points, std::vector<Dab>& dabs, std::vector<Dab>& dual_dabs);
  // Ends the stroke: catch-up on end and the dab of a stroke that never moved.
  void finish(std::vector<Dab>& dabs, std::vector<Dab>& dual_dabs);

  Smoother& smoother() noexcept { return smoother_; }
  // Reused between batches by callers that smooth point by point before one walk.
  std::vector<StrokePoint>& scratch() noexcept { return scratch_; }
  const brush::BrushSettings& brush() const noexcept { return *brush_; }
  bool has_dual() const noexcept { return dual_walker_.has_value(); }

 private:
  void walk_point(StrokePoint p, std::vector<Dab>& dabs, std::vector<Dab>& dual_dabs);
  std::unique_ptr<brush::BrushSettings> brush_;
  Smoother smoother_;
  StrokeWalker walker_;
  std::optional<StrokeWalker> dual_walker_;
  DabBuilder builder_;
  std::optional<DualBuilder> dual_builder_;
  std::vector<StrokePoint> scratch_;
  std::vector<StepInput> steps_;
};

// The brush as dab generation and rasterising use it: size and the dual size within 0.5..5000
// (non-finite: 0.5), the scatter amounts within 0..10 (NaN: 0).
brush::BrushSettings sanitised(brush::BrushSettings brush);

}  // namespace ostrel::paint
