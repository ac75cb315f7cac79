#pragma once
// What a writer of a container format with EXIF and XMP blocks (WebP, AVIF) puts beside the
// pixels: the profile when it is to be embedded, and the metadata with the resolution written
// into both blocks and the XMP orientation set upright, as the pixels are.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

struct Extras {
  std::optional<std::span<const std::uint8_t>> icc;  // into the image's own profile
  std::optional<std::vector<std::uint8_t>> exif;
  std::optional<std::string> xmp;
  bool any() const { return icc || exif || xmp; }
};

// For a file of that MIME type.
Extras prepare_extras(const Metadata& metadata, const std::optional<std::vector<std::uint8_t>>& icc_profile,
                      const EncodeOptions& options, std::string_view mime);

}  // namespace ostrel::codecs
