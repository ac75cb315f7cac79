/*
 * Binds the canvas, image-size, crop, trim, bit-depth, duplicate and guide-layout command ids to
 * their handlers. Every binding carries the `has_doc` condition, so without a document the command
 * is refused before its handler runs. One resize filter also goes into the session services,
 * beside the bound command for the same id.
 */
#include "ostrel/cmds/canvas.hpp"

#include "canvas_cmds.hpp"
#include "guide_layout.hpp"
#include "image_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::cmds::canvas {
namespace {

// The target depth is a template argument, so each instance has the plain handler signature `bind`
// is given, with no captured state. The parameters are dropped here; refusing unknown ones is not
// this handler's work.
template <color::SampleType T>
engine::EngineResult<base::json::Value> depth(engine::Session& session, const base::json::Value&) {
  return image_cmds::convert_depth(session, T);
}

}  // namespace

void install(engine::Installer& in) {
  for (const char* id : {"image.imageRotation.flipCanvasHorizontal", "image.imageRotation.flipCanvasVertical",
                         "image.imageRotation.180", "image.imageRotation.90cw", "image.imageRotation.90ccw"}) {
    in.bind(id, engine::commands::has_doc, canvas_cmds::rotate);
  }
  in.bind("image.imageSize", engine::commands::has_doc, image_cmds::image_size)
      .own_words("image.imageSize", {"percent"});
  in.bind("image.canvasSize", engine::commands::has_doc, image_cmds::canvas_size);
  in.bind("image.crop", engine::commands::has_doc, image_cmds::crop)
      .own_words("image.crop",
                 {"angle", "contentAware", "targetWidth", "targetHeight", "resolution", "resample"});
  in.bind("image.trim", engine::commands::has_doc, image_cmds::trim);
  in.bind("image.mode.bits8", engine::commands::has_doc, depth<color::SampleType::U8>);
  in.bind("image.mode.bits16", engine::commands::has_doc, depth<color::SampleType::U16>);
  in.bind("image.mode.bits32", engine::commands::has_doc, depth<color::SampleType::F32>);
  in.bind("image.duplicate", engine::commands::has_doc, image_cmds::duplicate);
  in.bind("view.newGuideLayout", engine::commands::has_doc, guide_layout::new_guide_layout)
      .own_words("view.newGuideLayout", {"columns", "width", "gutter", "rows", "height", "rowGutter",
                                         "margin", "centerColumns", "clearExisting", "target"})
      .own_lengths("view.newGuideLayout", {"margin"});
  // The filter is offered by address and picks its own command: `image_size_band` returns nullopt
  // for an id other than `image.imageSize`.
  in.services().band_filters.push_back(&image_cmds::image_size_band);
}

}  // namespace ostrel::cmds::canvas
