#pragma once
// Merge Down, Merge Group and Flatten Image: layers composited into pixels in one history step.

#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::cmds::merge_cmds {

using namespace engine;

// Merged pixels keep the document's sample type, in the mode the document composites in (Bitmap
// and Duotone as Grayscale, Indexed and Multichannel as RGB), always with alpha.
color::PixelFormat composite_format(const doc::Document& document);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::merge_cmds
