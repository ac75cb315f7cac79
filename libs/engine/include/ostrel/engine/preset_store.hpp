#pragma once
// The on-disk preset store, as the session uses it once one is attached: the preset libraries
// implement it. A session without a store keeps everything in memory.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ostrel/engine/actions.hpp"
#include "ostrel/engine/brush.hpp"

namespace ostrel::engine {

class PresetStore {
 public:
  virtual ~PresetStore() = default;

  // The brush preset generation the store last synchronised with; none until it first did.
  virtual std::optional<std::uint64_t> synced_generation() const = 0;
  // Brings the store's files in step with the preset list and remembers the generation.
  virtual void sync(std::span<const BrushPreset> presets, std::uint64_t generation) = 0;
  // Stores an inline tip and gives the reference that replaces it; none when it cannot.
  virtual std::optional<SampledTip> link_stored_tip(const SampledTip& tip) = 0;
  // Brings the store's action file in step with the action sets when they changed.
  virtual void sync_actions(const ActionState& actions, std::uint64_t generation) = 0;
  // The pixels of a stored tip, or a text naming the tip.
  virtual std::expected<std::shared_ptr<const raster::Surface>, std::string> load_tile(const SampledTip& tip) = 0;
};

}  // namespace ostrel::engine
