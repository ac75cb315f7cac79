#pragma once
// The layer selection that goes with one state of a document: what undo and redo restore besides
// the pixels.

#include <optional>
#include <vector>

#include "ostrel/doc/ids.hpp"

namespace ostrel::ops {

struct LayerSelection {
  std::optional<doc::LayerId> active;
  std::vector<doc::LayerId> selected;  // in selection order

  friend bool operator==(const LayerSelection&, const LayerSelection&) = default;
};

}  // namespace ostrel::ops
