#pragma once
// Image > Mode > Multichannel: the flattened image split into one spot channel per ink.

#include <expected>
#include <string>

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::multichannel_cmds {

// "no document open", or the refusal of Bitmap, Indexed and Multichannel documents.
std::expected<void, std::string> enabled(const engine::Session& session);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::multichannel_cmds
