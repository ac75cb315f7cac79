/*
 * Reads a request's parameters into a live shape record, and turns such a record into a kind word
 * or JSON. live_from_params chooses a branch by the requested word, starts from the previous shape
 * where that is the same record type, and lays the given parameters over it. Framed kinds get
 * their frame from live_rect, which can borrow the frame of a previous shape of another framed
 * kind, so a rectangle can become an ellipse in place. No state is kept between calls.
 */
#include "shape_live.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <variant>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using doc::vector::LiveEllipse;
using doc::vector::LiveLine;
using doc::vector::LivePolygon;
using doc::vector::LiveRect;
using doc::vector::LiveShape;
using engine::EngineResult;
using engine::fail;

namespace {

// A line has no frame, so turning a line into a framed kind needs an explicit "rect".
std::optional<std::array<double, 4>> frame_of(const std::optional<LiveShape>& live) {
  if (!live) return std::nullopt;
  if (const auto* r = std::get_if<LiveRect>(&*live)) return r->rect;
  if (const auto* e = std::get_if<LiveEllipse>(&*live)) return e->rect;
  if (const auto* p = std::get_if<LivePolygon>(&*live)) return p->rect;
  return std::nullopt;
}

// One positive corner is enough: {0, 0, 0, 8} counts as rounded.
bool rounded(const LiveRect& r) {
  return std::ranges::any_of(r.radii, [](double v) { return v > 0; });
}

Value pair(const std::array<double, 2>& p) {
  return Value::array({p[0], p[1]});
}

Value quad(const std::array<double, 4>& q) {
  return Value::array({q[0], q[1], q[2], q[3]});
}

}  // namespace

std::expected<std::array<double, 4>, std::string> live_rect(const Value& params, const std::optional<LiveShape>& previous) {
  if (const auto r = leading_numbers<4>(engine::params::member(params, "rect"))) return *r;
  if (const auto r = frame_of(previous)) return *r;
  return std::unexpected("`rect`: [x, y, w, h] is required");
}

std::optional<std::array<double, 4>> radii(const Value& params) {
  if (const Value* r = engine::params::member(params, "radii")) {
    if (r->is_number()) {
      const double v = r->get<double>();
      return std::array<double, 4>{v, v, v, v};
    }
    // Once "radii" is present, "radius" is not consulted: [5, 5] yields nothing and the caller
    // keeps the radii it had.
    return leading_numbers<4>(r);
  }
  if (const Value* r = engine::params::member(params, "radius"); r && r->is_number()) {
    const double v = r->get<double>();
    return std::array<double, 4>{v, v, v, v};
  }
  return std::nullopt;
}

