// Smoothing, dab placement and per-dab dynamics. Every value that varies between dabs is either a
// pen input or a hash of a counter and the seed; nothing here reads a clock or a global generator.

#include "ostrel/paint/dynamics.hpp"

#include <algorithm>
#include <cmath>

#include "float_ops.hpp"

namespace ostrel::paint {
namespace {

using brush::Control;

// One salt per purpose, so that the values of one dab are independent of each other.
constexpr std::uint64_t SALT_COUNT = 0x65C95D3979EC6EB8ULL;
constexpr std::uint64_t SALT_SIZE = 0x8CB92BA72F3D8DD7ULL;
constexpr std::uint64_t SALT_ROUNDNESS = 0xA62B82F58DB8A985ULL;
constexpr std::uint64_t SALT_FLIP_X = 0x32E4AE9CBCF6375CULL;
constexpr std::uint64_t SALT_ANGLE = 0x1972574E5E7B1BAEULL;
constexpr std::uint64_t SALT_FLIP_Y = 0xBF9DDA43EC33C533ULL;
constexpr std::uint64_t SALT_SCATTER_1 = 0x4C5705EB1B71530AULL;
constexpr std::uint64_t SALT_SCATTER_2 = 0xD91031924AAEE0E1ULL;
constexpr std::uint64_t SALT_OPACITY = 0xF28288E0A929FC8FULL;
constexpr std::uint64_t SALT_FLOW = 0x7F3BB487D8678A66ULL;
constexpr std::uint64_t SALT_WETNESS = 0x71BE3D68819186F5ULL;
constexpr std::uint64_t SALT_MIX = 0xFE77690FB0CF14CCULL;
constexpr std::uint64_t SALT_DEPTH = 0x3ED98ECBC49B4F99ULL;
constexpr std::uint64_t SALT_FG_BG = 0x0BF4E02F07A5183DULL;
constexpr std::uint64_t SALT_HUE = 0x98AE0BD636E2A614ULL;
constexpr std::uint64_t SALT_SATURATION = 0x2567377D662033EBULL;
constexpr std::uint64_t SALT_BRIGHTNESS = 0xB2206324955DC1C2ULL;
constexpr std::uint64_t SALT_DUAL_FLIP = 0xE50511C15253F91EULL;
constexpr std::uint64_t SALT_DUAL_SCATTER_1 = 0xCB92BA72F3D8DD70ULL;
constexpr std::uint64_t SALT_DUAL_SCATTER_2 = 0x584BE61A23166B47ULL;
// Mixed into the brush seed by DualBuilder, whose serials run separately from DabBuilder's and
// would otherwise share its seed.
constexpr std::uint64_t DUAL_SEED = 0xD0A1;

constexpr float DEG = 0.017453292f;
constexpr float RAD = 57.29578f;
constexpr std::uint32_t MAX_DABS_PER_STEP = 16;

// Controls whose input passes through the dynamic's curve.
bool curved(Control c) noexcept {
  // Depends on the declaration order of Control: the curved controls must stay contiguous from
  // Fade to Rotation.
  return c >= Control::Fade && c <= Control::Rotation;
}

float curved_input(const brush::Dynamic& d, const StepInput& step) noexcept {
  const float v = control_value(d.control, d.fadeSteps, step);
  return curved(d.control) ? d.curve.eval(v) : v;
}

// Scales a value by its control and then takes a random part off, never going below the minimum m.
// With m = 0.2, v = 0.5, jitter 0.5 and r = 0.5 the result is 0.75 * 0.6 = 0.45. The counter n
// decides whether the random part changes per step or per dab.
float dynamic_factor(const brush::Dynamic& d, std::uint64_t salt, std::uint64_t n, std::uint64_t seed,
                     const StepInput& step) noexcept {
  if (d.jitter <= 0.0f && d.control == Control::Off) return 1.0f;
  const float m = clampf(d.minimum, 0.0f, 1.0f);
  const float v = curved_input(d, step);
  const float r = unit_random(n, salt, seed);
  return maxf((1.0f - r * clampf(d.jitter, 0.0f, 1.0f)) * (m + (1.0f - m) * v), m);
}

std::uint32_t count_of(std::uint32_t c) noexcept {
  return std::clamp<std::uint32_t>(c, 1, MAX_DABS_PER_STEP);
}

// Positions and time are interpolated in double, the pen values in float. Callers keep t within
// 0..1, so the pen state stays between that of the two points.
StrokePoint lerp(const StrokePoint& a, const StrokePoint& b, double t) noexcept {
  const float tf = static_cast<float>(t);
  StrokePoint q;
  q.x = a.x + (b.x - a.x) * t;
  q.y = a.y + (b.y - a.y) * t;
  q.time = a.time + (b.time - a.time) * t;
  q.pressure = a.pressure + (b.pressure - a.pressure) * tf;
  q.tiltX = a.tiltX + (b.tiltX - a.tiltX) * tf;
  q.tiltY = a.tiltY + (b.tiltY - a.tiltY) * tf;
  q.rotation = a.rotation + (b.rotation - a.rotation) * tf;
  q.wheel = a.wheel + (b.wheel - a.wheel) * tf;
  return q;
}

// The pen state of p on a position of the smoother's.
void take_pen(StrokePoint& s, const StrokePoint& p) noexcept {
  s.time = p.time;
  s.pressure = p.pressure;
  s.tiltX = p.tiltX;
  s.tiltY = p.tiltY;
  s.rotation = p.rotation;
  s.wheel = p.wheel;
}

float sanitised_size(float v) noexcept {
  // std::clamp would let a NaN through, so every non-finite size becomes the smallest one instead.
  return std::isfinite(v) ? std::clamp(v, 0.5f, 5000.0f) : 0.5f;
}
float sanitised_scatter(float v) noexcept {
  // Only NaN needs its own case here; an infinite scatter is clamped to 10.
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 10.0f);
}

}  // namespace

