// Free Transform Path: a document path, a shape layer's path or a vector mask carried through an
// affine map, a corner-pin perspective, an envelope warp or a numeric move, scale and rotation.

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <numbers>
#include <variant>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/geom/warp_params.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "shape_layers.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {
namespace {

using base::json::Value;
using doc::vector::Path;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using ostrel::vector::Projective;

constexpr std::string_view ID = "path.transform";
// Inclusive bound for parameters and warp values. The error texts spell the number out, so they
// have to change together with it.
constexpr double LIMIT = 1'000'000.0;
// Anything smaller counts as zero, both for a determinant and for the perspective terms of a quad.
constexpr double EPS = 1e-12;

using PathMap = std::variant<geom::Affine, Projective, geom::Warp>;

// What is to be transformed. Once layer is set it decides alone, and the name is only used for
// path_mut and the answer.
struct Target {
  std::optional<std::string> name;
  std::optional<doc::LayerId> layer;  // set for the name "layer"
};

// The finite test refuses NaN and infinities; exactly 1,000,000 still passes.
bool in_range(double v) {
  return std::isfinite(v) && std::abs(v) <= LIMIT;
}

// Determinant of the 3 by 3 matrix stored row by row, expanded along its first row. Near zero, the
// map would flatten the plane onto a line or a point; an overflow to infinity is refused too.
bool invertible(const Projective& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  return std::isfinite(det) && std::abs(det) >= EPS;
}

// The shape's path wins when a layer has both a shape and a vector mask. The result is a copy, so
// measuring it cannot disturb the document.
EngineResult<Path> layer_target_path(const Session& session, doc::LayerId id) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (const auto* shape = layer->content.shape()) return shape->path;
  if (layer->vector_mask) return layer->vector_mask->path;
  return fail(EngineError::failed("target layer has no shape path or vector mask"));
}

EngineResult<Path> transform_target(const Session& session, const Target& target) {
  if (target.layer) return layer_target_path(session, *target.layer);
  return resolve_path(session, target.name);
}

// The four numbers are left, top, right and bottom of the control points, so a curve's handles
// count even where the curve does not reach them.
EngineResult<std::array<double, 4>> target_bounds(const Session& session, const Target& target) {
  auto path = transform_target(session, target);
  if (!path) return fail(std::move(path.error()));
  const auto bounds = path->control_bounds();
  if (!bounds) return fail(bad(ID, "path has no points to transform"));
  return *bounds;
}

// The frame a quad or a warp is laid over: `rect`, else the target's control bounds.
EngineResult<std::array<double, 4>> frame(const Session& session, const Value& params, const Target& target) {
  // The outer result reports a malformed value, the inner optional an absent one; only the absent
  // one falls back to the bounds.
  auto rect = coords(params, "rect", 4);
  if (!rect) return fail(std::move(rect.error()));
  std::array<double, 4> r{};
  if (*rect) {
    std::copy_n((*rect)->begin(), 4, r.begin());
  } else {
    auto bounds = target_bounds(session, target);
    if (!bounds) return fail(std::move(bounds.error()));
    r = *bounds;
  }
  // A horizontal line from (0, 5) to (10, 5) has height 0 and nothing to stretch, so it needs a
  // frame from the caller. The negated form refuses NaN as well.
  if (!(r[2] - r[0] > 0) || !(r[3] - r[1] > 0)) {
    return fail(bad(ID, "`rect` must have a positive width and height (a straight path needs a `rect`)"));
  }
  return r;
}

// read_map stores the values by position in this list, so the order must stay in step with its
// defaults and with the indexes used to build the map.
constexpr std::array<std::string_view, 5> RELATIVE_KEYS{"translateX", "translateY", "scaleX", "scaleY",
                                                        "angle"};

// The first form given wins; a key of a later form whose value could be of that form in no way is
// refused all the same, rather than passed over in silence.
EngineResult<void> check_forms(const Value& params) {
  // Only a value that is not an array is sent to the reader here, for its error; an array waits
  // until the quad form is really used.
  if (const Value* q = engine::params::member(params, "quad"); q && !q->is_null() && !q->is_array()) {
    if (auto quad = coords(params, "quad", 8); !quad) return fail(std::move(quad.error()));
  }
  // Tests the type alone. A number out of range passes here and is refused only when the relative
  // form is the one chosen.
  for (std::string_view k : RELATIVE_KEYS) {
    if (const Value* e = engine::params::member(params, k); e && !e->is_null() && !e->is_number())
      return fail(bad(ID, fmt::format("`{}` must be a finite number with magnitude at most 1000000", k)));
  }
  return {};
}

