#pragma once
// Photoshop layer data and image resources inside TIFF files come in two layouts: the big-endian one
// every PSD reader understands, and a byte-swapped one in little-endian TIFFs where every number is
// little-endian and every signature and key reads reversed ("MIB8", "ryaL"). These convert between
// the two by walking the bytes with the layout of each structure; nothing is modelled.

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
// A run of image resources.
Result<Transcoded> transcode_resources(ByteView bytes, bool in_little_endian, bool out_little_endian);

}  // namespace ostrel::psd::tiff::transcode