// A pure function of its three arguments, so values can be drawn in any order, or skipped, without
// changing the others. The top 24 bits fit a float exactly, which keeps the result below 1.
float unit_random(std::uint64_t n, std::uint64_t salt, std::uint64_t seed) noexcept {
  std::uint64_t z = (n * 0xD1B54A32D192ED03ULL) ^ salt;
  z = splitmix64(z) ^ seed;
  z = splitmix64(z);
  return static_cast<float>(z >> 40) * 0x1p-24f;
}

float control_value(Control control, std::uint32_t fade_steps, const StepInput& step) noexcept {
  const StrokePoint& p = step.point;
  switch (control) {
    case Control::Off:
      return 1.0f;
    case Control::Fade:
      // Falls from 1 to 0 over fade_steps: with 10 steps, index 5 gives 0.5 and everything from
      // index 10 on gives 0. Zero steps count as one, which avoids dividing by zero.
      return 1.0f -
             minf(static_cast<float>(step.index) / static_cast<float>(std::max<std::uint32_t>(fade_steps, 1)),
                  1.0f);
    case Control::PenPressure:
      return clampf(p.pressure, 0.0f, 1.0f);
    case Control::PenTilt:
      // An upright pen gives 1 and a flat one 0; tilts of 30 and 40 combine to 50 degrees, about
      // 0.44.
      return 1.0f - clampf(std::hypot(p.tiltX, p.tiltY) / 90.0f, 0.0f, 1.0f);
    case Control::StylusWheel:
      return clampf(p.wheel, 0.0f, 1.0f);
    case Control::Rotation: {
      float r = std::fmod(p.rotation, 360.0f);
      // fmod keeps the sign of its input, so -90 degrees has to be moved up to 270, which gives
      // 0.75.
      if (r < 0.0f) r += 360.0f;
      return r / 360.0f;
    }
    // A direction has no strength to scale by, so it is neutral here; DabBuilder::build uses it as
    // an angle instead.
    case Control::InitialDirection:
    case Control::Direction:
      return 1.0f;
  }
  return 1.0f;
}

brush::BrushSettings sanitised(brush::BrushSettings brush) {
  brush.size = sanitised_size(brush.size);
  brush.dualBrush.size = sanitised_size(brush.dualBrush.size);
  brush.scattering.scatter.jitter = sanitised_scatter(brush.scattering.scatter.jitter);
  brush.dualBrush.scatter = sanitised_scatter(brush.dualBrush.scatter);
  return brush;
}

// ---- Smoother ----------------------------------------------------------------------------------

Smoother::Smoother(const brush::Smoothing& settings, float zoom)
    : settings_(settings), zoom_(static_cast<double>(maxf(zoom, 0.01f))) {}

