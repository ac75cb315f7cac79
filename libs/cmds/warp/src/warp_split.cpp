// The Warp tool's mesh edits: split lines added and removed, an even grid laid over a warp, inline
// on a warp the caller holds or on the active smart object's stored warp.

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/geom/json.hpp"
#include "ostrel/geom/warp_params.hpp"
#include "warp_cmds.hpp"

namespace ostrel::cmds::warp_cmds {
namespace {

using algo::transform::Homography;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Point;

// The id under which the grid command's errors are reported; `grid_size` and `grid` take no id
// from their caller.
constexpr std::string_view GRID = "edit.transform.warpGrid";

EngineError bad(std::string_view id, std::string_view message) {
  return engine::params::bad(id, message);
}

// Inserts a column line (or, transposed, a row line) at t.
bool insert_line(geom::BezierMesh& mesh, double t, bool rows) {
  // The mesh is split along u, so a row is cut by swapping the axes first. The second transpose
  // runs even when the split is refused, or the caller would get its mesh back with rows and
  // columns exchanged.
  if (rows) mesh.transpose();
  const bool done = mesh.split_u(t);
  if (rows) mesh.transpose();
  return done;
}

// Here `knot` is an index, not a parameter: it counts into `vs` when `rows` is set and into `us`
// otherwise.
bool remove_line(geom::BezierMesh& mesh, std::size_t knot, bool rows) {
  if (rows) mesh.transpose();
  const bool done = mesh.remove_split_u(knot);
  if (rows) mesh.transpose();
  return done;
}

// The middle of the patch that holds 0.5.
double middle(const std::vector<double>& knots) {
  // Starts from the last patch in case no knot reaches 0.5. Knots {0, 1/3, 2/3, 1} pick the patch
  // 1/3..2/3 and give 0.5. With a knot exactly on 0.5, as in {0, 0.5, 1}, the left patch is taken
  // and the answer is 0.25, so the new line does not fall on the existing one.
  std::size_t i = knots.size() >= 2 ? knots.size() - 2 : 0;
  for (std::size_t k = 0; k + 1 < knots.size(); ++k) {
    if (knots[k + 1] >= 0.5) {
      i = k;
      break;
    }
  }
  return knots.size() >= 2 ? (knots[i] + knots[i + 1]) / 2 : 0.5;
}

// The interior knot nearest t (the lower index on a tie), with its distance.
std::optional<std::pair<std::size_t, double>> nearest_interior(const std::vector<double>& knots, double t) {
  std::optional<std::pair<std::size_t, double>> best;
  // The first and last knots are the mesh's border and are left out, so a mesh of one patch gives
  // no result.
  for (std::size_t k = 1; k + 1 < knots.size(); ++k) {
    const double d = std::abs(knots[k] - t);
    if (!best || d < best->second) best = {k, d};
  }
  return best;
}

std::optional<Point> point_of(const Value& params) {
  const Value* at = engine::params::member(params, "at");
  // A malformed `at` counts as no point at all rather than an error; the split then goes to the
  // middle patch.
  if (!at || !at->is_array() || at->size() < 2 || !(*at)[0].is_number() || !(*at)[1].is_number())
    return std::nullopt;
  return Point{(*at)[0].get<double>(), (*at)[1].get<double>()};
}

// The warp stored with the smart object, or the undistorted warp over its rendered pixels in the
// contents' space.
geom::Warp stored_or_default(const doc::Layer& layer) {
  // The layer must hold a smart object, since the result is dereferenced unchecked. `on_smart`
  // refuses other layers before it runs the edit that calls this.
  const doc::SmartObject& smart = *layer.content.smart();
  if (smart.warp) return *smart.warp;
  geom::Warp w;
  std::array<Point, 4> corners{};
  if (smart.cache) {
    const geom::Rect r = smart.cache->content_bounds();
    corners = {Point{double(r.x0), double(r.y0)}, Point{double(r.x1), double(r.y0)},
               Point{double(r.x1), double(r.y1)}, Point{double(r.x0), double(r.y1)}};
    // The rendered bounds are in document space, so the placement is undone corner by corner. When
    // the placement is close to singular, the corners stay as they are.
    const Homography h = placement_of(layer);
    if (std::abs(h.det()) >= 1e-12) {
      if (const auto inv = h.inverse()) {
        for (Point& c : corners) c = inv->apply(c);
      }
    }
  }
  // Starting from an inside-out infinite box lets the first corner set all four sides. All corners
  // are needed because a rotated placement turns the rectangle into a tilted quad. Without a
  // rendered cache the corners are all equal and the box shrinks to one point.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const Point& c : corners) {
    x0 = std::min(x0, c.x), y0 = std::min(y0, c.y), x1 = std::max(x1, c.x), y1 = std::max(y1, c.y);
  }
  w.bounds = {x0, y0, x1, y1};
  return w;
}

// The edit of the active smart object's stored warp as one step.
EngineResult<Value> on_smart(Session& session, std::string_view label, std::string_view refusal,
                             std::string_view id,
                             const std::function<EngineResult<geom::Warp>(const doc::Layer&)>& edit) {
  // Every check, and the edit itself, comes before `session.edit`, so a refused edit returns
  // without starting one. `refusal` is the message for an active layer that is not a smart object.
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!state->active) return fail(EngineError::failed("no active layer"));
  const doc::LayerId lid = *state->active;
  const doc::Layer* layer = state->document().layer(lid);
  if (!layer) return fail(EngineError::no_such_layer(lid));
  if (!layer->content.smart()) return fail(bad(id, refusal));
  // The new warp is worked out from the layer as it stands and kept by value, so the step below
  // has only to store it.
  auto next = edit(*layer);
  if (!next) return fail(std::move(next.error()));
  const geom::Warp warp = std::move(*next);
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // The layer is looked up again by id because the edit works on the document it is handed, not
    // on the one `layer` points into.
    doc::Layer* l = d.layer_mut(lid);
    if (l && l->content.smart()) l->content.smart()->warp = warp;
    // The warp has to be stored before this call, which renders the object from it. A failed
    // render is returned as the failure of the whole edit.
    auto rendered = engine::services().refresh_smart(d, lid);
    if (!rendered) return fail(std::move(rendered.error()));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", lid.value}, {"warp", base::json::value_of(warp)}};
}

}  // namespace

