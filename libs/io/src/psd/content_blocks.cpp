/*
 * Assembles the tagged blocks for one layer on export, reusing imported bytes where they still
 * decode to what the layer now holds. Ex::content_blocks starts from the carried blocks, lets one
 * step suited to the content kind adjust them, then applies the masks, flags, artboard and comp
 * settings shared by the layer kinds. Two lists run through these steps: kept holds imported
 * blocks, edited in place or added to, and written holds freshly made adjustment and fill blocks.
 * to_blocks joins them with written in front.
 */
#include "psd/content_blocks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/psd/io.hpp"
#include "ostrel/psd/metadata.hpp"
#include "psd/adjust_map.hpp"
#include "psd/effects_map.hpp"
#include "psd/export_context.hpp"
#include "psd/fill_blocks.hpp"
#include "psd/layer_records.hpp"
#include "psd/resource_maps.hpp"
#include "psd/vector_map.hpp"

namespace ostrel::io::psd_export {
namespace {

using psd::code;
using psd::Code;

// carried_blocks filters these out first, so none of the later steps sees an imported copy of
// them.
constexpr std::array<Code, 9> kNeverCarried{code("luni"), code("lsdk"), code("lclr"),
                                            code("lsct"), code("lfxs"), code("lyid"),
                                            code("lspf"), code("lfx2"), code("iOpa")};
constexpr std::array<Code, 16> kAdjustmentKeys{code("brit"), code("levl"), code("curv"), code("expA"),
                                               code("vibA"), code("hue2"), code("blnc"), code("blwh"),
                                               code("phfl"), code("mixr"), code("clrL"), code("nvrt"),
                                               code("post"), code("thrs"), code("grdm"), code("selc")};
constexpr std::array<Code, 3> kFillKeys{code("SoCo"), code("GdFl"), code("PtFl")};
constexpr std::array<Code, 3> kSmartKeys{code("SoLd"), code("SoLE"), code("PlLd")};
// Any of these marks an artboard's block. artboard_block works on the first one it finds, and
// common_tail drops all of them from a layer that is not an artboard.
constexpr std::array<Code, 3> kArtboardKeys{code("artb"), code("abdd"), code("artd")};

template <std::size_t N>
bool in(const std::array<Code, N>& set, const Code& key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

template <std::size_t N>
void remove_keys(Kept& kept, const std::array<Code, N>& set) {
  std::erase_if(kept, [&](const KeptBlock& b) { return in(set, b.key); });
}

// Writes the bit pattern of the double unchanged, so the byte order is that of put_u64.
void put_f64(psd::Bytes& out, double v) {
  psd::put_u64(out, std::bit_cast<std::uint64_t>(v));
}

// Whether an imported adjustment block still decodes to the layer's adjustment, so that it can be
// written back as Photoshop made it. A gradient map whose only change is its reverse or dither
// switch gets the two bytes patched in the imported block, which keeps its interpolation settings.
bool adjustment_blocks_match(const doc::adjust::Adjustment& adjustment, Kept& kept, int mode) {
  std::optional<psd::Bytes> cged;
  for (const KeptBlock& b : kept)
    if (b.key == code("CgEd")) {
      // Copied, not referenced, so the span in extra does not depend on the kept list. The item is
      // handed to parse along with each adjustment block.
      cged = b.data;
      break;
    }
  std::optional<std::span<const std::uint8_t>> extra;
  if (cged) extra = std::span<const std::uint8_t>(*cged);
  for (const KeptBlock& b : kept) {
    if (!in(kAdjustmentKeys, b.key)) continue;
    // A version 2 photo filter of a length Photoshop never writes is not trusted to describe the
    // layer: it is rewritten.
    if (b.key == code("phfl") && b.data.size() >= 2 && b.data[0] == 0 && b.data[1] == 2 &&
        b.data.size() % 4 != 0)
      continue;
    // One matching block is enough, and it stays in kept with its bytes untouched.
    if (adjust_map::parse(b.key, b.data, extra, mode) == adjustment) return true;
  }
  const auto* map = adjustment.get_if<doc::adjust::GradientMap>();
  if (!map) return false;
  for (KeptBlock& b : kept) {
    if (b.key != code("grdm") || b.data.size() < 4) continue;
    const auto read = adjust_map::parse(b.key, b.data, std::nullopt, mode);
    const auto* old = read.get_if<doc::adjust::GradientMap>();
    // The stops must be equal for a patch to be enough; any other difference in them means the
    // block is rewritten.
    if (!old || old->stops != map->stops) continue;
    // The length check above guarantees bytes 2 and 3 exist. Returning true tells
    // adjustment_content to leave the patched block in place.
    b.data[2] = map->reverse ? 1 : 0;
    b.data[3] = map->dither ? 1 : 0;
    return true;
  }
  return false;
}

// Removes the mask blocks when the layer has no vector mask, adds 'vmsk' when there was none, and
// otherwise replaces the data only if it no longer matches. A found 'vsms' block keeps its key. An
// inverted canvas rectangle counts as zero size.
void vector_mask_blocks(const doc::Layer& layer, Kept& kept, const geom::Rect& canvas) {
  const auto w = static_cast<std::uint32_t>(std::max(canvas.x1 - canvas.x0, 0));
  const auto h = static_cast<std::uint32_t>(std::max(canvas.y1 - canvas.y0, 0));
  const auto at = find_first_key(kept, {code("vmsk"), code("vsms")});
  if (!layer.vector_mask) {
    remove_key(kept, code("vmsk"));
    remove_key(kept, code("vsms"));
    return;
  }
  if (!at) {
    kept.push_back(KeptBlock{code("vmsk"), vector_map::vector_mask_bytes(*layer.vector_mask, w, h)});
    return;
  }
  if (!vector_map::vector_mask_block_matches(kept[*at].data, *layer.vector_mask, w, h))
    kept[*at].data = vector_map::vector_mask_bytes(*layer.vector_mask, w, h);
}

}  // namespace

// Copies the imported blocks so later steps can edit them without touching the layer. A block
// without data becomes an empty one, which keeps its key. Effect blocks that disagree with the
// layer's current effects are dropped here, before the content steps run.
Kept carried_blocks(const doc::Layer& layer) {
  Kept kept;
  for (const auto& b : layer.psd_blocks) {
    if (in(kNeverCarried, b.key)) continue;
    kept.push_back(KeptBlock{b.key, b.data ? *b.data : psd::Bytes{}});
  }
  if (effects_unchanged(layer) == EffectsState::Changed) remove_key(kept, code("lmfx"));
  // Photoshop falls back to the legacy block when a record has no style descriptor, so a stale one
  // would bring back effects the user removed.
  std::erase_if(kept, [&](const KeptBlock& b) {
    if (b.key != code("lrFX")) return false;
    const auto legacy = effects_map::parse_lrfx(b.data);
    // An unreadable legacy block stays only while the layer has no effects, since it cannot be
    // compared with them.
    if (!legacy) return !layer.effects.items.empty();
    return legacy->first != layer.effects.enabled || legacy->second != layer.effects.items;
  });
  return kept;
}

bool has_key(const Kept& kept, Code key) {
  return std::any_of(kept.begin(), kept.end(), [&](const KeptBlock& b) { return b.key == key; });
}

void remove_key(Kept& kept, Code key) {
  std::erase_if(kept, [&](const KeptBlock& b) { return b.key == key; });
}

// The order of keys outranks position in the list: with 'vsms' at 0 and 'vmsk' at 3, asking for
// 'vmsk' then 'vsms' returns 3.
std::optional<std::size_t> find_first_key(const Kept& kept, std::initializer_list<Code> keys) {
  for (const Code& key : keys)
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (kept[i].key == key) return i;
  return std::nullopt;
}

// No data means leave kept as it is, not remove the block, so callers that want removal call
// remove_key themselves. Data replaces the first match and keeps its key; a new block takes the
// first key listed.
void set_or_replace(Kept& kept, std::initializer_list<Code> keys, std::optional<psd::Bytes> data) {
  if (!data) return;
  if (const auto at = find_first_key(kept, keys)) {
    kept[*at].data = std::move(*data);
    return;
  }
  kept.push_back(KeptBlock{*keys.begin(), std::move(*data)});
}

// A layer that is now pixels may still carry blocks from when it was text, a fill, an adjustment
// or a smart object. They would describe content it no longer has, so they go. 'vstk' goes only
// when a vector mask is present.
void raster_content(const doc::Layer& layer, Kept& kept) {
  std::erase_if(kept, [&](const KeptBlock& b) {
    return in(kSmartKeys, b.key) || b.key == code("TySh") || b.key == code("vscg") || b.key == code("CgEd") ||
           in(kAdjustmentKeys, b.key) || in(kFillKeys, b.key) || (b.key == code("vstk") && layer.vector_mask);
  });
}

// The layer must hold an adjustment, as the pointer is dereferenced at once. If an imported block
// still matches, nothing is written; otherwise the old blocks leave kept and new ones go to
// written.
void adjustment_content(const doc::Layer& layer, Kept& kept, Kept& written,
                        std::vector<std::string>& warnings, int mode) {
  const doc::adjust::Adjustment& adjustment = *layer.content.adjustment();
  if (adjustment_blocks_match(adjustment, kept, mode)) return;
  // 'CgEd' goes too, because it was read together with the blocks being replaced.
  std::erase_if(kept,
                [&](const KeptBlock& b) { return in(kAdjustmentKeys, b.key) || b.key == code("CgEd"); });
  const auto blocks = adjust_map::write(adjustment);
  for (const auto& b : blocks) written.push_back(KeptBlock{b.key, b.data});
  // The old blocks are already gone, so an empty result means the adjustment is absent from the
  // output, and the user is told.
  if (blocks.empty())
    warnings.push_back(fmt::format("layer \"{}\": {} adjustment is not yet written to PSD",
                                   std::string(layer.name), adjustment.display_name()));
  const auto* lookup = adjustment.get_if<doc::adjust::ColorLookup>();
  if (lookup && lookup->tetrahedral)
    warnings.push_back(
        fmt::format("layer \"{}\": Color Lookup tetrahedral interpolation is saved as trilinear (PSD has no "
                    "interpolation setting)",
                    std::string(layer.name)));
}

// The fill block read with the layer is written back byte for byte while it still reads as the
// layer's fill, so other programs' private keys in it survive an untouched save.
void fill_content(const doc::Layer& /*layer*/, const doc::Fill& fill, Kept& kept, Kept& written,
                  std::vector<std::string>& /*warnings*/) {
  // Only the first fill block is compared; if it differs, the loop stops and a new block is made.
  for (const KeptBlock& b : kept) {
    if (!in(kFillKeys, b.key)) continue;
    const std::string_view key(reinterpret_cast<const char*>(b.key.data()), 4);
    if (blocks::parse_fill(key, b.data) == fill) return;
    break;
  }
  // All three fill keys are cleared, so changing from a solid colour to a gradient does not leave
  // both blocks.
  remove_keys(kept, kFillKeys);
  auto [key, d] = blocks::fill_to_desc(fill);
  Code k{};
  // The key from fill_to_desc must be at least as long as a Code, since that many bytes are copied
  // without a check.
  std::memcpy(k.data(), key.data(), k.size());
  written.push_back(KeptBlock{k, blocks::fill_block_data(d)});
}

// A shape layer: its fill block as for a fill layer, then the outline, fill content, stroke and
// live-shape blocks brought up to date, each kept as read while it still describes the shape.
void shape_content(const doc::Layer& layer, Kept& kept, Kept& written, std::vector<std::string>& warnings,
                   const geom::Rect& canvas, double resolution) {
  const doc::vector::ShapeLayer& shape = *layer.content.shape();
  if (shape.fill) fill_content(layer, *shape.fill, kept, written, warnings);
  std::vector<vector_map::Block> list;
  list.reserve(kept.size());
  // The bytes are moved into the block type that shape_blocks edits and moved back afterwards.
  // Until the list is rebuilt, the entries in kept have given up their data and must not be read.
  for (KeptBlock& b : kept) list.push_back(vector_map::Block{b.key, std::move(b.data)});
  const auto w = static_cast<std::uint32_t>(std::max(canvas.x1 - canvas.x0, 0));
  const auto h = static_cast<std::uint32_t>(std::max(canvas.y1 - canvas.y0, 0));
  vector_map::shape_blocks(shape, list, w, h, resolution);
  kept.clear();
  for (vector_map::Block& b : list) kept.push_back(KeptBlock{b.key, std::move(b.data)});
}

// Lists the set bits as 32-bit channel numbers: 5 gives 0 and 2, eight bytes in all. A mask of 0
// gives nullopt, on which common_tail removes the block.
std::optional<psd::Bytes> brst_data(std::uint32_t excluded) {
  if (excluded == 0) return std::nullopt;
  psd::Bytes out;
  for (std::uint32_t c = 0; c < 32; ++c)
    if (excluded & (1u << c)) psd::put_u32(out, c);
  return out;
}

// An existing block gets the current value even when it is the default, while a new one is added
// only for a value that differs. With no 'clbl' block, blend_clipped true adds nothing and false
// adds four zero bytes.
void put_advanced(const doc::AdvancedBlending& a, Kept& kept) {
  const std::array<std::pair<Code, std::uint8_t>, 6> flags{{
      {code("knko"), static_cast<std::uint8_t>(a.knockout)},
      {code("infx"), a.blend_interior},
      {code("clbl"), a.blend_clipped},
      {code("tsly"), a.transparency_shapes},
      {code("lmgm"), a.layer_mask_hides_effects},
      {code("vmgm"), a.vector_mask_hides_effects},
  }};
  // Matched to flags by index, so the two arrays must be kept in the same order.
  constexpr std::array<std::uint8_t, 6> defaults{0, 0, 1, 1, 0, 0};
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const auto& [key, value] = flags[i];
    auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptBlock& b) { return b.key == key; });
    if (it != kept.end()) {
      // A short block is padded so its first byte can be set; the other bytes of a longer one are
      // preserved.
      if (it->data.size() < 4) it->data.resize(4, 0);
      it->data[0] = value;
    } else if (value != defaults[i]) {
      kept.push_back(KeptBlock{key, psd::Bytes{value, 0, 0, 0}});
    }
  }
}

