#pragma once
// Content keys of layers: a 64-bit fingerprint of everything about a layer that changes what its
// effects see, so that effect maps built for one layer serve every layer with the same key. Pixels
// are never read: a surface is known by the identity of its shared tiles, which a write replaces.
//
// The identity of a tile is its address. A key that outlives the layer it was taken from (a
// process-wide cache entry) must keep the tiles the visitor was shown alive with it: a freed tile's
// address goes to the next tile allocated, which would then pass for the old pixels.

#include <cstdint>
#include <memory>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Layer;
}
namespace ostrel::base {
class SipHasher13;
}

namespace ostrel::compose {

struct Ctx;

// Shown every stored tile of every surface fingerprinted.
using TileVisitor = base::FunctionRef<void(const std::shared_ptr<raster::Tile>&)>;

// The format, the default pixel and the set of (tile, position) pairs of the surface.
std::uint64_t surface_fp(const raster::Surface& surface, TileVisitor visit);

// Feeds the layer's identity: id, fill opacity, content (a group's children with their own
// visibility, opacity, clipping and blend mode), masks, effects, advanced blending and Blend If.
// The layer's own visibility, opacity, blend mode and clipping are left out.
void layer_identity(const doc::Layer& layer, base::SipHasher13& hasher, TileVisitor visit);

namespace layer_keys {
// A fresh key of the layer.
std::uint64_t compute(const doc::Layer& layer);
// The same, showing `visit` the tiles the key depends on.
std::uint64_t compute(const doc::Layer& layer, TileVisitor visit);
// The key through the render's memo: a layer of the rendered document is computed once per context;
// any other layer (a temporary copy) every time.
std::uint64_t get(const doc::Layer& layer, const Ctx& ctx);
}  // namespace layer_keys

}  // namespace ostrel::compose
