// The document timeline: create, delete, go to a frame, step, settings and info. None records a
// history step; each change keeps the paint of the shown frame and shows the new one.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "video_cmds.hpp"

namespace ostrel::cmds::video {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::compact;
using engine::params::member;

// Both ends of the range are allowed where duration_param uses this: 1000000 frames pass, 1000001
// are refused.
constexpr std::uint64_t MAX_DURATION = 1000000;
constexpr double MAX_FPS = 1000;

// Leaves current < duration and work_start < work_end <= duration. The duration comes first, since
// `duration - 1` on an unsigned 0 would wrap, and work_start comes before work_end, which is
// measured against it. With 10 frames, current 15 and a work area of 12 to 40, the result is
// current 9 and a work area of 9 to 10.
void normalize(doc::Timeline& t) {
  t.duration = std::max<std::uint64_t>(t.duration, 1);
  if (!(std::isfinite(t.fps) && t.fps > 0)) t.fps = 30;
  t.current = std::min(t.current, t.duration - 1);
  t.work_start = std::min(t.work_start, t.duration - 1);
  // An end at or before the start becomes a one-frame area. As work_start is at most duration - 1
  // here, start + 1 still fits.
  t.work_end = t.work_end > t.work_start ? std::min(t.work_end, t.duration) : t.work_start + 1;
}

// An absent or null member is an empty optional, not an error, so each caller picks its own
// fallback: create takes 30, setProps leaves the old value.
EngineResult<std::optional<std::uint64_t>> duration_param(std::string_view id, const Value& params) {
  const Value* v = member(params, "duration");
  if (!v || v->is_null()) return std::nullopt;
  // The JSON type decides, so 24.0 is refused although its value is whole.
  if (v->is_number_integer()) {
    if (const auto n = engine::params::non_negative(*v); n && *n >= 1 && *n <= MAX_DURATION) return n;
  }
  return fail(bad(id, fmt::format("`duration` must be a whole number of frames from 1 to {}, got {}", MAX_DURATION,
                                  compact(*v))));
}

EngineResult<std::optional<float>> fps_param(std::string_view id, const Value& params) {
  const Value* v = member(params, "fps");
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number()) {
    const double fps = v->get<double>();
    // The range is tested on the double, before narrowing to float.
    if (fps > 0 && fps <= MAX_FPS) return static_cast<float>(fps);
  }
  return fail(bad(id, fmt::format("`fps` must be a number above 0 and at most {}, got {}", MAX_FPS, compact(*v))));
}

// The change every timeline command makes: the paint on the shown frame kept, the timeline
// changed, the frames for the new index shown, the snapshot replaced without a step.
template <class F>
EngineResult<Value> change_timeline(Session& session, F change) {
  // A document without a timeline is not an error here: the callbacks that need one return early,
  // and the result is {"timeline": null}.
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  doc::Document copy = state->document();
  // This must run before `change`: shown_index still names the frame that was painted on.
  // Afterwards the paint would land in the new frame, or be overwritten by sync_layers.
  store_layers(copy.layers, shown_index(copy));
  change(copy);
  sync_layers(copy.layers, shown_index(copy));
  // Built before the copy is moved away.
  Value out = timeline_json(copy.timeline);
  replace_document(*state, std::move(copy));
  return out;
}

// Only the sign of `delta` counts, and stepping stops at the ends: at frame 29 of 30 a step
// forward gives 30, which is clamped back to 29.
EngineResult<Value> step(Session& session, int delta) {
  return change_timeline(session, [&](doc::Document& d) {
    if (!d.timeline) return;
    doc::Timeline& t = *d.timeline;
    if (delta > 0) {
      // Without this guard the largest index would wrap to 0.
      if (t.current < std::numeric_limits<std::uint64_t>::max()) ++t.current;
    } else if (t.current > 0) {
      --t.current;
    }
    t.current = std::min(t.current, std::max<std::uint64_t>(t.duration, 1) - 1);
    normalize(t);
  });
}

}  // namespace

std::expected<void, std::string> has_timeline(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document"));
  if (!state->document().timeline) return std::unexpected(std::string("no timeline (create one first)"));
  return {};
}

