/*
 * Turns the parameters of `edit.transform` into one 3×3 map, a target and a frame, then warps the
 * target in an edit job. `transform` reads and refuses against the session's current document and
 * packs the outcome into a `Request`. `transform_doc` runs inside the job on the document handed
 * to it and takes one of two paths: a lone mask or channel surface, or a whole layer. On both
 * paths a map other than the identity moves the selection too, as the last step. The value
 * returned is the source frame, not the place where the content landed.
 */
#include "transform_cmds.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::transform_cmds {

using engine::EngineError;
using engine::fail;
using engine::Session;
using layer_transform::Homography;
using layer_transform::Interp;
using Kind = engine::channel_view::EditTarget::Kind;

namespace {

constexpr std::string_view ID = "edit.transform";

EngineError bad(std::string_view message) {
  return engine::params::bad(ID, message);
}

// The job's whole input, moved into its closure, so `transform_doc` has no need of the session.
struct Request {
  bool needs_layer = false;
  std::optional<doc::LayerId> layer;
  Value params;
  Homography map;
  // Optional because a quad can give a perspective map, which six affine numbers cannot hold.
  std::optional<geom::Affine> affine;
  bool lone = false;
  Interp interp = Interp::Bicubic;
  std::array<double, 4> frame{};
};

// Elements past the second are ignored, so [3, 4, 9] reads as (3, 4).
std::optional<std::array<double, 2>> corner(const Value& v) {
  if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  return std::array{v[0].get<double>(), v[1].get<double>()};
}

EngineResult<void> warp_selection(doc::Document& document, const Homography& map) {
  if (!document.selection) return {};
  auto moved = algo::transform::warp_gray(*document.selection, map, Interp::Bilinear);
  if (!moved) return fail(EngineError::failed(std::move(moved.error())));
  // A selection warped to nothing is dropped rather than stored with empty bounds.
  if (moved->content_bounds().is_empty()) {
    document.selection.reset();
  } else {
    document.selection = std::move(*moved);
  }
  return {};
}

// The Background is recognised by its state: the bottom layer, raster, not clipped, with
// transparency and position both locked.
bool is_background_layer(const doc::Document& document, doc::LayerId id) {
  if (document.layers.empty()) return false;
  const doc::Layer& bottom = document.layers.front();
  return bottom.id == id && bottom.content.raster() && bottom.locks.transparency && bottom.locks.position &&
         !bottom.clipped;
}

EngineResult<void> transform_doc(doc::Document& document, const Request& request, const engine::JobCtx& ctx) {
  ctx.progress(0, "Transforming");
  const bool identity = layer_transform::is_identity(request.map);
  // A copy, so the pixels are read through the selection as it was even while the document is
  // being written.
  const std::optional<raster::Surface> selection = document.selection;
  // Checked before the first write. The identity needs no check, since it returns before
  // `warp_selection` on both paths.
  if (selection && !identity) {
    if (auto ok = layer_transform::check_budget(selection->content_bounds(), request.map, "selection"); !ok) return ok;
  }
  if (request.lone) {
    if (identity) return {};
    auto target = engine::paint_target::target_surface(document, request.layer, request.params);
    if (!target) return fail(std::move(target.error()));
    raster::Surface& surface = *target->surface;
    const geom::Rect checked = selection ? selection->content_bounds() : surface.content_bounds();
    if (auto ok = layer_transform::check_budget(checked, request.map, "mask or channel"); !ok) return ok;
    auto moved = selection ? algo::transform::warp_gray_selected(surface, *selection, request.map, request.interp)
                           : algo::transform::warp_gray(surface, request.map, request.interp);
    if (!moved) return fail(EngineError::failed(std::move(moved.error())));
    surface = std::move(*moved);
    return warp_selection(document, request.map);
  }
  if (!request.layer) return fail(EngineError::failed("no active layer"));
  const doc::LayerId id = *request.layer;
  const doc::Layer* found = document.layer(id);
  const bool group = found && found->content.group();
  const doc::Locks inherited = layer_transform::group_locks(document, id);
  // Must come before the warp, which refuses a layer whose position is locked. It also runs for
  // the identity, so scaling by 100 % turns the Background into an ordinary layer.
  if (is_background_layer(document, id)) {
    doc::Layer& bottom = document.layers.front();
    bottom.name = "Layer 0";
    bottom.locks.transparency = false;
    bottom.locks.position = false;
  }
  doc::Layer* layer = document.layer_mut(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  auto done = ctx.stage(0, 1, "Transforming", [&](auto probe, auto sink) {
    layer_transform::Transform t{request.map, request.affine, request.interp, {probe, sink}};
    // A group is warped without the selection; for other layers a null pointer means that there is
    // none.
    return layer_transform::transform_layer_with(group || !selection ? nullptr : &*selection, inherited, *layer, t);
  });
  if (!done) return done;
  // Placed after the warp call so that locks refuse the identity too.
  if (identity) return {};
  // `refresh_text` reads a document while it changes a layer; the snapshot keeps what it reads
  // apart from what it writes.
  const doc::Document snapshot = document;
  if (auto laid = layer_transform::refresh_text(snapshot, *document.layer_mut(id)); !laid) return laid;
  return warp_selection(document, request.map);
}

}  // namespace

std::expected<void, std::string> has_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return std::unexpected("no active layer");
  return {};
}

