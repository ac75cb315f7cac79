/*
 * Binds each slice command name to a check on the session and to the function that runs it, and
 * registers follow_layers as the observer that keeps layer-based slices up to date.
 */
#include "ostrel/cmds/slices.hpp"

#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "slice_cmds.hpp"

namespace ostrel::cmds::slices {

void install(engine::Installer& in) {
  using namespace slice_cmds;
  in.bind("slice.new", unlocked, create).own_words("slice.new", {"rect"}).own_lengths("slice.new", {"rect", "outsets"});
  in.bind("slice.fromGuides", unlocked, from_guides);
  in.bind("slice.set", unlocked, set).own_words("slice.set", {"slice"}).own_lengths("slice.set", {"rect", "outsets"});
  in.bind("slice.promote", unlocked, promote).own_words("slice.promote", {"slice"});
  in.bind("slice.delete", has_slices, remove).own_words("slice.delete", {"slice"});
  in.bind("slice.divide", unlocked, divide).own_words("slice.divide", {"slice"});
  in.bind("slice.list", engine::commands::has_doc, list);
  in.bind("layer.newLayerBasedSlice", has_layer_for_slice, new_layer_based)
      .own_words("layer.newLayerBasedSlice", {"layer"});
  // Checked with has_doc and not unlocked, since a locked session must still be able to run the
  // command that unlocks it.
  in.bind("view.lockSlices", engine::commands::has_doc, lock);
  in.bind("view.clearSlices", has_slices, clear);
  in.observe(follow_layers);
}

}  // namespace ostrel::cmds::slices
