// The Pattern Stamp command: its parameters, the pattern it paints, and one history step.

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <new>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "pattern_stamp.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::pattern_stamp {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::member;

namespace {

constexpr std::string_view ID = "paint.patternStamp";
constexpr std::string_view LABEL = "Pattern Stamp";

EngineError bad(std::string message) {
  return retouch_cmds::bad(ID, std::move(message));
}

// JSON has no infinity or NaN, so such a value is reported as null.
Value number_or_null(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value();
}

}  // namespace

// The layer is checked before the patterns, so its message wins when both are missing.
std::expected<void, std::string> enabled(const Session& session) {
  if (auto ok = retouch_cmds::has_pixel_layer(session); !ok) return ok;
  if (session.patterns().empty()) return std::unexpected(std::string("no pattern selected"));
  return {};
}

// Settles where the pattern's tiling is anchored. A given phase wins over the aligned setting.
// Without one, aligned strokes share the origin and so continue one another's tiling, while an
// unaligned stroke anchors it at its own first point.
EngineResult<std::array<float, 2>> stamp_phase(const Value& params, bool aligned,
                                               const paint::StrokePoint& first) {
  const Value* v = member(params, "phase");
  if (!v) {
    if (aligned) return std::array<float, 2>{0.0f, 0.0f};
    return std::array<float, 2>{static_cast<float>(first.x), static_cast<float>(first.y)};
  }
  // Two leading numbers are enough; further entries are ignored.
  if (!v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) {
    return fail(bad("`phase` must be [px, py]"));
  }
  const auto px = static_cast<float>((*v)[0].get<double>()), py = static_cast<float>((*v)[1].get<double>());
  // Checked after narrowing to float, because a finite double such as 1e300 does not fit one.
  if (!std::isfinite(px) || !std::isfinite(py)) return fail(bad("`phase` coordinates must be finite"));
  return std::array<float, 2>{px, py};
}

// Bounds the work by the stroke's padded bounding box and not by its painted pixels, so a thin
// diagonal counts with the full rectangle it spans.
EngineResult<void> reject_huge_stroke(const paint::Stroke& stroke) {
  double minx = std::numeric_limits<double>::infinity(), miny = minx;
  double maxx = -minx, maxy = -minx;
  for (const paint::StrokePoint& p : stroke.points) {
    minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
  }
  // A stroke without points keeps the infinite start values, and an infinite coordinate becomes a
  // bound; both end here.
  if (!std::isfinite(minx) || !std::isfinite(maxx) || !std::isfinite(miny) || !std::isfinite(maxy)) {
    return fail(bad("point coordinates must be finite"));
  }
  // The padding is the brush size, at least 1, plus 8 pixels. A brush of 20 going from x 10 to x
  // 110 gives a width of 28 + 100 = 128.
  const double pad = std::max(static_cast<double>(stroke.brush.size), 1.0) + 8.0;
  const double w = std::max(std::ceil(pad + maxx - minx), 1.0);
  const double h = std::max(std::ceil(pad + maxy - miny), 1.0);
  // Sizes this large are refused before the conversion below, since converting a double beyond the
  // integer's range is undefined.
  if (!std::isfinite(w) || !std::isfinite(h) || w > 1e9 || h > 1e9) {
    return fail(bad(fmt::format("stroke too large (at most {} px)", MAX_STROKE_PIXELS)));
  }
  const auto wi = static_cast<std::uint64_t>(w), hi = static_cast<std::uint64_t>(h);
  std::uint64_t area = 0;
  if (__builtin_mul_overflow(wi, hi, &area) || area > MAX_STROKE_PIXELS) {
    return fail(bad(fmt::format("stroke too large ({}×{} px, at most {})", wi, hi, MAX_STROKE_PIXELS)));
  }
  return {};
}

// The seed of the stroke: the given one when it is a non-negative integer, else one derived from
// the points. Repeating a request with the same points therefore repeats its seed, and any other
// seed value is passed over without an error.
std::uint64_t stamp_seed(const Value& params) {
  if (const Value* s = member(params, "seed")) {
    if (const auto given = engine::params::non_negative(*s)) return *given;
  }
  const Value* points = member(params, "points");
  const std::string text = points ? points->dump() : std::string();
  // FNV-1a over the bytes of the points' JSON text, so a change in a single coordinate gives
  // another seed.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return splitmix(h);
}

