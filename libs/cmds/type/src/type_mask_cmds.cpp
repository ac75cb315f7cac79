/*
 * Turns the glyphs of a type layer into a selection and combines it with the current one. The type
 * is either a copy of a named layer or a temporary layer built from the params, and it is rendered
 * with opaque colour so that its alpha channel serves as the mask. Rendering and reading the mask
 * come before the edit; the edit then combines the selection and, if asked, removes the source
 * layer and picks a new active one.
 */
#include "type_mask_cmds.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/text/engine.hpp"
#include "text_edit.hpp"

namespace ostrel::cmds::type {

namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
namespace selection = algo::selection;

constexpr std::string_view ID = "type.createSelection";

EngineError mask_bad(std::string_view message) {
  return bad(ID, message);
}

geom::Rect clip(const geom::Rect& r, const geom::Rect& to) {
  geom::Rect out{std::max(r.x0, to.x0), std::max(r.y0, to.y0), std::min(r.x1, to.x1), std::min(r.y1, to.y1)};
  // Rectangles that do not meet come out inverted: x ranges 0 to 10 and 20 to 30 give x0 = 20 and
  // x1 = 10. They are all reduced to one empty value, so later comparisons stay simple.
  return out.is_empty() ? geom::Rect{} : out;
}

geom::Rect unite(const geom::Rect& a, const geom::Rect& b) {
  // An empty rectangle must not take part, or its coordinates would stretch the result towards a
  // place that holds nothing.
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Panel rows from the top down, each group before its children.
void rows_of(const std::vector<doc::Layer>& layers, std::vector<doc::LayerId>& rows) {
  // Layers are stored from the bottom up, hence the reverse walk.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    rows.push_back(it->id);
    if (const auto* g = it->content.group()) rows_of(g->children, rows);
  }
}

// Who becomes active when `id` goes: the rows below it, nearest first, then those above it.
std::vector<doc::LayerId> neighbours(const std::vector<doc::Layer>& layers, doc::LayerId id) {
  std::vector<doc::LayerId> rows;
  rows_of(layers, rows);
  const auto at = std::ranges::find(rows, id);
  if (at == rows.end()) return {};
  // For rows A, B, C, D and the id of B, the result is C, D, A. An id that is not found gives an
  // empty list.
  std::vector<doc::LayerId> out(at + 1, rows.end());
  out.insert(out.end(), std::make_reverse_iterator(at), rows.rend());
  return out;
}

}  // namespace

