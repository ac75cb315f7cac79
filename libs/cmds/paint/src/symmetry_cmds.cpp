// Painting symmetry: a preset mirror about a centre, or mirroring across a path, kept with the open
// document (outside its history) and read by every brush, pencil and eraser stroke on it.

#include <fmt/format.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "symmetry.hpp"

namespace ostrel::cmds::symmetry_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::PaintingSymmetry;
using engine::Session;
using engine::SymmetryAxis;

namespace {

// The limit is inclusive and applies to a preset's centre and to both ends of each piece of a
// flattened path.
constexpr double COORD_LIMIT = 1000000.0;
// With 12 pieces to a curve, 85 curves give 1020, and the 86th is refused at its fifth step.
constexpr std::size_t MAX_SEGMENTS = 1024;
constexpr int CURVE_STEPS = 12;

bool within_limit(double v) {
  return std::isfinite(v) && std::abs(v) <= COORD_LIMIT;
}

// A missing value, a value that is not a string and an unknown word all come back empty, so
// set_preset answers them with one message. The match is case-sensitive.
std::optional<ostrel::paint::SymmetryMode> mode_of(const Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& text = v->get_ref<const std::string&>();
  if (text == "vertical") return ostrel::paint::SymmetryMode::Vertical;
  if (text == "horizontal") return ostrel::paint::SymmetryMode::Horizontal;
  if (text == "dual") return ostrel::paint::SymmetryMode::Dual;
  if (text == "diagonal") return ostrel::paint::SymmetryMode::Diagonal;
  return std::nullopt;
}

// The symmetry is assigned only after every parameter has passed, so a refusal leaves the previous
// one in place.
EngineResult<Value> set_preset(Session& session, const Value& params) {
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const EngineError refusal =
      EngineError::failed("symmetry requires a valid mode, a finite [x,y] centre and a finite rotation");
  const auto mode = mode_of(engine::params::member(params, "mode"));
  if (!mode) return fail(refusal);
  std::array<double, 2> center{state->document().size.width * 0.5, state->document().size.height * 0.5};
  if (const Value* c = engine::params::member(params, "center")) {
    // The size is tested before the elements, so both indexes exist when they are read.
    if (!c->is_array() || c->size() != 2 || !(*c)[0].is_number() || !(*c)[1].is_number())
      return fail(refusal);
    center = {(*c)[0].get<double>(), (*c)[1].get<double>()};
  }
  double rotation = 0.0;
  if (const Value* r = engine::params::member(params, "rotation")) {
    if (!r->is_number()) return fail(refusal);
    rotation = r->get<double>();
  }
  // The finite test has to precede the fold below, because fmod of an infinity is NaN.
  if (!std::isfinite(rotation) || !within_limit(center[0]) || !within_limit(center[1])) return fail(refusal);
  // fmod keeps the sign of its input: 725 becomes 5, while -450 becomes -90 and then 270.
  rotation = std::fmod(rotation, 360.0);
  if (rotation < 0.0) rotation += 360.0;
  // A tiny negative angle rounds up to a whole turn, and -0 would print with its sign.
  if (rotation >= 360.0) rotation = 0.0;
  // For -360 fmod gives -0, which the `< 0.0` test lets through; adding 0 turns it into plain 0.
  rotation += 0.0;
  state->symmetry = PaintingSymmetry{ostrel::paint::PresetSymmetry{center, rotation, *mode}};
  return state->symmetry->inspect();
}

// The path a symmetry is made from: the active layer's own, the work path, or a saved path.
EngineResult<doc::vector::Path> active_path(const engine::DocState& state, const std::string& name) {
  const doc::Document& d = state.document();
  // The words `layer` and `work` are tested before the saved paths, so they take precedence over a
  // saved path of the same name.
  if (name == "layer") {
    if (!state.active) return fail(EngineError::failed("no active layer"));
    const doc::Layer* layer = d.layer(*state.active);
    if (!layer) return fail(EngineError::no_such_layer(*state.active));
    // A shape layer's own path wins over a vector mask on the same layer.
    if (const auto* shape = layer->content.shape()) return shape->path;
    if (layer->vector_mask) return layer->vector_mask->path;
    return fail(EngineError::failed("active layer has no vector path"));
  }
  if (name == "work") {
    if (!d.work_path) return fail(EngineError::failed("no work path"));
    return *d.work_path;
  }
  for (const auto& saved : d.paths) {
    if (saved.name == name) return saved.path;
  }
  return fail(EngineError::failed(fmt::format("no path named `{}`", base::echoed(name))));
}

// A missing `name`, or one that is not a string, means the work path. The symmetry keeps its own
// flattened pieces, so later edits to the path do not reach it until this runs again.
EngineResult<Value> enable(Session& session, const Value& params) {
  const Value* given = engine::params::member(params, "name");
  const std::string name = given && given->is_string() ? given->get<std::string>() : std::string("work");
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto path = active_path(*state, name);
  if (!path) return fail(std::move(path.error()));
  auto axis = axis_from_path(name, *path);
  if (!axis) return fail(EngineError::failed(std::move(axis.error())));
  // The count is read here because the axis is moved from on the next line.
  const std::size_t segments = axis->segments.size();
  state->symmetry = PaintingSymmetry{std::move(*axis)};
  return Value{{"enabled", true}, {"source", name}, {"segments", segments}};
}

// No document and no symmetry give the same message. The handler paired with this check still
// tests the document pointer itself before using it.
std::expected<void, std::string> has_symmetry(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->symmetry) return std::unexpected(std::string("no active painting symmetry"));
  return {};
}

