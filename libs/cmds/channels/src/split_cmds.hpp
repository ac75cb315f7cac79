#pragma once
// Split Channels and Merge Channels: one grey document per channel of the active document, and one
// RGB, CMYK or Lab document from open grey documents of one size. Both change the session's list of
// open documents rather than a document, and record no history step.

#include <cstddef>
#include <vector>

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::split_cmds {

// The open documents a merge takes by default: the active one first when it is grey, then every
// other grey document of the active document's size, in tab order.
std::vector<std::size_t> mergeable(const engine::Session& session);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::split_cmds