EngineResult<std::optional<Homography>> relative_matrix(const Value& params, const std::array<double, 4>& frame) {
  std::array<std::optional<double>, 5> given;
  const char* keys[5] = {"scaleX", "scaleY", "rotate", "dx", "dy"};
  bool any = false;
  for (std::size_t i = 0; i < 5; ++i) {
    const Value* v = engine::params::member(params, keys[i]);
    // A null counts as not given, so it neither fails nor sets `any`.
    if (!v || v->is_null()) continue;
    if (!v->is_number() || !std::isfinite(v->get<double>()))
      return fail(bad(fmt::format("`{}` must be a finite number", keys[i])));
    given[i] = v->get<double>();
    any = true;
  }
  if (!any) return std::optional<Homography>();
  // Percent to factor; a negative value passes and mirrors.
  const double sx = given[0] ? *given[0] / 100 : 1;
  const double sy = given[1] ? *given[1] / 100 : 1;
  if (std::abs(sx) < 1e-6 || std::abs(sy) < 1e-6) return fail(bad("`scaleX` and `scaleY` must not be 0"));
  const double theta = given[2] ? *given[2] * 0.017453292519943295 : 0;
  const double dx = given[3].value_or(0), dy = given[4].value_or(0);
  const double cx = (frame[0] + frame[2]) / 2, cy = (frame[1] + frame[3]) / 2;
  // Scale comes first, then rotation, so the scale acts along the frame's own axes.
  const double m00 = sx * std::cos(theta), m01 = -sy * std::sin(theta);
  const double m10 = sx * std::sin(theta), m11 = sy * std::cos(theta);
  // Keeps the centre fixed before adding the move. With frame 0, 0, 100, 50 and a rotation of 90
  // the centre is (50, 25), so tx = 50 − (0·50 − 1·25) = 75 and ty = 25 − (1·50 + 0·25) = −25.
  const double tx = dx + cx - (m00 * cx + m01 * cy);
  const double ty = dy + cy - (m10 * cx + m11 * cy);
  return std::optional<Homography>(Homography{{m00, m01, tx, m10, m11, ty, 0, 0, 1}});
}

