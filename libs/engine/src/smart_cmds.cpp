// Stand-in until the smart-object commands are built: no Edit-Contents child can be open, so there
// is nothing to write back, and no smart object can be rendered.
#include "ostrel/engine/smart_cmds.hpp"

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/link_path.hpp"

namespace ostrel::engine::smart_cmds {

EngineResult<void> commit_child(Session&, std::size_t) {
  return fail(EngineError::failed("editing smart object contents is not available"));
}

EngineResult<bool> refresh(doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::SmartObject* smart = layer->content.smart();
  if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
  if (const auto* linked = smart->source.linked()) {
    // The renderer that replaces this one reads the file; the policy is asked first all the same.
    if (const auto path = link_path::resolve(linked->path, doc_path::current())) {
      if (auto allowed = file_access::check(*path, file_access::Access::Load); !allowed) {
        return fail(std::move(allowed.error()));
      }
    }
  }
  return fail(EngineError::failed("rendering smart objects is not available in this build"));
}

}  // namespace ostrel::engine::smart_cmds
