// Vanishing Point: perspective planes described by their corners or torn off an earlier plane's
// edge, images pasted onto them and clone strokes painted along them, on the active pixel layer or a
// new one, as one step.

#include "vp_cmds.hpp"

#include <fmt/format.h>

#include <cmath>

#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/algo/vanishing.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/layer_transform/layer_transform.hpp"

namespace ostrel::cmds::vp_cmds {
namespace {

using algo::vanishing::Scene;
using algo::vanishing::Status;
using algo::vanishing::VpPlane;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Point;
using geom::Rect;

// Turns the planes in the parameters into a scene, gathers the images to paste, and then changes
// the document in a single edit. The planes are built in order, so a later one can be torn off an
// earlier one. Inside the edit the pastes are laid onto the target surface first and clone strokes
// follow, so they can pick up what was pasted. Each stroke is painted on a working copy, and just
// the pixels it changed are copied to the layer. The reply reports the focal length and the
// planes' aspect ratios from the same scene.
constexpr std::string_view ID = "filter.vanishingPoint";
// Number of rows handled at once, which limits the float buffers to 256 rows of the region however
// tall it is.
constexpr std::int32_t BAND = 256;

// One resolved `paste` entry. It holds its own pixels, so that edits to the layer they came from
// can't change what is pasted; the defaults for position and width apply when the entry gives
// none.
struct Paste {
  std::size_t plane = 0;
  raster::Surface source;
  Rect rect;
  Point at{0.25, 0.25};
  double width = 0.5;
};

double number_or(const Value& entry, std::string_view key, double fallback) {
  const Value* v = engine::params::member(entry, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

// Takes the first four points and ignores further ones; one malformed point voids the whole list,
// which the callers treat as `corners` not being given.
std::optional<std::array<Point, 4>> corners_of(const Value& entry) {
  const Value* c = engine::params::member(entry, "corners");
  if (!c || !c->is_array() || c->size() < 4) return std::nullopt;
  std::array<Point, 4> out;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto p = pt((*c)[k]);
    if (!p) return std::nullopt;
    out[k] = *p;
  }
  return out;
}

Value number_or_null(double v) {
  return std::isfinite(v) ? Value(v) : Value();
}

}  // namespace

std::optional<Point> pt(const Value& v) {
  if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  return Point{v[0].get<double>(), v[1].get<double>()};
}

EngineError bad(std::string_view message) {
  return engine::params::bad(ID, message);
}

// Checks for a document, then an active layer, then pixel content, and returns the reason as plain
// text for the first that is missing.
std::expected<void, std::string> has_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (layer->content.raster()) return {};
  const std::string words = engine::paint_target::kind_phrase(layer->content.kind());
  const std::size_t blank = words.find(' ');
  return std::unexpected(fmt::format("Vanishing Point needs a pixel layer (active layer is {} {} layer)",
                                     words.substr(0, blank), words.substr(blank + 1)));
}

// Builds the planes in list order around a principal point at the centre of the canvas, (960, 540)
// for 1920 by 1080. The first plane needs corners because there is nothing yet to tear off.
EngineResult<Scene> scene(const Value& params, const Rect& canvas) {
  const Value* planes = engine::params::member(params, "planes");
  if (!planes || !planes->is_array() || planes->empty()) {
    return fail(bad(R"(pass `planes`: [{"corners":[[x,y]×4]}, {"from":0,"edge":"top","angle":90}])"));
  }
  Scene s;
  s.principal = {double(canvas.width()) / 2, double(canvas.height()) / 2};
  const auto first = corners_of((*planes)[0]);
  if (!first) return fail(bad("the first plane needs four `corners`"));
  const VpPlane base{*first};
  if (base.check(s.principal) == Status::Invalid)
    return fail(bad("plane 0: the four corners must form a convex quad"));
  s.planes.push_back(base);
  const double given = number_or(params, "focalLength", 0);
  // A focal length above 1 from the caller wins; otherwise it is worked out from the first plane,
  // and if that plane yields none, the longer canvas side is used. It has to be settled before the
  // loop, because tear_off works on this scene.
  if (given > 1) {
    s.focal = given;
  } else if (const auto f = base.focal(s.principal)) {
    s.focal = *f;
  } else {
    s.focal = std::max(canvas.width(), canvas.height());
  }
  for (std::size_t i = 1; i < planes->size(); ++i) {
    const Value& entry = (*planes)[i];
    if (const auto corners = corners_of(entry)) {
      const VpPlane plane{*corners};
      if (plane.check(s.principal) == Status::Invalid) {
        return fail(bad(fmt::format("plane {}: the four corners must form a convex quad", i)));
      }
      s.planes.push_back(plane);
      continue;
    }
    const Value* from = engine::params::member(entry, "from");
    const auto index = from ? engine::params::non_negative(*from) : std::nullopt;
    // The index must name a plane already in the scene, so an entry can't refer to itself or to a
    // later one.
    if (!index || *index >= s.planes.size())
      return fail(bad(fmt::format("plane {}: `corners` or `from` (an earlier plane)", i)));
    std::string edge = "top";
    if (const Value* e = engine::params::member(entry, "edge"); e && e->is_string())
      edge = e->get<std::string>();
    const char* const names[] = {"top", "right", "bottom", "left"};
    int code = -1;
    for (int k = 0; k < 4; ++k) {
      if (edge == names[k]) code = k;
    }
    if (code < 0) return fail(bad(fmt::format("plane {}: unknown edge `{}`", i, base::echoed(edge))));
    const double angle = number_or(entry, "angle", 90), depth = number_or(entry, "depth", 1);
    if (!s.tear_off(std::size_t(*index), code, angle, depth)) {
      return fail(bad(fmt::format("plane {} would lie behind the camera", i)));
    }
  }
  // Runs over the torn-off planes too, which had no corner check in the loop; each plane must have
  // a map from the unit square.
  for (const VpPlane& p : s.planes) {
    if (!algo::transform::Homography::rect_to_quad(0, 0, 1, 1, p.corners))
      return fail(bad("a plane is degenerate"));
  }
  return s;
}

// Composites source over destination, in the destination's format and only within the source's
// content bounds; pixels outside them keep their values. Pruning is left to the caller.
void over(raster::Surface& destination, const raster::Surface& source) {
  const Rect b = source.content_bounds();
  if (b.is_empty()) return;
  const color::PixelFormat f = destination.format();
  const bool same = source.format() == f;
  const raster::Surface converted = same ? raster::Surface() : source.convert(f);
  const raster::Surface& from = same ? source : converted;
  const std::size_t c = f.channels(), sc = source.format().channels();
  const bool source_alpha = source.format().alpha;
  // A 64-bit row counter keeps y + BAND from overflowing near the top of the 32-bit range.
  for (std::int64_t y = b.y0; y < b.y1; y += BAND) {
    const Rect band{b.x0, static_cast<std::int32_t>(y), b.x1,
                    static_cast<std::int32_t>(std::min<std::int64_t>(y + BAND, b.y1))};
    const std::vector<float> s = from.read_region(band);
    std::vector<float> d = destination.read_region(band);
    if (f.alpha) {
      for (std::size_t i = 0, n = band.area(); i < n; ++i) {
        const float* sp = s.data() + i * c;
        float* dp = d.data() + i * c;
        const float as = sp[c - 1], ad = dp[c - 1];
        // Both sides hold straight colour, so colours are weighted by coverage and divided by the
        // joint alpha: as = 0.2 over ad = 0.5 gives a = 0.6, and a colour of 1 over 0 gives 0.2 /
        // 0.6 = 0.333. If both alphas are 0 the colour is set to 0 instead of dividing by zero.
        const float a = as + ad * (1 - as);
        for (std::size_t k = 0; k + 1 < c; ++k)
          dp[k] = a > 0 ? (as * sp[k] + (1 - as) * ad * dp[k]) / a : 0.0f;
        dp[c - 1] = a;
      }
    } else {
      // An opaque destination takes the source by its coverage, the "over" formula with the
      // destination's alpha 1: what lies off the plane leaves the picture as it was.
      std::vector<float> coverage;
      // Coverage is read from the unconverted source, since the converted copy has no alpha
      // channel left. A source without alpha leaves this empty and counts as fully covering.
      if (source_alpha && !same) coverage = source.read_region(band);
      for (std::size_t i = 0, n = band.area(); i < n; ++i) {
        const float as = coverage.empty() ? 1.0f : coverage[i * sc + sc - 1];
        for (std::size_t k = 0; k < c; ++k) d[i * c + k] = as * s[i * c + k] + (1 - as) * d[i * c + k];
      }
    }
    destination.write_region(band, d);
  }
}

EngineResult<Value> vanishing_point(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  // Document sides are unsigned 32-bit while Rect coordinates are signed, so each side is capped
  // at the largest signed value.
  const Rect canvas = Rect::from_size(std::min<std::uint32_t>(document.size.width, 2147483647),
                                      std::min<std::uint32_t>(document.size.height, 2147483647));
  auto made = scene(params, canvas);
  if (!made) return fail(std::move(made.error()));
  const Scene sc = std::move(*made);

  // Pastes are resolved before the edit starts, so a bad plane, layer or clipboard ends the call
  // with the document unchanged.
  std::vector<Paste> pastes;
  if (const Value* list = engine::params::member(params, "paste"); list && list->is_array()) {
    for (std::size_t j = 0; j < list->size(); ++j) {
      const Value& entry = (*list)[j];
      Paste p;
      if (const Value* v = engine::params::member(entry, "plane"))
        p.plane = std::size_t(engine::params::non_negative(*v).value_or(0));
      if (p.plane >= sc.planes.size()) return fail(bad(fmt::format("paste {}: no plane {}", j, p.plane)));
      const Value* layer_key = engine::params::member(entry, "layer");
      // An unusable `layer` value counts as absent and falls through to the clipboard.
      const auto lid = layer_key ? engine::params::non_negative(*layer_key) : std::nullopt;
      if (lid) {
        const doc::Layer* l = document.layer(doc::LayerId{*lid});
        const raster::Surface* s = nullptr;
        if (l && (l->content.raster() || l->content.text() || l->content.shape() || l->content.smart()))
          s = l->surface();
        if (!s) return fail(EngineError::no_such_layer(doc::LayerId{*lid}));
        p.source = *s;
      } else {
        if (!session.clipboard)
          return fail(bad(fmt::format("paste {}: nothing on the clipboard (or pass `layer`)", j)));
        auto pixels =
            engine::clip_pixels(*session.clipboard, document, engine::carry_options(session.color.settings));
        if (!pixels) return fail(std::move(pixels.error()));
        p.source = std::move(*pixels);
      }
      p.rect = p.source.content_bounds();
      if (const Value* at = engine::params::member(entry, "at")) {
        if (const auto q = pt(*at)) p.at = *q;
      }
      p.width = std::clamp(number_or(entry, "width", 0.5), 0.01, 10.0);
      pastes.push_back(std::move(p));
    }
  }
  const Value* clones = engine::params::member(params, "clone");
  const Value* fresh = engine::params::member(params, "newLayer");
  const bool new_layer = fresh && fresh->is_boolean() && fresh->get<bool>();

  std::size_t dabs = 0;
  doc::LayerId painted{};
  auto done = session.edit(
      "Vanishing Point", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        std::optional<raster::Surface> composite;
        if (new_layer) {
          const color::PixelFormat f = doc::layer_format(d);
          doc::Layer layer = doc::Layer::raster(d.next_layer_name("Vanishing Point"), f);
          painted = d.insert_above(active, std::move(layer));
          // The new layer is already in the stack but still empty, so the composite shows the
          // picture as it was before.
          auto flat = compose::composite_to_surface(d, canvas, f, std::nullopt);
          if (!flat) return fail(EngineError::failed(flat.error().message()));
          composite = std::move(*flat);
        } else {
          if (!active) return fail(EngineError::failed("no active layer"));
          painted = *active;
        }
        doc::Layer* target = d.layer_mut(painted);
        if (!target) return fail(EngineError::no_such_layer(painted));
        // Locks of the enclosing groups count too, so a new layer inserted into a locked group is
        // refused as well.
        if (target->locks.inherit(layer_transform::group_locks(d, painted)).pixels_locked()) {
          return fail(
              EngineError::failed(fmt::format("layer \"{}\" is locked", std::string_view(target->name))));
        }
        raster::Surface* surface = target->content.raster();
        if (!surface) return fail(EngineError::failed("Vanishing Point needs a pixel layer"));
        for (const Paste& p : pastes) {
          // An error here is reported as lack of memory; an empty result means there is nothing to
          // lay down.
          auto laid = algo::vanishing::paste(sc, p.plane, p.source, p.rect, p.at, p.width);
          if (!laid) return fail(EngineError::failed(algo::transform::out_of_memory(laid.error())));
          if (*laid) over(*surface, **laid);
        }
        if (clones && clones->is_array()) {
          for (std::size_t k = 0; k < clones->size(); ++k) {
            const Value& entry = (*clones)[k];
            const Value* src = engine::params::member(entry, "source");
            const auto source = src ? pt(*src) : std::nullopt;
            if (!source) return fail(bad(fmt::format("clone {}: `source` [x,y]", k)));
            std::vector<Point> points;
            if (const Value* list = engine::params::member(entry, "points"); list && list->is_array()) {
              for (const Value& q : *list) {
                if (const auto p = pt(q)) points.push_back(*p);
              }
            }
            const double size = std::clamp(number_or(entry, "size", 40), 1.0, 2000.0);
            const double hardness = std::clamp(number_or(entry, "hardness", 50), 0.0, 100.0) / 100;
            const double opacity = std::clamp(number_or(entry, "opacity", 100), 0.0, 100.0) / 100;
            // The stroke samples the target alone, or with a new layer the composite with the
            // target's present content over it. Taking the image afresh for each clone lets a
            // stroke pick up the ones before it.
            raster::Surface image = *surface;
            if (composite) {
              image = *composite;
              over(image, *surface);
            }
            raster::Surface work = image;
            dabs += algo::vanishing::clone_stroke(sc, work, *source, points, size, hardness, opacity);
            // The union of both bounds also covers pixels the stroke emptied.
            const Rect r = work.content_bounds().union_with(image.content_bounds());
            const std::size_t c = surface->format().channels();
            for (std::int64_t y = r.y0; y < r.y1; y += BAND) {
              const Rect band{r.x0, static_cast<std::int32_t>(y), r.x1,
                              static_cast<std::int32_t>(std::min<std::int64_t>(y + BAND, r.y1))};
              const std::vector<float> w = work.read_region(band), s = image.read_region(band);
              std::vector<float> t = surface->read_region(band);
              bool changed = false;
              for (std::size_t i = 0, n = band.area(); i < n; ++i) {
                // Only pixels that differ from the untouched image are copied, so a new layer
                // receives the strokes but not the composite they were painted on. The channel
                // count c fits all three buffers because the composite was made in the new layer's
                // format.
                if (!std::equal(w.begin() + std::ptrdiff_t(i * c), w.begin() + std::ptrdiff_t((i + 1) * c),
                                s.begin() + std::ptrdiff_t(i * c))) {
                  std::copy_n(w.begin() + std::ptrdiff_t(i * c), c, t.begin() + std::ptrdiff_t(i * c));
                  changed = true;
                }
              }
              if (changed) surface->write_region(band, t);
            }
          }
        }
        surface->prune();
        active = painted;
        return {};
      });
  if (!done) return fail(std::move(done.error()));

  Value planes = Value::array();
  for (const VpPlane& p : sc.planes) {
    const auto lifted = p.lift(sc.principal, sc.focal);
    const auto& P = lifted.corners;
    const auto len = [](const algo::vanishing::Vec3& a, const algo::vanishing::Vec3& b) {
      return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                       (a[2] - b[2]) * (a[2] - b[2]));
    };
    // Mean width over mean height of the plane once lifted into space: top and bottom edges of 4
    // with sides of 2 give 8 / 4 = 2. A height of zero gives a result that isn't finite and is
    // returned as null.
    const double aspect = (len(P[0], P[1]) + len(P[3], P[2])) / (len(P[0], P[3]) + len(P[1], P[2]));
    Value corners = Value::array();
    for (const Point& c : p.corners) corners.push_back(Value::array({c.x, c.y}));
    planes.push_back(Value{{"corners", std::move(corners)}, {"aspect", number_or_null(aspect)}});
  }
  return Value{{"layer", painted.value},
               {"focal", number_or_null(sc.focal)},
               {"planes", std::move(planes)},
               {"paste", pastes.size()},
               {"dabs", dabs}};
}

}  // namespace ostrel::cmds::vp_cmds
