/*
 * Chooses between a video's original frames and its other frame list, and looks up one frame in
 * the chosen list.
 */
#include "ostrel/doc/video.hpp"

namespace ostrel::doc {

const std::vector<raster::Surface>& VideoData::shown_frames() const noexcept {
  return original_frames && !show_altered ? *original_frames : frames;
}

const raster::Surface* VideoData::shown_frame(std::uint64_t current) const noexcept {
  const auto& list = shown_frames();
  if (list.empty()) return nullptr;
  // An index past the end gives the last frame: 7 in a list of 5 gives frame 4.
  return &list[current < list.size() ? current : list.size() - 1];
}

}  // namespace ostrel::doc