// Turns one raw point into zero or more smoothed ones appended to out. The raw point is stored
// first in every case, because catch_up_on_end needs the pen's last true position even when
// nothing was emitted.
void Smoother::push(const StrokePoint& p, std::vector<StrokePoint>& out) {
  const std::optional<StrokePoint> prev = raw_;
  raw_ = p;
  if (!settings_.enabled || settings_.amount <= 0.0f) {
    out.push_back(p);
    return;
  }
  if (!smoothed_) {
    smoothed_ = p;
    out.push_back(p);
    return;
  }
  const float a = minf(settings_.amount, 1.0f);
  StrokePoint s = *smoothed_;
  if (settings_.pulledString) {
    // The string's length is up to 100 pixels. With adjustForZoom it is divided by the zoom, so an
    // amount of 0.5 at zoom 2 gives 25.
    double radius = static_cast<double>(a * 100.0f);
    if (settings_.adjustForZoom) radius /= zoom_;
    const double d = std::hypot(p.x - s.x, p.y - s.y);
    // While the string is slack the brush stays put and emits nothing. Beyond this line d is above
    // zero, so the divisions below are defined.
    if (d <= radius) return;
    // Pulls the brush just far enough to leave the string taut: at d = 80 and radius 50 it covers
    // 30/80 of the way.
    s.x += (p.x - s.x) * (d - radius) / d;
    s.y += (p.y - s.y) * (d - radius) / d;
    take_pen(s, p);
    smoothed_ = s;
    out.push_back(s);
    return;
  }
  const double dt = prev ? p.time - prev->time : 0.0;
  // A pen at rest adds no points unless catchUp is set, in which case the brush goes on closing
  // the gap.
  if (prev && prev->x == p.x && prev->y == p.y && !settings_.catchUp) return;
  // The cap at 0.95 guarantees that some of the gap is closed on every step, even at full
  // smoothing.
  const double keep = static_cast<double>(minf(a, 0.95f));
  double k = 1.0 - keep;
  int n = 1;
  if (dt > 0.0 && std::isfinite(dt)) {
    n = static_cast<int>(std::clamp(std::ceil(dt / 16.0), 1.0, 64.0));
    // Splits the elapsed time into steps of at most 16 units while keeping the total pull the
    // same. For dt = 40 there are 3 steps of exponent 2.5 / 3, which together leave keep^2.5 of
    // the gap. Smoothing thus depends on time and not on how often the pen reports, up to the
    // limit of 64 units of 16.
    k = 1.0 - std::pow(keep, std::min(dt / 16.0, 64.0) / n);
  }
  for (int i = 0; i < n; ++i) {
    s.x += k * (p.x - s.x);
    s.y += k * (p.y - s.y);
    // Only the position is smoothed; every sub-step carries the time and pen state of p.
    take_pen(s, p);
    out.push_back(s);
  }
  smoothed_ = s;
}

// Returns the last raw point if the smoothed path stopped short of it. Setting smoothed_ to that
// point makes a second call return nothing.
std::optional<StrokePoint> Smoother::catch_up_on_end() {
  if (!settings_.enabled || !(settings_.amount > 0.0f) || !settings_.catchUpOnEnd) return std::nullopt;
  if (!smoothed_ || !raw_) return std::nullopt;
  if (smoothed_->x == raw_->x && smoothed_->y == raw_->y) return std::nullopt;
  smoothed_ = raw_;
  return raw_;
}

// ---- Walker ------------------------------------------------------------------------------------

StrokeWalker::StrokeWalker(bool spacing_off, std::optional<double> build_up_interval,
                           std::optional<double> snap)
    : build_up_interval_(build_up_interval), spacing_off_(spacing_off), snap_(snap) {}

void StrokeWalker::emit(const StrokePoint& q, std::vector<StepInput>& out) {
  // Until a direction has been fixed as the initial one, the current direction stands in for it.
  out.push_back(StepInput{q, steps_++, direction_, initial_direction_.value_or(direction_)});
}

