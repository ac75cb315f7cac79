#pragma once
// The damage record of a step, for commands that can bound their change more tightly than the edit
// step's comparison of the whole documents, or that change the document outside it. Each routine
// replaces the record the edit step left on the active document; without one it does nothing.

#include <optional>
#include <vector>

#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::engine::step_notes {

// The area a change known to touch only these layers can have changed, from their composite bounds
// on both sides; none when it cannot be bounded (a layer missing on a side, an adjustment layer, a
// pass-through group that reaches below, a layer without bounds). No ids: the empty rectangle.
std::optional<geom::Rect> layers_damage(const doc::Document& before, const doc::Document& after,
                                        const std::vector<doc::LayerId>& ids);

// The area that changed between two whole documents; none when it cannot be bounded.
std::optional<geom::Rect> step_damage(const doc::Document& before, const doc::Document& after);
// The same as the record a document state keeps: unbounded is the flag clear.
Damage damage_of(const std::optional<geom::Rect>& rect);

// The damage becomes layers_damage of the given layers, unless the canvas changed size.
void note_damage(Session& session, const doc::Document& before, const std::vector<doc::LayerId>& ids);
// The damage becomes the change between `before` and the current document.
void note_insert(Session& session, const doc::Document& before);
// Nothing visible changed when the newly inserted layer is inert where it stands.
void note_inert_insert(Session& session, doc::LayerId id);

}  // namespace ostrel::engine::step_notes
