// Stand-ins for the text layout and smart-object placement services, which the type and
// smart-object commands replace. Without a text engine nothing can be laid out, and without the
// placement model a smart object cannot be moved: both leave the layer as it is.

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/arrange_cmds.hpp"

namespace ostrel::engine::type_cmds {

void refresh(const doc::Document&, doc::Layer&) {}

}  // namespace ostrel::engine::type_cmds

namespace ostrel::engine::smart_cmds {

void shift_smart(doc::Layer&, std::int32_t, std::int32_t) {}

}  // namespace ostrel::engine::smart_cmds