// Checks the whole request and prepares the tile first, and only then commits, so a refused
// parameter leaves the document as it was.
EngineResult<Value> run(Session& session, const Value& params) {
  auto parsed = retouch_cmds::parse_brush(session, params, ID);
  if (!parsed) return fail(std::move(parsed.error()));
  const paint::Stroke& stroke = parsed->stroke;
  auto mode = retouch_cmds::blend_param(params, ID);
  if (!mode) return fail(std::move(mode.error()));
  const Value* al = member(params, "aligned");
  // Aligned is the default: only an explicit false turns it off, whereas impressionist needs an
  // explicit true.
  const bool aligned = !(al && al->is_boolean() && !al->get<bool>());
  const Value* im = member(params, "impressionist");
  const bool impressionist = im && im->is_boolean() && im->get<bool>();

  const Value* key = member(params, "pattern");
  // A missing name or one that is not a string is looked up as an empty name; find_pattern decides
  // what that yields.
  const std::string name = key && key->is_string() ? key->get<std::string>() : std::string();
  std::optional<doc::Pattern> pattern = engine::params::find_pattern(session, name);
  if (!pattern) return fail(bad(fmt::format("no pattern \"{}\" (see pattern.list)", base::echoed(name))));
  if (pattern->width == 0 || pattern->height == 0) return fail(bad("the pattern is empty"));

  float scale = 1.0f;
  if (const Value* s = member(params, "scale")) {
    if (!s->is_number()) return fail(bad("`scale` must be a number (1..1000 %)"));
    const double v = s->get<double>();
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // percentage then becomes a factor: 250 gives 2.5.
    if (!(v >= 1.0 && v <= 1000.0)) return fail(bad("scale must be 1..1000 %"));
    scale = static_cast<float>(v / 100.0);
  }
  float angle = 0.0f;
  if (const Value* a = member(params, "angle")) {
    if (!a->is_number()) return fail(bad("`angle` must be a number (degrees)"));
    angle = static_cast<float>(a->get<double>());
    if (!std::isfinite(angle)) return fail(bad("`angle` must be finite"));
  }
  // Reads the first point, so the parsed stroke must hold at least one.
  auto phase = stamp_phase(params, aligned, stroke.points.front());
  if (!phase) return fail(std::move(phase.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(engine::EngineError::no_document());
  const std::optional<vector::pattern::Tile> tile =
      vector::pattern::Tile::make(*pattern, engine::params::pattern_target(state->document(), params));
  if (!tile) return fail(bad("the pattern is empty or too large to paint"));
  if (auto ok = reject_huge_stroke(stroke); !ok) return fail(std::move(ok.error()));

  Stamp stamp;
  // The stamp only points at the tile, which must stay alive until the commit has painted.
  stamp.tile = &*tile;
  stamp.pattern_width = pattern->width;
  stamp.pattern_height = pattern->height;
  stamp.phase = *phase;
  stamp.scale = scale;
  stamp.angle = angle;
  stamp.mode = *mode;
  stamp.impressionist = impressionist;
  stamp.seed = stamp_seed(params);

  auto damage = retouch_cmds::commit(
      session, LABEL, parsed->layer, params, [&](retouch_cmds::Canvas& canvas) -> EngineResult<geom::Rect> {
        // The pattern painted travels with the document, as a fill layer's does.
        if (std::none_of(canvas.document.patterns.begin(), canvas.document.patterns.end(),
                         [&](const doc::Pattern& p) { return p.id == pattern->id; })) {
          // Patterns are matched by id, so a second stroke with the same pattern adds no
          // duplicate.
          canvas.document.patterns.push_back(*pattern);
        }
        return paint(canvas.surface, stroke, stamp, canvas.selection, canvas.preserve_transparency);
      });
  if (!damage) return fail(std::move(damage.error()));
  Value out{{"damage", retouch_cmds::damage_json(*damage)}};
  // Reports the phase used, even when it was not given. Passing the reported phase of an unaligned
  // stroke to the next one continues its tiling.
  out["phase"] = Value::array({number_or_null((*phase)[0]), number_or_null((*phase)[1])});
  out["aligned"] = aligned;
  out["pattern"] = pattern->id;
  return out;
}

void install(engine::Installer& in) {
  in.bind(ID, enabled, run).own_words(ID, {"points", "scale", "angle", "phase"});
}

}  // namespace ostrel::cmds::pattern_stamp
