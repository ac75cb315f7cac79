#include "channel_tiles.hpp"

#include <fmt/format.h>

namespace ostrel::cmds::channel_cmds {

engine::EngineError pass_stopped(const raster::tile_driver::Stop& stop) {
  // Nothing cancels these passes; a cancellation would leave the document as an allocation failure does.
  const auto* oom = std::get_if<raster::AllocationError>(&stop);
  return engine::EngineError::failed(fmt::format("not enough memory for this operation ({}); the document was not changed",
                                                 oom ? oom->message() : std::string("cancelled")));
}

}  // namespace ostrel::cmds::channel_cmds
