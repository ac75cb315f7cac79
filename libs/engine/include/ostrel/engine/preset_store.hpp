#pragma once
// The on-disk preset store, as the session uses it once one is attached: the preset libraries
// implement it. A session without a store keeps everything in memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "ostrel/engine/brush.hpp"
#include "ostrel/engine/session_records.hpp"

namespace ostrel::engine {

class PresetStore {
 public:
  virtual ~PresetStore() = default;

  // The brush preset generation the store last synchronised with; none until it first did.
  virtual std::optional<std::uint64_t> synced_generation() const = 0;
  // Brings the store's files in step with the preset list and remembers the generation.
  virtual void sync(std::span<const brush::BrushPreset> presets, std::uint64_t generation) = 0;
  // Stores an inline tile (a sampled tip or texture) and gives the reference that replaces it; none
  // when it cannot.
  virtual std::optional<brush::StoredTile> link_stored_tip(const brush::GrayTile& tile) = 0;
  // Brings the store's action file in step with the action list when its revision differs from the
  // one it mirrored last.
  virtual void sync_actions(const ActionState& actions, std::uint64_t revision) = 0;
  // The full tile of a stored reference, or a text naming it. The key came from a client: it is an
  // opaque id looked up in the store's own index, never a part of a path. The session hands over
  // only keys of the store's id form (brush::is_store_key).
  virtual std::expected<brush::GrayTile, std::string> load_tile(const brush::StoredTile& tile) = 0;
};

}  // namespace ostrel::engine