// Turns the path into numbered steps, carrying leftover distance and time from one call to the
// next. The first point is only held back in pending_, since its direction is unknown until a
// second point arrives; finish() releases it if none does.
void StrokeWalker::steps(const StrokePoint& p, base::FunctionRef<double(const StrokePoint&)> spacing,
                         std::vector<StepInput>& out) {
  if (!last_) {
    last_ = p;
    pending_ = p;
    next_distance_ = spacing(p);
    return;
  }
  const StrokePoint l = *last_;
  const double dx = p.x - l.x;
  const double dy = p.y - l.y;
  const double dist = std::sqrt(dx * dx + dy * dy);
  const double dt = p.time - l.time;
  // Below this length the direction would be noise, so the previous one is kept and no spacing
  // step is placed.
  const bool moved = dist > 1e-9;
  if (moved) {
    // y grows downwards, so dy is negated: a stroke going up has the direction +pi/2.
    direction_ = static_cast<float>(std::atan2(-dy, dx));
    if (!initial_direction_) initial_direction_ = direction_;
  }
  if (pending_) {
    emit(*pending_, out);
    pending_.reset();
  }
  if (moved) {
    bool distance_spacing = true;
    if (spacing_off_ && dt > 0.0 && std::isfinite(dt)) {
      distance_spacing = false;
      spacing_time_ += dt;
      // Allows at most two steps per pixel of travel, so a slow pen does not pile up dabs: a
      // distance of 3.2 permits 7.
      const double budget = std::max(std::ceil(2.0 * dist), 1.0);
      double placed = 0.0;
      while (spacing_time_ >= time_step_ && placed < budget) {
        spacing_time_ -= time_step_;
        // What is left in spacing_time_ lies after this step, so it is counted back from the
        // segment's end. With dt = 20 and 15 left over, the step sits at t = 0.25.
        const double t = std::clamp((dt - spacing_time_) / dt, 0.0, 1.0);
        emit(lerp(l, p, t), out);
        placed += 1.0;
      }
      if (placed >= budget) {
        // When the budget runs out the unspent whole steps are dropped, so they do not burst out
        // on the next segment.
        spacing_time_ = std::fmod(spacing_time_, time_step_);
        if (spacing_time_ < 0.0) spacing_time_ += time_step_;
      }
    } else if (snap_) {
      const double o = *snap_;
      // Snaps to the grid o + integer. With o = 0.5, 3.2 goes to the pixel centre 3.5; with o = 0,
      // 3.7 goes to the corner 4. The tolerance keeps rounding noise next to a cell boundary from
      // choosing the wrong cell.
      const auto g = [o](double v) {
        const double u = v - o + 0.5;
        const double r = std::round(u);
        return o + (std::abs(u - r) < 1e-7 ? r : std::floor(u));
      };
      // Steps along the longer axis so that the line has no gaps; the small margin settles
      // near-exact diagonals on x.
      const bool major_y = std::abs(dy) > std::abs(dx) * 1.000000001;
      const double l_major = major_y ? l.y : l.x;
      const double p_major = major_y ? p.y : p.x;
      const double l_minor = major_y ? l.x : l.y;
      const double p_minor = major_y ? p.x : p.y;
      const double a0 = g(l_major);
      const double a1 = g(p_major);
      const double span = std::abs(a1 - a0);
      // Non-finite or enormous spans leave distance_spacing set and fall through to the distance
      // loop, before the cast to an integer.
      if (std::isfinite(a1 - a0) && std::isfinite(p_minor - l_minor) && span <= 10'000'000.0) {
        distance_spacing = false;
        const auto n = static_cast<std::uint64_t>(span);
        const double sigma = a1 > a0 ? 1.0 : -1.0;
        // Starts at 1 because the cell at a0 belongs to the previous segment. A move within one
        // cell therefore emits nothing.
        for (std::uint64_t i = 1; i <= n; ++i) {
          const double major = a0 + sigma * static_cast<double>(i);
          // Can fall outside 0..1, since cell positions reach past the raw ends: from 3.2 to 5.1
          // the last centre, 5.5, has u = 1.21. The minor axis follows the line out there, but the
          // pen state is clamped to the segment.
          const double u = (major - l_major) / (p_major - l_major);
          const double minor = g(l_minor + (p_minor - l_minor) * u);
          StrokePoint q = lerp(l, p, std::clamp(u, 0.0, 1.0));
          (major_y ? q.y : q.x) = major;
          (major_y ? q.x : q.y) = minor;
          emit(q, out);
        }
      }
    }
    if (distance_spacing) {
      // The tolerance lets a step that falls on the segment's end be placed now and not be lost to
      // rounding.
      const double end = dist + 1e-9;
      while (next_distance_ <= end) {
        const double t = std::min(next_distance_ / dist, 1.0);
        const StrokePoint q = lerp(l, p, t);
        emit(q, out);
        // The floor of 0.25 makes the loop advance even if the callback returns zero.
        next_distance_ += std::max(spacing(q), 0.25);
      }
      // Carries the rest over to the next segment: with spacing 10 and a first step at 4, a length
      // of 25 gets steps at 4, 14 and 24 and leaves 9.
      next_distance_ -= dist;
    }
  }
  // Runs whether or not the pen moved, which is how a resting pen keeps adding paint.
  if (build_up_interval_ && dt > 0.0 && std::isfinite(dt)) {
    const double interval = *build_up_interval_;
    // After a long gap one step at p replaces the whole backlog, and the timer starts afresh.
    if (dt > 4.0 * interval) {
      emit(p, out);
      build_up_time_ = 0.0;
    } else {
      build_up_time_ += dt;
      for (int i = 0; i < 512 && build_up_time_ >= interval; ++i) {
        build_up_time_ -= interval;
        const double t = std::clamp((dt - build_up_time_) / dt, 0.0, 1.0);
        emit(lerp(l, p, t), out);
      }
    }
  }
  last_ = p;
}

// Gives a tap its single step. pending_ is still set only if no second point ever came, so there
// is no direction and both are zero.
std::optional<StepInput> StrokeWalker::finish() {
  if (!pending_) return std::nullopt;
  StepInput s{*pending_, steps_++, 0.0f, 0.0f};
  pending_.reset();
  return s;
}

// ---- Builders ----------------------------------------------------------------------------------

DabBuilder::DabBuilder(const brush::BrushSettings& brush) : brush_(&brush), seed_(brush.seed) {}

namespace {

// The size factor of a point: the size dynamic's control through its curve, or the pen pressure.
float size_factor(const brush::BrushSettings& b, const StepInput& step) noexcept {
  const brush::Dynamic& d = b.shapeDynamics.size;
  if (b.shapeDynamics.enabled && d.control != Control::Off) {
    // Directions leave the size alone; returning here also bypasses the minimum and the curve.
    if (d.control == Control::InitialDirection || d.control == Control::Direction) return 1.0f;
    const float m = clampf(d.minimum, 0.0f, 1.0f);
    return m + (1.0f - m) * d.curve.eval(control_value(d.control, d.fadeSteps, step));
  }
  if (b.pressureSize) return clampf(step.point.pressure, 0.0f, 1.0f);
  return 1.0f;
}

}  // namespace

