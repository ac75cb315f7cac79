// Edit > Fill: a colour, black, grey or white, a pattern, a history state or Content-Aware contents
// painted into the target through the selection.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "fill_family.hpp"
#include "ostrel/algo/content_aware.hpp"
#include "ostrel/algo/fill/blend.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/layer_masks.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "pattern_cmds.hpp"
#include "pattern_rows.hpp"

namespace ostrel::cmds::fill_cmds {

using namespace engine;
using base::json::Value;
using color::blend::BlendMode;
using geom::Rect;

namespace {

constexpr std::string_view ID = "edit.fill";
// `fill` matches names without regard to case but goes on with the spelling used here, so its
// comparisons must repeat these strings exactly. A name added here also needs a branch there, or
// it would paint the plain foreground colour that `source` starts with.
constexpr std::array<std::string_view, 9> CONTENTS{"foreground", "background", "color", "contentAware", "pattern",
                                                   "history",    "black",      "gray",  "white"};
// The limit itself is still accepted: a window of 20000 by 20000 pixels passes, one more row is
// refused.
constexpr std::uint64_t CONTENT_AWARE_MAX_PIXELS = 400000000;
constexpr std::string_view CONTENT_AWARE = "Content-Aware fill";

EngineError bad(std::string_view message) {
  return params::bad(ID, message);
}

// A boolean parameter: absent or null gives the default.
EngineResult<bool> flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = params::member(params, key);
  if (!v || v->is_null()) return fallback;
  // Only a real boolean is taken; a number such as 1 or the text "true" is an error, not a yes.
  if (v->is_boolean()) return v->get<bool>();
  return fail(bad(fmt::format("`{}` must be true or false, not {}", key, params::compact(*v))));
}

// The sizes are compared first because `std::equal` reads `b` for the whole length of `a`. The
// casts keep `std::tolower` away from negative values, for which it is undefined.
bool same_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The history state the request names: its document, or the current one.
EngineResult<std::shared_ptr<const doc::Document>> history_document(const Session& session, const Value& params) {
  // Dereferenced without a test: the caller must already have made sure that a document is open,
  // as `fill` does in step 6.
  const DocState& state = *session.active_doc();
  const std::size_t held = state.history.undo_entries().size();
  const Value* v = params::member(params, "state");
  std::optional<std::size_t> index;
  if (v && !v->is_null()) {
    const auto n = params::non_negative(*v);
    if (!n) return fail(bad(fmt::format("`state` must be a history state index, not {}", params::compact(*v))));
    // The number of undo entries is itself a valid index and stands for the current document: with
    // 3 entries 0, 1 and 2 are held states, 3 is the present one and 4 is refused.
    if (*n > held) return fail(bad(fmt::format("no history state {} (0..={})", *n, held)));
    index = static_cast<std::size_t>(*n);
  } else if (held > 0) {
    // When no state is named, the fill reads state 0; with an empty history the index stays unset
    // and the current document is used.
    index = 0;
  }
  if (!index || *index == held) return std::shared_ptr<const doc::Document>(state.doc);
  auto doc = state.history.state(*index);
  if (!doc) return fail(bad(fmt::format("no history state {} (0..={})", *index, held)));
  return std::move(*doc);
}

// What a Content-Aware fill of `window` around `area` holds at its peak, in bytes: the window's
// samples read, the hole and source flags, the selection read, the completion's copy of the window
// and its coarser levels, the level maps, the RGBA result, and per pixel of the patch search around
// the area its match, costs, weights and flags, and with colour adaptation the moments and gains.
std::uint64_t content_aware_bytes(const Rect& window, const Rect& area, std::uint64_t channels, bool adapt) {
  // The patch search reaches 3 pixels past the area on each side, but not past the window: columns
  // 10 to 20 become 7 to 23, or 8 to 23 if the window starts at 8.
  const Rect searched = Rect{area.x0 - 3, area.y0 - 3, area.x1 + 3, area.y1 + 3}.intersect(window);
  return algo::content_aware::working_bytes(window.area(), searched.area(), channels, adapt);
}

// Content-Aware fill: the window around the selection is synthesised from its unselected pixels;
// `blend_into` later writes only inside the selection.
EngineResult<algo::fill::FillSource> content_aware(const Session& session, const Value& params,
                                                   std::optional<doc::LayerId> layer) {
  // Reads the current document and writes nothing to it; the result is a block of RGBA pixels that
  // `fill` blends in later. As in `history_document`, an open document is a precondition.
  const doc::Document& d = session.active_doc()->document();
  if (!d.selection) return fail(EngineError::failed("Content-Aware fill needs a selection"));
  if (channel_view::target_of(params).kind != channel_view::EditTarget::Kind::Pixels)
    return fail(EngineError::failed("Content-Aware fill works on layer pixels only"));
  auto adapt = flag(params, "colorAdaptation", true);
  if (!adapt) return fail(std::move(adapt.error()));
  const doc::Layer* l = layer ? d.layer(*layer) : nullptr;
  if (!l || !l->content.raster()) return fail(EngineError::failed("Content-Aware fill needs a pixel layer"));
  // A seed that is missing, null or not a non-negative number gives 1, so a bad seed does not fail
  // the fill.
  std::uint64_t seed = 1;
  if (const Value* v = params::member(params, "seed"); v && !v->is_null())
    seed = params::non_negative(*v).value_or(1);
  const Rect canvas = canvas_of(d);
  const Rect area = d.selection->content_bounds().intersect(canvas);
  // An error here, although other contents treat an empty rectangle as nothing to do: this source
  // is built before `fill` reaches that test.
  if (area.is_empty()) return fail(EngineError::failed("the selection is outside the canvas"));
  const Rect window = algo::fill::sampling_window(area, canvas);
  // Both sides are widened to 64 bits before multiplying, so a large window cannot overflow the
  // product and slip under the limit.
  const std::uint64_t pixels = static_cast<std::uint64_t>(window.width()) * static_cast<std::uint64_t>(window.height());
  if (pixels > CONTENT_AWARE_MAX_PIXELS)
    return fail(EngineError::failed("the selection is too large for Content-Aware fill"));
  const raster::Surface& surface = *l->content.raster();
  const color::PixelFormat format = surface.format();
  const std::size_t channels = format.channels();
  // Everything the fill will hold is weighed before the first buffer is taken, so a window the
  // machine cannot hold is refused with the memory error rather than ending the process midway.
  const std::uint64_t bytes = content_aware_bytes(window, area, channels, *adapt);
  auto admitted = allocation::admit_bytes(bytes, CONTENT_AWARE);
  if (!admitted) return fail(std::move(admitted.error()));
  // The admission above is an estimate made beforehand; an allocation can still fail, and the
  // handler below turns that into an ordinary error. The edit has not begun at this point, so the
  // document is unchanged.
  try {
    auto samples = algo::fill::read_window(surface, window, raster::interrupt::never);
    auto selected = algo::fill::read_window_mask(*d.selection, window, raster::interrupt::never);
    if (!samples || !selected) return fail(EngineError::failed("could not read the layer pixels"));
    std::vector<std::uint8_t> hole(pixels, 0), source(pixels, 0);
    bool any_source = false;
    for (std::size_t i = 0; i < pixels; ++i) {
      // Any weight above zero makes a hole, so a pixel of a feathered edge is synthesised too and
      // never serves as a source. Weights 0, 0.3 and 1 give holes 0, 1, 1 and sources 1, 0, 0; the
      // partial weight counts again when the result is blended in.
      hole[i] = (*selected)[i] > 0.0f;
      source[i] = !hole[i];
      any_source = any_source || source[i];
    }
    // The weights now live on in the two flag arrays, so their buffer is released before the
    // completion takes its own memory.
    selected = std::nullopt;
    // This happens when the selection covers the whole window, for example after selecting
    // everything.
    if (!any_source)
      return fail(
          EngineError::failed("Content-Aware fill needs pixels outside the area to fill to sample from"));
    algo::content_aware::FillOptions options;
    options.angles = algo::content_aware::rotation_level("none");
    options.color_level = *adapt ? algo::content_aware::DEFAULT_COLOR : algo::content_aware::ColorLimits{};
    options.seed = seed;
    // The completion and the row conversion below index by `pixels * channels`, so a buffer of
    // another length must not get that far.
    if (samples->size() != pixels * channels)
      return fail(EngineError::failed("could not read the layer pixels"));
    const std::vector<float> filled =
        algo::content_aware::fill(window.width(), window.height(), channels, *samples, hole, source, options);
    // The completion returned its own buffer, so the samples can go before the RGBA result is
    // allocated.
    samples = std::nullopt;
    algo::fill::Pixels out{std::vector<raster::Rgba>(pixels), window};
    // Rows can run in parallel because each one reads and writes only its own slice. With a width
    // of 100 and 4 channels, row 2 reads 400 values from index 800 and writes 100 pixels from
    // index 200.
    base::parallel_for(window.height(), [&](std::size_t y) {
      const std::size_t row = static_cast<std::size_t>(window.width());
      raster::to_rgba_row(format, std::span(filled).subspan(y * row * channels, row * channels),
                          std::span(out.pixels).subspan(y * row, row));
    });
    return algo::fill::FillSource{std::move(out)};
  } catch (const std::bad_alloc&) {
    return fail(EngineError::failed(
        fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                    CONTENT_AWARE, bytes)));
  }
}

}  // namespace

