#pragma once
// Layer > Arrange: one layer moves up or down inside its own parent list, never below the
// Background; and the small list reordering the preset lists share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::engine::commands {

// Moves the `layer` parameter (else the active layer) by `count` places, positive upwards; the
// extreme counts mean "as far as it goes". One step labelled "Arrange".
EngineResult<base::json::Value> arrange(Session& session, const base::json::Value& params,
                                        std::int32_t count);

// Moves the layer's content by whole pixels: pixels, a linked mask, the effects' reference point,
// an artboard with its children, text placement and smart-object placement. The document is only
// read, to lay text out again where the moved text cannot simply be shifted.
void translate_layer(const doc::Document& document, doc::Layer& layer, std::int32_t dx, std::int32_t dy);

}  // namespace ostrel::engine::commands

namespace ostrel::engine {

// Moves the entry at `from` to `to` (a target past the end puts it last); nothing for a bad `from`.
template <class T>
void move_item(std::vector<T>& list, std::size_t from, std::size_t to) {
  if (from >= list.size()) return;
  T item = std::move(list[from]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
  const std::size_t at = std::min(to, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

}  // namespace ostrel::engine

namespace ostrel::engine::arrange_cmds {

// layer.arrange.bringForward, sendBackward, bringToFront, sendToBack
std::vector<CommandSpec> specs();

}  // namespace ostrel::engine::arrange_cmds
