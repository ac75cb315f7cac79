#pragma once
// The Layer menu's mask, matting, smart-object and export commands: Apply and From Transparency,
// Hide Selection, Mask All Objects, the four matting commands, the stack modes, Reveal in Finder,
// Layer Content Options, Quick Export and Export As.

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::layer_menu_cmds {

// The layer alone, as it shows by itself (its opacity, masks and effects), cropped to its visible
// pixels inside the canvas, as a one-layer document: what the export commands write.
engine::EngineResult<doc::Document> layer_document(const doc::Document& source, doc::LayerId id);

void install(engine::Installer& in);

}  // namespace ostrel::cmds::layer_menu_cmds
