#include "ostrel/cmds/photo.hpp"

#include "camera_raw_cmds.hpp"
#include "faces_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/services.hpp"
#include "run_filter.hpp"

namespace ostrel::cmds::photo {

void install(engine::Installer& in) {
  in.bind("filter.cameraRaw", photo_cmds::raw_enabled, photo_cmds::camera_raw_cmd);
  in.bind("image.detectFaces", engine::commands::has_doc, face_cmds::detect_faces);
  in.services().photo_stage = photo_cmds::apply_to_surface;
}

}  // namespace ostrel::cmds::photo