double DabBuilder::step_len(const StrokePoint& q) const noexcept {
  const brush::BrushSettings& b = *brush_;
  // Spacing reads a fade as the first step's: only the dabs' size fades, not their distance.
  const float f = size_factor(b, StepInput{q, 0, 0.0f, 0.0f});
  // With size 40, factor 0.5 and spacing 0.25 the next dab is 5 pixels away. The spacing applies
  // to a diameter of at least 1 pixel, and the result is at least half a pixel.
  const float s = maxf(f * b.size, 1.0f) * maxf(b.spacing, 0.01f);
  return std::max(static_cast<double>(s), 0.5);
}

// Appends one step's dabs. Values shared by the step, namely the count and the base size, are
// worked out first; the rest is drawn per dab from its serial number.
void DabBuilder::build(const StepInput& step, std::vector<Dab>& dabs) {
  const brush::BrushSettings& b = *brush_;
  const StrokePoint& p = step.point;
  std::uint32_t n = 1;
  if (b.scattering.enabled) {
    std::uint32_t c = count_of(b.scattering.count);
    const brush::Dynamic& cj = b.scattering.countJitter;
    if (cj.jitter > 0.0f || cj.control != Control::Off) {
      const float scaled =
          std::round(static_cast<float>(c) * dynamic_factor(cj, SALT_COUNT, step.index, seed_, step));
      // The range is tested before the cast, so an oversized value cannot overflow it and a NaN
      // ends up as 1.
      c = scaled >= 16.0f ? 16u : scaled >= 1.0f ? static_cast<std::uint32_t>(scaled) : 1u;
    }
    n = count_of(c);
  }
  const float base_size = size_factor(b, step) * b.size;
  const brush::ShapeDynamics& sd = b.shapeDynamics;
  for (std::uint32_t k = 0; k < n; ++k) {
    // Continues across steps for the whole stroke, so that dabs of the same step still get
    // different random values.
    const std::uint64_t serial = serial_++;
    float angle = b.angle;
    float roundness = clampf(b.roundness, 0.01f, 1.0f);
    bool flip_x = b.flipX;
    bool flip_y = b.flipY;
    float size = base_size;
    float tilt_angle = 0.0f;
    float tilt_squash = 1.0f;
    if (sd.enabled) {
      if (sd.size.jitter > 0.0f) {
        const float r = unit_random(serial, SALT_SIZE, seed_);
        // Jitter only shrinks the dab, and not below the minimum share of base_size: with 40 and a
        // minimum of 0.25 it stays at 10 or more.
        size = base_size * maxf(1.0f - r * minf(sd.size.jitter, 1.0f), clampf(sd.size.minimum, 0.0f, 1.0f));
      }
      float control_angle = 0.0f;
      // The angle takes its controls directly, without the curve, and a fade here turns from 0 up
      // to 360 degrees while control_value falls.
      switch (sd.angle.control) {
        case Control::Off:
          break;
        case Control::Fade:
          control_angle = minf(static_cast<float>(step.index) /
                                   static_cast<float>(std::max<std::uint32_t>(sd.angle.fadeSteps, 1)),
                               1.0f) *
                          360.0f;
          break;
        case Control::PenPressure:
          control_angle = clampf(p.pressure, 0.0f, 1.0f) * 360.0f;
          break;
        case Control::PenTilt:
          // An upright pen leans in no direction, so its angle is fixed at 0.
          control_angle = p.tiltX == 0.0f && p.tiltY == 0.0f ? 0.0f : std::atan2(-p.tiltY, p.tiltX) * RAD;
          break;
        case Control::StylusWheel:
          control_angle = clampf(p.wheel, 0.0f, 1.0f) * 360.0f;
          break;
        case Control::Rotation:
          control_angle = p.rotation;
          break;
        case Control::InitialDirection:
          control_angle = step.initial_direction * RAD;
          break;
        case Control::Direction:
          control_angle = step.direction * RAD;
          break;
      }
      roundness =
          clampf(roundness * dynamic_factor(sd.roundness, SALT_ROUNDNESS, serial, seed_, step), 0.01f, 1.0f);
      if (sd.flipXJitter && unit_random(serial, SALT_FLIP_X, seed_) < 0.5f) flip_x = !flip_x;
      const float ra = unit_random(serial, SALT_ANGLE, seed_);
      // Jitter is centred on the angle and reaches 180 degrees either way: jitter 0.5 with ra =
      // 0.75 adds 45 degrees.
      angle += control_angle + (2.0f * ra - 1.0f) * clampf(sd.angle.jitter, 0.0f, 1.0f) * 180.0f;
      if (sd.flipYJitter && unit_random(serial, SALT_FLIP_Y, seed_) < 0.5f) flip_y = !flip_y;
      const float tilt = clampf(std::hypot(p.tiltX, p.tiltY), 0.0f, 90.0f);
      if (sd.size.control == Control::PenTilt && sd.tiltScale > 0.0f) {
        // At a tilt of 90 degrees a tiltScale of 1 halves the roundness, and 2 takes it down to
        // the 0.01 floor.
        roundness = clampf(roundness * (1.0f - tilt * minf(sd.tiltScale, 2.0f) * 0.5f / 90.0f), 0.01f, 1.0f);
      }
      if (sd.brushProjection) {
        angle += p.rotation;
        if (tilt > 0.0f) {
          tilt_angle = std::atan2(-p.tiltY, p.tiltX);
          // Foreshortens the tip by the cosine of the tilt, 0.5 at 60 degrees; the floor keeps it
          // from collapsing to a line.
          tilt_squash = maxf(std::cos(tilt * DEG), 0.05f);
        }
      }
    }
    const float radius = maxf(size * 0.5f, 0.5f);
    double x = p.x;
    double y = p.y;
    const brush::Scattering& sc = b.scattering;
    if (sc.enabled && sc.scatter.jitter > 0.0f) {
      const float v = curved_input(sc.scatter, step);
      // Scatter is measured in radii: jitter 2, control 0.5 and radius 20 allow 20 pixels to
      // either side.
      const float reach = sc.scatter.jitter * v * radius;
      const float a = (2.0f * unit_random(serial, SALT_SCATTER_1, seed_) - 1.0f) * reach;
      if (sc.bothAxes) {
        x += static_cast<double>(a);
        y += static_cast<double>((2.0f * unit_random(serial, SALT_SCATTER_2, seed_) - 1.0f) * reach);
      } else {
        // (sin, cos) is perpendicular to the stroke, given that directions count y upwards: a
        // stroke to the right, direction 0, scatters only in y.
        x += static_cast<double>(a * std::sin(step.direction));
        y += static_cast<double>(a * std::cos(step.direction));
      }
    }
    float opacity = 1.0f;
    float flow = 1.0f;
    float wetness = 1.0f;
    float mix = 1.0f;
    const brush::Transfer& tr = b.transfer;
    if (tr.enabled) {
      opacity = dynamic_factor(tr.opacity, SALT_OPACITY, serial, seed_, step);
      flow = dynamic_factor(tr.flow, SALT_FLOW, serial, seed_, step);
      wetness = dynamic_factor(tr.wetness, SALT_WETNESS, serial, seed_, step);
      mix = dynamic_factor(tr.mix, SALT_MIX, serial, seed_, step);
    }
    // Skipped when the transfer's opacity has a control of its own, so that pressure is not
    // applied twice.
    if (b.pressureOpacity && !(tr.enabled && tr.opacity.control != Control::Off)) {
      opacity *= clampf(p.pressure, 0.0f, 1.0f);
    }
    std::array<float, 4> color = b.color;
    if (b.colorDynamics.enabled) {
      if (b.colorDynamics.perTip) {
        color = dynamic_color(step, seed_, serial);
      } else {
        // Drawn at the first dab and then kept, so the control input of that step colours the
        // entire stroke.
        if (!stroke_color_) stroke_color_ = dynamic_color(step, seed_, 0);
        color = *stroke_color_;
      }
    }
    float depth = clampf(b.texture.depth, 0.0f, 1.0f);
    if (b.texture.enabled && b.texture.eachTip) {
      depth *= dynamic_factor(b.texture.depthJitter, SALT_DEPTH, serial, seed_, step);
    }
    // The values are positional and must follow the field order of Dab. The angle was summed in
    // degrees and turns into radians here.
    dabs.push_back(Dab{x, y, color, serial, radius, clampf(b.flow * flow, 0.0f, 1.0f), angle * DEG, roundness,
                       clampf(opacity, 0.0f, 1.0f), depth, tilt_angle, tilt_squash, wetness, mix, flip_x,
                       flip_y});
  }
}

