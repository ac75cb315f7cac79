#include "psd/content_blocks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/psd/io.hpp"
#include "psd/export_context.hpp"
#include "psd/layer_records.hpp"

namespace ostrel::io::psd_export {
namespace {

using psd::code;
using psd::Code;

constexpr std::array<Code, 9> kNeverCarried{code("luni"), code("lsdk"), code("lclr"), code("lsct"), code("lfxs"),
                                           code("lyid"), code("lspf"), code("lfx2"), code("iOpa")};
constexpr std::array<Code, 16> kAdjustmentKeys{code("brit"), code("levl"), code("curv"), code("expA"),
                                              code("vibA"), code("hue2"), code("blnc"), code("blwh"),
                                              code("phfl"), code("mixr"), code("clrL"), code("nvrt"),
                                              code("post"), code("thrs"), code("grdm"), code("selc")};
constexpr std::array<Code, 3> kFillKeys{code("SoCo"), code("GdFl"), code("PtFl")};
constexpr std::array<Code, 3> kSmartKeys{code("SoLd"), code("SoLE"), code("PlLd")};
constexpr std::array<Code, 3> kArtboardKeys{code("artb"), code("abdd"), code("artd")};
// The shape layer's own blocks: outline, fill, stroke and live-shape settings.
constexpr std::array<Code, 5> kShapeKeys{code("vsms"), code("vmsk"), code("vscg"), code("vstk"), code("vogk")};

template <std::size_t N>
bool in(const std::array<Code, N>& set, const Code& key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

template <std::size_t N>
void remove_keys(Kept& kept, const std::array<Code, N>& set) {
  std::erase_if(kept, [&](const KeptBlock& b) { return in(set, b.key); });
}

std::string_view fill_kind(const doc::Fill& fill) {
  if (fill.gradient()) return "Gradient";
  if (fill.pattern()) return "Pattern";
  return "Solid color";
}

void put_f64(psd::Bytes& out, double v) { psd::put_u64(out, std::bit_cast<std::uint64_t>(v)); }

}  // namespace

Kept carried_blocks(const doc::Layer& layer) {
  Kept kept;
  for (const auto& b : layer.psd_blocks) {
    if (in(kNeverCarried, b.key)) continue;
    kept.push_back(KeptBlock{b.key, b.data ? *b.data : psd::Bytes{}});
  }
  if (effects_unchanged(layer) == EffectsState::Changed) remove_key(kept, code("lmfx"));
  return kept;
}

bool has_key(const Kept& kept, Code key) {
  return std::any_of(kept.begin(), kept.end(), [&](const KeptBlock& b) { return b.key == key; });
}

void remove_key(Kept& kept, Code key) {
  std::erase_if(kept, [&](const KeptBlock& b) { return b.key == key; });
}

std::optional<std::size_t> find_first_key(const Kept& kept, std::initializer_list<Code> keys) {
  for (const Code& key : keys)
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (kept[i].key == key) return i;
  return std::nullopt;
}

void set_or_replace(Kept& kept, std::initializer_list<Code> keys, std::optional<psd::Bytes> data) {
  if (!data) return;
  if (const auto at = find_first_key(kept, keys)) {
    kept[*at].data = std::move(*data);
    return;
  }
  kept.push_back(KeptBlock{*keys.begin(), std::move(*data)});
}

void raster_content(const doc::Layer& layer, Kept& kept) {
  std::erase_if(kept, [&](const KeptBlock& b) {
    return in(kSmartKeys, b.key) || b.key == code("TySh") || b.key == code("vscg") || b.key == code("CgEd") ||
           in(kAdjustmentKeys, b.key) || in(kFillKeys, b.key) || (b.key == code("vstk") && layer.vector_mask);
  });
}

// Adjustment blocks are not decoded in this build: an imported one reads as the foreign kind, which
// keeps its key and bytes, so the layer still describes the block exactly while it holds it.
void adjustment_content(const doc::Layer& layer, Kept& kept, Kept& written, std::vector<std::string>& warnings) {
  const doc::adjust::Adjustment& adjustment = *layer.content.adjustment();
  const auto* foreign = adjustment.get_if<doc::adjust::Unsupported>();
  for (const KeptBlock& b : kept) {
    if (!in(kAdjustmentKeys, b.key) || !foreign) continue;
    if (std::string_view(reinterpret_cast<const char*>(b.key.data()), 4) == foreign->psd_key && b.data == foreign->raw)
      return;
  }
  std::erase_if(kept, [&](const KeptBlock& b) { return in(kAdjustmentKeys, b.key) || b.key == code("CgEd"); });
  if (foreign && foreign->psd_key.size() == 4) {
    Code key;
    std::memcpy(key.data(), foreign->psd_key.data(), 4);
    written.push_back(KeptBlock{key, foreign->raw});
    return;
  }
  warnings.push_back(fmt::format("layer \"{}\": {} adjustment is not yet written to PSD", std::string(layer.name),
                                 adjustment.display_name()));
}

// Fill descriptors are not read or written in this build: the block imported with the layer is
// written back as it stands, and the layer's pixels carry the fill for every reader.
void fill_content(const doc::Layer& layer, const doc::Fill& fill, Kept& kept, Kept& /*written*/,
                  std::vector<std::string>& warnings) {
  if (std::any_of(kept.begin(), kept.end(), [](const KeptBlock& b) { return in(kFillKeys, b.key); })) return;
  warnings.push_back(fmt::format("layer \"{}\": {} fill is not yet written to PSD; its pixels were written",
                                 std::string(layer.name), fill_kind(fill)));
}

// Shape outlines, fills and strokes are not encoded in this build: the shape's blocks read with the
// layer are written back as they stand.
void shape_content(const doc::Layer& layer, Kept& kept, Kept& written, std::vector<std::string>& warnings) {
  const doc::vector::ShapeLayer& shape = *layer.content.shape();
  if (shape.fill) fill_content(layer, *shape.fill, kept, written, warnings);
  if (shape.psd_raw && !has_key(kept, code("vsms")) && !has_key(kept, code("vmsk")))
    kept.push_back(KeptBlock{code("vsms"), *shape.psd_raw});
  if (std::none_of(kept.begin(), kept.end(), [](const KeptBlock& b) { return in(kShapeKeys, b.key); }))
    warnings.push_back(fmt::format("layer \"{}\": shape is not yet written to PSD; its pixels were written",
                                   std::string(layer.name)));
}

std::optional<psd::Bytes> brst_data(std::uint32_t excluded) {
  if (excluded == 0) return std::nullopt;
  psd::Bytes out;
  for (std::uint32_t c = 0; c < 32; ++c)
    if (excluded & (1u << c)) psd::put_u32(out, c);
  return out;
}

void put_advanced(const doc::AdvancedBlending& a, Kept& kept) {
  const std::array<std::pair<Code, std::uint8_t>, 6> flags{{
      {code("knko"), static_cast<std::uint8_t>(a.knockout)},
      {code("infx"), a.blend_interior},
      {code("clbl"), a.blend_clipped},
      {code("tsly"), a.transparency_shapes},
      {code("lmgm"), a.layer_mask_hides_effects},
      {code("vmgm"), a.vector_mask_hides_effects},
  }};
  constexpr std::array<std::uint8_t, 6> defaults{0, 0, 1, 1, 0, 0};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const auto& [key, value] = flags[i];
    auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptBlock& b) { return b.key == key; });
    if (it != kept.end()) {
      if (it->data.size() < 4) it->data.resize(4, 0);
      it->data[0] = value;
    } else if (value != defaults[i]) {
      kept.push_back(KeptBlock{key, psd::Bytes{value, 0, 0, 0}});
    }
  }
}

