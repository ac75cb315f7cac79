#pragma once
// The PSD data that is not layer pixels, to and from the document: layer comps with their per-layer
// settings, artboards and the guides inside them, slices, notes, the measurement scale, named text
// styles, and the finishing of imported type layers. None of them fails: data that does not read
// counts as absent, and what is worth reporting comes back as warnings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::io::comps_map {

struct Decoded {
  std::vector<doc::LayerComp> comps;
  std::optional<doc::LayerComp> last_document_state;
  std::optional<std::uint32_t> last_applied;
  std::vector<std::string> warnings;
};
Decoded decode_comps(const std::vector<std::uint8_t>* resource, std::span<const doc::Layer> layers);
// Whether the kept resource 1065 and the layers' kept settings still decode to the document's comps.
bool comps_unchanged(const doc::Document& document);
std::optional<psd::Bytes> write_comps_resource(const doc::Document& document);
// The 'cmls' item of one layer's 'shmd' block; none without comps.
std::optional<psd::Bytes> write_cmls(std::span<const doc::LayerComp> comps,
                                     const std::optional<doc::LayerComp>& last, const doc::Layer& layer,
                                     std::int32_t psd_id);
std::optional<doc::Artboard> parse_artboard(std::span<const std::uint8_t> block);
psd::Bytes write_artboard(const doc::Artboard& artboard, std::span<const std::uint32_t> guides);
// The guides strictly inside the rectangle, numbered as the guides resource lists them: the vertical
// ones first, then the horizontal ones.
std::vector<std::uint32_t> guides_in(const doc::Guides& guides, const geom::Rect& rect);

}  // namespace ostrel::io::comps_map

namespace ostrel::io::slices_map {

doc::slices::Slices slices_from_psd(const std::vector<std::uint8_t>* resource, const doc::Document& document);
void import(doc::Document& document);
bool unchanged(const doc::Document& document);

struct Export {
  enum class Kind : std::uint8_t { Keep, None, New } kind = Kind::None;
  psd::Bytes bytes;
  std::optional<std::string> warning;
};
Export export_resource(const doc::Document& document,
                       const std::unordered_map<doc::LayerId, std::uint32_t>& psd_ids);

}  // namespace ostrel::io::slices_map

namespace ostrel::io::annotations_map {

// The notes of an 'Anno' block; none when the block is malformed anywhere.
std::optional<std::vector<doc::analysis::Note>> notes_of(std::span<const std::uint8_t> block);
psd::Bytes write_note(const doc::analysis::Note& note);
// The global blocks with the 'Anno' block kept, rebuilt, added or removed for the document's notes.
std::vector<doc::PsdBlock> export_blocks(const doc::Document& document, std::vector<doc::PsdBlock> blocks);
std::optional<doc::analysis::MeasurementScale> scale_from_resource(std::span<const std::uint8_t> data);
bool keep_raw_scale(const doc::Document& document);
psd::Bytes write_scale_resource(const doc::analysis::MeasurementScale& scale);

}  // namespace ostrel::io::annotations_map

namespace ostrel::io::text_styles_map {

std::vector<std::string> import(doc::Document& document);

}  // namespace ostrel::io::text_styles_map

namespace ostrel::io::text_import {

// Type layers get the family their PostScript names resolve to, and a rendering where they have none.
void prepare(doc::Document& document);

}  // namespace ostrel::io::text_import
