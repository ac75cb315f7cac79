// Transform Selection: the selection itself moved, scaled, rotated, skewed, distorted, put in
// perspective or warped, every layer's pixels left alone.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <new>
#include <optional>

#include "handlers.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/geom/warp_params.hpp"

namespace ostrel::cmds::select_extra_cmds {

using engine::EngineError;
using engine::fail;
using engine::params::member;
using geom::Point;

namespace {

constexpr std::string_view ID = "select.transformSelection";
constexpr std::string_view LABEL = "Transform Selection";
constexpr double MAX_OUTPUT = 1073741824.0;  // 2^30 pixels
// Radians in one degree.
constexpr double DEG = 0.017453292519943295;

using Matrix = std::array<double, 9>;

struct Frame {
  double x0, y0, x1, y1;
};

double number_or_zero(const Value& v) { return v.is_number() ? v.get<double>() : 0.0; }

// The "rect" parameter holds edges, not a size: [10, 20, 110, 70] is a box 100 wide and 50 high.
// Anything but an array of exactly four entries falls back to the selection's content bounds, and
// an entry that is not a number reads as 0.
Frame frame_of(const Value& params, const geom::Rect& content) {
  const Value* rect = member(params, "rect");
  if (rect && rect->is_array() && rect->size() == 4) {
    return {number_or_zero((*rect)[0]), number_or_zero((*rect)[1]), number_or_zero((*rect)[2]), number_or_zero((*rect)[3])};
  }
  return {double(content.x0), double(content.y0), double(content.x1), double(content.y1)};
}

algo::transform::Interp interpolation(const Value& params) {
  const Value* v = member(params, "interpolation");
  if (!v || !v->is_string()) return algo::transform::Interp::Bilinear;
  return algo::transform::parse_interp(v->get_ref<const std::string&>());
}

// Matrices are stored row by row and act on column vectors, so mul(a, b) applies b first and then
// a.
Matrix mul(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  }
  return out;
}

double det(const Matrix& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The map sending the rectangle's corners (top-left, top-right, bottom-right, bottom-left) to the
// quad's; none for an empty rectangle or a quad that collapses.
std::optional<Matrix> rect_to_quad(const Frame& f, const std::array<Point, 4>& q) {
  // Multiplying the determinant by the frame's width and height undoes the frame's own scale,
  // leaving that of the unit square's map. The comparison is negated so that a NaN is refused as
  // well.
  const auto m = algo::transform::Homography::rect_to_quad(f.x0, f.y0, f.x1, f.y1, {q[0], q[1], q[2], q[3]});
  // The square's map collapses with the quad; the rectangle's scale takes no part in that.
  if (!m || !(std::abs(det(m->h)) * (f.x1 - f.x0) * (f.y1 - f.y0) >= 1e-12)) return std::nullopt;
  return m->h;
}

// The four corners when the value is an array of four [x, y, …] number pairs.
std::optional<std::array<Point, 4>> corners_of(const Value& v) {
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  std::array<Point, 4> out;
  for (std::size_t i = 0; i < 4; ++i) {
    const Value& p = v[i];
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
    out[i] = {p[0].get<double>(), p[1].get<double>()};
  }
  return out;
}

double param_or(const Value& params, std::string_view key, double fallback) {
  const Value* v = member(params, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

// With a frame of 0, 0, 100, 50, "right" gives (100, 25). An unknown word gives the centre (50,
// 25), and an array falls back per coordinate, so [10, null] gives (10, 25).
Point reference_of(const Value& params, const Frame& f) {
  const double cx = (f.x0 + f.x1) / 2, cy = (f.y0 + f.y1) / 2;
  const Value* r = member(params, "reference");
  if (!r) return {cx, cy};
  if (r->is_string()) {
    const std::string& k = r->get_ref<const std::string&>();
    if (k == "topLeft") return {f.x0, f.y0};
    if (k == "top") return {cx, f.y0};
    if (k == "topRight") return {f.x1, f.y0};
    if (k == "left") return {f.x0, cy};
    if (k == "right") return {f.x1, cy};
    if (k == "bottomLeft") return {f.x0, f.y1};
    if (k == "bottom") return {cx, f.y1};
    if (k == "bottomRight") return {f.x1, f.y1};
    return {cx, cy};
  }
  if (r->is_array() && r->size() >= 2) {
    return {(*r)[0].is_number() ? (*r)[0].get<double>() : cx, (*r)[1].is_number() ? (*r)[1].get<double>() : cy};
  }
  return {cx, cy};
}

// The forms are tried in a fixed order: quad or corners, then matrix, then the separate scale,
// rotate, skew and offset values. The first usable form wins and the later ones are ignored.
EngineResult<Matrix> projective_map(const Value& params, const Frame& f) {
  const Value* quad = member(params, "quad");
  // "corners" is read only when "quad" is absent, not when "quad" is malformed.
  if (!quad) quad = member(params, "corners");
  if (quad) {
    // A value that is not four number pairs is passed over and the next form is tried; only a
    // well-formed quad that collapses is an error.
    if (const auto corners = corners_of(*quad)) {
      const auto m = rect_to_quad(f, *corners);
      if (!m) return fail(bad("degenerate quad"));
      return *m;
    }
  }
  if (const Value* matrix = member(params, "matrix"); matrix && matrix->is_array()) {
    std::vector<double> n;
    for (const Value& v : *matrix) {
      if (v.is_number()) n.push_back(v.get<double>());
    }
    if (n.size() != 6) return fail(bad("matrix must be [a, b, c, d, e, f]"));
    // The six numbers run column by column: x' = a*x + c*y + e and y' = b*x + d*y + f. So [1, 0,
    // 0, 1, 30, 40] moves the selection by 30 and 40.
    return Matrix{n[0], n[2], n[4], n[1], n[3], n[5], 0, 0, 1};
  }
  const Point ref = reference_of(params, f);
  // Scales are percentages, so 200 doubles, 100 changes nothing and a negative value mirrors.
  const double sx = param_or(params, "scaleX", 100) / 100, sy = param_or(params, "scaleY", 100) / 100;
  const double theta = param_or(params, "rotate", 0) * DEG;
  const double kx = std::tan(param_or(params, "skewX", 0) * DEG), ky = std::tan(param_or(params, "skewY", 0) * DEG);
  const Value* dx = member(params, "dx");
  // "dx" wins over "x" when it is a number; otherwise "x" is used, and 0 without either. The
  // vertical offset follows the same rule.
  const double tx = dx && dx->is_number() ? dx->get<double>() : param_or(params, "x", 0);
  const Value* dy = member(params, "dy");
  const double ty = dy && dy->is_number() ? dy->get<double>() : param_or(params, "y", 0);
  const Matrix to{1, 0, ref.x + tx, 0, 1, ref.y + ty, 0, 0, 1};
  const Matrix rotate{std::cos(theta), -std::sin(theta), 0, std::sin(theta), std::cos(theta), 0, 0, 0, 1};
  const Matrix skew{1, kx, 0, ky, 1, 0, 0, 0, 1};
  const Matrix scale{sx, 0, 0, 0, sy, 0, 0, 0, 1};
  const Matrix from{1, 0, -ref.x, 0, 1, -ref.y, 0, 0, 1};
  // Read from right to left: the reference point goes to the origin, then come scale, skew and
  // rotation, and last the way back plus the offset. With the reference at (50, 25), scaleX 200
  // and dx 10, the point (60, 25) becomes (10, 0), then (20, 0), then (80, 25). Changing the order
  // would let the scale stretch the rotated or skewed shape.
  return mul(mul(mul(mul(to, rotate), skew), scale), from);
}

// Entries are compared directly, without dividing by the last one, so a multiple of the identity
// counts as a change. A NaN entry also fails the test.
bool is_identity(const Matrix& m) {
  constexpr Matrix ID3{1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (std::size_t i = 0; i < 9; ++i) {
    if (!(std::abs(m[i] - ID3[i]) <= 1e-12)) return false;
  }
  return true;
}

// The refusal of an output beyond 2^30 pixels; the sides are whole pixels (floor of the smaller,
// ceiling of the larger edge), unbounded sides shown at the 32-bit limit.
EngineResult<void> check_budget(double x0, double y0, double x1, double y1) {
  const auto side = [](double lo, double hi) {
    const double s = std::ceil(hi) - std::floor(lo);
    return std::isfinite(s) ? std::max(s, 0.0) : 2147483647.0;
  };
  const double w = side(x0, x1), h = side(y0, y1);
  // The product is taken in double, so it cannot wrap as integers would. 32768 x 32768 is exactly
  // the limit and passes; 40000 x 30000 is refused.
  if (w * h <= MAX_OUTPUT) return {};
  const std::string detail =
      fmt::format("the transformed selection would be {} x {} px, more than the {} px limit", base::format_number(w),
                  base::format_number(h), base::format_number(MAX_OUTPUT));
  return fail(EngineError::failed(
      fmt::format("not enough memory for transforming pixels ({}); the document was not changed", detail)));
}

EngineError resample_failed() {
  return EngineError::failed(
      "not enough memory for this operation (transforming a mask or channel); the document was not changed");
}

// Must be called after the edit, since it reads the selection as stored: if nothing was left of
// it, "selected" is false and the bounds are null.
Value transformed(const Session& session) {
  const engine::DocState* state = session.active_doc();
  const bool selected = state && state->document().selection.has_value();
  return Value{{"changed", true}, {"selected", selected}, {"bounds", bounds_json(session)}};
}

// The selection after the change: none when nothing is left in it.
void store(doc::Document& document, raster::Surface moved) {
  // Empty content alone does not mean an empty selection. A default pixel above 0 selects
  // everything outside the stored content, so such a mask is kept.
  if (moved.content_bounds().is_empty() && !(moved.default_pixel().at(0) > 0.0f)) {
    document.selection.reset();
  } else {
    document.selection = std::move(moved);
  }
}

EngineResult<Value> warp_form(Session& session, const Value& params, const Frame& f, algo::transform::Interp interp) {
  // The box is rounded outward to whole pixels, so a frame from 10.4 to 20.2 is warped as 10 to
  // 21.
  const geom::WarpBounds box{std::floor(f.x0), std::floor(f.y0), std::ceil(f.x1), std::ceil(f.y1)};
  auto warp = geom::warp_from_params(params, box);
  if (!warp) return fail(bad(warp.error()));
  // Returns before the edit, so a warp that moves nothing records no step.
  if (warp->is_identity()) return Value{{"changed", false}};
  const auto map = [&](Point p) { return warp->map(p.x, p.y); };
  auto done = session.edit(LABEL, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Relies on transform_selection having refused a document without a selection.
    const raster::Surface& selection = *document.selection;
    // The warped content is held whole while it is resampled, so its size is bounded as the
    // projective forms' is.
    if (const auto reach = algo::warp::mesh_bounds(selection.content_bounds(), map)) {
      if (auto ok = check_budget((*reach)[0], (*reach)[1], (*reach)[2], (*reach)[3]); !ok) return ok;
    }
    try {
      // The warped mask is complete before store replaces the selection it was read from; if the
      // allocation throws, the old selection is still in place.
      store(document, algo::warp::warp_mesh_gray(selection, map, interp));
    } catch (const std::bad_alloc&) {
      return fail(resample_failed());
    }
    return {};
  });
  if (!done) return fail(done.error());
  return transformed(session);
}

}  // namespace

EngineError bad(std::string_view message) { return engine::params::bad(ID, message); }

// Gives x, y, width and height, not two corners. The sides are widened to 64 bits before
// subtracting so that far-apart edges cannot overflow.
Value bounds_json(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->document().selection) return Value();
  const geom::Rect b = state->document().selection->content_bounds();
  const auto side = [](std::int32_t lo, std::int32_t hi) { return hi > lo ? std::int64_t{hi} - lo : 0; };
  return Value::array({b.x0, b.y0, side(b.x0, b.x1), side(b.y0, b.y1)});
}

EngineResult<Value> transform_selection(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!state->document().selection) return fail(EngineError::failed("no selection"));
  const Frame f = frame_of(params, state->document().selection->content_bounds());
  const algo::transform::Interp interp = interpolation(params);
  // Any one of these keys chooses the warp form, even when a quad, a matrix or a scale is given
  // too.
  if (params.is_object() &&
      (engine::params::has(params, "warp") || engine::params::has(params, "style") || engine::params::has(params, "mesh") || engine::params::has(params, "grid"))) {
    return warp_form(session, params, f, interp);
  }
  auto h = projective_map(params, f);
  if (!h) return fail(h.error());
  // Catches a scale of 0, and also skewX and skewY both at 45, where 1 - tan(45)*tan(45) leaves
  // about 0 and the area folds onto a line. The negated comparison refuses NaN, and the second
  // test refuses infinity.
  if (!(std::abs(det(*h)) >= 1e-12) || !std::isfinite(det(*h))) {
    return fail(bad("the transform collapses the selection"));
  }
  if (is_identity(*h)) return Value{{"changed", false}, {"selected", true}};
  const algo::transform::Homography map{*h};
  auto done = session.edit(LABEL, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const raster::Surface& selection = *document.selection;
    const geom::Rect c = selection.content_bounds();
    // Without content there is nothing to measure, but the mask is still passed on, because its
    // default pixel may select everything.
    if (!c.is_empty()) {
      // Starting from reversed infinities lets the first corner set all four edges.
      double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
      for (const Point corner : {Point{double(c.x0), double(c.y0)}, Point{double(c.x1), double(c.y0)},
                                 Point{double(c.x1), double(c.y1)}, Point{double(c.x0), double(c.y1)}}) {
        // The homogeneous divisor of the corner, always 1 for the matrix and separate-value forms.
        // It varies linearly, so if it is positive at all four corners it is positive throughout
        // the content, and the mapped corners then bound the whole result.
        const double w = (*h)[6] * corner.x + (*h)[7] * corner.y + (*h)[8];
        // A corner on or behind the horizon sends the content to infinity.
        const Point p = w > 0 ? map.apply(corner) : Point{INFINITY, INFINITY};
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      }
      // An infinite edge makes its side 2147483647, so a quad that throws a corner past the
      // horizon is refused here, before any resampling.
      if (auto ok = check_budget(x0, y0, x1, y1); !ok) return ok;
    }
    // The result is a separate mask, so the failure return below leaves the selection untouched;
    // store swaps it in only once it is complete.
    auto moved = algo::transform::warp_keep_default(selection, map, interp);
    if (!moved) return fail(resample_failed());
    store(document, std::move(*moved));
    return {};
  });
  if (!done) return fail(done.error());
  return transformed(session);
}

}  // namespace ostrel::cmds::select_extra_cmds
