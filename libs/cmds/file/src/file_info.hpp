#pragma once
// File Info over the document's XMP packet, read and written as text by a small scanner of its own:
// a write removes the properties that change and appends their new values as one extra
// rdf:Description, so the rest of the packet stays byte for byte. And the camera data of a photo,
// from its EXIF bytes with the XMP packet as the fallback.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::cmds::file_cmds {

// All eight fields; a missing or malformed packet gives empty values and "unknown".
base::json::Value read_file_info(const std::optional<std::string>& packet);
// The packet with the changed fields of `fields` (an object) rewritten.
std::string write_file_info(const std::optional<std::string>& packet, const base::json::Value& fields);

// The first value of a property, as an element or an attribute, trimmed; none when blank.
std::optional<std::string> xmp_value(std::string_view text, std::string_view name);

// What the photo's EXIF (a TIFF structure, with or without its "Exif" prefix) says of how it was
// taken; all optional.
struct CameraInfo {
  std::optional<std::string> make, model, lens, date_taken;
  std::optional<double> exposure_time, f_number, iso, focal_length, focal_length_35mm;
};
CameraInfo read_camera_info(std::span<const std::uint8_t> exif);

// The read-only "camera" object of File Info: only the keys that have a value, as display text.
base::json::Value camera_data(std::span<const std::uint8_t> exif, const std::optional<std::string>& xmp);
// x with d decimals, trailing zeros (and then the point) dropped.
std::string short_num(double x, int decimals);

}  // namespace ostrel::cmds::file_cmds
