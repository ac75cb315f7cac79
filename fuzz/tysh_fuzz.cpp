// The type-layer reader on arbitrary type blocks: reading never crashes, and a layer read is written
// over its own block into one that reads back with the same text.

#include <cstdint>
#include <span>

#include "ostrel/base/panic.hpp"
#include "ostrel/text/psd.hpp"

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
  auto layer = tp::text_layer_from_tysh(block, resolution);
  if (!layer) return 0;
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