// Tries matrix, quad, warp and relative values in that order, and returns the first form present
// as a map. Nothing is changed here; the target is read only for its bounds.
EngineResult<PathMap> read_map(const Session& session, const Value& params, const Target& target) {
  if (auto forms = check_forms(params); !forms) return fail(std::move(forms.error()));
  if (const Value* m = engine::params::member(params, "matrix")) {
    if (!m->is_array() || m->size() != 6) return fail(bad(ID, "`matrix` must contain six numbers"));
    geom::Affine a;
    for (std::size_t i = 0; i < 6; ++i) {
      const Value& e = (*m)[i];
      if (!e.is_number() || !in_range(e.get<double>())) {
        return fail(bad(ID, "matrix entries must be finite numbers with magnitude at most 1000000"));
      }
      // The entries run a, b, c, d, x shift, y shift: [1, 0, 0, 1, 20, 0] moves the path 20 to the
      // right.
      a.m[i] = e.get<double>();
    }
    return a;
  }
  auto quad = coords(params, "quad", 8);
  if (!quad) return fail(std::move(quad.error()));
  if (*quad) {
    auto r = frame(session, params, target);
    if (!r) return fail(std::move(r.error()));
    std::array<double, 8> q{};
    std::copy_n((*quad)->begin(), 8, q.begin());
    const auto quad_map = algo::transform::Homography::rect_to_quad(
        (*r)[0], (*r)[1], (*r)[2], (*r)[3], {{{q[0], q[1]}, {q[2], q[3]}, {q[4], q[5]}, {q[6], q[7]}}});
    const std::optional<Projective> h = quad_map ? std::optional<Projective>(quad_map->h) : std::nullopt;
    // The mapping can fail outright, hold values that are not finite, or collapse the frame; all
    // three get the same answer, before any edit begins.
    if (!h || !std::ranges::all_of(*h, [](double v) { return std::isfinite(v); }) || !invertible(*h)) {
      return fail(bad(ID, "degenerate quad"));
    }
    const Projective& m = *h;
    // A quad that is a parallelogram of the frame is an affine map: shapes then keep their live
    // parameters where the map allows.
    if (std::abs(m[8]) > EPS && std::abs(m[6]) < EPS && std::abs(m[7]) < EPS) {
      // With both perspective terms at zero the divisor is m[8] everywhere, so dividing by it
      // leaves an affine map. The entries are reordered from rows to columns: {1, 0, 20, 0, 1, 0,
      // 0, 0, 1} becomes {1, 0, 0, 1, 20, 0}.
      return geom::Affine{{m[0] / m[8], m[3] / m[8], m[1] / m[8], m[4] / m[8], m[2] / m[8], m[5] / m[8]}};
    }
    return m;
  }
  if (engine::params::member(params, "warp") || engine::params::member(params, "style") ||
      engine::params::member(params, "mesh")) {
    auto r = frame(session, params, target);
    if (!r) return fail(std::move(r.error()));
    auto warp = geom::warp_from_params(params, *r);
    if (!warp) return fail(bad(ID, warp.error()));
    // Checked after parsing, so the limit also covers the bounds taken from the frame.
    if (!in_range(warp->bend) || !in_range(warp->h_distort) || !in_range(warp->v_distort) ||
        !std::ranges::all_of(warp->bounds, in_range)) {
      return fail(bad(ID, "warp values must be finite numbers with magnitude at most 1000000"));
    }
    return std::move(*warp);
  }
  constexpr const auto& KEYS = RELATIVE_KEYS;
  if (std::ranges::none_of(
          KEYS, [&](std::string_view k) { return engine::params::member(params, k) != nullptr; })) {
    return fail(bad(
        ID, "pass `matrix`, `quad`, a warp (`style`, `mesh` or `warp`) or translate/scale/angle parameters"));
  }
  // Defaults that change nothing: no shift, scale 1, no turn. A request with only an angle
  // therefore rotates and does no more.
  std::array<double, 5> v{0, 0, 1, 1, 0};
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    const Value* e = engine::params::member(params, KEYS[i]);
    if (!e) continue;
    if (!e->is_number() || !in_range(e->get<double>())) {
      return fail(
          bad(ID, fmt::format("`{}` must be a finite number with magnitude at most 1000000", KEYS[i])));
    }
    v[i] = e->get<double>();
  }
  auto bounds = target_bounds(session, target);
  if (!bounds) return fail(std::move(bounds.error()));
  // The centre of the control bounds is the pivot, so scaling and turning keep the path in place.
  const double cx = ((*bounds)[0] + (*bounds)[2]) / 2;
  const double cy = ((*bounds)[1] + (*bounds)[3]) / 2;
  const double turn = v[4] * std::numbers::pi / 180;
  const double cs = std::cos(turn), sn = std::sin(turn);
  // The steps apply in reading order, and the shift comes last so that it is neither scaled nor
  // turned. With bounds (0, 0) to (100, 50), scaleX 2 and translateX 10, the corner (100, 50) goes
  // to (50, 25), then (100, 25), then (160, 50).
  return geom::Affine::translate(-cx, -cy)
      .then(geom::Affine::scale(v[2], v[3]))
      .then(geom::Affine{{cs, sn, -sn, cs, 0, 0}})
      .then(geom::Affine::translate(cx + v[0], cy + v[1]));
}