EngineResult<Value> disable(Session& session, const Value&) {
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  state->symmetry.reset();
  return Value{{"enabled", false}};
}

}  // namespace

// All subpaths go into one list of pieces, and the gaps between them are not bridged.
std::expected<SymmetryAxis, std::string> axis_from_path(const std::string& name,
                                                        const doc::vector::Path& path) {
  SymmetryAxis axis;
  axis.source = name;
  for (const auto& subpath : path.subpaths) {
    for (const auto& [p0, c1, c2, p3] : subpath.segments()) {
      // The comparison is exact: a curve whose handles lie elsewhere on the straight line still
      // gets 12 steps.
      const bool straight = c1 == p0 && c2 == p3;
      const int steps = straight ? 1 : CURVE_STEPS;
      geom::Point from = p0;
      for (int k = 1; k <= steps; ++k) {
        // Computing t from k, not by adding up, makes the last step exactly 1, so the weights
        // become 0, 0, 0, 1 and the piece ends on p3. Halfway, at k = 6, they are 0.125, 0.375,
        // 0.375, 0.125.
        const double t = static_cast<double>(k) / steps;
        const double u = 1.0 - t;
        const double a = u * u * u, b = 3.0 * t * u * u, c = 3.0 * t * t * u, e = t * t * t;
        const geom::Point to{a * p0.x + b * c1.x + c * c2.x + e * p3.x,
                             a * p0.y + b * c1.y + c * c2.y + e * p3.y};
        if (axis.segments.size() >= MAX_SEGMENTS)
          return std::unexpected(std::string("symmetry path is too complex"));
        // Only points on the curve are tested, so a handle may lie beyond the limit while the
        // curve stays inside it.
        if (!within_limit(from.x) || !within_limit(from.y) || !within_limit(to.x) || !within_limit(to.y)) {
          return std::unexpected(
              std::string("symmetry path coordinates must be finite and within canvas limits"));
        }
        // Zero-length pieces have no direction to mirror across, so they are dropped and do not
        // count towards the maximum.
        if (!(to.x == from.x && to.y == from.y)) axis.segments.push_back({from.x, from.y, to.x, to.y});
        from = to;
      }
    }
  }
  if (axis.segments.empty())
    return std::unexpected(std::string("symmetry path needs at least one nonzero segment"));
  return axis;
}

// The nearest piece is found by distance to the piece itself, but the mirroring uses its endless
// line. For a piece from (0,0) to (0,10), the point (3,14) has its nearest spot at (0,10), giving
// m = 0.4 and the result (-3,14).
ostrel::paint::StrokePoint reflect(const SymmetryAxis& axis, ostrel::paint::StrokePoint p) {
  // This is a squared length: pieces of about 1.5e-8 or shorter are skipped, which keeps both
  // divisions away from zero.
  constexpr double MIN_LENGTH2 = 2.220446049250313e-16;
  const std::array<double, 4>* best = nullptr;
  double best_d2 = 0.0;
  double qx = 0.0, qy = 0.0;
  for (const auto& s : axis.segments) {
    const double dx = s[2] - s[0], dy = s[3] - s[1];
    const double len2 = dx * dx + dy * dy;
    if (!(len2 > MIN_LENGTH2)) continue;
    const double t = std::clamp(((p.x - s[0]) * dx + (p.y - s[1]) * dy) / len2, 0.0, 1.0);
    const double nx = s[0] + t * dx, ny = s[1] + t * dy;
    const double d2 = (p.x - nx) * (p.x - nx) + (p.y - ny) * (p.y - ny);
    // The strict comparison gives a tie to the earlier piece, for example at a corner two pieces
    // share.
    if (!best || d2 < best_d2) {
      best = &s;
      best_d2 = d2;
      qx = nx;
      qy = ny;
    }
  }
  if (!best) return p;
  const double dx = (*best)[2] - (*best)[0], dy = (*best)[3] - (*best)[1];
  const double rx = p.x - qx, ry = p.y - qy;
  const double m = (rx * dx + ry * dy) / (dx * dx + dy * dy);
  p.x = qx + 2.0 * m * dx - rx;
  p.y = qy + 2.0 * m * dy - ry;
  return p;
}

std::vector<std::vector<ostrel::paint::StrokePoint>> reflected_passes(
    const PaintingSymmetry& symmetry, std::span<const ostrel::paint::StrokePoint> points) {
  std::vector<std::vector<ostrel::paint::StrokePoint>> passes;
  if (const auto* axis = std::get_if<SymmetryAxis>(&symmetry.kind)) {
    auto& pass = passes.emplace_back();
    pass.reserve(points.size());
    // Each point picks its own nearest piece, so one stroke may be mirrored across several lines.
    for (const auto& p : points) pass.push_back(reflect(*axis, p));
    return passes;
  }
  // std::get throws for any other kind, so a new kind of symmetry needs its own branch above.
  return std::get<ostrel::paint::PresetSymmetry>(symmetry.kind).reflected_passes(points);
}

void install(engine::Installer& in) {
  in.bind("paint.setSymmetry", engine::commands::has_doc, set_preset).own_lengths("paint.setSymmetry", {"center"});
  in.bind("paint.symmetryFromPath", engine::commands::has_doc, enable);
  in.bind("paint.symmetryDisable", has_symmetry, disable);
}

}  // namespace ostrel::cmds::symmetry_cmds
