#pragma once
// Where a layer record's stored pixels are more than transparent black, found from its channels'
// rows without making the layer: the content bounds of the surface a whole read makes of the
// record, for a description of the file that decodes no layer whole.

#include <cstdint>
#include <optional>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/psd/layer.hpp"

namespace ostrel::io::psd_import {

// The bounds in the document's pixels, {0, 0, 0, 0} when none is, or when no channel decodes (the
// whole read leaves such a layer empty). A channel that does not decode counts as what it is read
// as when missing: nothing for a colour, opaque for the transparency. Raw and PackBits rows are
// read one at a time from where they are stored, PackBits from their runs without being decoded,
// skipping those that can no longer widen the bounds but where what the channel adds rests on all
// of them decoding. A zlib stream is inflated through a row, and a channel whose rows cannot be
// read so (a depth that is not the layer's) is decoded whole, one at a time, and throws
// std::bad_alloc where it cannot be held: unless `decode_whole`, a layer whose bounds would take
// either gives none.
std::optional<geom::Rect> record_content_bounds(const psd::LayerRecord& record, const color::PixelFormat& layer_format,
                                                std::uint16_t depth, bool psb, bool decode_whole);

// The bytes record_content_bounds may decode of the record's channels beyond their rows' runs: the
// zlib streams and the channels read whole, as planes.
std::uint64_t heavy_bytes(const psd::LayerRecord& record, const color::PixelFormat& layer_format, std::uint16_t depth);

}  // namespace ostrel::io::psd_import
