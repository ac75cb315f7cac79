/*
 * Connects the command ids of variables, data sets, the timeline, video layers and rendering to
 * the functions that carry them out. Each binding pairs an id with one of three conditions,
 * doc_open, has_timeline or active_video, and a handler. Some bindings also list parameter names
 * through own_words. The ids are repeated as text in the handlers' own error messages, so renaming
 * one means changing it in both places.
 */
#include "ostrel/cmds/video.hpp"

#include "ostrel/engine/install.hpp"
#include "video_cmds.hpp"

namespace ostrel::cmds::video {

void install(engine::Installer& in) {
  in.bind("image.variables.define", doc_open, define);
  in.bind("image.variables.dataSets", doc_open, data_sets);
  in.bind("variables.list", doc_open, list);
  in.bind("image.applyDataSet", doc_open, apply_data_set);
  in.bind("file.import.variableDataSets", doc_open, import_data_sets);
  in.bind("file.export.dataSetsAsFiles", doc_open, export_data_sets);

  // Creating a timeline and asking for its info are bound to doc_open, unlike the others here, so
  // they can be reached before a timeline exists.
  in.bind("timeline.create", doc_open, timeline_create);
  in.bind("timeline.delete", has_timeline, timeline_delete);
  in.bind("timeline.setFrame", has_timeline, timeline_set_frame);
  in.bind("timeline.nextFrame", has_timeline, timeline_next);
  in.bind("timeline.previousFrame", has_timeline, timeline_previous);
  in.bind("timeline.setProps", has_timeline, timeline_set_props);
  in.bind("timeline.info", doc_open, timeline_info);

  in.bind("layer.videoLayers.newBlankVideoLayer", doc_open, new_blank_video_layer);
  in.bind("layer.videoLayers.insertBlankFrame", active_video, insert_blank_frame);
  in.bind("layer.videoLayers.duplicateFrame", active_video, duplicate_frame);
  in.bind("layer.videoLayers.deleteFrame", active_video, delete_frame);
  in.bind("layer.videoLayers.restoreFrame", active_video, restore_frame);
  in.bind("layer.videoLayers.restoreAllFrames", active_video, restore_all_frames);
  in.bind("layer.videoLayers.showAlteredVideo", active_video, show_altered_video);
  // Two ids share one handler, so a change to rasterize affects both commands.
  in.bind("layer.videoLayers.rasterize", active_video, rasterize);
  in.bind("layer.rasterize.video", active_video, rasterize);

  // Needs no timeline beforehand, as the handler makes one when the document has none.
  in.bind("layer.videoLayers.newVideoLayerFromFile", doc_open, new_video_layer_from_file)
      .own_words("layer.videoLayers.newVideoLayerFromFile", {"path"});
  in.bind("layer.videoLayers.replaceFootage", active_video, replace_footage)
      .own_words("layer.videoLayers.replaceFootage", {"path"});
  in.bind("layer.videoLayers.interpretFootage", active_video, interpret_footage);
  in.bind("layer.videoLayers.reloadFrame", active_video, reload_frame);
  in.bind("file.import.videoFramesToLayers", doc_open, frames_to_layers)
      .own_words("file.import.videoFramesToLayers", {"path"});

  // Bound to doc_open as well: a document without a timeline renders as a single frame.
  in.bind("file.export.renderVideo", doc_open, render_video).own_words("file.export.renderVideo", {"dir"});
}

}  // namespace ostrel::cmds::video
