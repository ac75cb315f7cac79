// The ruler and protractor, their readout, and Straighten Layer.

#include <cmath>
#include <optional>

#include "analysis_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::analysis {
namespace {

using doc::analysis::Ruler;
using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

constexpr std::string_view RULER = "image.analysis.rulerTool";
constexpr double DEGREES = 57.29577951308232;

// An array whose first two elements are numbers.
std::optional<geom::Point> point_of(const Value* v) {
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return std::nullopt;
  return geom::Point{(*v)[0].get<double>(), (*v)[1].get<double>()};
}

Value point_json(const geom::Point& p) { return Value::array({finite(p.x), finite(p.y)}); }

Value ruler_result(const std::optional<Ruler>& ruler, const doc::analysis::MeasurementScale& scale) {
  if (!ruler) return Value{{"ruler", nullptr}};
  return Value{{"info", ruler_info(*ruler, scale)},
               {"ruler", Value{{"end", point_json(ruler->end)},
                               {"protractor", ruler->protractor ? point_json(*ruler->protractor) : Value()},
                               {"start", point_json(ruler->start)}}}};
}

bool finite_ruler(const Ruler& r) {
  const auto ok = [](const geom::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  return ok(r.start) && ok(r.end) && (!r.protractor || ok(*r.protractor));
}

// The direction of the first arm, counter-clockwise positive, in (−180, 180].
double direction(const Ruler& r) {
  // y grows downwards in the document, hence the minus sign. A level line drawn leftwards comes
  // out of atan2 as -180, which the next line turns into 180.
  const double a = std::atan2(-(r.end.y - r.start.y), r.end.x - r.start.x) * DEGREES;
  return a <= -180 ? a + 360 : a;
}

// The largest upright rectangle inside a W × H picture turned by θ, centred in the turned canvas.
Value crop_rect(double w, double h, double turned_w, double turned_h, double theta) {
  // Absolute values make the fit the same for a turn in either direction.
  const double s = std::abs(std::sin(theta)), c = std::abs(std::cos(theta));
  double cw = 0, ch = 0;
  const bool square = std::abs(s - c) < 1e-10;
  // Here the shorter side alone limits the crop. For 100 × 100 at 45°, q is 50 and both sides come
  // to 70.71, cut to 70. `square` catches angles so close to 45° that k in the last branch would
  // be almost 0 and the division useless.
  if (w >= h && (h <= 2 * s * c * w || square)) {
    const double q = h / 2;
    cw = q / s;
    ch = q / c;
  } else if (w < h && (w <= 2 * s * c * h || square)) {
    const double q = w / 2;
    cw = q / c;
    ch = q / s;
  } else {
    // Both sides limit the crop here: 200 × 100 turned by 10° gives about 191.1 by 67.8, cut to
    // 191 × 67.
    const double k = std::cos(theta) * std::cos(theta) - std::sin(theta) * std::sin(theta);
    cw = (c * w - s * h) / k;
    ch = (c * h - s * w) / k;
  }
  // Rounding down keeps the crop from reaching into the blank corners. The lower bound of 1 avoids
  // an empty crop, and the inner max keeps the limits of clamp in order.
  const double width = std::clamp(std::floor(cw), 1.0, std::max(turned_w, 1.0));
  const double height = std::clamp(std::floor(ch), 1.0, std::max(turned_h, 1.0));
  return Value{{"height", height},
               {"width", width},
               {"x", std::round((turned_w - width) / 2)},
               {"y", std::round((turned_h - height) / 2)}};
}

}  // namespace

// `w`, `h`, `l1` and `l2` are in pixels; only `length` is scaled to the document's units. `angle`
// is the signed direction of the line when there is no protractor arm, and the unsigned opening
// between the two arms when there is one.
Value ruler_info(const Ruler& r, const doc::analysis::MeasurementScale& scale) {
  const double w = r.end.x - r.start.x, h = r.end.y - r.start.y;
  const double l1 = std::hypot(w, h);
  double angle = direction(r);
  Value l2;
  if (r.protractor) {
    const double a1 = std::atan2(-h, w);
    const double a2 = std::atan2(-(r.protractor->y - r.start.y), r.protractor->x - r.start.x);
    double d = std::abs(a1 - a2) * DEGREES;
    // The two directions can lie on either side of the ±180 seam: 170 and -170 differ by 340,
    // which folds to the real opening of 20.
    if (d > 180) d = 360 - d;
    angle = d;
    l2 = finite(round4(std::hypot(r.protractor->x - r.start.x, r.protractor->y - r.start.y)));
  }
  return Value{{"angle", finite(round4(angle))},
               {"h", finite(h)},
               {"l1", finite(round4(l1))},
               {"l2", std::move(l2)},
               {"length", finite(round4(l1 * length_factor(scale)))},
               {"protractor", r.protractor.has_value()},
               {"units", scale.units},
               {"w", finite(w)},
               {"x", finite(r.start.x)},
               {"y", finite(r.start.y)}};
}

std::expected<void, std::string> has_ruler(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!state->document().measurement.ruler) return std::unexpected(std::string("no ruler line"));
  return {};
}

