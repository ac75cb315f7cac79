// Stroke Path. The Brush, Pencil and Eraser paint with the session's brush; every other tool runs
// its own point-list command once per subpath, and the steps those leave are folded into one.

#include "stroke_path_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/paint/render.hpp"
#include "ostrel/vector/flatten.hpp"
#include "shape_paint.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

constexpr std::string_view ID = "path.stroke";
constexpr std::string_view LABEL = "Stroke Path";
// Bounds the parts a tapered stroke is cut into, so that a very long path cannot grow its sample
// list without limit. See stroke_points.
constexpr std::size_t MAX_PARTS = 200000;
constexpr double FLATNESS = 0.1;

struct ToolCommand {
  std::string_view tool;
  std::string_view command;
};

// The command is not always "paint." plus the tool word: spotHealingBrush runs paint.spotHealing.
// Brush, pencil and eraser are absent because `stroke` handles them before it looks here.
constexpr std::array<ToolCommand, 14> TOOL_COMMANDS{{
    {"backgroundEraser", "paint.backgroundEraser"},
    {"cloneStamp", "paint.cloneStamp"},
    {"patternStamp", "paint.patternStamp"},
    {"healingBrush", "paint.healingBrush"},
    {"spotHealingBrush", "paint.spotHealing"},
    {"historyBrush", "paint.historyBrush"},
    {"blur", "paint.blur"},
    {"sharpen", "paint.sharpen"},
    {"smudge", "paint.smudge"},
    {"dodge", "paint.dodge"},
    {"burn", "paint.burn"},
    {"sponge", "paint.sponge"},
    {"colorReplacement", "paint.colorReplacement"},
    {"mixerBrush", "paint.mixerBrush"},
}};

// Shown in the unknown-tool message and written out by hand, so a tool added to the table above
// has to be added here too.
constexpr std::string_view TOOL_LIST =
    "brush|pencil|eraser|backgroundEraser|cloneStamp|patternStamp|healingBrush|spotHealingBrush|historyBrush|blur|"
    "sharpen|smudge|dodge|burn|sponge|colorReplacement|mixerBrush";

constexpr float MAX_BRUSH_SIZE = 5000.0f;
constexpr float MAX_SCATTER = 10.0f;
constexpr std::string_view STROKING = "stroking the path";

std::optional<std::string_view> command_of(std::string_view tool) {
  for (const ToolCommand& t : TOOL_COMMANDS) {
    if (t.tool == tool) return t.command;
  }
  return std::nullopt;
}

// Gives one sample list per flattened subpath. Empty ones are dropped, so no tool is ever run with
// an empty point list.
std::vector<std::vector<PathSample>> samples_of(const doc::vector::Path& path, bool taper) {
  std::vector<std::vector<PathSample>> strokes;
  for (const auto& line : ostrel::vector::flatten::flatten_path(path, FLATNESS)) {
    std::vector<PathSample> samples = stroke_points(line.points, line.closed, taper);
    if (!samples.empty()) strokes.push_back(std::move(samples));
  }
  return strokes;
}

Value damage_json(const geom::Rect& r) {
  // Rect holds corners while the result gives origin and size: corners (10, 20) and (40, 60) are
  // written as [10, 20, 30, 40].
  return Value{{"damage", Value::array({r.x0, r.y0, r.width(), r.height()})}};
}

geom::Rect join(const geom::Rect& a, const geom::Rect& b) {
  // An empty rectangle must not take part in the min and max: joining an empty one at the origin
  // with (50, 50)-(60, 60) would otherwise stretch the result to (0, 0)-(60, 60).
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The brush check of the painting commands, for the sizes a stroke here can change.
EngineResult<void> check_brush(const brush::BrushSettings& brush) {
  if (!std::isfinite(brush.size) || brush.size > MAX_BRUSH_SIZE) {
    return fail(bad(ID, fmt::format("brush size must be finite and at most {} px", MAX_BRUSH_SIZE)));
  }
  if (!std::isfinite(brush.dualBrush.size) || brush.dualBrush.size > MAX_BRUSH_SIZE) {
    return fail(bad(ID, fmt::format("dual brush size must be finite and at most {} px", MAX_BRUSH_SIZE)));
  }
  // Scatter is a factor, not a percentage: 2.5 means 250 %, and 10 is the largest value that
  // passes.
  const auto scatter_ok = [](float v) { return std::isfinite(v) && v >= 0.0f && v <= MAX_SCATTER; };
  if (!scatter_ok(brush.scattering.scatter.jitter)) {
    return fail(bad(ID, fmt::format("scatter amount {} is out of range: it must be between 0 and {} (1000 %)",
                                    brush.scattering.scatter.jitter, MAX_SCATTER)));
  }
  if (!scatter_ok(brush.dualBrush.scatter)) {
    return fail(bad(
        ID, fmt::format("dual brush scatter amount {} is out of range: it must be between 0 and {} (1000 %)",
                        brush.dualBrush.scatter, MAX_SCATTER)));
  }
  return {};
}

// A stroke the renderer refuses is reported as any other buffer the machine cannot hold.
EngineError refused(const paint::StrokeError& error) {
  // Only this case carries a byte count to report; the others get the general allocation message.
  if (const auto* oom = std::get_if<raster::AllocationError::OutOfMemory>(&error.value)) {
    return EngineError::failed(
        fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                    STROKING, oom->bytes));
  }
  return engine::allocation::error(STROKING);
}

