#pragma once
// The painting tools that work on the pixels under a stroke or around a click rather than through
// the stroke renderer: the mixer brush, colour replacement, the magic and background erasers and
// red eye. Each binds its own rows.

#include <fmt/format.h>

#include <string_view>
#include <variant>

#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds {
namespace mixer_cmds {
void install(engine::Installer& in);
}
namespace replace_cmds {
void install(engine::Installer& in);
}
namespace eraser_cmds {
void install(engine::Installer& in);
}
namespace redeye_cmds {
void install(engine::Installer& in);
}

namespace special_cmds {
// A stroke refused by the budget before it started, in the words of every refused allocation.
inline engine::EngineError refused(std::string_view what, const raster::AllocationError& e) {
  const auto* oom = std::get_if<raster::AllocationError::OutOfMemory>(&e.value);
  if (!oom) {
    return engine::EngineError::failed(fmt::format(
        "not enough memory for {} (requested size overflowed); the document was not changed", what));
  }
  return engine::EngineError::failed(
      fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                  what, oom->bytes));
}
}  // namespace special_cmds

}  // namespace ostrel::cmds
