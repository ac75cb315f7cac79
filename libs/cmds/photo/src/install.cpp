/*
 * Binds the photo commands' names to the conditions under which they can run and to their
 * handlers, and sets the service that applies a photo filter to a surface. Some bindings also name
 * parameters whose refusals the command words itself.
 */
#include "ostrel/cmds/photo.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "automate_cmds.hpp"
#include "awa_cmds.hpp"
#include "camera_raw_cmds.hpp"
#include "faces_cmds.hpp"
#include "lens_batch.hpp"
#include "lens_cmds.hpp"
#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/services.hpp"
#include "run_filter.hpp"
#include "stages.hpp"

namespace ostrel::cmds::photo {
namespace {

// Camera Raw's settings are read as one record, whose reader refuses a value of the wrong type in
// its own words ("bad params: invalid type: …").
std::vector<std::string_view> camera_raw_keys() {
  // Built once, from the keys that a default record writes, so a setting added to that output is
  // picked up here without a second list. The strings are static because the returned views point
  // into them; a local vector would leave the views dangling.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const base::json::Value written = algo::camera_raw::to_json(algo::camera_raw::CameraRaw{});
    for (const auto& [key, value] : written.items()) out.push_back(key);
    return out;
  }();
  return {names.begin(), names.end()};
}

}  // namespace

void install(engine::Installer& in) {
  // lens_batch executes this command by its name for each file, so the two strings must stay the
  // same.
  in.bind("filter.lensCorrection", photo_cmds::filterable, photo_cmds::lens_correction);
  in.bind("filter.adaptiveWideAngle", photo_cmds::filterable, photo_cmds::adaptive_wide_angle)
      .own_words("filter.adaptiveWideAngle", {"constraints"});
  in.bind("filter.cameraRaw", photo_cmds::raw_enabled, photo_cmds::camera_raw_cmd)
      .own_words("filter.cameraRaw", camera_raw_keys())
      .own_lengths("filter.cameraRaw", {"curveSplits", "gradeGlobal", "gradeShadows", "gradeMidtones", "gradeHighlights"});
  in.bind("file.automate.lensCorrection", engine::commands::always, photo_cmds::lens_batch)
      .own_words("file.automate.lensCorrection", {"input", "output", "tgaBits", "dpxBits"});
  in.bind("file.automate.ruvedozavi", engine::commands::always, photo_cmds::ruvedozavi);
  in.bind("file.automate.mergeToHdrPro", engine::commands::always, photo_cmds::merge_to_hdr);
  in.bind("file.automate.cropAndStraightenPhotos", engine::commands::has_doc, photo_cmds::crop_and_straighten);
  // detect_faces checks the type of both keys itself and refuses with its own messages.
  in.bind("image.detectFaces", engine::commands::has_doc, face_cmds::detect_faces)
      .own_words("image.detectFaces", {"minScore", "sampleAllLayers"});
  in.services().photo_stage = photo_cmds::apply_to_surface;
}

}  // namespace ostrel::cmds::photo