std::vector<paint::StrokePoint> pen_samples(const std::vector<PathSample>& samples) {
  std::vector<paint::StrokePoint> out;
  out.reserve(samples.size());
  for (const PathSample& s : samples) {
    paint::StrokePoint p;
    p.x = s.x;
    p.y = s.y;
    p.pressure = s.pressure;
    out.push_back(p);
  }
  return out;
}

EngineResult<Value> stroke_with_brush(Session& session, const Value& params, const doc::vector::Path& path,
                                      std::string_view tool, bool taper) {
  // Works on a copy, so the overrides below last for this one command and the session's brush
  // stays as it was.
  brush::BrushSettings brush = session.tools.brush;
  if (const auto v = f64p(params, "size")) brush.size = static_cast<float>(*v);
  if (const auto v = f64p(params, "hardness")) brush.hardness = static_cast<float>(*v);
  // Opacity comes as a percentage, 40 becoming 0.4, while size and hardness are taken as they are.
  if (const auto v = f64p(params, "opacity")) brush.opacity = static_cast<float>(*v / 100.0);
  const Value* given = engine::params::member(params, "color");
  // A colour that cannot be read counts as none given, and the session's foreground is used.
  const std::optional<color::Color> paint = given ? color(*given) : std::nullopt;
  if (paint) {
    const std::array<float, 3> rgb = paint->to_rgb();
    brush.color = {rgb[0], rgb[1], rgb[2], paint->alpha};
  } else {
    brush.color = session.tools.foreground;
  }
  // The samples already lie on the path; smoothing could pull the stroke away from it.
  brush.smoothing.amount = 0.0f;
  // Set after the parameters are read, so a pencil is hard even when the request gives a
  // "hardness".
  if (tool == "pencil") brush.hardness = 1.0f;
  if (tool == "eraser") brush.erase = true;
  // Must follow the overrides, since the limits apply to the brush as it will be used, and comes
  // before any work on the document.
  if (auto ok = check_brush(brush); !ok) return fail(std::move(ok.error()));

  const auto strokes = samples_of(path, taper);
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  paint::StrokeBudget budget = paint::StrokeBudget::standard();
  // The smaller limit wins: the renderer's standard allowance or what documents_budget reports for
  // this session.
  budget.memory_bytes = std::min(budget.memory_bytes, engine::allocation::documents_budget(session));
  auto done = session.edit(LABEL, [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<geom::Rect> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    const doc::Locks locks = d.effective_locks(*id);
    // A lock on transparency alone does not refuse the stroke; it is passed on to the renderer and
    // handled for the eraser below.
    if (locks.pixels || locks.all) {
      return fail(EngineError::failed(fmt::format("Could not complete your request because the layer \"{}\" is locked",
                                                  std::string_view(layer->name))));
    }
    raster::Surface* pixels = layer->content.raster();
    if (!pixels) return fail(EngineError::failed("Stroke Path needs a pixel layer"));
    // Erasing would change the transparency that is locked, so the eraser paints with the
    // background colour instead. This has to come before the colour conversion below, which then
    // covers the substituted colour too.
    if (locks.transparency && brush.erase) {
      brush.erase = false;
      brush.color = session.tools.background;
    }
    // Layer pixels take the brush's colours as the document's colours.
    brush.color = engine::params::document_color(d, brush.color);
    brush.background = engine::params::document_color(d, brush.background);
    const raster::Surface* selection = d.selection ? &*d.selection : nullptr;
    geom::Rect damage;
    for (const auto& samples : strokes) {
      const std::vector<paint::StrokePoint> points = pen_samples(samples);
      // Each stroke starts from a fresh copy: the renderer's dynamics must not carry from one
      // subpath into the next.
      const brush::BrushSettings fresh = brush;
      auto painted =
          paint::render_stroke(*pixels, fresh, points, selection, locks.transparency, 1.0f, budget);
      if (!painted) return fail(refused(painted.error()));
      // Damage starts empty and grows by what each stroke reports, so the result covers all
      // subpaths.
      damage = join(damage, *painted);
    }
    return damage;
  });
  if (!done) return fail(std::move(done.error()));
  return damage_json(*done);
}