// Mixes foreground and background, shifts the result in hue, saturation and brightness, and
// converts it back to RGB. Alpha takes part only in the mixing. With equal inputs, including the
// serial, the colour is the same.
std::array<float, 4> DabBuilder::dynamic_color(const StepInput& step, std::uint64_t seed,
                                               std::uint64_t serial) const noexcept {
  const brush::BrushSettings& b = *brush_;
  const brush::ColorDynamics& cd = b.colorDynamics;
  const brush::Rgba& f = b.color;
  const brush::Rgba& bg = b.background;
  const float w0 = cd.fgBg.control == Control::Off ? 0.0f : 1.0f - curved_input(cd.fgBg, step);
  // Full control input means pure foreground. Jitter moves w only further towards the background,
  // within what is left: w0 = 0.2, a random 0.5 and jitter 1 give 0.6.
  const float w =
      clampf(w0 + unit_random(serial, SALT_FG_BG, seed) * (1.0f - w0) * clampf(cd.fgBg.jitter, 0.0f, 1.0f),
             0.0f, 1.0f);
  const float r = f[0] + (bg[0] - f[0]) * w;
  const float g = f[1] + (bg[1] - f[1]) * w;
  const float bl = f[2] + (bg[2] - f[2]) * w;
  const float alpha = f[3] + (bg[3] - f[3]) * w;

  float v = maxf(maxf(r, g), bl);
  const float delta = v - minf(minf(r, g), bl);
  // The hue is counted in sixths of the circle, 0 to 6, and stays 0 for greys, where delta would
  // be a zero divisor.
  float hue = 0.0f;
  if (delta > 0.0f) {
    if (v == r) {
      hue = std::fmod((g - bl) / delta, 6.0f);
      if (hue < 0.0f) hue += 6.0f;
    } else if (v == g) {
      hue = (bl - r) / delta + 2.0f;
    } else {
      hue = (r - g) / delta + 4.0f;
    }
  }
  float s = v == 0.0f ? 0.0f : delta / v;
  s = clampf(s + (2.0f * unit_random(serial, SALT_SATURATION, seed) - 1.0f) *
                     clampf(cd.saturationJitter, 0.0f, 1.0f),
             0.0f, 1.0f);
  const float purity = clampf(cd.purity, -1.0f, 1.0f);
  // Positive purity closes part of the gap to full saturation, negative purity scales it down:
  // from 0.4, +0.5 gives 0.7 and -0.5 gives 0.2.
  s = purity >= 0.0f ? s + purity * (1.0f - s) : (purity + 1.0f) * s;
  float h = hue / 6.0f +
            (2.0f * unit_random(serial, SALT_HUE, seed) - 1.0f) * clampf(cd.hueJitter, 0.0f, 1.0f) * 0.5f;
  // Wraps the hue round the circle, so that -0.1 becomes 0.9.
  h -= std::trunc(h);
  if (h < 0.0f) h += 1.0f;
  v = clampf(v + (2.0f * unit_random(serial, SALT_BRIGHTNESS, seed) - 1.0f) *
                     clampf(cd.brightnessJitter, 0.0f, 1.0f),
             0.0f, 1.0f);

  // Picks the sixth of the circle and the place within it. A hue of 0.25 gives i = 1 and fr = 0.5,
  // which at full saturation and brightness is (0.5, 1, 0).
  const float h6 = h * 6.0f;
  const float i = std::floor(h6);
  const float fr = h6 - i;
  const float pp = v * (1.0f - s);
  const float q = v * (1.0f - fr * s);
  const float t = v * (1.0f - (1.0f - fr) * s);
  switch (static_cast<int>(i)) {
    case 0:
      return {v, t, pp, alpha};
    case 1:
      return {q, v, pp, alpha};
    case 2:
      return {pp, v, t, alpha};
    case 3:
      return {pp, q, v, alpha};
    case 4:
      return {t, pp, v, alpha};
    default:
      return {v, pp, q, alpha};
  }
}

