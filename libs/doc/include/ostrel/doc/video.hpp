#pragma once
// The frames of a video layer and where its footage came from. The layer's own pixels are kept
// equal to the frame shown at the timeline's current frame by the video commands.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

struct VideoBlank {
  friend bool operator==(const VideoBlank&, const VideoBlank&) = default;
};
struct VideoFile {
  std::string path;  // the footage's file or folder
  friend bool operator==(const VideoFile&, const VideoFile&) = default;
};
// Variants in this order: Blank, File. Only a file source can reload a frame.
using VideoSource = std::variant<VideoBlank, VideoFile>;

struct VideoData {
  std::vector<raster::Surface> frames;                          // edited in place
  std::optional<std::vector<raster::Surface>> original_frames;  // as loaded; absent for a blank layer
  VideoSource source;
  float fps = 0;
  bool show_altered = true;  // otherwise the original frames are shown, when there are any

  // `frames`, unless original frames exist and the edited ones are not shown.
  const std::vector<raster::Surface>& shown_frames() const noexcept;
  // The shown frame at the timeline's current frame, the last one when `current` lies beyond the
  // list; nothing for an empty list.
  const raster::Surface* shown_frame(std::uint64_t current) const noexcept;

  friend bool operator==(const VideoData&, const VideoData&) = default;
};

}  // namespace ostrel::doc
