#pragma once
// Character and paragraph formatting of type layers: the JSON keys that set character and paragraph
// attributes, their validation, which layers and which characters a formatting command works on, and
// the two run operations that apply a change to a byte range.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

// The validators: a message for the caller to wrap with `bad`, or nothing. A value that is no object
// passes.
std::optional<std::string> check_kerning(const base::json::Value& params);
std::optional<std::string> check_size_tracking(const base::json::Value& params);
std::optional<std::string> check_steps(const base::json::Value& params);

// The OpenType features and variation axes of the character keys, by tag ({"liga":false,"ss01":3},
// {"wght":650}): a tag is four printable ASCII characters, a feature's value a number or a switch,
// an axis's a number (null takes the axis out). The refusal, or nothing; the families
// "FontFeatures" and "FontVariations" of the keys columns.
std::optional<std::string> features_refusal(const base::json::Value& features);
std::optional<std::string> variations_refusal(const base::json::Value& variations);

// The keys the two readers below take, as a parameter notation: the families "character" and
// "paragraph" of the commands' keys columns (libs/engine/table/param_keys.tsv). A value of another
// type than these is skipped by the readers, so the parameter check refuses it.
extern const std::string_view CHARACTER_KEYS;
extern const std::string_view PARAGRAPH_KEYS;

// The key readers: true when at least one key was applied; values of the wrong type are skipped.
// The font keys take the shared text engine's lock for their face lookups and release it before
// returning. A colour given comes in through `intake`, the document's (doc::color_intake).
bool apply_char_props(doc::text::CharStyle& style, const base::json::Value& params,
                      const color::light::ColorIntake& intake = {});
bool apply_para_props(doc::text::ParagraphStyle& style, const base::json::Value& params);

// The layers a formatting command works on: "layer" (or "range" without "layers", for a command
// that takes a range), "layers", or the selected type layers; distinct, in order.
engine::EngineResult<std::vector<doc::LayerId>> format_targets(const engine::Session& session,
                                                               const base::json::Value& params,
                                                               bool takes_range = true);
// format_targets of no params succeeds; its error text otherwise.
std::expected<void, std::string> has_format_target(const engine::Session& session);

// "range": [startChar, endChar] as bytes, ends in order; the whole text without a usable "range".
std::pair<std::size_t, std::size_t> range_param(std::string_view text, const base::json::Value& params);

// The change to the characters of bytes [a, b): runs are split at the ends and equal neighbours
// merge. On an empty text the change goes to its one empty run, kept for the text typed later.
void style_range(doc::TextLayer& layer, std::size_t a, std::size_t b,
                 base::FunctionRef<void(doc::text::CharStyle&)> change);
// The change to every paragraph the range [a, b) touches (for an empty range, the paragraph of the
// caret).
void style_paragraphs(doc::TextLayer& layer, std::size_t a, std::size_t b,
                      base::FunctionRef<void(doc::text::ParagraphStyle&)> change);

}  // namespace ostrel::cmds::type