// Puts the document back as it was before the first stroke, and the session's pair of Quick Mask
// colours with it when the restored target differs.
void restore(Session& session, std::size_t index, engine::DocState saved, std::size_t journal_length) {
  session.docs[index] = std::move(saved);
  // The foreground and background pairs belong to the session, not to a document, so they are
  // adjusted only if the restored document is the active one.
  if (session.active == index) {
    const bool targets_mask =
        session.docs[index].view.target.kind == engine::channel_view::ChannelTargetKind::LayerMask;
    // A difference means the target changed since the snapshot. Flag and both swaps must go
    // together: a second swap without the flag would exchange the pairs again.
    if (targets_mask != session.tools.mask_colors_active) {
      session.tools.mask_colors_active = targets_mask;
      std::swap(session.tools.foreground, session.tools.mask_foreground);
      std::swap(session.tools.background, session.tools.mask_background);
    }
  }
  if (session.journal.size() > journal_length) session.journal.resize(journal_length);
}

EngineResult<Value> stroke_with_tool(Session& session, const Value& params, const doc::vector::Path& path,
                                     std::string_view command) {
  // These tools get pressure 1.0 at each sample; the taper of simulatePressure applies only to the
  // brush tools.
  const auto strokes = samples_of(path, false);
  Value passed = params.is_object() ? params : Value::object();
  engine::params::reads_as_params(passed, params);
  // These keys are addressed to this command, and the tool's own command would refuse those it
  // does not know. The rest of the request is passed on with each subpath.
  for (const char* key : {"name", "tool", "simulatePressure", "coalesce"}) passed.erase(key);
  if (!session.active) return fail(EngineError::no_document());
  // The index is kept, not a reference, and the document is looked up again after each dispatch,
  // which is free to change the session.
  const std::size_t index = *session.active;
  // A snapshot of the whole state, serving two ends: restore puts it back on failure, and on
  // success its history and document form the single folded step.
  engine::DocState saved = session.docs[index];
  const std::size_t journal_length = session.journal.size();

  // An empty optional means that the damage is not bounded. Once a step reports that, the value
  // stays empty for the remaining subpaths.
  std::optional<geom::Rect> damage = geom::Rect{};
  for (const auto& samples : strokes) {
    Value points = Value::array();
    for (const PathSample& p : samples) {
      // JSON cannot hold infinity or NaN, so such a coordinate is sent as null.
      const auto num = [](double v) { return std::isfinite(v) ? Value(v) : Value(); };
      points.push_back(Value::array({num(p.x), num(p.y), num(p.pressure)}));
    }
    Value one = passed;
    one["points"] = std::move(points);
    auto ran = session.dispatch(command, std::move(one));
    EngineResult<Value> result = Value();
    if (!ran) {
      result = fail(std::move(ran.error()));
    } else if (ran->kind == engine::Dispatched::Kind::Job) {
      // The command may answer with a job. It is waited for so that the next subpath works on
      // finished pixels and a failure is seen here.
      result = session.wait_job(ran->job);
    }
    if (!result) {
      // `saved` is moved from here, which is allowed only because the function returns right
      // after. Subpaths already stroked are undone as well.
      restore(session, index, std::move(saved), journal_length);
      return fail(std::move(result.error()));
    }
    const engine::DocState& now = session.docs[index];
    if (damage && now.damage.bounded) {
      damage = join(*damage, now.damage.rect);
    } else {
      damage.reset();
    }
  }

  if (session.journal.size() > journal_length) session.journal.resize(journal_length);
  engine::DocState& state = session.docs[index];
  // The old history replaces the one the tools added to, and one step is recorded against the
  // document from before the first stroke. Three subpaths thus leave one "Stroke Path" step
  // instead of three. Moving out saved.history leaves saved.doc usable on the next line.
  state.history = std::move(saved.history);
  state.history.record(std::string(LABEL), saved.doc, state.selection());
  state.trim_history();
  // Drops any coalescing mark left by the last tool command, whose own step no longer exists.
  state.last_coalesce.reset();
  const doc::Document& d = state.document();
  // Unbounded damage is reported to the caller as the full document, [0, 0, 800, 600] for one of
  // 800 by 600, while the state keeps it as unbounded with an empty rectangle.
  const geom::Rect reported = damage.value_or(geom::Rect::from_size(d.size.width, d.size.height));
  state.damage = engine::Damage{damage.has_value(), reported};
  if (!damage) state.damage.rect = {};
  return damage_json(reported);
}

