#pragma once
// What the session needs of the smart-object commands: the open Edit-Contents child documents, the
// writing back of a child into its parent, and rendering a smart object again from its source.
// Until those commands are built no child can be opened, writing back is not available and no
// smart object can be rendered.

#include <cstddef>
#include <cstdint>

#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine {

class Session;

// An open Edit-Contents document and the document whose smart object it came from.
struct SmartChild {
  std::uint64_t child = 0;   // document id
  std::uint64_t parent = 0;  // document id
};

namespace smart_cmds {
// Writes the child document at `index` back into the smart object(s) of its parent document.
EngineResult<void> commit_child(Session& session, std::size_t index);

// Renders the smart-object layer again from its source (a linked file is read anew, relative to
// the current document path) through its placement and smart filters, and stores the result as
// its cache. False, with the layer unchanged, when the render yields no pixels. "the layer is not
// a smart object" for another kind of layer; NoSuchLayer for an unknown id.
EngineResult<bool> refresh(doc::Document& document, doc::LayerId layer);
}  // namespace smart_cmds

}  // namespace ostrel::engine
