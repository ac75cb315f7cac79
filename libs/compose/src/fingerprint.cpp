/*
 * Computes 64-bit keys that tell whether a layer's content may have changed, by feeding its
 * settings and surfaces into one SipHash stream. Surfaces enter through the addresses of their
 * tiles, not their pixels, which is cheap but ties a key to the lifetime of those tiles. Groups
 * recurse into their children. The lookup with a context memoises keys by layer address under a
 * lock, so a layer must not change while its entry is in use.
 */
#include "ostrel/compose/fingerprint.hpp"

#include <bit>
#include <string_view>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/doc/adjust/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/base/siphash.hpp"

namespace ostrel::compose {
namespace {

// The byte 255 cannot occur in valid UTF-8, so it marks the end of a text without doubt: "ab", "c"
// and "a", "bc" hash differently.
constexpr std::uint8_t kTextEnd = 255;
constexpr std::uint8_t kLayerEnd = 254;

void write_text(base::SipHasher13& h, std::string_view text) {
  h.write_str(text);
  h.write_u8(kTextEnd);
}

// Hashes the enumerator's number, so reordering an enum changes the keys.
template <class E>
void write_index(base::SipHasher13& h, E e) {
  h.write_u64(static_cast<std::uint64_t>(e));
}

void write_bool(base::SipHasher13& h, bool b) {
  h.write_u8(b ? 1 : 0);
}

// The canonical form of an adjustment: every event of its complete JSON form, each tagged, floats by
// their bit patterns so that no two values print alike.
class HashWriter final : public base::json::Writer {
 public:
  explicit HashWriter(base::SipHasher13& h) : h_(h) {}
  void null() override { h_.write_u8(0); }
  void boolean(bool b) override {
    h_.write_u8(1);
    write_bool(h_, b);
  }
  void i64(std::int64_t x) override {
    h_.write_u8(2);
    h_.write_u64(static_cast<std::uint64_t>(x));
  }
  void u64(std::uint64_t x) override {
    h_.write_u8(3);
    h_.write_u64(x);
  }
  void f64(double x) override {
    h_.write_u8(4);
    h_.write_u64(std::bit_cast<std::uint64_t>(x));
  }
  void f32(float x) override {
    h_.write_u8(5);
    h_.write_f32(x);
  }
  void string(std::string_view s) override {
    h_.write_u8(6);
    write_text(h_, s);
  }
  void begin_array() override { h_.write_u8(7); }
  void end_array() override { h_.write_u8(8); }
  void begin_object() override { h_.write_u8(9); }
  void key(std::string_view k) override {
    h_.write_u8(10);
    write_text(h_, k);
  }
  void end_object() override { h_.write_u8(11); }
  // An embedded value goes in as one compact text under its own tag, not as a series of events.
  void value(const base::json::Value& v) override {
    h_.write_u8(12);
    write_text(h_, base::json::to_text(v, base::json::Layout::Compact));
  }

 private:
  // Borrowed, so the hasher must outlive the writer.
  base::SipHasher13& h_;
};

void write_adjustment(base::SipHasher13& h, const doc::adjust::Adjustment& a) {
  HashWriter w(h);
  base::json::Codec<doc::adjust::Adjustment>::write(w, a);
  h.write_u8(kTextEnd);
}

// The counts written ahead of the data keep lists of different lengths from running into each
// other.
void write_blend_if(base::SipHasher13& h, const doc::BlendIf& blend_if) {
  h.write_u64(blend_if.ranges.size());
  for (const doc::BlendRangePair& pair : blend_if.ranges) {
    h.write_u64(2);
    for (const doc::BlendRange& range : pair) {
      for (const auto& bytes : {range.black, range.white}) {
        h.write_u64(2);
        h.write(bytes.data(), 2);
      }
    }
  }
}

}  // namespace

// Two surfaces with equal pixels in different tiles get different values, while surfaces sharing
// the same tiles at the same places, with the same format and default, agree. An address can be
// reused once its tile is freed, so a caller that stores the value can use `visit`, which receives
// each tile's shared pointer, to keep the tiles alive.
std::uint64_t surface_fp(const raster::Surface& surface, TileVisitor visit) {
  base::SipHasher13 h;
  const color::PixelFormat& format = surface.format();
  write_index(h, format.mode);
  write_index(h, format.sample);
  write_bool(h, format.alpha);
  for (const float v : surface.default_pixel()) h.write_f32(v);
  // Tiles are summed, with wraparound, so the order in which the container yields them does not
  // matter. Hashing them one after another would make it matter.
  std::uint64_t sum = surface.tiles().size();
  for (const auto& [coord, tile] : surface.tiles()) {
    visit(tile);
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tile.get()));
    // Through uint32 first, so that a negative coordinate is not sign-extended: ty = -1 then fills
    // only bits 8 to 39 after its shift and leaves the bits of tx alone.
    const std::uint64_t tx = static_cast<std::uint32_t>(coord.tx);
    const std::uint64_t ty = static_cast<std::uint32_t>(coord.ty);
    const std::uint64_t m = (address ^ ((ty << 8) | (tx << 40))) * 0x9E3779B97F4A7C15ull;
    // The low bits of a product depend only on the low bits of its factors; the shift folds higher
    // bits back into them.
    sum += m ^ (m >> 29);
  }
  h.write_u64(sum);
  return h.finish();
}