EngineResult<Value> stroke(Session& session, const Value& params) {
  auto path = resolve_path(session, name_param(params));
  if (!path) return fail(std::move(path.error()));
  const Value* t = engine::params::member(params, "tool");
  // A missing "tool", or one that is not a string, means the brush; only an unknown word is
  // refused, further down.
  const std::string tool = t && t->is_string() ? t->get<std::string>() : "brush";
  bool taper = false;
  // Null counts as not given; any other value that is not a boolean is refused rather than read as
  // false.
  if (const Value* v = engine::params::member(params, "simulatePressure"); v && !v->is_null()) {
    if (!v->is_boolean()) return fail(bad(ID, "`simulatePressure` must be true or false"));
    taper = v->get<bool>();
  }
  if (tool == "brush" || tool == "pencil" || tool == "eraser") {
    // The check in front takes every tool command's keys; the brush tools take only the notation's
    // own (the other tools' commands refuse what they do not take themselves).
    if (const engine::CommandSpec* spec = engine::commands::find(ID); spec && params.is_object()) {
      engine::CommandSpec own = *spec;
      // With the extra keys removed from this copy, the refusal text is built from the command's
      // own parameters and does not offer keys meant for other tools.
      own.keys.clear();
      const engine::notation::Signature takes = engine::notation::signature(own.params);
      for (const auto& [key, value] : params.items()) {
        // "target", "coalesce" and names starting with "__" pass although the signature does not
        // list them.
        if (key == "target" || key == "coalesce" || key.starts_with("__") || takes.find(key)) continue;
        return fail(bad(ID, engine::commands::unknown_parameter(own, key)));
      }
    }
    return stroke_with_brush(session, params, *path, tool, taper);
  }
  const auto command = command_of(tool);
  if (!command) return fail(bad(ID, fmt::format("unknown tool `{}` ({})", tool, TOOL_LIST)));
  return stroke_with_tool(session, params, *path, *command);
}

}  // namespace

std::vector<PathSample> stroke_points(const std::vector<geom::Point>& given, bool closed, bool taper) {
  std::vector<geom::Point> points = given;
  // Repeating the first point turns the closing edge into an ordinary segment, so it is measured
  // and sampled like the rest.
  if (closed && !points.empty()) points.push_back(points.front());
  std::vector<PathSample> out;
  double length = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  }
  // Without taper the points keep full pressure and are not subdivided. A single point or
  // coinciding points have length 0 and take this way too, which keeps the divisions by `length`
  // below valid.
  if (!taper || !std::isfinite(length) || !(length > 0)) {
    out.reserve(points.size());
    for (const geom::Point& p : points) out.push_back({p.x, p.y, 1.0f});
    return out;
  }
  // One part per unit of length until the path is longer than MAX_PARTS, then coarser: a length of
  // 1000000 gives a step of 5.
  const double step = std::max(length / static_cast<double>(MAX_PARTS), 1.0);
  double start = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const geom::Point a = points[i];
    const geom::Point b = points[i + 1];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    // Rounded up and at least 1, so a zero-length segment still contributes its start point. With
    // step 1, a segment of 9.5 is cut into 10 parts.
    const std::size_t n = std::clamp<double>(std::ceil(len / step), 1.0, static_cast<double>(MAX_PARTS));
    // Stops short of the segment's end, which is the next segment's start and would otherwise
    // appear twice. The last point of all is added after the loop.
    for (std::size_t k = 0; k < n; ++k) {
      const double t = static_cast<double>(k) / static_cast<double>(n);
      // Pressure follows half a sine wave over the whole subpath, not per segment: with length 100
      // it is 0 at the start, about 0.71 at 25, 1 at 50, and falls back to 0. The clamp absorbs
      // rounding just outside that range.
      const double along = std::sin(std::numbers::pi * (start + len * t) / length);
      out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, static_cast<float>(std::clamp(along, 0.0, 1.0))});
    }
    start += len;
  }
  // Written as exactly 0, free of the rounding in the running `start`.
  out.push_back({points.back().x, points.back().y, 0.0f});
  return out;
}

void install_stroke_path(engine::Installer& in) {
  in.bind(ID, engine::commands::has_layer, stroke);
}

}  // namespace ostrel::cmds::vector_cmds
