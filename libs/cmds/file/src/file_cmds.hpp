#pragma once
// The File menu's handler groups; each binds its rows to its handlers.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::file_cmds {

void install_documents(engine::Installer& in);  // revert, close, reveal, Save a Copy, Open As
void install_exr(engine::Installer& in);        // OpenEXR parts and the scanner stub
void install_batch(engine::Installer& in);      // Batch and Image Processor
void install_exports(engine::Installer& in);    // Layers to Files, lookup tables
void install_edits(engine::Installer& in);      // flatten scripts, guides, Fit Image, mode change
void install_place(engine::Installer& in);      // Place Embedded and Place Linked
void install_info(engine::Installer& in);       // File Info
void install_stack(engine::Installer& in);      // Load Files into Stack
void install_scripts(engine::Installer& in);    // Browse and the script events
void install_droplets(engine::Installer& in);   // Create and Run Droplet
void install_sheets(engine::Installer& in);     // Contact Sheet II and Statistics

}  // namespace ostrel::cmds::file_cmds