Value timeline_json(const std::optional<doc::Timeline>& timeline) {
  if (!timeline) return Value{{"timeline", nullptr}};
  const doc::Timeline& t = *timeline;
  // JSON has no infinity or NaN, so such a number is listed as null.
  const auto finite_or_null = [](float v) { return std::isfinite(v) ? Value(double{v}) : Value(); };
  // The floor keeps the division below away from zero. NaN needs its own test because std::max
  // with NaN as first argument returns NaN. Frame 45 at 30 frames a second gives a time of 1.5.
  const float rate = std::isnan(t.fps) ? 0.001f : std::max(t.fps, 0.001f);
  const float time = static_cast<float>(t.current) / rate;
  Value body{{"current", t.current}, {"duration", t.duration}, {"fps", finite_or_null(t.fps)},
             {"time", finite_or_null(time)}, {"workEnd", t.work_end}, {"workStart", t.work_start}};
  return Value{{"timeline", std::move(body)}};
}

// Replaces an existing timeline too. Without parameters it makes 30 frames at 30 a second, with
// the work area over all of them.
EngineResult<Value> timeline_create(Session& session, const Value& params) {
  constexpr std::string_view ID = "timeline.create";
  auto duration = duration_param(ID, params);
  if (!duration) return fail(std::move(duration.error()));
  auto fps = fps_param(ID, params);
  if (!fps) return fail(std::move(fps.error()));
  return change_timeline(session, [&](doc::Document& d) {
    const std::uint64_t frames = duration->value_or(30);
    d.timeline = doc::Timeline{fps->value_or(30.0f), frames, 0, 0, frames};
  });
}

EngineResult<Value> timeline_delete(Session& session, const Value&) {
  // With the timeline gone shown_index is 0, so the video layers go back to their first frame;
  // paint on the frame shown before is stored first.
  return change_timeline(session, [](doc::Document& d) { d.timeline.reset(); });
}

EngineResult<Value> timeline_set_frame(Session& session, const Value& params) {
  const Value* v = member(params, "frame");
  const std::optional<std::uint64_t> frame = v ? engine::params::non_negative(*v) : std::nullopt;
  if (!frame) return fail(bad("timeline.setFrame", "need `frame`"));
  return change_timeline(session, [&](doc::Document& d) {
    if (!d.timeline) return;
    // A frame past the end is no error: 99 in a timeline of 30 frames goes to 29.
    d.timeline->current = std::min(*frame, std::max<std::uint64_t>(d.timeline->duration, 1) - 1);
    normalize(*d.timeline);
  });
}

EngineResult<Value> timeline_next(Session& session, const Value&) { return step(session, 1); }

EngineResult<Value> timeline_previous(Session& session, const Value&) { return step(session, -1); }

EngineResult<Value> timeline_set_props(Session& session, const Value& params) {
  constexpr std::string_view ID = "timeline.setProps";
  auto fps = fps_param(ID, params);
  if (!fps) return fail(std::move(fps.error()));
  auto duration = duration_param(ID, params);
  if (!duration) return fail(std::move(duration.error()));
  // Unlike `fps` and `duration`, a work area bound that non_negative turns down counts as absent
  // and is not reported.
  const auto index = [&](const char* key) {
    const Value* v = member(params, key);
    return v ? engine::params::non_negative(*v) : std::nullopt;
  };
  const std::optional<std::uint64_t> start = index("workStart"), end = index("workEnd");
  return change_timeline(session, [&](doc::Document& d) {
    if (!d.timeline) return;
    doc::Timeline& t = *d.timeline;
    // `*fps` is the optional inside the checked result, `**fps` the number itself.
    if (*fps) t.fps = **fps;
    if (*duration) t.duration = **duration;
    if (start) t.work_start = *start;
    if (end) t.work_end = *end;
    // Run once after all the assignments, so the bounds are judged against the new duration.
    // Cutting 30 frames to 10 pulls a work end of 30 to 10; growing to 60 leaves it at 30.
    normalize(t);
  });
}

EngineResult<Value> timeline_info(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  return timeline_json(state->document().timeline);
}

}  // namespace ostrel::cmds::video
