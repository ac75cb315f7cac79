#pragma once
// Photoshop type layers: the 'TySh' block with its text descriptor and EngineData, the character
// and paragraph style dictionaries, and the mapping between a block and the document's text layer
// both ways. Everything here is a pure function of its arguments; unreadable data gives nothing or
// falls back to defaults, never an error.
//
// Units: EngineData measures type in document pixels, the text model in points; the unit scale is
// 72 / resolution (1 when the resolution is no positive finite number). EngineData run lengths
// count UTF-16 units of a text with carriage returns and one more at its end; the model counts
// bytes of UTF-8 text with line feeds.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/doc/text/paragraph_style.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/text/engine_data.hpp"

namespace ostrel::text::psd {

namespace pd = ::ostrel::psd::descriptor;
using ByteSpan = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// ---- The block ----

struct TySh {
  std::array<double, 6> transform{1, 0, 0, 1, 0, 0};  // xx, xy, yx, yy, tx, ty
  pd::VersionedDescriptor text;
  std::optional<pd::VersionedDescriptor> warp;
  std::array<float, 4> bounds{0, 0, 0, 0};  // left, top, right, bottom
};

std::optional<TySh> parse_tysh(ByteSpan block);
Bytes write_tysh(const TySh& record);
// The EngineData tree of a text descriptor's first "EngineData" item.
std::optional<engine_data::Value> engine_data(const pd::Descriptor& text);
// The block's "TextIndex" when it is a 32-bit integer from 0 to 65535.
std::optional<std::int32_t> text_index(ByteSpan block);
std::optional<Bytes> set_text_index(ByteSpan block, std::int32_t index);
// True when the EngineData's editor text is only whitespace.
bool engine_text_is_blank(ByteSpan block);
// The descriptor Photoshop writes for unwarped text.
pd::Descriptor default_warp();

// ---- Style dictionaries ----

float unit_scale(float resolution);
doc::text::CharStyle char_style(const engine_data::Value* base, const engine_data::Value& own,
                                std::span<const std::string> fonts, float scale);
doc::text::ParagraphStyle para_style(const engine_data::Value* base, const engine_data::Value& own, float scale);
engine_data::Value style_sheet_data(const doc::text::CharStyle& style, std::uint32_t font, float scale);
engine_data::Value paragraph_properties(const doc::text::ParagraphStyle& style, float scale);
engine_data::Value font_entry(std::string_view name);
std::string postscript_for(const doc::text::CharStyle& style);
// The identifier of the first item with the key, when that item is an enumeration.
std::optional<std::string> enum_value(std::span<const pd::Item> items, std::string_view key);

// ---- Type layer from a block ----

std::optional<doc::TextLayer> text_layer_from_tysh(ByteSpan block, float resolution);
std::vector<std::uint64_t> utf16_to_byte_lengths(std::string_view text, std::span<const double> lengths);
engine_data::Value merged(std::initializer_list<const engine_data::Value*> dicts);
std::optional<std::size_t> sheet_index(std::span<const engine_data::Value> set, const engine_data::Value& sheet);
std::optional<std::array<double, 4>> descriptor_rect(std::span<const pd::Item> items, std::string_view key);

// ---- Block from a type layer ----

// `bounds`: left, top, right, bottom of the laid-out text in its own space, when known.
Bytes build_tysh(const doc::TextLayer& layer, std::optional<std::array<float, 4>> bounds, float resolution);
engine_data::Value build_engine_data(const doc::TextLayer& layer, const engine_data::Value* templ, float resolution);

// ---- The document text block 'Txt2' ----

std::optional<engine_data::Value> parse_txt2(ByteSpan block);
struct Txt2Layer {
  std::uint32_t index = 0;
  const doc::TextLayer* layer = nullptr;
};
Bytes build_txt2(std::span<const Txt2Layer> layers, std::optional<ByteSpan> existing);
void apply_txt2(doc::TextLayer& layer, ByteSpan tysh, const engine_data::Value& tree);
void apply_txt2_frame(doc::TextLayer& layer, ByteSpan tysh, const engine_data::Value& tree);
const engine_data::Value* txt2_frame(const engine_data::Value& tree, std::size_t index);
std::vector<double> arr_f(const engine_data::Value* value);

}  // namespace ostrel::text::psd
