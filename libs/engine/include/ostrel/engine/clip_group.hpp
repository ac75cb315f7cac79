#pragma once
// Keeping clipping chains whole across structural edits. A chain is a base layer with clipped layers
// directly above it in one list; a clipped layer clips onto the nearest unclipped layer below it.
// An edit reads a Before of the layers it is about to move, delete or insert, changes the tree, and
// settles: layers that landed inside a chain join it, layers that still sit on their chain stay
// clipped, and layers whose base went away or that ended at the bottom of a list are released.

#include <cstddef>
#include <utility>
#include <vector>

#include "ostrel/doc/ids.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::engine::clip_group {

// The chain holding the layer: its base, then the clipped layers directly above it, bottom to top.
// Empty when the layer is unknown, has no unclipped layer at or below it, or its base clips nothing.
std::vector<doc::LayerId> group_of(const doc::Document& document, doc::LayerId id);
// The layer `delta` places above (below, when negative) in the same list; null outside the list.
const doc::Layer* neighbour(const doc::Document& document, doc::LayerId id, std::ptrdiff_t delta);

// The chains around some layers before a change. Holds ids only, never references into the tree.
struct Before {
  std::vector<doc::LayerId> ids;
  std::vector<doc::LayerId> clipped;  // those of ids that exist and are clipped
  std::vector<std::pair<doc::LayerId, std::vector<doc::LayerId>>> groups;  // id → its chain
  std::vector<doc::LayerId> orphans;  // layers clipped to a base among ids, not themselves in ids

  static Before read(const doc::Document& document, const std::vector<doc::LayerId>& ids);
};

// Decides the clipped flag of each of `ids` (moved or inserted layers; none after a deletion), with
// `clip` where no rule applies, then releases orphans and clipped layers at the bottom of a list.
void settle(doc::Document& document, const std::vector<doc::LayerId>& ids, const Before& before, bool clip);

}  // namespace ostrel::engine::clip_group
