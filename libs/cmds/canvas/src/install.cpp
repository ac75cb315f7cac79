#include "ostrel/cmds/canvas.hpp"

#include "canvas_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::canvas {

void install(engine::Installer& in) {
  for (const char* id : {"image.imageRotation.flipCanvasHorizontal", "image.imageRotation.flipCanvasVertical",
                         "image.imageRotation.180", "image.imageRotation.90cw", "image.imageRotation.90ccw"}) {
    in.bind(id, engine::commands::has_doc, canvas_cmds::rotate);
  }
}

}  // namespace ostrel::cmds::canvas
