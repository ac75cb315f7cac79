// The Clone Stamp over a repeating document: a stroke that leaves one edge comes back at the
// opposite one, and the source is read across the edges the same way.

#include "clone_source.hpp"
#include "ostrel/base/json.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::retouch_cmds {

engine::EngineResult<geom::Rect> periodic_clone(Canvas&, const paint::Stroke&, SampleLayers,
                                                const clone_source::CloneMapping&, color::blend::BlendMode) {
  return engine::fail(engine::EngineError::failed("repeating the document is not available in this build"));
}

}  // namespace ostrel::cmds::retouch_cmds
