#pragma once
// The layer style that "layer.layerStyle.copyLayerStyle" keeps in the session for
// "layer.layerStyle.pasteLayerStyle". Its contents are the layer style commands' own; until they
// are built nothing is ever copied.

namespace ostrel::engine {

struct CopiedStyle {};

}  // namespace ostrel::engine