// Each setting here is either written from the layer or its block removed, so an imported value
// cannot outlive a change in the document.
void common_tail(const doc::Layer& layer, Kept& kept, std::vector<std::string>& warnings,
                 const geom::Rect& canvas) {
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

  // Shape layers are left out because shape_content has already brought their outline blocks up to
  // date.
  if (!layer.content.shape()) vector_mask_blocks(layer, kept, canvas);

  const bool artboard = layer.content.group() && layer.content.group()->artboard;
  if (!artboard) remove_keys(kept, kArtboardKeys);
}

// An artboard's block is written back as read while it still describes the artboard, else made
// anew with the guides that lie inside it.
void artboard_block(const doc::Layer& layer, const doc::Guides& guides, Kept& kept) {
  const doc::GroupContent* group = layer.content.group();
  if (!group || !group->artboard) return;
  const doc::Artboard& now = *group->artboard;
  const auto at = std::find_if(kept.begin(), kept.end(), [](const KeptBlock& b) { return in(kArtboardKeys, b.key); });
  if (at != kept.end()) {
    const auto read = comps_map::parse_artboard(at->data);
    // Guides are not part of this test, so moving only a guide keeps the imported block and its
    // guide list.
    if (read && read->rect == now.rect && read->preset == now.preset &&
        read->background.variant().index() == now.background.variant().index()) {
      const color::Color* a = read->background.custom();
      const color::Color* b = now.background.custom();
      // The kinds are already equal, so a and b are both null or both set. Without a custom colour
      // there is nothing more to compare.
      if (!a || (a->mode == b->mode && a->c == b->c && a->alpha == b->alpha)) return;
    }
  }
  psd::Bytes data = comps_map::write_artboard(now, comps_map::guides_in(guides, now.rect));
  if (at != kept.end()) {
    at->key = code("artb");
    at->data = std::move(data);
  } else {
    kept.push_back(KeptBlock{code("artb"), std::move(data)});
  }
}

