#pragma once
// New, Duplicate, Delete, Rename and Reorder of alpha channels, and the two helpers other channel
// commands share: the default name of a new channel, and a one-layer grey document made from a
// plane.

#include <string>
#include <string_view>

#include "channel_sources.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::alpha_cmds {

// "{base} {i}" for the first i from 1 that no alpha channel is named (byte for byte).
std::string next_alpha_name(const doc::Document& document, std::string_view base);
// A Grayscale document of the template's canvas, depth and resolution holding one locked
// "Background" layer with the plane's values, opaque.
doc::Document gray_document(std::string name, const doc::Document& templ, const channel_cmds::Plane& plane);
// The same document before its background holds anything; `write_gray` fills it a part at a time,
// `prune_gray` drops the tiles nothing was written to.
doc::Document blank_gray_document(std::string name, const doc::Document& templ);
void write_gray(doc::Document& grey, const channel_cmds::Plane& values, const geom::Rect& rect);
void prune_gray(doc::Document& grey);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::alpha_cmds