DualBuilder::DualBuilder(const brush::BrushSettings& brush) : brush_(&brush) {}

// Depends on the brush settings alone, so the second tip keeps an even distance whatever the pen
// does.
double DualBuilder::spacing() const noexcept {
  const brush::DualBrush& d = brush_->dualBrush;
  return std::max(static_cast<double>(maxf(d.size, 1.0f) * maxf(d.spacing, 0.01f)), 0.5);
}

void DualBuilder::build(const StepInput& step, std::vector<Dab>& dabs) {
  const brush::DualBrush& d = brush_->dualBrush;
  const std::uint32_t n = count_of(d.count);
  const float radius = maxf(d.size * 0.5f, 0.5f);
  const float reach = d.scatter * radius;
  const std::uint64_t seed = brush_->seed ^ DUAL_SEED;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint64_t serial = serial_++;
    const bool flip_x = d.flip && unit_random(serial, SALT_DUAL_FLIP, seed) < 0.5f;
    const float a = (2.0f * unit_random(serial, SALT_DUAL_SCATTER_1, seed) - 1.0f) * reach;
    double x = step.point.x;
    double y = step.point.y;
    if (d.bothAxes) {
      x += static_cast<double>(a);
      y += static_cast<double>((2.0f * unit_random(serial, SALT_DUAL_SCATTER_2, seed) - 1.0f) * reach);
    } else {
      x += static_cast<double>(a * std::sin(step.direction));
      y += static_cast<double>(a * std::cos(step.direction));
    }
    // Apart from position and flip the second tip has no dynamics, so the paint values are
    // constants: opaque black, with full flow and opacity.
    dabs.push_back(Dab{x,
                       y,
                       {0.0f, 0.0f, 0.0f, 1.0f},
                       serial,
                       radius,
                       1.0f,
                       d.angle * DEG,
                       clampf(d.roundness, 0.01f, 1.0f),
                       1.0f,
                       1.0f,
                       0.0f,
                       1.0f,
                       1.0f,
                       1.0f,
                       flip_x,
                       false});
  }
}

