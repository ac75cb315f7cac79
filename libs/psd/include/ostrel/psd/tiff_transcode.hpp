#pragma once
// Photoshop layer data and image resources inside TIFF files come in two layouts: the big-endian one
// every PSD reader understands, and a byte-swapped one in little-endian TIFFs where every number is
// little-endian and every signature and key reads reversed ("MIB8", "ryaL"). These convert between
// the two by walking the bytes with the layout of each structure; nothing is modelled.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/psd/io.hpp"

namespace ostrel::psd::tiff::transcode {

struct Transcoded {
  Bytes bytes;
  // What could not be converted (kept as stored or dropped), in order.
  std::vector<std::string> warnings;
};

// A run of tagged blocks (the blocks of image source data). `psb` selects the 8-byte lengths of the
// long-length keys.
Result<Transcoded> transcode_blocks(ByteView bytes, bool psb, bool in_little_endian, bool out_little_endian);
// The first layer information block ("Layr", "Lr16" or "Lr32") of a run of little-endian blocks,
// whose body transcode_blocks_leaving_channels leaves out of its bytes: either converted but for
// the layers' channel data, which stays where it lies in the input, or as stored, for a block that
// transcode_blocks would keep as stored (its warning says why). In the bytes the block keeps its
// place with data of one byte or none, its length's parity, so that the blocks around it are
// padded as they would be around the block itself.
struct LayerBlock {
  std::array<std::uint8_t, 4> key{};
  std::uint64_t at = 0;      // where its data begins in the converted bytes
  std::uint64_t length = 0;  // the length of its data as stored
  bool converted = false;
  Bytes heads;        // converted: the count and the records, then what follows the channel data
  ByteView channels;  // converted: every channel's data, in record and channel order
  // converted: for each channel that holds data, in that order, how many of its PackBits row
  // lengths the conversion would turn (none for other codes)
  std::vector<std::uint64_t> little_endian_rows;
  ByteView stored;    // not converted: the body
};
struct TranscodedLeavingChannels {
  Transcoded rest;  // the bytes and warnings of transcode_blocks, but for the layer block's
  std::optional<LayerBlock> layers;
};
// transcode_blocks from little-endian to big-endian, with the first layer information block's body
// taken out of the bytes as a LayerBlock: the channel data, nearly all of a layered file, is
// neither copied nor read (only its regions are checked, as the conversion would), for a reader
// that keeps `bytes` while it decodes the channels. The warnings are those transcode_blocks gives.
Result<TranscodedLeavingChannels> transcode_blocks_leaving_channels(ByteView bytes, bool psb);
// A run of image resources.
Result<Transcoded> transcode_resources(ByteView bytes, bool in_little_endian, bool out_little_endian);

}  // namespace ostrel::psd::tiff::transcode
