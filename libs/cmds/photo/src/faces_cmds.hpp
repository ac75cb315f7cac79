#pragma once
// Detect Faces: the face detector run on the active document, its faces answered as JSON.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::face_cmds {

// {"faces": [{"score", "rect", "landmarks"}, …]}, best first; changes nothing in the document.
engine::EngineResult<base::json::Value> detect_faces(engine::Session& session,
                                                     const base::json::Value& params);

}  // namespace ostrel::cmds::face_cmds