void common_tail(const doc::Layer& layer, Kept& kept, std::vector<std::string>& warnings) {
  if (const auto& ref = layer.effects.reference) {
    psd::Bytes data;
    put_f64(data, ref->x);
    put_f64(data, ref->y);
    set_or_replace(kept, {code("fxrp")}, std::move(data));
  } else {
    remove_key(kept, code("fxrp"));
  }

  if (auto brst = brst_data(layer.excluded_channels))
    set_or_replace(kept, {code("brst")}, std::move(*brst));
  else
    remove_key(kept, code("brst"));

  put_advanced(layer.advanced, kept);

  // Vector mask outlines are not encoded in this build; an imported one is kept as read (the
  // import keeps it undecoded, so a layer without a vector mask may still own one).
  if (!layer.content.shape() && layer.vector_mask && !has_key(kept, code("vmsk")) && !has_key(kept, code("vsms")))
    warnings.push_back(
        fmt::format("layer \"{}\": vector mask is not yet written to PSD", std::string(layer.name)));

  const bool artboard = layer.content.group() && layer.content.group()->artboard;
  if (!artboard) {
    remove_keys(kept, kArtboardKeys);
  } else if (!std::any_of(kept.begin(), kept.end(), [](const KeptBlock& b) { return in(kArtboardKeys, b.key); })) {
    warnings.push_back(fmt::format("layer \"{}\": artboard is not yet written to PSD", std::string(layer.name)));
  }
}

std::vector<psd::TaggedBlock> to_blocks(Kept written, Kept kept) {
  std::vector<psd::TaggedBlock> out;
  out.reserve(written.size() + kept.size());
  for (Kept* list : {&written, &kept})
    for (KeptBlock& b : *list) out.push_back(block(b.key, std::move(b.data)));
  return out;
}

std::vector<psd::TaggedBlock> Ex::content_blocks(const doc::Layer& layer) {
  Kept kept = carried_blocks(layer);
  Kept written;
  const doc::LayerContent& content = layer.content;
  if (content.raster())
    raster_content(layer, kept);
  else if (content.adjustment())
    adjustment_content(layer, kept, written, warnings);
  else if (const auto* fill = content.fill())
    fill_content(layer, *fill, kept, written, warnings);
  else if (content.text())
    set_or_replace(kept, {code("TySh")}, type_block(layer));
  else if (content.shape())
    shape_content(layer, kept, written, warnings);
  else if (content.smart())
    smart_blocks(*this, layer, kept);
  common_tail(layer, kept, warnings);
  return to_blocks(std::move(written), std::move(kept));
}

}  // namespace ostrel::io::psd_export
