// Edit > Stroke: a band of one colour along the selection's edge (or the layer's own edge without a
// selection), inside it, outside it or across it, blended into a pixel layer.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "extra_cmds.hpp"
#include "ostrel/algo/fill/blend.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

// Paints a stroke by turning an edge mask into band coverage and blending one colour through it.
// Parameters are read and checked first, and the colour is resolved against the open document. One
// session edit then does the rest: it asks for memory, takes the edge from the selection or the
// layer's alpha, has band() build the coverage, and blends that into the layer's paint surface.
// Each step returns an EngineResult, and the first failure ends the command with its error.
constexpr std::string_view ID = "edit.stroke";

// read_params keeps outer + inner equal to width, and band() relies on both distances being at
// most width. The defaults are what empty params give: 1 / 2 = 0 pixels outside and 1 inside.
struct StrokeParams {
  std::uint32_t width = 1;  // whole pixels
  engine::params::ColorValue color{};
  color::blend::BlendMode mode = color::blend::BlendMode::Normal;
  float opacity = 1;
  bool preserve = false;
  std::uint32_t outer = 0;  // of the width, the pixels outside the edge
  std::uint32_t inner = 1;  // and inside it
};

// A width that is missing, not a number or not finite quietly becomes 1, and an unknown location
// means the centre. A mode, opacity or preserveTransparency of the wrong type is an error, while
// null counts as not given.
EngineResult<StrokeParams> read_params(const Session& session, const Value& params) {
  StrokeParams p;
  double width = 1;
  if (const Value* w = engine::params::member(params, "width"); w && w->is_number()) {
    const double v = w->get<double>();
    if (std::isfinite(v)) width = v;
  }
  // Clamping comes before the conversion to an unsigned integer, so negative or huge input can't
  // overflow it: 0 gives 1, 2.2 gives 3 and 900 gives 250. Going through float first drops a tiny
  // excess, so 2.00000001 stays 2 where ceil on the double would give 3.
  p.width = static_cast<std::uint32_t>(std::ceil(static_cast<float>(std::clamp(width, 1.0, 250.0))));
  p.color = engine::params::color_param(params, "color", session.tools.foreground);
  if (const Value* m = engine::params::member(params, "mode"); m && !m->is_null()) {
    if (!m->is_string())
      return fail(engine::params::bad(
          ID, fmt::format("mode must be a blend mode name, not {}", engine::params::compact(*m))));
    const std::string& name = m->get_ref<const std::string&>();
    const auto mode = engine::params::blend_from_str(name);
    // Pass Through names a real mode, but it is refused here with the same message as an unknown
    // name.
    if (!mode || *mode == color::blend::BlendMode::PassThrough)
      return fail(engine::params::bad(ID, fmt::format("unknown blend mode `{}`", base::echoed(name))));
    p.mode = *mode;
  }
  if (const Value* o = engine::params::member(params, "opacity"); o && !o->is_null()) {
    // Anything that isn't a number becomes NaN, so the one finiteness test below covers both wrong
    // types and infinities.
    const double v = o->is_number() ? o->get<double>() : NAN;
    if (!std::isfinite(v))
      return fail(engine::params::bad(ID, "opacity must be a finite number from 0 to 100"));
    // Finite values out of range are clamped, not refused: 150 gives 1, -5 gives 0 and 35 gives
    // 0.35.
    p.opacity = static_cast<float>(std::clamp(v, 0.0, 100.0) / 100.0);
  }
  if (const Value* t = engine::params::member(params, "preserveTransparency"); t && !t->is_null()) {
    if (!t->is_boolean()) return fail(engine::params::bad(ID, "preserveTransparency must be true or false"));
    p.preserve = t->get<bool>();
  }
  const Value* location = engine::params::member(params, "location");
  const std::string_view where =
      location && location->is_string() ? std::string_view(location->get_ref<const std::string&>()) : std::string_view();
  if (where == "inside") {
    p.outer = 0;
  } else if (where == "outside") {
    p.outer = p.width;
  } else {
    // Integer division leaves the odd pixel inside: width 5 gives 2 outside and 3 inside, and
    // width 1 gives the same band as "inside".
    p.outer = p.width / 2;
  }
  p.inner = p.width - p.outer;
  return p;
}

