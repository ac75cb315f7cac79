#pragma once
// The document's layers, surfaces and comps as manifest records. Pixels and byte payloads never go
// into a record: each tile and buffer is handed to the sink, which keeps it once and answers with
// its name. None of this can fail; only the nesting check refuses a document.

#include <cstddef>
#include <span>

#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/layer_comp.hpp"
#include "ostrel/format/manifest/comp.hpp"
#include "ostrel/format/manifest/effects.hpp"
#include "ostrel/format/manifest/layer.hpp"
#include "ostrel/format/manifest/surface.hpp"
#include "ostrel/format/store/sink.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::format::convert {

// The most groups a layer may sit inside, saving and loading alike.
inline constexpr std::size_t MAX_GROUP_DEPTH = 100;

// Everything below the layer, recursively for groups; run check_nesting on the tree first.
manifest::LayerM layer_m(const doc::Layer& layer, store::Sink& sink);
manifest::SurfaceM surface_m(const raster::Surface& surface, store::Sink& sink);
manifest::LayerCompM comp_m(const doc::LayerComp& comp, store::Sink& sink);
manifest::EffectsM effects_m(const doc::Effects& effects, store::Sink& sink);

// True when a non-empty group stands more than MAX_GROUP_DEPTH groups deep: the save is refused.
// An empty group at that level holds no layer too deep and is accepted.
bool check_nesting(std::span<const doc::Layer> layers);
// `depth` is that of the list the layer stands in (0 for the top level).
bool too_deep_at(std::size_t depth, const doc::Layer& layer);

}  // namespace ostrel::format::convert
