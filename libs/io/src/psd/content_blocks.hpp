#pragma once
// The list of blocks a layer record carries beside its own: what was imported with the layer,
// reused where it still describes the layer, replaced or removed where it does not, plus the blocks
// this build writes from the layer's content.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/doc/layer.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::io::psd_export {

struct Ex;

struct KeptBlock {
  psd::Code key{};
  psd::Bytes data;
  friend bool operator==(const KeptBlock&, const KeptBlock&) = default;
};
using Kept = std::vector<KeptBlock>;

// The layer's imported blocks less those the record writes itself.
Kept carried_blocks(const doc::Layer& layer);

bool has_key(const Kept& kept, psd::Code key);
void remove_key(Kept& kept, psd::Code key);
// The first block of the first key in `keys` that any block has.
std::optional<std::size_t> find_first_key(const Kept& kept, std::initializer_list<psd::Code> keys);
// The first block of the first listed key present gets `data`; without one, a block of the first
// key is appended. Nothing happens without data.
void set_or_replace(Kept& kept, std::initializer_list<psd::Code> keys, std::optional<psd::Bytes> data);

// The blocks of each content kind, and of the common tail, as described by the layer. `warnings` receives
// what could not be written.
struct ContentTarget {
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
};
void raster_content(const doc::Layer& layer, Kept& kept);
void adjustment_content(const doc::Layer& layer, Kept& kept, Kept& written,
                        std::vector<std::string>& warnings, int mode);
void fill_content(const doc::Layer& layer, const doc::Fill& fill, Kept& kept, Kept& written,
                  std::vector<std::string>& warnings);
void shape_content(const doc::Layer& layer, Kept& kept, Kept& written, std::vector<std::string>& warnings,
                   const geom::Rect& canvas, double resolution);
void common_tail(const doc::Layer& layer, Kept& kept, std::vector<std::string>& warnings,
                 const geom::Rect& canvas);

// The placed-layer blocks of a smart object, with its source embedded or linked (export_smart.cpp).
void smart_blocks(Ex& ex, const doc::Layer& layer, Kept& kept);

// `written` then `kept`, as "8BIM" blocks without stored padding.
std::vector<psd::TaggedBlock> to_blocks(Kept written, Kept kept);

// The data of a "brst" block: the excluded channel indices; none when nothing is excluded.
std::optional<psd::Bytes> brst_data(std::uint32_t excluded);
// The advanced blending flags set into (or appended to) the list.
void put_advanced(const doc::AdvancedBlending& advanced, Kept& kept);

}  // namespace ostrel::io::psd_export