// The parameters are checked and the complete source is prepared from the current document first;
// only step 11 opens an edit and writes. An error in the earlier steps therefore leaves the
// document as it was. The returned object names the contents used and, for a pattern, its id.
EngineResult<Value> fill(Session& session, const Value& params) {
  // 1. contents
  std::string_view contents = "color";
  if (const Value* v = params::member(params, "contents"); v && !v->is_null()) {
    if (!v->is_string()) return fail(bad(fmt::format("`contents` must be a string, not {}", params::compact(*v))));
    const std::string& text = v->get_ref<const std::string&>();
    const auto it = std::ranges::find_if(CONTENTS, [&](std::string_view k) { return same_ascii(k, text); });
    if (it == CONTENTS.end()) {
      std::string all;
      for (std::string_view k : CONTENTS) all += (all.empty() ? "" : "|") + std::string(k);
      return fail(bad(fmt::format("unknown contents `{}` ({})", base::echoed(text), all)));
    }
    // This view points into the constant table, not into the request's text, and carries the
    // table's spelling.
    contents = *it;
  }
  // 2. mode
  algo::fill::FillBlend blend;
  if (const Value* v = params::member(params, "mode"); v && !v->is_null()) {
    if (!v->is_string()) return fail(bad(fmt::format("`mode` must be a blend mode name, not {}", params::compact(*v))));
    const auto mode = params::blend_from_str(v->get_ref<const std::string&>());
    // PassThrough is a name the parser knows, but it is refused in the same way as an unknown one.
    if (!mode || *mode == BlendMode::PassThrough)
      return fail(bad(fmt::format("unknown blend mode `{}`", base::echoed(v->get_ref<const std::string&>()))));
    blend.mode = *mode;
  }
  // 3. opacity
  if (const Value* v = params::member(params, "opacity"); v && !v->is_null()) {
    // Anything that is not a number becomes NaN, so one finiteness test catches both cases. Finite
    // values are clamped, not refused: 35 gives 0.35, 150 gives 1 and -5 gives 0.
    const double o = v->is_number() ? v->get<double>() : NAN;
    if (!std::isfinite(o)) return fail(bad(fmt::format("`opacity` must be a number 0..100, not {}", params::compact(*v))));
    blend.opacity = static_cast<float>(std::clamp(o, 0.0, 100.0) / 100.0);
  }
  // 4. preserveTransparency
  auto preserve = flag(params, "preserveTransparency", false);
  if (!preserve) return fail(std::move(preserve.error()));
  blend.preserve_transparency = *preserve;
  // A history state takes the place of the pixels instead of being painted over them, so areas
  // that were transparent in that state can become transparent again.
  blend.replace = contents == "history";
  // 5. the layer, for the layer's own surfaces
  const channel_view::EditTarget target = channel_view::target_of(params);
  std::optional<doc::LayerId> layer;
  // For other targets `layer` stays empty, a bad layer id is not reported, and step 11 falls back
  // on the active layer.
  if (target.kind == channel_view::EditTarget::Kind::Pixels || target.kind == channel_view::EditTarget::Kind::Mask) {
    auto id = params::layer_param(session, params);
    if (!id) return fail(std::move(id.error()));
    layer = *id;
  }
  // 6.
  if (!session.active_doc()) return fail(EngineError::no_document());
  const doc::Document& current = session.active_doc()->document();
  // 7. the fill rectangle
  const Rect canvas = canvas_of(current);
  // Only bounds: the shape and softness of the selection come in later as the mask of the blend.
  const Rect rect = current.selection ? current.selection->content_bounds().intersect(canvas) : canvas;
  // 8.
  Value result{{"contents", std::string(contents)}};
  // 9. the source: a colour means in layer pixels what it means at 8 bits
  const auto colour = [&](const pixels::Rgba& c) {
    // Masks and channels take the components unchanged; only layer pixels get the document's
    // reading of the colour.
    return target.kind == channel_view::EditTarget::Kind::Pixels ? params::document_color(current, c) : c;
  };
  const pixels::Rgba fg = session.tools.foreground, bg = session.tools.background;
  algo::fill::FillSource source = algo::fill::Solid{fg};
  // Declared outside the pattern branch so that the rows outlive it and still exist when the blend
  // uses `source`.
  std::optional<PatternRows> pattern_rows;
  if (contents == "foreground") {
    source = pixels::color_source(session.tools.cmyk_memory, colour(fg));
  } else if (contents == "background") {
    source = pixels::color_source(session.tools.cmyk_memory, colour(bg));
  } else if (contents == "color") {
    // Without a `color` parameter the foreground colour is used, so a request with no contents and
    // no colour fills like "foreground".
    source = pixels::color_source(session.tools.cmyk_memory, colour(params::color_param(params, "color", fg)));
  } else if (contents == "black") {
    source = algo::fill::Solid{{0, 0, 0, 1}};
  } else if (contents == "gray") {
    // Mid-grey goes through `colour` like a picked colour, while black and white are used as their
    // plain end values.
    source = algo::fill::Solid{colour({0.5f, 0.5f, 0.5f, 1})};
  } else if (contents == "white") {
    source = algo::fill::Solid{{1, 1, 1, 1}};
  } else if (contents == "pattern") {
    auto pattern = pattern_cmds::resolve_param(session, ID, params);
    if (!pattern) return fail(std::move(pattern.error()));
    const pattern_cmds::Placement place = pattern_cmds::placement(params, false);
    auto tile = compose::pattern::Tile::make(*pattern, params::pattern_target(current, params));
    if (!tile) return fail(bad("the pattern is empty or too large to paint"));
    pattern_rows.emplace(PatternRows{
        std::move(*tile), compose::pattern::Placement::make(Rect{0, 0, 0, 0}, false, place.phase.first,
                                                            place.phase.second, place.scale, place.angle)});
    result["pattern"] = pattern->id;
    source = algo::fill::Rows{*pattern_rows};
  } else if (contents == "history") {
    auto state = history_document(session, params);
    if (!state) return fail(std::move(state.error()));
    // The lookup gets both the old state and the current document, because the target is named in
    // terms of the present one but its pixels come from the past. Only the fill rectangle is then
    // read.
    auto surface =
        paint_target::read_state_target(**state, current, layer, params, engine::carry_options(session.color.settings));
    if (!surface) return fail(std::move(surface.error()));
    auto read = pixels::read_rgba(*surface, rect);
    if (!read) return fail(std::move(read.error()));
    source = std::move(*read);
  } else if (contents == "contentAware") {
    auto made = content_aware(session, params, layer);
    if (!made) return fail(std::move(made.error()));
    source = std::move(*made);
  }
  // 10.
  if (rect.is_empty()) return result;
  // 11.
  const pixels::CmykSpaceRef cmyk = pixels::cmyk_space_of(current);
  // The document's CMYK space is fetched before the edit and stays in force around all of it, so
  // conversions made while resolving the target use the same space as the blend.
  auto done = color::convert::with_cmyk_space(cmyk, [&] {
    return session.edit("Fill", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
      auto target_surface = paint_target::target_surface(d, layer ? layer : active, params);
      if (!target_surface) return fail(std::move(target_surface.error()));
      // The target can demand that transparency be kept even when the request does not. The two
      // are joined in a copy, leaving the request's own settings alone.
      algo::fill::FillBlend b = blend;
      b.preserve_transparency = b.preserve_transparency || target_surface->preserve_transparency;
      // Copied because the surface being written and the selection belong to the same document; a
      // missing selection becomes a null mask and the whole rectangle is filled.
      const std::optional<raster::Surface> selection = d.selection;
      return pixels::blend_into(*target_surface->surface, rect, source, selection ? &*selection : nullptr, b, cmyk);
    });
  });
  if (!done) return fail(std::move(done.error()));
  return result;
}

// The keyboard fills find this entry by its id and use its handler and its enabling test, so
// without it they report that Fill is unavailable.
void install(Installer& in) {
  in.bind(ID, paint_target::has_pixel_or_channel, fill)
      .own_words(ID, {"mode", "opacity", "preserveTransparency", "layer"});
}

}  // namespace ostrel::cmds::fill_cmds