EngineResult<Value> create_selection(engine::Session& session, const Value& params) {
  // Replacing is the default when "operation" is absent.
  std::uint8_t mode = selection::REPLACE;
  std::optional<doc::text::AntiAlias> antialias;
  bool remove_layer = false;
  if (params.is_object()) {
    if (const Value* v = engine::params::member(params, "operation")) {
      // A value that is not a string becomes empty text and so ends in the error below, as does an
      // unknown word.
      const std::string op = v->is_string() ? v->get<std::string>() : std::string();
      if (op == "new" || op == "replace")
        mode = selection::REPLACE;
      else if (op == "add")
        mode = selection::ADD;
      else if (op == "subtract")
        mode = selection::SUBTRACT;
      else if (op == "intersect")
        mode = selection::INTERSECT;
      else
        return fail(mask_bad("operation must be new, add, subtract or intersect"));
    }
    if (engine::params::has(params, "antialias")) {
      const Value& v = *engine::params::member(params, "antialias");
      const std::string aa = v.is_string() ? v.get<std::string>() : std::string();
      if (aa == "none")
        antialias = doc::text::AntiAlias::None;
      else if (aa == "sharp")
        antialias = doc::text::AntiAlias::Sharp;
      else if (aa == "crisp")
        antialias = doc::text::AntiAlias::Crisp;
      else if (aa == "strong")
        antialias = doc::text::AntiAlias::Strong;
      else if (aa == "smooth")
        antialias = doc::text::AntiAlias::Smooth;
      else
        return fail(mask_bad("antialias must be none, sharp, crisp, strong or smooth"));
    }
    if (engine::params::has(params, "removeLayer")) {
      const Value& v = *engine::params::member(params, "removeLayer");
      if (!v.is_boolean()) return fail(mask_bad("removeLayer must be true or false"));
      remove_layer = v.get<bool>();
    }
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();

  std::optional<doc::LayerId> named;
  // A separate copy, so the changes made to it for rendering never reach the layer in the
  // document.
  doc::TextLayer type;
  const Value* layer = engine::params::member(params, "layer");
  if (layer && !layer->is_null()) {
    const std::optional<std::uint64_t> number = engine::params::non_negative(*layer);
    if (!number) return fail(mask_bad("layer must be a layer id"));
    named = doc::LayerId{*number};
    const doc::Layer* found = document.layer(*named);
    if (!found) return fail(EngineError::no_such_layer(*named));
    if (!found->content.text())
      return fail(mask_bad(fmt::format("layer {} is not a type layer", named->value)));
    type = *found->content.text();
  } else {
    // The removal further down reads the named id, so it must not be allowed without one.
    if (remove_layer) return fail(mask_bad("removeLayer needs a layer"));
    auto made = new_text_layer(session, params, ID);
    if (!made) return fail(made.error());
    type = std::move(*made);
  }
  if (antialias) type.antialias = *antialias;
  // Opaque colours, so that the mask follows the glyphs, not the text's colour or opacity.
  type.cache.reset();
  // Both the runs and the layer-wide colour need this, because the mask is read from alpha:
  // half-transparent text would otherwise select only half.
  for (doc::text::TextRun& run : type.runs) run.style.color.alpha = 1;
  type.color.alpha = 1;

  const geom::Rect canvas = canvas_of(document);
  geom::Rect rect;
  std::vector<float> mask;
  {
    text::SharedEngine& shared = text::shared_engine();
    // The text engine is shared, so rendering happens under its mutex. The lock is released
    // straight afterwards, and the pixels are read without holding up other users.
    std::unique_lock lock(shared.mutex);
    auto drawn = shared.engine.render(type, text_format(document), resolution_of(document));
    lock.unlock();
    if (!drawn) return fail(engine::allocation::error("the type mask"));
    // Type reaching past the canvas is cut off here. Type wholly outside leaves an empty rect and
    // an empty mask.
    rect = clip(drawn->surface.content_bounds(), canvas);
    if (!rect.is_empty()) {
      // Asked before allocating and covering both buffers, which are alive together: one Rgba and
      // one float for each pixel.
      if (auto ok = engine::allocation::admit_bytes(rect.area() * (sizeof(raster::Rgba) + sizeof(float)),
                                                    "the type mask");
          !ok)
        return fail(ok.error());
      std::vector<raster::Rgba> rgba(rect.area());
      drawn->surface.read_rgba_into(rect, rgba);
      mask.resize(rgba.size());
      // Only alpha is kept, one coverage value per pixel, row by row across rect.
      for (std::size_t i = 0; i < rgba.size(); ++i) mask[i] = rgba[i][3];
    }
  }

  auto done = session.edit(
      "Type Mask", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        const geom::Rect current = d.selection ? clip(d.selection->content_bounds(), canvas) : geom::Rect{};
        geom::Rect region = rect;
        // Adding and subtracting must keep the parts of the current selection that lie beyond the
        // type, so the region grows to cover both. Replacing and intersecting cannot leave
        // anything outside the type's own rect.
        if ((mode == selection::ADD || mode == selection::SUBTRACT) && d.selection && !current.is_empty())
          region = unite(rect, current);
        // Nothing can be selected, for example when empty type replaces or intersects, so the
        // selection is dropped instead of kept as an empty mask.
        if (region.is_empty()) {
          d.selection.reset();
        } else if (region == rect) {
          // The mask already has the region's exact size and can be used as it is.
          d.selection = selection::combine(d.selection ? &*d.selection : nullptr, mask, region, mode);
        } else {
          // The region reaches over the whole current selection, which may be far larger than the type.
          auto widened = engine::allocation::filled(region.area(), 0.0f, "the type mask");
          if (!widened) return fail(widened.error());
          std::vector<float>& wide = *widened;
          // Copies the mask row by row to its place in the wider one; the rest stays 0. With rect
          // at 10, 5 and 20 wide, in a region at 0, 0 and 100 wide, row 6 goes from offset 20 to
          // offset 610. Empty type copies nothing.
          for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
            const std::size_t from = std::size_t(y - rect.y0) * rect.width();
            const std::size_t to =
                std::size_t(y - region.y0) * region.width() + std::size_t(rect.x0 - region.x0);
            std::copy_n(mask.begin() + std::ptrdiff_t(from), rect.width(), wide.begin() + std::ptrdiff_t(to));
          }
          d.selection = selection::combine(d.selection ? &*d.selection : nullptr, wide, region, mode);
        }
        if (remove_layer) {
          // Worked out before the removal, while the layer still has a row to count from.
          const std::vector<doc::LayerId> candidates = neighbours(d.layers, *named);
          if (!d.remove(*named)) return fail(EngineError::no_such_layer(*named));
          if (d.layers.empty()) return fail(EngineError::failed("a document must keep at least one layer"));
          // The active layer changes only if it went with the removed one. The nearest surviving
          // neighbour takes over, and with none left there is no active layer.
          if (active && !d.layer(*active)) {
            active.reset();
            for (doc::LayerId c : candidates) {
              if (d.layer(c)) {
                active = c;
                break;
              }
            }
          }
        }
        return {};
      });
  if (!done) return fail(done.error());
  // Asked from the session again, since the earlier reference was taken before the edit.
  const doc::Document& after = session.active_doc()->document();
  if (!after.selection) return Value{{"selected", false}, {"bounds", nullptr}};
  const geom::Rect b = after.selection->content_bounds();
  // x1 and y1 lie just past the last selected column and row, matching the half-open ranges used
  // above.
  return Value{{"selected", true}, {"bounds", Value::array({b.x0, b.y0, b.x1, b.y1})}};
}

}  // namespace ostrel::cmds::type