// The layer's comp settings ('cmls' inside 'shmd') for comps that changed since the file was read.
void comp_settings(const doc::Layer& layer, const std::vector<doc::LayerComp>& comps,
                   const std::optional<doc::LayerComp>& last, std::uint32_t psd_id, Kept& kept) {
  // An empty comps list gives no data here, which leads to the old 'cmls' item being erased below.
  // Other items in 'shmd' are kept.
  std::optional<psd::Bytes> cmls = comps_map::write_cmls(comps, last, layer, static_cast<std::int32_t>(psd_id));
  if (cmls && cmls->size() % 2) cmls->push_back(0);
  const auto shmd = std::find_if(kept.begin(), kept.end(), [](const KeptBlock& b) { return b.key == code("shmd"); });
  std::vector<psd::metadata::MetadataItem> items;
  if (shmd != kept.end()) {
    // A block that cannot be parsed counts as having no items.
    auto read = psd::metadata::parse_shmd(shmd->data);
    if (read) items = std::move(*read);
  }
  const auto item = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.key == code("cmls"); });
  if (cmls && item != items.end()) {
    item->data = std::move(*cmls);
  } else if (cmls) {
    items.insert(items.begin(), psd::metadata::MetadataItem{code("8BIM"), code("cmls"), false, {}, std::move(*cmls)});
  } else if (item != items.end()) {
    items.erase(item);
  }
  // With no items left the block itself is removed, so an empty 'shmd' is not written.
  if (items.empty()) {
    if (shmd != kept.end()) kept.erase(shmd);
  } else if (shmd != kept.end()) {
    shmd->data = psd::metadata::write_shmd(items);
  } else {
    kept.push_back(KeptBlock{code("shmd"), psd::metadata::write_shmd(items)});
  }
}

