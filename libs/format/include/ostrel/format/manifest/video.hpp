#pragma once
// The manifest form of a video layer's frames.

#include <optional>
#include <vector>

#include "ostrel/doc/video.hpp"
#include "ostrel/format/manifest/surface.hpp"

namespace ostrel::format::manifest {

struct VideoDataM {
  std::vector<SurfaceM> frames;
  // As many as `frames` when present; the record itself does not compare the counts.
  std::optional<std::vector<SurfaceM>> original_frames;
  doc::VideoSource source;
  float fps = 0;
  bool show_altered = false;

  friend bool operator==(const VideoDataM&, const VideoDataM&) = default;
};

}  // namespace ostrel::format::manifest
