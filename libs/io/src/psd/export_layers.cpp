// Stand-ins until the layer writers land: no layer record is written, so the export holds the
// merged image alone. `legacy_name` and `padded_fx` are already the real ones.

#include "ostrel/base/utf8.hpp"
#include "psd/export_context.hpp"

namespace ostrel::io::psd_export {

bool Ex::emit(std::span<const doc::Layer>, EmitProgress&) { return false; }

psd::LayerRecord Ex::record(const doc::Layer&, std::vector<psd::TaggedBlock> content_blocks, const raster::Surface*) {
  psd::LayerRecord rec;
  rec.blocks = std::move(content_blocks);
  return rec;
}

std::vector<std::pair<std::int16_t, psd::ChannelData>> Ex::empty_channels() const { return {}; }

psd::ChannelData Ex::encode(color::SampleType, bool, std::int16_t, psd::ByteView, std::uint32_t, std::uint32_t) {
  return psd::ChannelData{psd::Compression::Raw, {}};
}

std::vector<psd::TaggedBlock> Ex::content_blocks(const doc::Layer&) { return {}; }

psd::Bytes legacy_name(std::string_view text) {
  psd::Bytes out;
  std::size_t at = 0;
  while (at < text.size() && out.size() < 255) {
    const base::Utf8Char c = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
    out.push_back(c.value >= 32 && c.value <= 126 ? static_cast<std::uint8_t>(c.value) : std::uint8_t{'?'});
    at += c.length;
  }
  return out;
}

EffectsState effects_unchanged(const doc::Layer&) { return EffectsState::Unknown; }

std::pair<double, double> size_from_layer(const doc::SmartObject&) { return {0, 0}; }

psd::Bytes padded_fx(const psd::filter_effects::FilterEffects& effects) {
  psd::Bytes out = effects.to_bytes();
  out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}

}  // namespace ostrel::io::psd_export
