// The File commands that are one edit of the active document (the flatten scripts, Clear Canvas
// Guides, New Guides From Shape) and the two Automate commands that run another command on it
// (Fit Image through Image Size, Conditional Mode Change through the mode commands).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "batch.hpp"
#include "file_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// Compares the block's whole key with each of the given ones, so a key that merely starts with a
// listed one does not match. Both flatten commands use it to choose the blocks to drop.
bool has_key(const doc::PsdBlock& block, std::initializer_list<std::string_view> keys) {
  const std::string_view key(reinterpret_cast<const char*>(block.key.data()), block.key.size());
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The sum is made in 64 bits and then clamped, because a rectangle edge near the 32-bit limit
// would otherwise overflow. For example, INT32_MAX - 10 plus 100 gives INT32_MAX, not a negative
// coordinate.
std::int32_t saturating_add(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(a) + b, INT32_MIN, INT32_MAX));
}

}  // namespace

// The layer drawn alone at full opacity with the Normal mode, with or without its effects and its
// masks, into a new surface of the format.
EngineResult<raster::Surface> bake(const doc::Layer& layer, const geom::Rect& rect,
                                   const color::PixelFormat& format, bool with_effects, bool keep_masks,
                                   const color::light::ColorIntake& colors) {
  // Works on a copy, so the caller's layer is untouched. Opacity, visibility, blend mode and
  // clipping are neutralised because the callers leave them set on the target layer, where they
  // still apply to the baked pixels. Baking them in as well would count them twice.
  doc::Layer alone = layer;
  alone.opacity = 1;
  alone.visible = true;
  alone.blend = color::blend::BlendMode::Normal;
  alone.clipped = false;
  // Without effects, the fill opacity is neutralised too, since the caller keeps both live on the
  // layer. With effects it stays as it is and goes into the pixels, so that caller must set it to
  // 1 afterwards.
  if (!with_effects) {
    alone.effects = {};
    alone.fill_opacity = 1;
  }
  if (!keep_masks) {
    alone.mask.reset();
    alone.vector_mask.reset();
  }
  geom::Rect area = rect;
  // Pixels outside the given rectangle must survive the bake, so the area grows to hold the
  // layer's content. With a rect of (0, 0, 100, 100) and content of (-20, 10, 50, 60), the area
  // becomes (-20, 0, 100, 100). An empty rect gives way to the content bounds, and a layer without
  // a surface is drawn over the rect alone.
  if (const raster::Surface* pixels = alone.surface()) {
    const geom::Rect content = compose::bounds::content_bounds(*pixels);
    if (!content.is_empty()) area = rect.is_empty() ? content : rect.union_with(content);
  }
  if (with_effects) {
    // As far as the effects themselves reach, so far shadows and wide glows are not cut off.
    const std::int64_t reach = std::max(0, compose::effects_renderer().margin(alone));
    area = geom::Rect{saturating_add(area.x0, -reach), saturating_add(area.y0, -reach),
                      saturating_add(area.x1, reach), saturating_add(area.y1, reach)};
  }
  raster::Surface out(format);
  // Nothing to draw is not an error: the caller gets an empty surface in the requested format.
  if (area.is_empty()) return out;
  auto rendered = compose::render_layer(alone, area, colors);
  if (!rendered) return fail(EngineError::failed(rendered.error().message()));
  const std::size_t width = area.width();
  std::vector<float> samples;
  // Converts the render in strips of at most 256 rows, which keeps the sample buffer small however
  // tall the area is. A height of 600 goes through as 256, 256 and 88 rows.
  for (std::int32_t y0 = area.y0; y0 < area.y1;) {
    const std::int32_t y1 = y0 + std::min<std::int32_t>(256, area.y1 - y0);
    const std::size_t count = width * static_cast<std::size_t>(y1 - y0);
    samples.resize(format.channels() * count);
    // The rendered pixels start at the area's top left corner, not at the document's origin, so
    // the row offset is taken relative to area.y0, which may be negative.
    const raster::Rgba* in = rendered->pixels.data() + static_cast<std::size_t>(y0 - area.y0) * width;
    raster::from_rgba_row(format, std::span(in, count), samples);
    out.write_region({area.x0, y0, area.x1, y1}, samples);
    y0 = y1;
  }
  out.prune();
  return out;
}

