#pragma once
// What every change of a type layer is built from, so that all type commands keep a layer consistent
// the same way: the text and its runs replaced under fixed rules, the automatic name, the lock check,
// and the refresh that lays the layer out again and renders it into its cache, which ends every edit
// of what a type layer shows.
//
// Offsets here are bytes of the layer's UTF-8 text; commands take character indexes and convert them
// with byte_of before calling in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc
namespace ostrel::engine {
class Session;
}
namespace ostrel::text {
struct TextLayout;
}

namespace ostrel::cmds::type {

// ---- Characters and bytes ----

// The byte offset of character `index`; an index past the end gives the text's length.
std::size_t byte_of(std::string_view text, std::uint64_t index);
// The number of characters in the first min(byte, length) bytes.
std::uint64_t chars_before(std::string_view text, std::size_t byte);

// ---- Text, names, locks ----

// "\r\n" and then every other "\r" become "\n".
std::string norm_text(std::string_view text);
// The first non-blank line, trimmed, cut to 40 characters; "Type Layer" when there is none.
std::string layer_name(std::string_view text);
// A type layer whose name is still the automatic name of its text.
bool is_auto_named(const doc::Layer& layer);
// NoSuchLayer, or the locked-layer message when the layer or a group around it has the lock-all flag.
engine::EngineResult<void> check_text_unlocked(const doc::Document& document, doc::LayerId id);
// "layer {} is {} {} layer, not a type layer", naming the layer's kind.
engine::EngineError not_type_layer(const doc::Layer& layer);
// "invalid parameters for `{id}`: {message}"
engine::EngineError bad(std::string_view id, std::string_view message);

// Appends (len, style) to a run list, growing the last run when it has the same style; a zero length
// appends nothing. Works on TextRun and ParagraphRun lists.
template <class Run, class Style>
void push_merge(std::vector<Run>& runs, std::uint64_t len, Style style) {
  if (len == 0) return;
  if (!runs.empty() && runs.back().style == style) {
    runs.back().len += len;
    return;
  }
  runs.push_back(Run{len, std::move(style)});
}

// Replaces the bytes [start, end) (clamped to the text) by `text`, normalised. The inserted text
// takes the style of the character before `start` (of the first run at the start of the text); the
// empty paragraph after a final line break keeps its own style. Never fails.
void replace_text(doc::TextLayer& layer, std::uint64_t start, std::uint64_t end, std::string_view text);

// ---- Layout and rendering ----

// The document's resolution in pixels per inch, 72 when it has none that is usable.
float resolution_of(const doc::Document& document);
// The pixel format type layers render in: the document's depth with alpha, in its mode, Bitmap and
// Duotone as Grayscale and Indexed and Multichannel as RGB.
color::PixelFormat text_format(const doc::Document& document);
// The layer laid out at the resolution with the shared text engine, holding its lock only for this.
text::TextLayout layout(const doc::TextLayer& layer, float resolution);
// The text bounds of a layout in the layer's text space (the turned space for vertical text): what
// the stored type data carries. None without lines.
std::optional<std::array<float, 4>> text_bounds(const text::TextLayout& layout);
// What laying out one byte of text holds at most, in glyph, cluster and line records.
inline constexpr std::uint64_t LAYOUT_BYTES_PER_TEXT_BYTE = 2048;
// What new text of the session may hold, laid out and rendered: the documents' budget less what the
// open documents hold.
std::uint64_t text_room(const engine::Session& session);
// The part of the document a type layer's cache holds of its ink: the canvas and, around it, as far
// as any layer effect reaches, so that every effect finds the pixels it draws from. What lies
// farther out shows nowhere, and is drawn when a move or a canvas change brings it within.
geom::Rect raster_window(const doc::Document& document);
// Lays the layer out again and renders it into its cache, under the shared text engine's lock; the
// cache holds the ink within raster_window. Tiles that come out as the old cache had them are the
// old cache's own, so that the history's states share them. A raster the machine cannot hold is
// the session's memory error, and the layer is left as it was. `byte_limit` bounds the layout, the
// raster and its working bands.
engine::EngineResult<void> refresh(const doc::Document& document, doc::TextLayer& layer,
                                   std::uint64_t byte_limit = raster::allocation_limit());
// The same for a layer value whose content may be text; other layers are left alone.
engine::EngineResult<void> refresh_layer(const doc::Document& document, doc::Layer& layer);

// The bounds of the stored tiles of the layer's cache; none without a cache.
std::optional<geom::Rect> cache_bounds(const doc::TextLayer& layer);
// Makes the active document's last step's damage `rect` (none: unbounded).
void set_damage(engine::Session& session, const std::optional<geom::Rect>& rect);

// ---- Edit frames ----

// The one layer a command edits: "layer" when it is a non-negative integer, else the active layer;
// NoDocument without a document, "no active layer" without either.
engine::EngineResult<doc::LayerId> target_layer(const engine::Session& session, const base::json::Value& params);

// One type layer changed as one history step: the lock check, the change on the copy (a failure
// abandons it), the refresh, the damage from the cache's tiles before and after, and the name
// (`name` when given, else the automatic name of the new text when the layer had one before).
using TextChange = base::FunctionRef<engine::EngineResult<void>(doc::Document& document, doc::Layer& layer,
                                                                doc::TextLayer& text)>;
engine::EngineResult<doc::LayerId> with_text_layer(engine::Session& session, const base::json::Value& params,
                                                   std::string_view label, const std::optional<std::string>& name,
                                                   TextChange change);

// How a step over several type layers bounds its damage.
enum class DamageRule {
  // The union of the noted cache bounds; a layer without a cache adds nothing.
  Noted,
  // The union when every layer had a cache before and after; unbounded as soon as one did not.
  AllCached,
};
// Several type layers changed as one history step: for each id in order, the no-such-layer guard,
// the change, the refresh; then the damage by the rule. No lock check: callers that need one make it.
using LayerChange = base::FunctionRef<engine::EngineResult<void>(doc::Document& document, doc::Layer& layer,
                                                                 doc::TextLayer& text)>;
engine::EngineResult<void> edit_text_layers(engine::Session& session, std::string_view label,
                                            const std::vector<doc::LayerId>& ids, DamageRule rule,
                                            LayerChange change);

// ---- New layers and the info object ----

// The text layer "type.create" makes from its params (`id` names the command in its errors): point
// text at ("x", "y") or paragraph text in "box", from the session's default type styles or the
// built-in style in the foreground colour, with the params' character and paragraph keys applied.
// Changes nothing; not yet rendered.
engine::EngineResult<doc::TextLayer> new_text_layer(const engine::Session& session, const base::json::Value& params,
                                                    std::string_view id);

// The info object of one type layer ("type.info"): what type.edit, type.setStyle and the size steps
// answer.
engine::EngineResult<base::json::Value> info(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::type
