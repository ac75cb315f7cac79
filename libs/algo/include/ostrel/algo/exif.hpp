#pragma once
// The few camera facts the photographic commands read from an EXIF block. Nothing fails: whatever
// cannot be read is absent.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel::algo::exif {

struct CameraInfo {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> date_time;
  std::optional<double> exposure_time;  // seconds
  std::optional<double> f_number;
  std::optional<double> iso;
  std::optional<double> focal_length;  // millimetres
  std::optional<double> focal_35mm;    // only when above 0
  std::optional<std::string> lens;
  bool operator==(const CameraInfo&) const = default;
};

// The block with or without its leading "Exif\0\0".
CameraInfo read(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::algo::exif