// Takes both lists by value and moves their data out, keeping the order within each.
std::vector<psd::TaggedBlock> to_blocks(Kept written, Kept kept) {
  std::vector<psd::TaggedBlock> out;
  out.reserve(written.size() + kept.size());
  for (Kept* list : {&written, &kept})
    for (KeptBlock& b : *list) out.push_back(block(b.key, std::move(b.data)));
  return out;
}

// Groups match none of the content branches and go straight to the shared steps. If type_block
// returns no data, an imported 'TySh' stays as it was.
std::vector<psd::TaggedBlock> Ex::content_blocks(const doc::Layer& layer) {
  Kept kept = carried_blocks(layer);
  Kept written;
  const doc::LayerContent& content = layer.content;
  if (content.raster())
    raster_content(layer, kept);
  else if (content.adjustment())
    adjustment_content(layer, kept, written, warnings, adjust_map::mode_code(layer_format.mode));
  else if (const auto* fill = content.fill())
    fill_content(layer, *fill, kept, written, warnings);
  else if (content.text())
    set_or_replace(kept, {code("TySh")}, type_block(layer));
  else if (content.shape())
    shape_content(layer, kept, written, warnings, canvas, resolution);
  else if (content.smart())
    smart_blocks(*this, layer, kept);
  common_tail(layer, kept, warnings, canvas);
  artboard_block(layer, guides, kept);
  // Without comps to write, the imported 'shmd' block is carried over unchanged and no id is taken
  // here.
  if (comps) comp_settings(layer, comps->first, comps->second, take_id(&layer), kept);
  return to_blocks(std::move(written), std::move(kept));
}

}  // namespace ostrel::io::psd_export
