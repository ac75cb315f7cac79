#pragma once
// The in-memory layered document every command reads and edits. A plain value that refers to no
// session, file or history: the session holds it as a shared, immutable snapshot, and an edit
// changes a copy. The copy shares every pixel tile and every large byte payload and copies the
// rest, so it costs in proportion to the records and tiles, never to the pixels; it keeps the
// document id and every layer id.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/shared_text.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/alpha_channel.hpp"
#include "ostrel/doc/analysis/measurement.hpp"
#include "ostrel/doc/analysis/note.hpp"
#include "ostrel/doc/artboard.hpp"
#include "ostrel/doc/color_table.hpp"
#include "ostrel/doc/duotone.hpp"
#include "ostrel/doc/effects/global_light.hpp"
#include "ostrel/doc/file_encoding.hpp"
#include "ostrel/doc/guides.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/layer_comp.hpp"
#include "ostrel/doc/locks.hpp"
#include "ostrel/doc/metadata.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/doc/slices/slice.hpp"
#include "ostrel/doc/text/text_styles.hpp"
#include "ostrel/doc/timeline.hpp"
#include "ostrel/doc/tree.hpp"
#include "ostrel/doc/variables/variables.hpp"
#include "ostrel/doc/vector/named_path.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

// A top-level artboard as the lookups list it, borrowed from the document.
struct ArtboardEntry {
  std::string_view name;
  LayerId id;
  const Artboard* artboard = nullptr;  // never null
};

// Pixels per inch of a document that was given none.
inline constexpr float DEFAULT_RESOLUTION = 72;
// The resolutions a document holds, what Image Size takes: every format that stores one can then
// store it.
inline constexpr float MIN_RESOLUTION = 1;
inline constexpr float MAX_RESOLUTION = 10000;

struct Document {
  std::uint64_t id = 0;  // drawn from NEXT_ID; kept by copies
  base::SharedText name;  // shared by the copies, however long
  geom::Size size;  // canvas, pixels
  float resolution_dpi = DEFAULT_RESOLUTION;
  // The resolution was given to the document: read from the file it was opened from, or set by the
  // user; else it is the default, which no file loses. It tells where the value came from and is no
  // part of what the document holds, so equality leaves it out.
  bool resolution_given = false;
  color::ColorMode mode = color::ColorMode::Rgb;
  color::SampleType depth = color::SampleType::U8;
  SharedBytes icc_profile;             // an ICC profile file; null: untagged
  // The profile the document was tagged with when it entered linear light at 32 bits: it leaves 32
  // bits through that profile and tagged with it again, and the colours given to it are that
  // profile's colours. Null when it had none; it counts only while the document holds linear light.
  SharedBytes profile_before_linear;
  std::vector<Layer> layers;           // the root list; index 0 is the bottom
  std::vector<AlphaChannel> channels;  // alpha and spot channels, panel order
  Guides guides;
  geom::Point ruler_origin;
  std::optional<raster::Surface> selection;  // 8-bit grey, 255 selected; absent: nothing selected
  Metadata metadata;
  effects::GlobalLight global_light;
  std::vector<vector::NamedPath> paths;
  std::optional<vector::Path> work_path;
  std::optional<vector::ClippingPath> clipping_path;
  std::optional<AlphaChannel> quick_mask;  // present while Quick Mask mode is on
  bool quick_mask_unselected = false;      // the Quick Mask stands for the unselected areas
  std::vector<Pattern> patterns;
  std::optional<ColorTable> color_table;  // an Indexed document's palette
  std::optional<Duotone> duotone;         // a Duotone document's inks
  std::vector<LayerComp> layer_comps;
  std::optional<std::uint32_t> last_applied_comp;  // id of the current comp
  std::optional<LayerComp> last_document_state;    // "Last Document State", captured on apply
  analysis::Measurement measurement;
  std::vector<analysis::Note> notes;
  text_styles::TextStyles text_styles;
  slices::Slices slices;
  variables::Variables variables;
  std::optional<Timeline> timeline;
  FileEncoding file_encoding;

  // A new empty document: a fresh id (drawn first), the given name, canvas, mode and depth, and
  // every other field at its default. Nothing is validated: a zero-sized canvas is a document too.
  Document(std::string name, std::uint32_t width, std::uint32_t height, color::ColorMode mode,
           color::SampleType depth);
  // The same with a given id, for readers that keep stored ids; draws nothing.
  Document(std::uint64_t id, std::string name, std::uint32_t width, std::uint32_t height,
           color::ColorMode mode, color::SampleType depth);

  // A new document whose only layer is a raster layer "Background" filled over the canvas with the
  // colour (its alpha included), with its transparency and position locked. Bitmap and Duotone
  // documents get a grey layer, Indexed and Multichannel ones an RGB layer, the others a layer of
  // their own mode; always with alpha, at the document's depth.
  static Document with_background(std::string name, std::uint32_t width, std::uint32_t height,
                                  color::ColorMode mode, color::SampleType depth,
                                  const color::Color& background);

  // ---- The layer tree (searches are depth first in tree order; the first match wins) ----

  const Layer* layer(LayerId id) const noexcept;
  Layer* layer_mut(LayerId id) noexcept;
  std::optional<IndexPath> path_of(LayerId id) const;
  // Every layer as (path, depth, layer) in tree order.
  std::vector<WalkEntry> walk() const;
  // Every layer of the tree, groups counted once besides their contents.
  std::size_t layer_count() const noexcept;
  // The deepest level of a non-empty group list: 0 when no group holds anything, 1 when a root
  // group holds a layer, and so on.
  std::size_t max_group_depth() const;

  // Inserts directly above the anchor in the anchor's own list (beside a group anchor, not inside
  // it); without a usable anchor, at the top of the root list. Returns the layer's id.
  LayerId insert_above(std::optional<LayerId> anchor, Layer layer);
  // Inserts directly below the anchor; without a usable anchor, at the bottom of the root list.
  LayerId insert_below(std::optional<LayerId> anchor, Layer layer);
  // Takes the layer out with its whole subtree; nothing when no layer carries the id.
  std::optional<Layer> remove(LayerId id);
  // Moves the layer by delta places within its own list (positive: up). False, with nothing
  // changed, when the new place lies outside the list or no layer carries the id.
  bool shift(LayerId id, std::ptrdiff_t delta);

  // The OR of the locks of every group on the path and of the layer itself; what cannot be
  // reached adds nothing.
  Locks locks_at(std::span<const std::size_t> path) const noexcept;
  Locks effective_locks(LayerId id) const;

  // "prefix n" for the smallest n ≥ 1 that no layer of the tree is named.
  std::string next_layer_name(std::string_view prefix) const;
  // The name for a duplicate: "base copy", else "base copy n" for the smallest free n ≥ 2; the
  // base drops a trailing " copy" or " copy n" from the name.
  std::string copy_name(std::string_view name) const;
  // One above the largest link group in use (1 when none); a search from 1 only when that
  // would overflow. Nothing only when every number is taken.
  std::optional<std::uint64_t> unused_link_group() const;

  // ---- Artboards ----

  // The top-level artboard that holds the layer (an artboard holds itself); nothing for a layer
  // outside any artboard or an unknown id.
  std::optional<LayerId> artboard_of(LayerId id) const;
  // The top-level groups that are artboards, bottom first.
  std::vector<ArtboardEntry> artboards() const;

  // Field by field; shared payloads equal when shared or byte-equal.
  friend bool operator==(const Document& a, const Document& b);
};

}  // namespace ostrel::doc
