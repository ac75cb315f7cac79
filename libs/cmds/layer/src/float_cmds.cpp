/*
 * Lifts the selected pixels of a layer or its mask, lets them be moved about, and writes them back
 * as one "Move" edit. cut splits the source into a base and a piece, which select.float keeps in
 * the document state with a running offset. The document itself stays untouched until
 * drop_floating puts the piece over the base. before_command settles a pending float ahead of
 * other commands, according to their flags. A float counts only while the document's revision is
 * the one it was cut from.
 */
#include "float_cmds.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::float_cmds {

using namespace engine;

namespace {

using base::json::Value;
using raster::Surface;
namespace td = raster::tile_driver;

// NaN fails the first comparison and so becomes 0.
float clamp01(float v) {
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// The piece over the base with straight-alpha "over": a = as + ad(1 − as), c = (as·cs + (1 − as)·ad·cd) / a.
// Both are of one format with alpha; only the piece's content can change anything.
void composite_over(Surface& base, const Surface& piece) {
  const std::size_t n = base.format().channels();
  const td::Source below(base);
  auto over = [&](const td::Position& p) {
    return td::edit_samples(below, p, [&](std::span<float> dst) {
      std::vector<float> src;
      piece.read_region_into(p.rect, src);
      // Alpha is the last channel of each pixel. With as = 0.5 and ad = 0.5 the result alpha is
      // 0.75, and the colour is (0.5·cs + 0.25·cd) / 0.75.
      for (std::size_t at = 0; at + n <= dst.size(); at += n) {
        const float as = src[at + n - 1];
        const float ad = dst[at + n - 1];
        const float a = as + ad * (1.0f - as);
        for (std::size_t c = 0; c + 1 < n; ++c) {
          // Where both alphas are 0 there is no colour to weigh, and the test avoids dividing by
          // zero.
          dst[at + c] = a > 0.0f ? (as * src[at + c] + (1.0f - as) * ad * dst[at + c]) / a : 0.0f;
        }
        dst[at + n - 1] = a;
      }
      return true;
    });
  };
  const auto positions = td::positions(piece.content_bounds());
  if (!positions || !td::run(base, *positions, over)) throw std::bad_alloc();
}

// The piece pasted into a single-channel mask in Normal mode at full opacity: each value moves to the
// piece's grey by the piece's alpha.
void paste_into_mask(Surface& mask, const Surface& piece) {
  const td::Source below(mask);
  auto paste = [&](const td::Position& p) {
    return td::edit_samples(below, p, [&](std::span<float> dst) {
      std::vector<float> src;
      piece.read_region_into(p.rect, src);
      const std::size_t n = piece.format().channels();
      // The mask has one value per pixel while the piece has n, so k counts pixels in dst and k *
      // n finds the same pixel in src. A mask value of 0.2 under grey 1.0 at alpha 0.5 becomes
      // 0.6.
      for (std::size_t k = 0; k < dst.size(); ++k) {
        const float a = clamp01(src[k * n + n - 1]);
        dst[k] += a * (src[k * n] - dst[k]);
      }
      return true;
    });
  };
  const auto positions = td::positions(piece.content_bounds());
  if (!positions || !td::run(mask, *positions, paste)) throw std::bad_alloc();
}

constexpr double FARTHEST = 10'000'000;

// A JSON number rounded half away from zero and clamped; anything else is 0.
std::int32_t offset_param(const Value& params, const char* key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return 0;
  // The clamp has to come before the cast, since converting a double outside the int32 range is
  // undefined.
  return static_cast<std::int32_t>(std::clamp(std::round(d), -FARTHEST, FARTHEST));
}

// Where the cut reads. A layer's cut is bounded by its content, unless its default pixel shows: on
// an opaque surface (a Background read from a file) every selected pixel is content, so the
// selection is bounded by the canvas instead, as for a mask.
geom::Rect cut_region(const doc::Document& document, const Surface& source, bool mask) {
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  const geom::Rect selected = compose::bounds::content_bounds(*document.selection);
  if (mask) return selected.intersect(canvas);
  const std::vector<float> blank = source.default_pixel();
  // The alpha test comes first because without an alpha channel the last value of the default
  // pixel is a colour.
  const bool default_shows = !source.format().alpha || blank.back() > 0.0f;
  if (default_shows) return selected.intersect(canvas);
  return selected.intersect(compose::bounds::content_bounds(source));
}

}  // namespace

// Builds both halves from the document without changing it. The piece holds the selected pixels,
// weighted by the selection; the base is what stays behind. With copy set the base keeps its
// pixels as they were. Locks aren't looked at here; can_float does that.
EngineResult<CutParts> cut(const doc::Document& document, doc::LayerId id, bool copy,
                           const std::array<float, 4>& background, bool mask) {
  if (!document.selection) return fail(EngineError::failed("no selection"));
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const Surface* source = nullptr;
  if (mask) {
    if (!layer->mask) return fail(EngineError::failed("the layer has no mask"));
    source = &layer->mask->surface;
  } else {
    source = layer->content.raster();
    if (!source) return fail(EngineError::failed("the layer has no pixels to move"));
  }
  try {
    color::PixelFormat with_alpha = source->format();
    // The piece needs alpha even when the source has none, because the selection's coverage is
    // stored there.
    with_alpha.alpha = true;
    const Surface working = source->format().alpha ? *source : source->convert(with_alpha);
    // A layer's base takes the format with alpha, so a hole can be transparent and the piece can
    // later be composited in the same format. A mask's base keeps the mask's own format.
    Surface base = mask ? *source : working;
    Surface piece(with_alpha);
    // Masks and the Background get the background colour in the hole, while other layers lose
    // alpha there. Copying does neither.
    const bool fill_hole = !copy && (mask || background::is_background(document, id));
    const bool lower_alpha = !copy && !fill_hole;
    const geom::Rect region = cut_region(document, *source, mask);
    // A selection that covers nothing still succeeds, with an empty piece over an unchanged base.
    if (region.is_empty()) return CutParts{id, std::move(base), std::move(piece), mask};

    const Surface& selection = *document.selection;
    const std::size_t n = with_alpha.channels();
    const std::size_t sn = selection.format().channels();
    std::vector<float> held;
    std::vector<float> lifted;
    std::vector<float> chosen;
    // Band by band along tile rows, so a large selection never holds more than one band in memory.
    for (std::int32_t y = region.y0; y < region.y1;) {
      // The band ends at the next tile boundary: for a tile size T, y = T + 5 gives 2T. If that
      // isn't beyond y, the rest of the region becomes one band, so each pass advances.
      const std::int32_t next = std::min<std::int32_t>(region.y1, (y / geom::TILE_SIZE + 1) * geom::TILE_SIZE);
      const std::int32_t band_end = next > y ? next : region.y1;
      const geom::Rect band{region.x0, y, region.x1, band_end};
      working.read_region_into(band, held);
      selection.read_region_into(band, chosen);
      // Copied before the loop lowers the alpha in held, so the piece starts from the original
      // pixels.
      lifted = held;
      const std::size_t pixels = held.size() / n;
      for (std::size_t k = 0; k < pixels; ++k) {
        // Partly selected pixels are shared out by alpha alone, as colour is straight. Alpha 0.8
        // at selection 0.25 gives the piece 0.2 and leaves the base 0.6.
        const float s = std::clamp(chosen[k * sn], 0.0f, 1.0f);
        float* q = &lifted[k * n];
        if (s <= 0.0f) {
          // Colour is cleared along with alpha, so nothing of an unselected pixel travels in the
          // piece.
          std::fill(q, q + n, 0.0f);
        } else {
          q[n - 1] *= s;
        }
        if (lower_alpha) held[k * n + n - 1] *= 1.0f - s;
      }
      // For a mask, held is in the format with alpha and doesn't match the base, which changes
      // only through the fill below.
      if (!mask) base.write_region(band, held);
      piece.write_region(band, lifted);
      y = band_end;
    }
    if (fill_hole) {
      // A mask's hole takes the background's value as it is, a layer's the colour as the document
      // takes one in.
      const std::array<float, 4> hole = mask ? background : engine::params::document_color(document, background);
      // The selection weights the fill as it weighted the lift, so a soft edge is only partly
      // filled. This runs after the bands, and the piece already has its pixels.
      auto filled = pixels::blend_into(base, region, algo::fill::Solid{hole}, &selection,
                                       {.preserve_transparency = true});
      if (!filled) return fail(std::move(filled.error()));
    }
    base.prune();
    piece.prune();
    return CutParts{id, std::move(base), std::move(piece), mask};
  } catch (const std::bad_alloc&) {
    return fail(EngineError::failed("out of memory while floating the selection"));
  }
}

// A position lock alone doesn't stop the Background from floating, since its hole is filled; a
// full lock stops any layer.
bool locked_for_float(const doc::Document& document, doc::LayerId id) {
  const doc::Locks locks = document.effective_locks(id);
  if (locks.all) return true;
  if (locks.position) return !background::is_background(document, id);
  return false;
}

// An edit since the cut makes the revisions differ, and the stored base would then overwrite newer
// pixels. Losing the selection ends the float too.
bool live(const DocState& state) {
  return state.floating.parts && state.floating.revision == state.revision && state.document().selection;
}

// Ends the float in every case. With no live float it reports dropped as false and clears stale
// parts.
EngineResult<Value> drop_floating(Session& session) {
  DocState* state = session.active_doc();
  if (!state) return Value{{"dropped", false}};
  if (!live(*state)) {
    state->floating.parts.reset();
    return Value{{"dropped", false}};
  }
  // The parts and offset are taken out and the float is cleared before the edit starts, so it is
  // over even if the edit fails.
  const std::shared_ptr<const CutParts> parts = std::move(state->floating.parts);
  const std::int32_t dx = state->floating.dx;
  const std::int32_t dy = state->floating.dy;
  state->floating.parts.reset();
  const Value dropped{{"dropped", true}, {"offset", Value::array({dx, dy})}};
  // At zero offset nothing needs writing: the layer was never changed, so no edit is made.
  if (dx == 0 && dy == 0) return dropped;

  auto done = session.edit("Move", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = document.layer_mut(parts->layer);
    if (!layer) return fail(EngineError::no_such_layer(parts->layer));
    if (!parts->mask && !layer->content.raster()) return fail(EngineError::failed("the layer has no pixels to move"));
    if (parts->mask && !layer->mask) return fail(EngineError::failed("the layer has no mask"));
    const Surface moved = parts->piece.translated(dx, dy, parts->piece.content_bounds());
    // Starts from the stored base, not from the layer's present pixels. That is right only because
    // live() found the revision unchanged since the cut.
    Surface result = parts->base;
    if (parts->mask) {
      paste_into_mask(result, moved);
      layer->mask->surface = std::move(result);
    } else {
      composite_over(result, moved);
      *layer->content.raster() = std::move(result);
    }
    // The selection moves by the same offset, so it still outlines the moved pixels.
    if (document.selection) {
      document.selection = document.selection->translated(dx, dy, document.selection->content_bounds());
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return dropped;
}

// Returns a value only when the float is handed back, an error when dropping fails, and nullopt
// otherwise. KeepsFloating is tested first and so wins over the other flags.
std::expected<std::optional<Value>, EngineError> before_command(Session& session, std::string_view id) {
  DocState* state = session.active_doc();
  if (!state || !state->floating.parts) return std::nullopt;
  if (!live(*state)) {
    state->floating.parts.reset();
    return std::nullopt;
  }
  const CommandFlags flags = commands::flags_of(id);
  if (flags.has(CommandFlag::KeepsFloating)) return std::nullopt;
  if (flags.has(CommandFlag::ReturnsFloating)) {
    // Forgetting the parts is enough to put the pixels back, because the cut never reached the
    // document.
    state->floating.parts.reset();
    return Value{{"floating", "returned"}};
  }
  if (flags.has(CommandFlag::DiscardsFloating)) {
    state->floating.parts.reset();
    return std::nullopt;
  }
  // Commands without one of these flags get the float dropped first, so they work on the moved
  // pixels.
  auto dropped = drop_floating(session);
  if (!dropped) return std::unexpected(std::move(dropped.error()));
  return std::nullopt;
}

namespace {

std::expected<void, std::string> can_float(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document"));
  // A live float passes without further checks, as its layer was checked when it was lifted.
  if (live(*state)) return {};
  const doc::Document& document = state->document();
  if (!document.selection) return std::unexpected(std::string("there is no selection"));
  const doc::Layer* layer = state->active ? document.layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (!layer->content.raster()) return std::unexpected(std::string("the active layer has no pixels to move"));
  if (locked_for_float(document, layer->id)) return std::unexpected("layer \"" + layer->name + "\" is locked");
  return {};
}

std::expected<void, std::string> can_drop(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document"));
  return {};
}

// The first call cuts and later ones only move. While a float is live, "copy" and "target" have no
// effect, and dx and dy are added to the offset so far: 5 and then -2 gives 3.
EngineResult<Value> float_selection(Session& session, const Value& params) {
  const std::int32_t dx = offset_param(params, "dx");
  const std::int32_t dy = offset_param(params, "dy");
  const Value* copy_value = params::member(params, "copy");
  const bool copy = copy_value && copy_value->is_boolean() && copy_value->get<bool>();
  const Value* target = params::member(params, "target");
  const bool mask = target && target->is_string() && target->get_ref<const std::string&>() == "mask";
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!live(*state)) {
    if (!state->active) return fail(EngineError::failed("no active layer"));
    auto parts = cut(state->document(), *state->active, copy, session.tools.background, mask);
    if (!parts) return fail(std::move(parts.error()));
    // The revision stored here is what live() compares against later.
    state->floating = FloatingSelection{std::make_shared<const CutParts>(std::move(*parts)), *state->active, 0, 0,
                                        state->revision};
  }
  // Saturating addition holds a long run of moves at the int32 limit instead of wrapping round.
  state->floating.dx = base::sat_add(state->floating.dx, dx);
  state->floating.dy = base::sat_add(state->floating.dy, dy);
  return Value{{"layer", state->floating.layer.value},
               {"offset", Value::array({state->floating.dx, state->floating.dy})}};
}

EngineResult<Value> drop(Session& session, const Value&) {
  return drop_floating(session);
}

}  // namespace

void install(Installer& in) {
  in.bind("select.float", can_float, float_selection);
  in.bind("select.drop", can_drop, drop);
  // Without this hook, other commands would run on the document as it was before the move, with
  // the float still pending.
  in.services().before_command = before_command;
}

}  // namespace ostrel::cmds::float_cmds
