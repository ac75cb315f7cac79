// The type-layer reader on arbitrary type blocks: reading never crashes, a layer read is written
// over its own block into one that reads back with the same text, and the document's named styles
// written into the block as style sheets read back.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/text/psd.hpp"
#include "ostrel/text/psd_styles.hpp"

using namespace ostrel;
namespace engine_data = ostrel::text::engine_data;
namespace tp = ostrel::text::psd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the resolution, unusable ones included.
  static constexpr float RESOLUTIONS[] = {72, 300, 0, -1, 1e-30f, 1e30f};
  const float resolution = RESOLUTIONS[data[0] % 6];
  const std::span<const std::uint8_t> block(data + 1, size - 1);
  (void)tp::engine_text_is_blank(block);
  (void)tp::text_index(block);
  (void)ostrel::text::psd_styles::has_named_sheets(block);
  const bool sheets = ostrel::text::psd_styles::read_style_sheets(block, resolution).has_value();
  auto layer = tp::text_layer_from_tysh(block, resolution);
  if (!layer) return 0;
  // The document's named styles written as style sheets leave a block that reads as the same text.
  doc::text_styles::TextStyles styles;
  styles.character.push_back({.id = 1, .name = "Named"});
  styles.paragraph.push_back({.id = 2, .name = "Para"});
  if (const auto styled = ostrel::text::psd_styles::write_style_sheets(block, *layer, styles, resolution)) {
    const auto again = tp::text_layer_from_tysh(*styled, resolution);
    if (!again) throw base::Panic("a block with the document's style sheets does not read back");
    if (sheets && !ostrel::text::psd_styles::read_style_sheets(*styled, resolution))
      throw base::Panic("written style sheets do not read back");
  }
  if (!tp::set_text_index(block, 3)) throw base::Panic("a readable block cannot take a text index");
  if (const auto tree = tp::parse_txt2(block)) {
    tp::apply_txt2(*layer, block, *tree);
    tp::apply_txt2_frame(*layer, block, *tree);
  }
  layer->psd_raw = doc::share_bytes(std::vector<std::uint8_t>(block.begin(), block.end()));
  const auto written = tp::build_tysh(*layer, std::array<float, 4>{0, 0, 10, 10}, resolution);
  const auto back = tp::text_layer_from_tysh(written, resolution);
  if (!back) throw base::Panic("a written type block does not read back");
  // Trailing NUL characters are dropped from a descriptor's text on reading.
  if (layer->text.empty() || layer->text.back() != '\0')
    if (back->text != layer->text) throw base::Panic("a written type block reads back with other text");
  return 0;
}
