#pragma once
// Image resources: a length-prefixed list of records (signature, id, Pascal name, data). Every record
// is kept as opaque bytes so that resources nobody here understands survive a round trip; a fixed
// set of ids decodes on request.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "ostrel/psd/io.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::psd {

struct ResolutionInfo {
  std::uint32_t h_res = 0;  // 16.16 fixed point pixels per inch
  std::uint16_t h_res_unit = 0;
  std::uint16_t width_unit = 0;
  std::uint32_t v_res = 0;
  std::uint16_t v_res_unit = 0;
  std::uint16_t height_unit = 0;

  static Result<ResolutionInfo> from_bytes(ByteView data);
  friend bool operator==(const ResolutionInfo&, const ResolutionInfo&) = default;
};

struct VersionInfo {
  std::uint32_t version = 1;
  bool has_real_merged_data = false;
  std::vector<std::uint16_t> writer;
  std::vector<std::uint16_t> reader;
  std::uint32_t file_version = 1;

  static Result<VersionInfo> from_bytes(ByteView data);
  Bytes to_bytes() const;
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

// The decoded forms of the known resources (`ImageResource::parsed`). The views point into the
// resource's own data.
namespace resource_data {
struct LayerState {
  std::uint16_t index;
};
struct LayerGroups {
  std::vector<std::uint16_t> ids;
};
struct Thumbnail {
  ByteView data;
};
struct GlobalAngle {
  std::int32_t value;
};
struct IccProfile {
  ByteView data;
};
struct GlobalAltitude {
  std::int32_t value;
};
struct Exif {
  ByteView data;
};
struct Xmp {
  ByteView data;
};
}  // namespace resource_data

using ResourceData = std::variant<ResolutionInfo, resource_data::LayerState, resource_data::LayerGroups,
                                  resource_data::Thumbnail, resource_data::GlobalAngle, resource_data::IccProfile,
                                  resource_data::GlobalAltitude, VersionInfo, resource_data::Exif, resource_data::Xmp>;

struct ImageResource {
  Code signature = {'8', 'B', 'I', 'M'};
  std::uint16_t id = 0;
  Bytes name;  // the Pascal name's bytes, undecoded
  Bytes data;

  static Result<ImageResource> read(Reader& r);
  Status write(Bytes& out) const;
  // Nothing for ids without a decoded form.
  Result<std::optional<ResourceData>> parsed() const;
  friend bool operator==(const ImageResource&, const ImageResource&) = default;
};

namespace resources {
// One image resources section at the reader's position.
Result<std::vector<ImageResource>> read_section(Reader& r);
// The version-info record every written file carries.
ImageResource version_info_resource(bool has_real_merged_data);
}  // namespace resources

}  // namespace ostrel::psd