// Reports the map actually used, so a quad that came out affine answers with a matrix. A warp is
// only flagged, without its values.
Value map_json(const PathMap& map) {
  if (const auto* a = std::get_if<geom::Affine>(&map)) return Value{{"matrix", Value(a->m)}};
  if (const auto* h = std::get_if<Projective>(&map)) return Value{{"homography", Value(*h)}};
  return Value{{"warp", true}};
}

// The projective map or the warp of a map that is not affine, as map_path takes them.
std::pair<std::optional<Projective>, const geom::Warp*> nonlinear(const PathMap& map) {
  // The warp pointer refers into the map passed in, which must outlive its use. An affine map
  // would give two empty results, so callers handle that case first.
  if (const auto* h = std::get_if<Projective>(&map)) return {*h, nullptr};
  return {std::nullopt, std::get_if<geom::Warp>(&map)};
}

// The map is worked out once, from the path as it stands before the edit; bounds measured after a
// change would move the pivot or the frame.
EngineResult<Value> transform(Session& session, const Value& params) {
  Target target;
  target.name = name_param(params);
  if (target.name == LAYER_NAME) {
    auto id = layer_id(session, params);
    if (!id) return fail(std::move(id.error()));
    target.layer = *id;
  }
  auto map = read_map(session, params, target);
  if (!map) return fail(std::move(map.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* found = target.layer ? state->document().layer(*target.layer) : nullptr;
  EngineResult<void> done;
  // Shapes go through with_shape, which hands over the whole shape content, so the functions
  // called can update more than the path. A layer with only a vector mask takes the other branch.
  if (found && found->content.shape()) {
    done = with_shape(session, *target.layer, "Transform Path",
                      [&](doc::Document&, doc::vector::ShapeLayer& content) -> EngineResult<void> {
                        if (const auto* a = std::get_if<geom::Affine>(&*map)) {
                          ostrel::vector::transform_shape(content, *a);
                          return {};
                        }
                        const auto [h, w] = nonlinear(*map);
                        if (auto mapped = ostrel::vector::map_shape(content, h, w); !mapped) {
                          return fail(EngineError::failed(mapped.error()));
                        }
                        return {};
                      });
  } else {
    // Document paths and vector masks: no lock stands in the way of a path that paints nothing.
    done = session.edit("Transform Path",
                        [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
                          // The path is looked up again in the document given to the edit, since
                          // the one measured earlier was a copy.
                          auto path = path_mut(document, target.name, target.layer);
                          if (!path) return fail(std::move(path.error()));
                          if (const auto* a = std::get_if<geom::Affine>(&*map)) {
                            **path = (*path)->transform(*a);
                            return {};
                          }
                          const auto [h, w] = nonlinear(*map);
                          // The result is built apart and moved in only on success, so a failed
                          // mapping leaves the stored path as it was.
                          auto mapped = ostrel::vector::map_path(**path, h, w);
                          if (!mapped) return fail(EngineError::failed(mapped.error()));
                          **path = std::move(*mapped);
                          return {};
                        });
  }
  if (!done) return fail(std::move(done.error()));
  Value out = map_json(*map);
  // A request without a name acts on the work path, and the answer says so.
  out["name"] = target.name.value_or("work");
  return out;
}

}  // namespace

void install_transform(engine::Installer& in) {
  in.bind("path.transform", engine::commands::has_doc, transform)
      .own_words("path.transform",
                 {"matrix", "quad", "translateX", "translateY", "scaleX", "scaleY", "angle", "mesh"})
      .own_lengths("path.transform", {"matrix"})
      // A quad and a frame are the coordinate reader's to word, also beside a matrix that wins over
      // them.
      .own_reader("path.transform", [](const Value& params) -> std::optional<engine::EngineError> {
        // Runs the same check as read_map, so a value of the wrong type is worded alike whichever
        // of the two meets it first.
        if (auto forms = check_forms(params); !forms) return std::move(forms.error());
        for (const auto& [key, n] : {std::pair<std::string_view, std::size_t>{"quad", 8}, {"rect", 4}}) {
          if (auto read = coords(params, key, n); !read) return std::move(read.error());
        }
        return std::nullopt;
      });
}

}  // namespace ostrel::cmds::vector_cmds
