#pragma once
// Photoshop's layer stack inside a TIFF file: the document data block of tag 37724 (layer and mask
// information, global mask and global blocks) and the image resources of tag 34377, in either byte
// order. Little-endian data is converted to the big-endian layout before it is parsed, and written
// back little-endian on request.

#include <optional>
#include <string>
#include <vector>

#include "ostrel/psd/file.hpp"
#include "ostrel/psd/io.hpp"
#include "ostrel/psd/layer.hpp"
#include "ostrel/psd/resources.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::psd::tiff {

inline constexpr std::uint16_t kImageSourceDataTag = 37724;
inline constexpr std::uint16_t kPhotoshopResourcesTag = 34377;

struct ImageSourceData;

// A value read from tag data, with what its byte-order conversion could not carry over.
template <typename T>
struct WithWarnings {
  T value;
  std::vector<std::string> warnings;
};

struct ImageSourceData {
  std::vector<TaggedBlock> blocks;  // every block but the layer information and the global mask
  Bytes tail;
  std::optional<LayerInfo> layer_info;
  std::optional<Bytes> layer_mask;
  Code layer_key = code("Layr");  // "Layr", "Lr16" or "Lr32"
  bool psb = false;               // the "V0002" form, with the 8-byte lengths of PSB
  bool little_endian = false;     // the tag data was little-endian

  static Result<WithWarnings<ImageSourceData>> from_bytes(ByteView tag);
  // The same value with the layers' channel data left where it lies in `tag`, which the caller keeps
  // while it decodes them (ChannelData::borrowed): none of it is copied or read. The channels of
  // little-endian data keep the PackBits row lengths the conversion turns so
  // (ChannelData::little_endian_rows).
  static Result<WithWarnings<ImageSourceData>> from_bytes_in_place(ByteView tag);
  // The layer data of a file, to be stored in a TIFF.
  static ImageSourceData from_psd(const PsdFile& file);
  Result<WithWarnings<Bytes>> to_bytes(bool little_endian) const;
  friend bool operator==(const ImageSourceData&, const ImageSourceData&) = default;
};

Result<WithWarnings<std::vector<ImageResource>>> resources_from_bytes(ByteView tag);

}  // namespace ostrel::psd::tiff