EngineResult<Value> ruler_tool(Session& session, const Value& params) {
  auto found = active_document(session);
  if (!found) return fail(std::move(found.error()));
  const doc::Document& document = **found;
  const std::optional<Ruler>& stored = document.measurement.ruler;
  std::optional<Ruler> next = stored;
  if (params.is_object()) {
    if (const Value* clear = member(params, "clear"); clear && clear->is_boolean() && clear->get<bool>()) {
      doc::Document changed = document;
      changed.measurement.ruler.reset();
      replace_marks(session, std::move(changed));
      return Value{{"ruler", nullptr}};
    }
    {
      const std::optional<geom::Point> start = point_of(member(params, "start")), end = point_of(member(params, "end"));
      const Value* protractor = member(params, "protractor");
      // Settles the second arm in three ways: an absent `protractor` keeps the value passed in,
      // null removes the arm, and a point replaces it.
      const auto arm = [&](std::optional<geom::Point> kept) -> EngineResult<std::optional<geom::Point>> {
        if (!protractor) return kept;
        if (protractor->is_null()) return std::optional<geom::Point>();
        if (const auto p = point_of(protractor)) return std::optional(p);
        return fail(bad(RULER, "`protractor` must be [x, y] or null"));
      };
      if (start && end) {
        // A newly drawn line does not inherit the old arm, hence the empty default.
        auto p = arm(std::nullopt);
        if (!p) return fail(std::move(p.error()));
        next = Ruler{*start, *end, *p};
      } else if (start || end) {
        return fail(bad(RULER, "pass both `start` and `end`"));
      } else if (next) {
        // Without new end points the line stays and only its arm can change.
        auto p = arm(next->protractor);
        if (!p) return fail(std::move(p.error()));
        next->protractor = *p;
      }
      if (next && !finite_ruler(*next)) return fail(bad(RULER, "coordinates must be finite"));
    }
  }
  Value result = ruler_result(next, document.measurement.scale);
  // A call that changes nothing is a plain reading and replaces no marks. The result is built
  // above, while `document` still refers to the state before the replacement.
  if (next != stored) {
    doc::Document changed = document;
    changed.measurement.ruler = next;
    replace_marks(session, std::move(changed));
  }
  return result;
}

EngineResult<Value> straighten_layer(Session& session, const Value& params) {
  auto found = active_document(session);
  if (!found) return fail(std::move(found.error()));
  const doc::Document& document = **found;
  if (!document.measurement.ruler) return fail(EngineError::failed("no ruler line"));
  const double a = std::atan2(-(document.measurement.ruler->end.y - document.measurement.ruler->start.y),
                              document.measurement.ruler->end.x - document.measurement.ruler->start.x) *
                   DEGREES;
  // Takes off the nearest multiple of 90, so the line turns to the closest axis and r stays within
  // ±45: 30 stays 30, while 80 becomes -10 and the line ends up vertical.
  const double r = a - 90 * std::round(a / 90);
  // The line is already level or upright: nothing is turned and the ruler is kept.
  if (std::abs(r) < 1e-9) return Value{{"angle", 0.0}};
  const std::optional<doc::LayerId> active = session.active_doc()->active;
  // With no active layer, or with the background active, the whole picture is turned and cropped;
  // otherwise only the layer is transformed. A boolean `crop` overrides this.
  bool crop = !active || engine::background::is_background(document, *active);
  if (const Value* c = member(params, "crop"); c && c->is_boolean()) crop = c->get<bool>();
  // Read before the turn, because crop_rect needs the original size as well as the turned one.
  const double w = document.size.width, h = document.size.height;
  return compound(session, "Straighten", [&](Session& s) -> EngineResult<Value> {
    const double theta = r * 0.017453292519943295;
    if (crop) {
      auto turned = s.execute("image.rotation.arbitrary", Value{{"angle", r}, {"direction", "cw"}});
      if (!turned) return fail(std::move(turned.error()));
      const geom::Size size = s.active_doc()->document().size;
      auto cropped = s.execute("image.crop", crop_rect(w, h, size.width, size.height, theta));
      if (!cropped) return fail(std::move(cropped.error()));
    } else {
      const double cx = w / 2, cy = h / 2, sn = std::sin(theta), cs = std::cos(theta);
      // Turns about the canvas centre: the last two entries are the shift that maps (cx, cy) onto
      // itself. With y pointing down, a positive theta turns clockwise, as in the other branch.
      const Value matrix = Value::array({cs, sn, -sn, cs, cx + (sn * cy - cs * cx), cy - (sn * cx + cs * cy)});
      auto moved = s.execute("edit.transform", Value{{"matrix", matrix}});
      if (!moved) return fail(std::move(moved.error()));
    }
    doc::Document level = s.active_doc()->document();
    // The line was drawn on the unturned picture, so it is removed once the turn has succeeded.
    // The document is fetched again because the commands above have changed it.
    level.measurement.ruler.reset();
    replace_marks(s, std::move(level));
    const geom::Size size = s.active_doc()->document().size;
    return Value{{"angle", round4(r)}, {"cropped", crop}, {"height", size.height}, {"width", size.width}};
  });
}

}  // namespace ostrel::cmds::analysis
