#pragma once
// The edit step's confinement of a change to the one colour channel the Channels panel targets.

#include <cstddef>

#include "ostrel/doc/ids.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine::channel_view {

// Puts every sample but colour channel `channel` of the layer back as it was in `before`, in the
// tiles the change replaced; nothing when the layer had no pixels before or is not a pixel layer of
// the same format after.
void restrict_to_color(const doc::Document& before, doc::Document& after, doc::LayerId layer, std::size_t channel);

}  // namespace ostrel::engine::channel_view