namespace {

std::vector<doc::LayerId> all_ids(const doc::Document& document) {
  std::vector<doc::LayerId> ids;
  for (const doc::WalkEntry& e : document.walk()) ids.push_back(e.layer->id);
  return ids;
}

// Replaces each layer that has enabled effects with its drawn pixels, all within one edit. The
// count returned covers only the layers really replaced.
EngineResult<Value> flatten_all_layer_effects(Session& session, const Value&) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t flattened = 0;
  auto done = session.edit(
      "Flatten All Layer Effects",
      [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // Layers are read from this copy while the results go into the live document, so what one
        // pass writes cannot alter what a later one draws.
        const doc::Document before = document;
        const color::PixelFormat format = working_format(before);
        const geom::Rect canvas = canvas_of(before);
        for (const doc::LayerId id : all_ids(before)) {
          const doc::Layer* layer = before.layer(id);
          if (!layer || !compose::has_enabled_effects(*layer)) continue;
          // Groups and adjustment layers are left as they are, effects included, and are not
          // counted.
          if (layer->content.group() || layer->content.adjustment()) continue;
          // Effects are baked in but masks are left out: the target keeps its masks, and they
          // would otherwise cut the pixels twice.
          auto pixels = bake(*layer, canvas, format, true, false, doc::color_intake(before));
          if (!pixels) return fail(std::move(pixels.error()));
          // The id comes from the copy of this same document and the loop removes no layers, so
          // the lookup is used without a null check. Keep that true if the loop ever deletes or
          // merges layers.
          doc::Layer* target = document.layer_mut(id);
          target->content = doc::LayerContent(std::move(*pixels));
          target->effects = {};
          // The fill opacity is already in the pixels. Left at 0.5, it would be applied again and
          // show the content at 0.25.
          target->fill_opacity = 1;
          target->fill_cache.reset();
          // These blocks describe the layer's former text, placed or vector content. The layer now
          // holds plain pixels, which they would contradict.
          std::erase_if(target->psd_blocks, [](const doc::PsdBlock& b) {
            return has_key(b, {"PlLd", "SoLd", "SoLE", "vmsk", "vogk", "vscg", "vsms", "vstk", "TySh"});
          });
          ++flattened;
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"flattened", flattened}};
}

EngineResult<Value> flatten_all_masks(Session& session, const Value&) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t flattened = 0, skipped = 0;
  auto done = session.edit(
      "Flatten All Masks", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        const doc::Document before = document;
        const color::PixelFormat format = working_format(before);
        const geom::Rect canvas = canvas_of(before);
        for (const doc::LayerId id : all_ids(before)) {
          const doc::Layer* layer = before.layer(id);
          if (!layer) continue;
          // A pixel mask counts only while it is enabled, whereas a vector mask counts by being
          // there. A layer whose only mask is a disabled pixel mask is passed over without being
          // counted as skipped.
          const bool masked = (layer->mask && layer->mask->enabled) || layer->vector_mask;
          if (!masked) continue;
          // Only raster layers can take baked pixels without losing editable content such as a
          // shape, so other masked layers keep their masks and are reported in `skipped`.
          if (!layer->content.raster()) {
            ++skipped;
            continue;
          }
          // The reverse of the effects command: masks go into the pixels, while effects and fill
          // opacity stay live on the layer. That is why the masks, and not the effects, are reset
          // below.
          auto pixels = bake(*layer, canvas, format, false, true, doc::color_intake(before));
          if (!pixels) return fail(std::move(pixels.error()));
          doc::Layer* target = document.layer_mut(id);
          target->content = doc::LayerContent(std::move(*pixels));
          target->mask.reset();
          target->vector_mask.reset();
          std::erase_if(target->psd_blocks, [](const doc::PsdBlock& b) {
            return has_key(b, {"vsms", "vmsk"});
          });
          ++flattened;
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"flattened", flattened}, {"skipped", skipped}};
}