// ---- Generator ---------------------------------------------------------------------------------

namespace {

std::optional<double> build_up_interval(const brush::BrushSettings& b) {
  if (!b.buildUp) return std::nullopt;
  // Converts a rate per 1000 time units into an interval: 20 gives 50. The clamp rules out a
  // division by zero.
  return 1000.0 / static_cast<double>(clampf(b.buildUpRate, 0.1f, 1000.0f));
}

// Pixel-by-pixel stepping for aliased brushes whose spacing is at most a pixel, on pixel centres
// for odd diameters and on pixel corners for even ones.
std::optional<double> snap_offset(const brush::BrushSettings& b) {
  // Size 3 at spacing 0.25 steps 0.75 pixels and snaps to centres; size 4 steps exactly 1 and
  // snaps to corners; size 5 is over the limit and does not snap.
  if (!b.aliased || !(b.size * maxf(b.spacing, 0.01f) <= 1.0f)) return std::nullopt;
  const float d = maxf(std::round(b.size), 1.0f);
  return std::fmod(d, 2.0f) == 1.0f ? 0.5 : 0.0;
}

}  // namespace

// The sanitised copy lives on the heap because the builders keep a pointer to it, which must stay
// valid if the generator is moved. The other members are built from *brush_, so it has to be
// initialised before them.
DabGenerator::DabGenerator(const brush::BrushSettings& brush, float zoom)
    : brush_(std::make_unique<brush::BrushSettings>(sanitised(brush))),
      smoother_(brush_->smoothing, zoom),
      walker_(!brush_->spacingEnabled, build_up_interval(*brush_), snap_offset(*brush_)),
      builder_(*brush_) {
  if (brush_->dualBrush.enabled) {
    // The second tip is spaced by distance only, without build-up or snapping, and has its own
    // walker because its steps fall elsewhere on the path.
    dual_walker_.emplace(false, std::nullopt, std::nullopt);
    dual_builder_.emplace(*brush_);
  }
}

// Appends to both lists without clearing them. The points of a stroke must arrive in order, as the
// smoother and the walkers carry state from one call to the next.
void DabGenerator::push(std::span<const StrokePoint> points, std::vector<Dab>& dabs,
                        std::vector<Dab>& dual_dabs) {
  scratch_.clear();
  for (const StrokePoint& p : points) smoother_.push(p, scratch_);
  walk(scratch_, dabs, dual_dabs);
}

void DabGenerator::walk(std::span<const StrokePoint> points, std::vector<Dab>& dabs,
                        std::vector<Dab>& dual_dabs) {
  for (const StrokePoint& p : points) walk_point(p, dabs, dual_dabs);
}

// Takes the point by value so that the pose can overwrite its pen state. This happens after
// smoothing and before walking, so spacing and dabs see the same overridden values.
void DabGenerator::walk_point(StrokePoint p, std::vector<Dab>& dabs, std::vector<Dab>& dual_dabs) {
  const brush::Pose& pose = brush_->pose;
  if (pose.enabled) {
    if (pose.overridePressure) p.pressure = pose.pressure;
    if (pose.overrideTilt) {
      p.tiltX = pose.tiltX;
      p.tiltY = pose.tiltY;
    }
    if (pose.overrideRotation) p.rotation = pose.rotation;
  }
  steps_.clear();
  walker_.steps(
      p, [this](const StrokePoint& q) { return builder_.step_len(q); }, steps_);
  for (const StepInput& s : steps_) builder_.build(s, dabs);
  if (dual_walker_) {
    // steps_ is a shared buffer; the main tip's steps must be built before it is reused for the
    // second tip.
    steps_.clear();
    const double spacing = dual_builder_->spacing();
    dual_walker_->steps(
        p, [spacing](const StrokePoint&) { return spacing; }, steps_);
    for (const StepInput& s : steps_) dual_builder_->build(s, dual_dabs);
  }
}

// Ends the stroke after the last push. The catch-up point goes first, because walking to it can
// release the held first point with a real direction; only then do the walkers hand out a point
// that is still pending.
void DabGenerator::finish(std::vector<Dab>& dabs, std::vector<Dab>& dual_dabs) {
  if (auto p = smoother_.catch_up_on_end()) walk_point(*p, dabs, dual_dabs);
  if (auto s = walker_.finish()) builder_.build(*s, dabs);
  if (dual_walker_) {
    if (auto s = dual_walker_->finish()) dual_builder_->build(*s, dual_dabs);
  }
}

}  // namespace ostrel::paint
