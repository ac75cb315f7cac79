#pragma once
// The named character and paragraph styles a Photoshop type layer uses, kept as style sheets in the
// resources of its EngineData: read into a record the text-styles import makes document styles
// from, and rewritten from the document's named styles on export, with the runs pointed at them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/doc/text/paragraph_style.hpp"
#include "ostrel/doc/text/text_styles.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/text/engine_data.hpp"

namespace ostrel::text::psd_styles {

using ByteSpan = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

struct CharSheet {
  std::size_t index = 0;
  std::string name;
  doc::text::CharStyle style;
};
struct ParaSheet {
  std::size_t index = 0;
  std::string name;
  doc::text::ParagraphStyle style;
  std::optional<doc::text::CharStyle> default_char;
};

struct PsdStyleSheets {
  doc::text::CharStyle normal_char;
  doc::text::ParagraphStyle normal_para;
  std::vector<CharSheet> char_sheets;  // every sheet but the normal one, in array order
  std::vector<ParaSheet> para_sheets;
  std::vector<std::optional<std::size_t>> char_run_sheets;
  std::vector<std::uint64_t> char_run_lengths;  // bytes of the layer's text
  std::vector<std::optional<std::size_t>> para_run_sheets;
};

bool has_named_sheets(ByteSpan tysh);
std::optional<PsdStyleSheets> read_style_sheets(ByteSpan tysh, float resolution);
std::optional<Bytes> write_style_sheets(ByteSpan tysh, const doc::TextLayer& layer,
                                        const doc::text_styles::TextStyles& styles, float resolution);

// The "Name" of each element of an array; empty texts for the others.
std::vector<std::string> names(const engine_data::Value* array);
// The named sheet a run's sheet reference points at: by "Parent", else by "Name"; never the normal.
std::optional<std::size_t> reference(const engine_data::Value* sheet, std::span<const std::string> names,
                                     std::size_t normal);
void remove_key(engine_data::Value& value, std::string_view key);
void fill_missing(engine_data::Value& value, std::string_view key, const engine_data::Value& defaults);

}  // namespace ostrel::text::psd_styles