EngineResult<LiveShape> live_from_params(std::string_view id, std::string_view kind, const Value& params,
                                         const std::optional<LiveShape>& previous) {
  const auto bad = [&](std::string_view message) { return fail(engine::params::bad(id, message)); };
  const LiveRect* prev_rect = previous ? std::get_if<LiveRect>(&*previous) : nullptr;

  if (kind == "rect" || kind == "rectangle" || kind == "roundedRect" || kind == "roundRect") {
    LiveRect out;
    if (kind == "rect" || kind == "rectangle") {
      if (prev_rect) out.radii = prev_rect->radii;
    } else {
      // The rounded words need a visible corner, so a previous rectangle with all radii at 0 gets
      // 10 per corner like a new one.
      out.radii = prev_rect && rounded(*prev_rect) ? prev_rect->radii : std::array<double, 4>{10, 10, 10, 10};
    }
    auto frame = live_rect(params, previous);
    if (!frame) return bad(frame.error());
    out.rect = *frame;
    // Given radii come last and win, even zeros: "roundedRect" with radius 0 is square, and
    // kind_word then calls it "rect".
    if (const auto r = radii(params)) out.radii = *r;
    return out;
  }
  if (kind == "ellipse") {
    auto frame = live_rect(params, previous);
    if (!frame) return bad(frame.error());
    return LiveEllipse{*frame};
  }
  if (kind == "polygon" || kind == "star") {
    const bool star = kind == "star";
    LivePolygon out;
    // Polygon and star share one record, so the side count survives a switch between the two
    // words.
    if (const auto* p = previous ? std::get_if<LivePolygon>(&*previous) : nullptr) {
      out.sides = p->sides;
      out.star_ratio = p->star_ratio;
    } else {
      out.sides = 5;
      out.star_ratio = star ? 0.5 : 1.0;
    }
    if (const Value* s = engine::params::member(params, "sides"); s && s->is_number()) {
      // Rounded half away from zero, then held to what a polygon can have.
      const double v = std::round(s->get<double>());
      // std::clamp passes NaN through and casting NaN to an integer is undefined, hence the test.
      // 2.5 becomes 3, 250 becomes 100.
      out.sides = static_cast<std::uint32_t>(std::isnan(v) ? 3.0 : std::clamp(v, 3.0, 100.0));
    }
    // A previous plain polygon has ratio 1, which would show no star. This runs before "starRatio"
    // is read, so an explicit 1 still stands.
    if (star && out.star_ratio >= 1) out.star_ratio = 0.5;
    const Value* ratio = engine::params::member(params, "starRatio");
    const bool ratio_given = ratio && ratio->is_number();
    if (ratio_given) out.star_ratio = std::clamp(ratio->get<double>(), 0.01, 1.0);
    auto frame = live_rect(params, previous);
    if (!frame) return bad(frame.error());
    out.rect = *frame;
    // Without a given ratio, "polygon" drops the ratio carried over from a star; with one, such as
    // 0.4, the result reads back as "star".
    if (!star && !ratio_given) out.star_ratio = 1;
    return out;
  }
  if (kind == "line") {
    LiveLine out;
    if (const auto* l = previous ? std::get_if<LiveLine>(&*previous) : nullptr) {
      // An existing line keeps whichever end is not given in readable form; a new line must get
      // both.
      out = *l;
      if (const auto p = leading_numbers<2>(engine::params::member(params, "from"))) out.from = *p;
      if (const auto p = leading_numbers<2>(engine::params::member(params, "to"))) out.to = *p;
    } else {
      const auto from = leading_numbers<2>(engine::params::member(params, "from"));
      if (!from) return bad("`from`: [x, y] is required");
      const auto to = leading_numbers<2>(engine::params::member(params, "to"));
      if (!to) return bad("`to`: [x, y] is required");
      out.from = *from;
      out.to = *to;
      out.weight = 1;
    }
    if (const Value* w = engine::params::member(params, "weight"); w && w->is_number()) out.weight = w->get<double>();
    if (out.weight < 0) out.weight = 0;
    return out;
  }
  return bad(fmt::format("unknown kind `{}`", base::echoed(kind)));
}

std::string_view kind_word(const std::optional<LiveShape>& live) {
  if (!live) return "path";
  // The word follows from the stored values, not from the word that was requested.
  if (const auto* r = std::get_if<LiveRect>(&*live)) return rounded(*r) ? "roundedRect" : "rect";
  if (std::holds_alternative<LiveEllipse>(*live)) return "ellipse";
  if (const auto* p = std::get_if<LivePolygon>(&*live)) return p->star_ratio < 1 ? "star" : "polygon";
  return "line";
}

Value live_json(const LiveShape& live) {
  if (const auto* r = std::get_if<LiveRect>(&live)) {
    return Value{{"kind", "rect"}, {"rect", quad(r->rect)}, {"radii", quad(r->radii)}};
  }
  if (const auto* e = std::get_if<LiveEllipse>(&live)) return Value{{"kind", "ellipse"}, {"rect", quad(e->rect)}};
  if (const auto* p = std::get_if<LivePolygon>(&live)) {
    return Value{{"kind", "polygon"}, {"rect", quad(p->rect)}, {"sides", p->sides}, {"star_ratio", p->star_ratio}};
  }
  // Whatever is left is taken to be a line, and std::get throws otherwise, so a new alternative
  // needs its own branch above, and one in kind_word.
  const auto& l = std::get<LiveLine>(live);
  return Value{{"kind", "line"}, {"from", pair(l.from)}, {"to", pair(l.to)}, {"weight", l.weight}};
}

}  // namespace ostrel::cmds::vector_cmds
