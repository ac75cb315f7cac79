/*
 * Builds documents, compares them, and hands their colour description to the colour library. The
 * constructors meet in the one that takes an id, and with_background adds a filled first layer on
 * top of that. Mode, depth and the two profiles together describe the colours, so the functions at
 * the end pass or copy them as a set.
 */
#include "ostrel/doc/document.hpp"

#include <array>
#include <utility>

#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::doc {
// Draws an id for a new document; the overload below is for callers that already have one.
Document::Document(std::string name, std::uint32_t width, std::uint32_t height, color::ColorMode mode,
                   color::SampleType depth)
    : Document(draw_id(), std::move(name), width, height, mode, depth) {}

Document::Document(std::uint64_t id, std::string name, std::uint32_t width, std::uint32_t height,
                   color::ColorMode mode, color::SampleType depth)
    : id(id), name(std::move(name)), size{width, height}, mode(mode), depth(depth) {}

Document Document::with_background(std::string name, std::uint32_t width, std::uint32_t height,
                                   color::ColorMode mode, color::SampleType depth,
                                   const color::Color& background) {
  Document doc(std::move(name), width, height, mode, depth);
  const color::PixelFormat format = layer_format(mode, depth);
  Layer layer = Layer::raster("Background", format);
  // These locks belong to the layer, while the fill below writes straight to its surface, so
  // setting them first does not hinder it.
  layer.locks.transparency = true;
  layer.locks.position = true;
  const std::array<float, 3> rgb = background.to_rgb();
  // The background goes through RGB whatever its own mode, then into the format of the layer.
  // Alpha is passed separately because to_rgb yields three values.
  const std::vector<float> pixel = raster::from_rgba(format, {rgb[0], rgb[1], rgb[2], background.alpha});
  layer.content.raster()->fill_rect(geom::Rect::from_size(width, height), pixel);
  doc.layers.push_back(std::move(layer));
  return doc;
}

bool operator==(const Document& a, const Document& b) {
  // A member left out of this list would let documents that differ in it compare equal, so a new
  // one has to be added here. The id is tested first, which ends the comparison early for
  // documents with different ids.
  return a.id == b.id && a.name == b.name && a.size == b.size && a.resolution_dpi == b.resolution_dpi &&
         a.mode == b.mode && a.depth == b.depth && same_bytes(a.icc_profile, b.icc_profile) &&
         same_bytes(a.profile_before_linear, b.profile_before_linear) &&
         a.layers == b.layers && a.channels == b.channels && a.guides == b.guides &&
         a.ruler_origin == b.ruler_origin && a.selection == b.selection && a.metadata == b.metadata &&
         a.global_light == b.global_light && a.paths == b.paths && a.work_path == b.work_path &&
         a.clipping_path == b.clipping_path && a.quick_mask == b.quick_mask &&
         a.quick_mask_unselected == b.quick_mask_unselected && a.patterns == b.patterns &&
         a.color_table == b.color_table && a.duotone == b.duotone && a.layer_comps == b.layer_comps &&
         a.last_applied_comp == b.last_applied_comp && a.last_document_state == b.last_document_state &&
         a.measurement == b.measurement && a.notes == b.notes && a.text_styles == b.text_styles &&
         a.slices == b.slices && a.variables == b.variables && a.timeline == b.timeline &&
         a.file_encoding == b.file_encoding;
}

color::light::ColorIntake color_intake(const Document& document) {
  // A missing profile becomes an empty span. The spans refer to the document's buffers and copy
  // nothing.
  const auto bytes = [](const SharedBytes& b) {
    return b ? std::span<const std::uint8_t>(*b) : std::span<const std::uint8_t>();
  };
  return color::light::ColorIntake::of(document.mode, document.depth, bytes(document.icc_profile),
                                       bytes(document.profile_before_linear));
}

color::SampleSpace sample_space(const Document& document) {
  return color::SampleSpace(document.mode, document.depth, document.icc_profile, document.profile_before_linear);
}

// Both members go together because color_intake and sample_space read both; a profile missing in
// the source also replaces the one in the target.
void give_profiles(const Document& from, Document& to) {
  to.icc_profile = from.icc_profile;
  to.profile_before_linear = from.profile_before_linear;
}

}  // namespace ostrel::doc