EngineResult<Value> transform(Session& session, const Value& given) {
  Value params = given.is_null() ? Value::object() : given;
  engine::params::reads_as_params(params, given);
  // The channel targeted in the panel counts only when the caller names neither target nor layer.
  if (params.is_object() && !engine::params::has(params, "target") && !engine::params::has(params, "layer")) {
    if (auto panel = engine::paint_target::targeted_channel(session)) params.update(*panel);
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  auto explicit_layer = engine::params::explicit_layer(session, params);
  if (!explicit_layer) return fail(std::move(explicit_layer.error()));
  Request request;
  request.layer = *explicit_layer ? *explicit_layer : state->active;
  auto lone = layer_transform::lone_target(document, request.layer, params);
  if (!lone) return fail(std::move(lone.error()));
  const Kind kind = engine::channel_view::target_of(params).kind;
  request.needs_layer = !*lone || kind == Kind::Pixels || kind == Kind::Mask;
  request.lone = *lone != nullptr;
  // Guarantees the `*request.layer` below: a target that is not lone always needs a layer.
  if (request.needs_layer && !request.layer) return fail(EngineError::failed("no active layer"));

  const Value* rect = engine::params::member(params, "rect");
  if (rect && rect->is_array() && rect->size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) request.frame[i] = (*rect)[i].is_number() ? (*rect)[i].get<double>() : 0;
  } else {
    geom::Rect r;
    if (request.lone) {
      r = (*lone)->content_bounds();
      // An empty mask or channel is framed by the whole canvas, so a relative form still has a
      // centre.
      if (r.is_empty()) r = geom::Rect::from_size(document.size.width, document.size.height);
      if (document.selection) r = r.intersect(document.selection->content_bounds());
    } else {
      const doc::Layer* layer = document.layer(*request.layer);
      if (!layer) return fail(EngineError::no_such_layer(*request.layer));
      r = layer_transform::transform_bounds(document, *layer);
    }
    if (r.is_empty()) return fail(EngineError::failed("nothing to transform"));
    request.frame = {double(r.x0), double(r.y0), double(r.x1), double(r.y1)};
  }
  const auto& f = request.frame;

  std::optional<Homography> map;
  const Value* quad = engine::params::member(params, "quad");
  std::optional<algo::transform::Quad> corners;
  // Quad wins over matrix, matrix over the relative keys. A quad of the wrong length or with a bad
  // corner counts as not given and falls through to the next form.
  if (quad && quad->is_array() && quad->size() == 4) {
    algo::transform::Quad q;
    bool ok = true;
    for (std::size_t i = 0; i < 4 && ok; ++i) {
      const auto c = corner((*quad)[i]);
      ok = c.has_value();
      if (ok) q[i] = {(*c)[0], (*c)[1]};
    }
    if (ok) corners = q;
  }
  const Value* matrix = engine::params::member(params, "matrix");
  if (corners) {
    map = Homography::rect_to_quad(f[0], f[1], f[2], f[3], *corners);
    if (!map) return fail(bad("degenerate quad"));
  } else if (matrix && matrix->is_array()) {
    std::vector<double> numbers;
    // Non-numbers are skipped before counting: [1, 0, "x", 0, 1, 0, 0] leaves six and passes, [1,
    // 0, 0, 1, 5, "6"] leaves five and is refused.
    for (const Value& v : *matrix) {
      if (v.is_number()) numbers.push_back(v.get<double>());
    }
    if (numbers.size() != 6) return fail(bad("matrix must be [a, b, c, d, e, f]"));
    // The list runs by columns, the map by rows: [1, 0, 0, 1, 3, 2] puts 3 in the x row and 2 in
    // the y row, a move of (3, 2).
    map = Homography{{numbers[0], numbers[2], numbers[4], numbers[1], numbers[3], numbers[5], 0, 0, 1}};
  } else {
    auto relative = relative_matrix(params, f);
    if (!relative) return fail(std::move(relative.error()));
    if (!*relative)
      return fail(bad("pass `quad` (where the rect's corners go), `matrix`, or `scaleX`/`scaleY`/`rotate`/`dx`/`dy`"));
    map = **relative;
  }
  if (!map->inverse()) return fail(bad("the transform collapses the layer"));
  request.map = *map;
  request.affine = layer_transform::affine_of(*map);
  const Value* interpolation = engine::params::member(params, "interpolation");
  request.interp = algo::transform::parse_interp(interpolation && interpolation->is_string()
                                                     ? interpolation->get_ref<const std::string&>()
                                                     : std::string_view("bicubic"));
  request.params = params;
  // Copied before `request` is moved into the job, as the closing step needs it too.
  const std::array<double, 4> frame = request.frame;
  return session.edit_job(
      "Free Transform",
      [request = std::move(request)](doc::Document& document, std::optional<doc::LayerId>&,
                                     const engine::JobCtx& ctx) -> EngineResult<bool> {
        if (auto ok = transform_doc(document, request, ctx); !ok) return fail(std::move(ok.error()));
        return true;
      },
      [frame](Session&, bool) -> EngineResult<Value> {
        return Value{{"rect", Value::array({frame[0], frame[1], frame[2], frame[3]})}};
      });
}

}  // namespace ostrel::cmds::transform_cmds
