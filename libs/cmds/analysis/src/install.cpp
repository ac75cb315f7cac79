/*
 * Ties the ids of the analysis, count and measurement-log commands to their handlers, each with a
 * check on the session. Commands that work on the open document ask for one, and straightening
 * asks for a ruler line as well. Listing and exporting the log read only session data, so they run
 * without a document.
 */
#include "ostrel/cmds/analysis.hpp"

#include "analysis_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::analysis {

void install(engine::Installer& in) {
  using engine::commands::always;
  using engine::commands::has_doc;
  in.bind("image.analysis.setMeasurementScale", has_doc, set_scale);
  in.bind("image.analysis.selectDataPoints", always, select_data_points)
      .own_words("image.analysis.selectDataPoints", {"selection", "ruler", "count"});
  in.bind("image.analysis.recordMeasurements", has_doc, record_measurements);
  in.bind("image.analysis.rulerTool", has_doc, ruler_tool);
  in.bind("image.analysis.countTool", has_doc, count_tool);
  in.bind("image.analysis.placeScaleMarker", has_doc, place_scale_marker);
  in.bind("image.analysis.straightenLayer", has_ruler, straighten_layer);
  in.bind("image.analysis.info", has_doc, analysis_info);
  in.bind("count.add", has_doc, count_add);
  in.bind("count.remove", has_doc, count_remove);
  in.bind("count.move", has_doc, count_move).own_words("count.move", {"to"});
  in.bind("count.clear", has_doc, count_clear);
  in.bind("count.newGroup", has_doc, count_new_group);
  in.bind("count.deleteGroup", has_doc, count_delete_group);
  in.bind("count.setGroup", has_doc, count_set_group);
  in.bind("measurementLog.list", always, log_list);
  // has_log refuses the command while the log is empty; list and export accept an empty log and
  // give no rows.
  in.bind("measurementLog.delete", has_log, log_delete);
  in.bind("measurementLog.export", always, log_export);
}

}  // namespace ostrel::cmds::analysis