EngineResult<Value> clear_canvas_guides(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Gathered before the edit and read again inside it by on_board, so the edit must go on changing
  // guides only, never the artboards.
  const auto boards = state->document().artboards();
  // A guide belongs to an artboard when it crosses one strictly inside; one on an edge is a canvas
  // guide.
  const auto on_board = [&](double v, bool vertical) {
    // A vertical guide is tested against the left and right edges only, a horizontal one against
    // top and bottom. With an artboard from x = 100 to 500, a guide at 300 belongs to it and one
    // at 100 does not. With no artboards, every guide is a canvas guide.
    for (const doc::ArtboardEntry& e : boards) {
      const geom::Rect& r = e.artboard->rect;
      if (vertical ? (r.x0 < v && v < r.x1) : (r.y0 < v && v < r.y1)) return true;
    }
    return false;
  };
  const doc::Guides& guides = state->document().guides;
  // Counting first means a document without canvas guides returns before any edit is made. The
  // erase below uses the same test, so the number returned matches what is removed.
  std::size_t cleared = 0;
  for (const double x : guides.vertical) cleared += on_board(x, true) ? 0 : 1;
  for (const double y : guides.horizontal) cleared += on_board(y, false) ? 0 : 1;
  if (cleared == 0) return Value{{"cleared", 0}};
  auto done =
      session.edit("Clear Canvas Guides",
                   [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
                     std::erase_if(document.guides.vertical, [&](double x) { return !on_board(x, true); });
                     std::erase_if(document.guides.horizontal, [&](double y) { return !on_board(y, false); });
                     document.guides.prune_colors();
                     return {};
                   });
  if (!done) return fail(std::move(done.error()));
  return Value{{"cleared", cleared}};
}

// Looks at the active layer only and returns the reason as text when the command does not apply.
// It serves as the condition for New Guides From Shape.
std::expected<void, std::string> has_shape(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer || !layer->content.shape())
    return std::unexpected(std::string("the active layer is not a shape layer"));
  return {};
}

// The layer comes from the parameters and need not be the active one that has_shape looked at, so
// its existence and content are checked again here.
EngineResult<Value> guides_from_shape(Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(*id);
  if (!layer) return fail(EngineError::no_such_layer(*id));
  const auto* shape = layer->content.shape();
  if (!shape) return fail(EngineError::failed("the layer is not a shape layer"));
  const auto box = shape->path.control_bounds();
  if (!box) return fail(EngineError::failed("the shape has no path"));
  const auto [x0, y0, x1, y1] = *box;
  auto done = session.edit(
      "New Guides From Shape",
      [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // A guide within 0.01 of an existing one is not added, so running the command twice adds
        // nothing new. The same test drops repeats when the shape has no width or height.
        const auto add = [](std::vector<double>& list, double v) {
          if (std::none_of(list.begin(), list.end(), [&](double g) { return std::fabs(g - v) <= 0.01; }))
            list.push_back(v);
        };
        // Each axis gets both edges and the centre: a shape from x = 10 to 110 asks for guides at
        // 10, 60 and 110.
        for (const double x : {x0, (x0 + x1) / 2, x1}) add(document.guides.vertical, x);
        for (const double y : {y0, (y0 + y1) / 2, y1}) add(document.guides.horizontal, y);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"bounds", {x0, y0, x1, y1}}};
}

// A missing, non-numeric or non-finite side yields nothing, and fit_image then uses the document's
// own side. Zero and negative numbers do pass, and fit_image raises them to 1.
std::optional<double> box_side(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (v && v->is_number() && std::isfinite(v->get<double>())) return v->get<double>();
  return std::nullopt;
}

EngineResult<Value> fit_image_cmd(Session& session, const Value& params) {
  return fit_image(session, params);
}

// mode_name picks from this list by position, so the order here and the indices there must change
// together.
constexpr std::array<std::string_view, 8> MODE_NAMES = {"bitmap", "grayscale", "indexed",      "rgb",
                                                        "cmyk",   "lab",       "multichannel", "duotone"};

std::string_view mode_name(color::ColorMode mode) {
  using color::ColorMode;
  switch (mode) {
    case ColorMode::Bitmap:
      return MODE_NAMES[0];
    case ColorMode::Grayscale:
      return MODE_NAMES[1];
    case ColorMode::Indexed:
      return MODE_NAMES[2];
    case ColorMode::Rgb:
      return MODE_NAMES[3];
    case ColorMode::Cmyk:
      return MODE_NAMES[4];
    case ColorMode::Lab:
      return MODE_NAMES[5];
    case ColorMode::Multichannel:
      return MODE_NAMES[6];
    case ColorMode::Duotone:
      return MODE_NAMES[7];
  }
  // Reached only by a value outside the listed modes, which is then reported as "rgb".
  return MODE_NAMES[3];
}

// The search resumes after the inserted text. Without that, replacing "gray" with "grayscale"
// would find its own result again and never end. `from` must not be empty, since an empty string
// matches everywhere.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

