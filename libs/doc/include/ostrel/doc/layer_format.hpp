#pragma once
// The pixel format a document gives the layers it makes.

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::doc {

struct Document;

// The document's colour mode as layers hold it (Bitmap and Duotone become Grayscale, Indexed and
// Multichannel RGB), its sample depth, with alpha.
color::PixelFormat layer_format(const Document& document);
// The same for a colour mode and sample depth.
color::PixelFormat layer_format(color::ColorMode mode, color::SampleType depth) noexcept;

}  // namespace ostrel::doc
