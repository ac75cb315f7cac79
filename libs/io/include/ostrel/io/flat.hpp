#pragma once
// Flat images into layer surfaces.

#include <expected>

#include "ostrel/codecs/image.hpp"
#include "ostrel/io/io_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::io::flat {

// A surface of the image's size in the pixel format of the layout and sample type (grey or RGB,
// with alpha when the layout has it; 4-byte floats for F32), filled with the image's pixels; other
// layouts and sample types are converted in row bands of about 32 MiB.
std::expected<raster::Surface, IoError> image_surface(const codecs::Image& image, codecs::ChannelLayout layout,
                                                      codecs::SampleType sample);

}  // namespace ostrel::io::flat