EngineResult<Value> conditional_mode_change(Session& session, const Value& params) {
  constexpr std::string_view ID = "file.automate.conditionalModeChange";
  auto to = str_param(params, "to", ID);
  if (!to) return fail(std::move(to.error()));
  std::string target = ascii_lower(*to);
  if (target == "gray") target = "grayscale";
  // The target becomes part of a command id below, so only these four names get through.
  if (target != "rgb" && target != "lab" && target != "cmyk" && target != "grayscale")
    return fail(EngineError::invalid_params(
        std::string(ID),
        fmt::format("unsupported target mode \"{}\" (rgb, grayscale, cmyk, lab)", base::echoed(ascii_lower(*to)))));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::string current(mode_name(state->document().mode));
  std::vector<std::string> from;
  const Value* from_v = engine::params::member(params, "from");
  if (from_v && from_v->is_string()) {
    from.push_back(ascii_lower(from_v->get_ref<const std::string&>()));
  } else if (from_v && from_v->is_array()) {
    for (const Value& v : *from_v) {
      if (!v.is_string()) continue;
      std::string name = ascii_lower(v.get_ref<const std::string&>());
      // The first call turns "gray" into "grayscale" but also "grayscale" into "grayscalescale",
      // and the second call mends the latter. Both spellings end up as "grayscale".
      replace_all(name, "gray", "grayscale");
      replace_all(name, "grayscalescale", "grayscale");
      from.push_back(std::move(name));
    }
  } else {
    from.push_back("any");
  }
  // Tested before the source list, so a document already in the target mode runs no command, even
  // under "any".
  if (current == target) return Value{{"changed", false}, {"mode", current}};
  for (const std::string& source : from) {
    // The first match runs the command and returns, so repeated sources do no harm. An empty list
    // matches nothing and falls through to the unchanged result, which is a success and not an
    // error.
    if (source != "any" && source != current) continue;
    auto done = session.execute(fmt::format("image.mode.{}", target), Value::object());
    if (!done) return fail(std::move(done.error()));
    return Value{{"changed", true}, {"mode", target}};
  }
  return Value{{"changed", false}, {"mode", current}};
}

}  // namespace

EngineResult<Value> fit_image(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const double dw = state->document().size.width;
  const double dh = state->document().size.height;
  // A side not given counts as the document's own, giving that side a ratio of 1. A width of 8000
  // alone therefore cannot enlarge a 4000 by 3000 image.
  const double w = std::max(box_side(params, "width").value_or(dw), 1.0);
  const double h = std::max(box_side(params, "height").value_or(dh), 1.0);
  // The smaller ratio makes both sides fit and keeps the proportions. Fitting 4000 by 3000 into
  // 1000 by 1000 gives min(0.25, 0.333) = 0.25, so 1000 by 750.
  const double s = std::min(w / dw, h / dh);
  const Value* keep = engine::params::member(params, "dontEnlarge");
  const Value unchanged{{"width", dw}, {"height", dh}, {"changed", false}};
  if (s > 1 && keep && keep->is_boolean() && keep->get<bool>()) return unchanged;
  const double nw = std::round(dw * s);
  const double nh = std::round(dh * s);
  // Compared after rounding, so a scale too slight to change a whole pixel runs no resize: 100 by
  // 100 fitted to a width of 99.8 stays as it is.
  if (nw == dw && nh == dh) return unchanged;
  const Value* resample = engine::params::member(params, "resample");
  // A very thin image can round to nothing: 5000 by 2 at a width of 100 gives a height of 0.04,
  // rounded to 0 and raised here to 1.
  const double width = std::max(nw, 1.0), height = std::max(nh, 1.0);
  Value size{{"width", static_cast<std::uint64_t>(width)},
             {"height", static_cast<std::uint64_t>(height)},
             {"resample", resample && resample->is_string() ? *resample : Value("bicubic")}};
  auto done = session.execute("image.imageSize", std::move(size));
  if (!done) return fail(std::move(done.error()));
  return Value{{"width", width}, {"height", height}, {"changed", true}};
}

void install_edits(engine::Installer& in) {
  using engine::commands::has_doc;
  in.bind("file.scripts.flattenAllLayerEffects", has_doc, flatten_all_layer_effects);
  in.bind("file.scripts.flattenAllMasks", has_doc, flatten_all_masks);
  in.bind("view.clearCanvasGuides", has_doc, clear_canvas_guides);
  in.bind("view.newGuidesFromShape", has_shape, guides_from_shape)
      .own_words("view.newGuidesFromShape", {"layer"});
  in.bind("file.automate.fitImage", has_doc, fit_image_cmd);
  in.bind("file.automate.conditionalModeChange", has_doc, conditional_mode_change)
      .own_words("file.automate.conditionalModeChange", {"to"});
}

}  // namespace ostrel::cmds::file_cmds
