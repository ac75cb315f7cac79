#pragma once
// The commands of the open documents: New, Close, activating and reordering documents, inspecting the
// session and a document, listing the commands and reading one composite pixel.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::document {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::document