EngineResult<std::size_t> grid_size(const Value& params) {
  // `size` wins when both names are given; `grid` is read only in its absence.
  const Value* v = engine::params::member(params, "size");
  if (!v) v = engine::params::member(params, "grid");
  if (!v) return fail(bad(GRID, "pass `size` (1, 3, 4, 5 or \"default\")"));
  // Both integer kinds are accepted. Unsigned values are read as unsigned, so a huge one reaches
  // the range check without passing through a signed type.
  if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    const std::uint64_t n =
        v->is_number_unsigned() ? v->get<std::uint64_t>() : std::uint64_t(v->get<std::int64_t>());
    if (n < 1 || n > 64) return fail(bad(GRID, "grid size must be from 1 to 64"));
    return std::size_t(n);
  }
  // Negative integers and numbers stored as floating point end up here, so 3.0 is refused although
  // 3 passes.
  if (v->is_number()) return fail(bad(GRID, "grid size must be a whole number from 1 to 64"));
  // The text form covers fewer sizes than the number form: the number 2 is accepted, the string
  // "2" is not.
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    if (s == "default") return std::size_t{1};
    if (s == "3" || s == "3x3") return std::size_t{3};
    if (s == "4" || s == "4x4") return std::size_t{4};
    if (s == "5" || s == "5x5") return std::size_t{5};
    return fail(bad(GRID, "grid size must be default, 3, 4 or 5"));
  }
  if (v->is_array()) return fail(bad(GRID, "pass `size` as a number or \"default\", \"3\", \"4\" or \"5\""));
  return fail(bad(GRID, "grid size must be a number or default, 3, 4 or 5"));
}

// Works on a mesh copy and leaves `warp` as it was. `at` must be in the warp's own space; without
// it the middle patch is used. An empty result means that no line was added or removed, which
// callers turn into an error.
std::optional<geom::Warp> split_warp(const geom::Warp& warp, std::optional<Point> at, SplitKind kind) {
  geom::BezierMesh mesh = warp.to_mesh(1, 1);
  // A Custom warp that is still a single patch is first cut into thirds both ways, before the
  // requested line goes in. A crosswise split without a point then adds 0.5 to the knots 0, 1/3,
  // 2/3, 1 on each axis and ends with 4 by 4 patches. These cuts do not count towards `changed`.
  if (warp.style == geom::WarpStyle::Custom && kind != SplitKind::Remove && mesh.us.size() == 2 &&
      mesh.vs.size() == 2) {
    insert_line(mesh, 1.0 / 3, false);
    insert_line(mesh, 2.0 / 3, false);
    insert_line(mesh, 1.0 / 3, true);
    insert_line(mesh, 2.0 / 3, true);
  }
  double u, v;
  if (at) {
    // Read after the cut into thirds, so the point is looked up on the mesh that is about to be
    // split.
    const auto uv = mesh.param_at(*at);
    u = uv[0];
    v = uv[1];
  } else {
    u = middle(mesh.us);
    v = middle(mesh.vs);
  }
  bool changed = false;
  switch (kind) {
    case SplitKind::Crosswise: {
      // Both cuts are tried even if the first is refused, and one success is enough. They are held
      // in separate variables because a direct `||` would skip the row whenever the column went
      // in.
      const bool column = insert_line(mesh, u, false);
      const bool row = insert_line(mesh, v, true);
      changed = column || row;
      break;
    }
    case SplitKind::Horizontally:
      changed = insert_line(mesh, v, true);
      break;
    case SplitKind::Vertically:
      changed = insert_line(mesh, u, false);
      break;
    case SplitKind::Remove: {
      // The distances are in parameter units, not pixels.
      const auto col = nearest_interior(mesh.us, u), row = nearest_interior(mesh.vs, v);
      if (!col && !row) return std::nullopt;
      // The nearer line goes, and on a tie the column does: a column 0.1 away beats a row 0.2
      // away, while two lines both 0.1 away also lose the column. With interior lines on one axis
      // only, that axis is used.
      if (col && (!row || !(col->second > row->second))) {
        changed = remove_line(mesh, col->first, false);
      } else {
        changed = remove_line(mesh, row->first, true);
      }
      break;
    }
  }
  if (!changed) return std::nullopt;
  // Whatever style the warp had, the result carries its own mesh and is therefore Custom, over the
  // same bounds.
  geom::Warp out;
  out.style = geom::WarpStyle::Custom;
  out.bounds = warp.bounds;
  out.mesh = std::move(mesh);
  return out;
}