// The layer's own visibility, opacity, clipping and blend mode are left out, so changing them on
// the top layer keeps its key. The order of the writes is part of the key.
void layer_identity(const doc::Layer& layer, base::SipHasher13& h, TileVisitor visit) {
  h.write_u64(layer.id.value);
  h.write_f32(layer.fill_opacity);
  const doc::LayerContent& content = layer.content;
  switch (content.kind()) {
    case doc::LayerKind::Raster:
      h.write_u64(surface_fp(*content.raster(), visit));
      break;
    case doc::LayerKind::Group: {
      const doc::GroupContent& group = *content.group();
      // For children those four settings do count, since they shape the group's combined result.
      for (const doc::Layer& child : group.children) {
        write_bool(h, child.visible);
        h.write_f32(child.opacity);
        write_bool(h, child.clipped);
        write_text(h, base::enum_name(child.blend));
        layer_identity(child, h, visit);
      }
      write_text(h, group.artboard ? "Some(" + group.artboard->debug_string() + ")" : std::string("None"));
      break;
    }
    case doc::LayerKind::Adjustment:
      write_adjustment(h, *content.adjustment());
      break;
    case doc::LayerKind::Fill: {
      const doc::Fill& fill = *content.fill();
      write_text(h, fill.debug_string());
      // A cache made for an older fill says nothing about this one.
      if (layer.fill_cache && layer.fill_cache->fill == fill)
        h.write_u64(surface_fp(layer.fill_cache->surface, visit));
      break;
    }
    case doc::LayerKind::Text:
    case doc::LayerKind::Shape:
    case doc::LayerKind::Smart: {
      const raster::Surface* rendered = layer.surface();
      // A layer with nothing rendered yet writes 0 in place of a surface value.
      h.write_u64(rendered ? surface_fp(*rendered, visit) : 0);
      break;
    }
  }
  if (const auto& mask = layer.mask) {
    h.write_u64(surface_fp(mask->surface, visit));
    write_bool(h, mask->enabled);
    h.write_f32(mask->density);
    h.write_f32(mask->feather);
  }
  // Vector masks and effects count through their debug text: a field missing from that text could
  // change without changing the key.
  if (const auto& vm = layer.vector_mask) write_text(h, vm->debug_string());
  write_text(h, layer.effects.debug_string());
  const doc::AdvancedBlending& adv = layer.advanced;
  write_index(h, adv.knockout);
  write_bool(h, adv.blend_interior);
  write_bool(h, adv.blend_clipped);
  write_bool(h, adv.transparency_shapes);
  write_bool(h, adv.layer_mask_hides_effects);
  write_bool(h, adv.vector_mask_hides_effects);
  write_blend_if(h, layer.blend_if);
  // Closes the layer, so that a child's data cannot run on into its next sibling or its parent.
  h.write_u8(kLayerEnd);
}

namespace layer_keys {

std::uint64_t compute(const doc::Layer& layer) {
  return compute(layer, [](const std::shared_ptr<raster::Tile>&) {});
}

std::uint64_t compute(const doc::Layer& layer, TileVisitor visit) {
  base::SipHasher13 h;
  layer_identity(layer, h, visit);
  return h.finish();
}

std::uint64_t get(const doc::Layer& layer, const Ctx& ctx) {
  // The memo is keyed by address, which a temporary layer could later share with another, so a
  // layer the context does not own is hashed afresh each time.
  if (!ctx.owns(layer)) return compute(layer);
  LayerKeys& keys = ctx.keys;
  {
    std::lock_guard guard(keys.lock);
    if (const auto it = keys.memo.find(&layer); it != keys.memo.end()) return it->second;
  }
  // Computed outside the lock: two workers may both compute a missing key, and agree.
  const std::uint64_t key = compute(layer);
  std::lock_guard guard(keys.lock);
  // If another worker stored the key first, `try_emplace` leaves that entry in place and its value
  // is returned.
  return keys.memo.try_emplace(&layer, key).first->second;
}

}  // namespace layer_keys
}  // namespace ostrel::compose
