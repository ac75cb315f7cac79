// Type layers written as Photoshop type blocks, each pointing at its entry of the document text
// block, which is rebuilt when the document came with one or a run asks for optical kerning.

#include <algorithm>
#include <set>

#include "ostrel/text/psd.hpp"
#include "ostrel/text/psd_styles.hpp"
#include "psd/export_context.hpp"

namespace ostrel::io::psd_export {

void assign_text_indices(const doc::Document& document, Ex& ex) {
  const std::vector<doc::WalkEntry> walk = document.walk();
  std::set<std::int32_t> taken;
  std::vector<const doc::Layer*> waiting;
  for (const doc::WalkEntry& e : walk) {
    const doc::TextLayer* text = e.layer->content.text();
    if (!text) continue;
    std::optional<std::int32_t> kept;
    if (text->psd_raw) kept = text::psd::text_index(*text->psd_raw);
    if (kept && taken.insert(*kept).second) {
      ex.text_indices.emplace(e.layer->id, *kept);
    } else {
      waiting.push_back(e.layer);
    }
  }
  std::int32_t next = 0;
  for (const doc::Layer* layer : waiting) {
    while (taken.contains(next)) ++next;
    taken.insert(next);
    ex.text_indices.emplace(layer->id, next);
  }
}

psd::Bytes Ex::type_block(const doc::Layer& layer) {
  const doc::TextLayer& text = *layer.content.text();
  psd::Bytes block = text.psd_raw ? *text.psd_raw : text::psd::build_tysh(text, std::nullopt, resolution);
  // The named styles go along as style sheets, so that Photoshop shows the runs under their names.
  if (!text_styles.character.empty() || !text_styles.paragraph.empty() ||
      text::psd_styles::has_named_sheets(block))
    if (auto styled = text::psd_styles::write_style_sheets(block, text, text_styles, resolution))
      block = std::move(*styled);
  const auto wanted = text_indices.find(layer.id);
  if (wanted != text_indices.end() && text::psd::text_index(block) != wanted->second)
    if (auto moved = text::psd::set_text_index(block, wanted->second)) block = std::move(*moved);
  return block;
}

std::optional<psd::Bytes> txt2_block(const doc::Document& document, const Ex& ex) {
  std::optional<std::span<const std::uint8_t>> existing;
  for (const doc::PsdBlock& b : document.metadata.psd_global_blocks)
    if (b.key == psd::code("Txt2")) {
      existing = b.data ? std::span<const std::uint8_t>(*b.data) : std::span<const std::uint8_t>();
      break;
    }
  std::vector<text::psd::Txt2Layer> layers;
  bool optical = false;
  for (const doc::WalkEntry& e : document.walk()) {
    const doc::TextLayer* text = e.layer->content.text();
    const auto index = ex.text_indices.find(e.layer->id);
    if (!text || index == ex.text_indices.end() || index->second < 0) continue;
    layers.push_back({static_cast<std::uint32_t>(index->second), text});
    for (const doc::text::TextRun& run : text->runs)
      optical = optical || run.style.kerning == doc::text::Kerning::Optical;
  }
  if (!existing && !optical) return std::nullopt;
  // The block's padding is written after its length, by the block writer: zeros counted inside
  // the length would be read as text engine tokens.
  return text::psd::build_txt2(layers, existing);
}

}  // namespace ostrel::io::psd_export
