#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/codecs/image.hpp"
#include "tiff/tiff_ifd.hpp"

namespace ostrel::codecs::tiff {

// The page's metadata and ICC profile; what cannot be read is left out. Without `layer_data` the
// Photoshop layer data is not copied (photoshop_blob finds it).
void metadata(const File& file, const Ifd& ifd, Metadata& meta, std::optional<std::vector<std::uint8_t>>& icc,
              bool layer_data = true);
// The bytes of the page's Photoshop image resources (34377) or layer data (37724): the first
// directory's from photoshop_tags, another page's from its own entry.
std::optional<std::span<const std::uint8_t>> photoshop_blob(const File& file, const Ifd& ifd, std::uint16_t tag);

}  // namespace ostrel::codecs::tiff
