#pragma once
// The bindings of the attribute, conversion, placeholder, path, shape, mask, caret and spelling
// commands.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::type {

void install_more(engine::Installer& in);

}  // namespace ostrel::cmds::type
