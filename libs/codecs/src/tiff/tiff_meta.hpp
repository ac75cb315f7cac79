#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/codecs/image.hpp"
#include "tiff/tiff_ifd.hpp"

namespace ostrel::codecs::tiff {

// The page's metadata and ICC profile; what cannot be read is left out.
void metadata(const File& file, const Ifd& ifd, Metadata& meta, std::optional<std::vector<std::uint8_t>>& icc);

}  // namespace ostrel::codecs::tiff
