#pragma once
// Where a layer record's stored pixels are more than transparent black, found from its channels'
// rows without making the layer: the content bounds of the surface a whole read makes of the
// record, for a description of the file that decodes no layer whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/codecs/finite.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/psd/layer.hpp"

namespace ostrel::io::psd_import {

// The bounds in the document's pixels, {0, 0, 0, 0} when none is, or when no channel decodes (the
// whole read leaves such a layer empty). A channel that does not decode counts as what it is read
// as when missing: nothing for a colour, opaque for the transparency. Raw and PackBits rows are
// read one at a time from where they are stored, PackBits from their runs without being decoded,
// skipping those that can no longer widen the bounds; where what the channel adds rests on all of
// them decoding, the rows skipped are held to their lengths, as channel_decodes holds them, and a
// row whose runs fail where the lengths hold counts as content from edge to edge. A zlib stream is
// inflated through a row, and a channel whose rows cannot be read so (a depth that is not the
// layer's) is decoded whole, one at a time, and throws std::bad_alloc where it cannot be held:
// unless `decode_whole`, a layer whose bounds would take either gives none.
//
// Beside them, what was learnt of whether each stored plane decodes (in record_planes order): a
// plane whose rows were passed over, or that was never read once the bounds were settled, is
// Unknown; and of a plane of float samples whose every row was decoded, its samples that are not
// numbers or are infinite.
enum class Decodes : std::uint8_t { Unknown, Yes, No };
struct ContentScan {
  std::optional<geom::Rect> bounds;
  std::vector<Decodes> planes;
  std::vector<std::optional<codecs::NonFinite>> non_finite;
};
// `dropped` (by plane, the transparency last): channels the whole read drops as undecodable, read
// as the fill they leave.
ContentScan record_content_bounds(const psd::LayerRecord& record, const color::PixelFormat& layer_format,
                                  std::uint16_t depth, bool psb, bool decode_whole,
                                  std::span<const char> dropped = {});

// Whether the record's channel `id`, stored as `data` for `rect`, decodes as a whole read decodes
// it (the error of one way it does not), as far as a description of the file checks it, holding
// no plane: raw rows by their length; PackBits rows by their row lengths, and only where those do
// not hold (PlaneRows::lengths_hold) from their run headers too, in pieces on the pool, for the
// read's own words; a zlib stream inflated and let go as it goes. A fault in the runs of rows whose
// lengths hold is left to the read that decodes them. Each piece of stored bytes read past the row
// lengths is handed to `done` once read.
psd::Status channel_decodes(const psd::LayerRecord& record, std::int16_t id, const psd::ChannelData& data,
                            const psd::Rect& rect, std::uint16_t depth, bool psb,
                            const std::function<void(std::span<const std::uint8_t>)>& done);

// Whether finding a plane's content decodes it whole (a zlib stream, or rows of a depth that is
// not the layer's), which heavy_bytes counts.
bool heavy(const psd::ChannelData& data, std::uint16_t depth, const color::PixelFormat& layer_format);

// The bytes record_content_bounds may decode of the record's channels beyond their rows' runs: the
// zlib streams and the channels read whole, as planes.
std::uint64_t heavy_bytes(const psd::LayerRecord& record, const color::PixelFormat& layer_format, std::uint16_t depth);

}  // namespace ostrel::io::psd_import