EngineResult<std::optional<geom::Warp>> inline_warp(std::string_view id, const Value& params) {
  // An empty optional is a success and sends the caller on to the smart object's stored warp. That
  // is different from the error below, for a warp that was passed but cannot be read.
  if (!params.is_object() ||
      (!engine::params::has(params, "warp") && !engine::params::has(params, "mesh") && !engine::params::has(params, "style"))) {
    return std::optional<geom::Warp>();
  }
  geom::WarpBounds box{0, 0, 1, 1};
  if (const Value* rect = engine::params::member(params, "rect"); rect && rect->is_array()) {
    const double fallback[4] = {0, 0, 1, 1};
    for (std::size_t i = 0; i < 4; ++i) {
      // Each entry falls back on its own, so [5, "x", 20] becomes {5, 0, 20, 1}. A `rect` that is
      // not an array leaves the unit box.
      box[i] = i < rect->size() && (*rect)[i].is_number() ? (*rect)[i].get<double>() : fallback[i];
    }
  }
  auto warp = geom::warp_from_params(params, box);
  if (!warp) return fail(bad(id, warp.error()));
  return std::optional(std::move(*warp));
}

EngineResult<Value> split(Session& session, std::string_view id, const Value& params, SplitKind kind) {
  const std::optional<Point> at = point_of(params);
  auto given = inline_warp(id, params);
  if (!given) return fail(std::move(given.error()));
  // With a warp passed in, the session is not touched: the result goes back to the caller, who
  // holds the warp.
  if (*given) {
    auto done = split_warp(**given, at, kind);
    if (!done) return fail(bad(id, "nothing to split or remove there"));
    return Value{{"warp", base::json::value_of(*done)}};
  }
  const std::string_view label = kind == SplitKind::Remove ? "Remove Warp Split" : "Split Warp";
  return on_smart(session, label, "pass the warp being edited (`warp`), or select a warped smart object", id,
                  [&](const doc::Layer& layer) -> EngineResult<geom::Warp> {
                    std::optional<Point> local;
                    // For a smart object the point arrives in document space and has to go through
                    // the inverse placement to reach the space of the stored warp. If the
                    // placement cannot be inverted, `local` stays empty and the middle patch is
                    // split.
                    if (at) {
                      const Homography h = placement_of(layer);
                      if (std::abs(h.det()) >= 1e-12) {
                        if (const auto inv = h.inverse()) local = inv->apply(*at);
                      }
                    }
                    auto done = split_warp(stored_or_default(layer), local, kind);
                    if (!done) return fail(bad(id, "nothing to split or remove there"));
                    return std::move(*done);
                  });
}

// Checks the size before it looks for a warp, so a bad size is reported first. An inline warp is
// resized and returned; otherwise the stored one is replaced as one step.
EngineResult<Value> grid(Session& session, const Value& params) {
  auto n = grid_size(params);
  if (!n) return fail(std::move(n.error()));
  auto given = inline_warp(GRID, params);
  if (!given) return fail(std::move(given.error()));
  if (*given) return Value{{"warp", base::json::value_of(resize_warp(**given, *n))}};
  return on_smart(session, "Warp Grid", "pass the warp being edited (`warp`), or select a smart object", GRID,
                  [&](const doc::Layer& layer) -> EngineResult<geom::Warp> {
                    // Capturing `n` by reference is fine here because `on_smart` runs the edit
                    // before it returns.
                    return resize_warp(stored_or_default(layer), *n);
                  });
}

}  // namespace ostrel::cmds::warp_cmds