// The band's coverage over the canvas: the edge mask grown by the outer distance less the mask
// shrunk by the inner one, worked on a copy padded with unselected pixels so that the canvas edge
// counts as an edge.
EngineResult<std::vector<float>> band(std::span<const float> edge, std::uint32_t w, std::uint32_t h,
                                      const StrokeParams& p) {
  // Neither distance exceeds the width, so this margin is at least one pixel wider than the band
  // can reach. stroke() sizes its memory request with the same margin, so the two must change
  // together.
  const std::uint64_t m = p.width + 1;
  const std::uint64_t pw = w + 2 * m, ph = h + 2 * m;
  auto padded = engine::allocation::filled(pw * ph, 0.0f, "stroking the edge");
  if (!padded) return fail(std::move(padded.error()));
  for (std::uint64_t y = 0; y < h; ++y)
    std::ranges::copy(edge.subspan(y * w, w), padded->begin() + ((y + m) * pw + m));
  // A mask with only 0 and 1 in it must give a band without partial coverage; one soft pixel
  // anywhere turns the thresholds below off for the whole mask. The zero padding doesn't affect
  // this test.
  const bool hard = std::ranges::all_of(*padded, [](float v) { return v <= 0 || v >= 1; });
  std::vector<float> grown = algo::selection::expand(*padded, pw, ph, static_cast<float>(p.outer));
  // For a hard mask the inner distance is half a pixel short, for example 2.5 for 3, and the
  // threshold below then keeps only fully covered pixels as interior. An inner distance of 0 is
  // passed as it is, since taking the half off would make the radius negative.
  const float r = hard && p.inner > 0 ? static_cast<float>(p.inner) - 0.5f : static_cast<float>(p.inner);
  std::vector<float> shrunk = algo::selection::contract(*padded, pw, ph, r);
  if (hard) {
    // Any trace of coverage counts as inside the grown mask, but only full coverage as inside the
    // shrunk one, so partly covered pixels of either go to the band.
    for (float& v : grown) v = v > 0 ? 1.0f : 0.0f;
    for (float& v : shrunk) v = v >= 1 ? 1.0f : 0.0f;
  }
  std::vector<float> out(static_cast<std::size_t>(w) * h);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      // Skips the margin to reach the same pixel in the padded masks: with w = 4 and width 1, m is
      // 2 and pw is 8, so pixel (1, 0) is at 2 * 8 + 1 + 2 = 19. The part of the band that lies
      // off the canvas is dropped here.
      const std::uint64_t i = (y + m) * pw + x + m;
      // The interior gives 1 - 1 = 0, the band 1 - 0 = 1 and the far outside 0 - 0 = 0; soft edges
      // give values between, such as 0.75 - 0.25 = 0.5.
      out[y * w + x] = std::clamp(grown[i] - shrunk[i], 0.0f, 1.0f);
    }
  }
  return out;
}

// The selection over the canvas, else the alpha of the layer's pixels (or its rendered image).
EngineResult<std::vector<float>> edge_mask(const doc::Document& document, LayerId id, const Rect& canvas) {
  // With a selection the layer isn't looked at here at all, so its pixels have no say in where the
  // band runs.
  if (document.selection) return algo::selection::mask_from_surface(&*document.selection, canvas);
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const raster::Surface* image = layer->surface();
  if (!image) return fail(EngineError::failed("not a pixel layer"));
  const std::size_t count = static_cast<std::size_t>(canvas.width()) * canvas.height();
  auto rgba = engine::allocation::filled(count, engine::allocation::Quad{}, "stroking the edge");
  if (!rgba) return fail(std::move(rgba.error()));
  image->read_rgba_into(canvas, *rgba);
  std::vector<float> alpha(count);
  for (std::size_t i = 0; i < count; ++i) alpha[i] = (*rgba)[i][3];
  return alpha;
}

EngineResult<Value> stroke(Session& session, const Value& params) {
  auto p = read_params(session, params);
  if (!p) return fail(std::move(p.error()));
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  // Resolved before the edit begins, against the active document, so the edit only has to blend a
  // finished source.
  const algo::fill::FillSource source = engine::pixels::color_source(
      session.tools.cmyk_memory, engine::params::document_color(session.active_doc()->document(), p->color));
  auto done =
      session.edit("Stroke", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        const Rect canvas = canvas_of(document);
        // The edge, the coverage and the three padded masks are whole-canvas float buffers.
        const std::uint64_t m = p->width + 1;
        // A 1000 by 800 canvas with width 3 has m = 4, so 1008 * 808 = 814,464 padded pixels, and
        // six floats for each come to 19,547,136 bytes. The sum is done in 64 bits and checked
        // before the large buffers are allocated.
        const std::uint64_t padded = (static_cast<std::uint64_t>(canvas.width()) + 2 * m) *
                                     (static_cast<std::uint64_t>(canvas.height()) + 2 * m);
        if (auto room = engine::allocation::admit_bytes(6 * padded * sizeof(float), "stroking the edge");
            !room)
          return room;
        auto edge = edge_mask(document, *id, canvas);
        if (!edge) return fail(std::move(edge.error()));
        auto coverage = band(*edge, static_cast<std::uint32_t>(canvas.width()),
                             static_cast<std::uint32_t>(canvas.height()), *p);
        if (!coverage) return fail(std::move(coverage.error()));
        const raster::Surface mask = algo::selection::mask_to_surface(*coverage, canvas);
        const doc::Locks locks = document.effective_locks(*id);
        // Fetched before the test for an empty band, so a layer that can't be painted reports its
        // error even when there is nothing to draw.
        auto surface = engine::paint_target::paint_surface(document, *id, Value());
        if (!surface) return fail(std::move(surface.error()));
        // Blending is limited to the pixels the band covers. An empty area, as from an empty edge
        // mask, ends the edit successfully with the pixels unchanged.
        const Rect area = mask.content_bounds().intersect(canvas);
        if (area.is_empty()) return {};
        algo::fill::FillBlend blend;
        blend.mode = p->mode;
        blend.opacity = p->opacity;
        // The layer's own transparency lock wins: passing preserveTransparency as false doesn't
        // lift it.
        blend.preserve_transparency = p->preserve || locks.transparency;
        if (auto blended = engine::pixels::blend_into(**surface, area, source, &mask, blend,
                                                      engine::pixels::cmyk_space_of(document));
            !blended)
          return blended;
        (*surface)->prune();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

void install_stroke(engine::Installer& in) {
  in.bind("edit.stroke", has_pixels, stroke)
      .own_words("edit.stroke", {"layer", "mode", "opacity", "preserveTransparency"});
}

}  // namespace ostrel::cmds::extra_cmds
