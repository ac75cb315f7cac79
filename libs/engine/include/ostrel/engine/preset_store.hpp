#pragma once
// The on-disk preset store, as the session uses it once one is attached: the brush presets, their
// sampled tips and the action list mirrored into files after every command, each file written only
// when its content changed. A session without a store keeps everything in memory; the command-line
// program attaches none.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/engine/brush.hpp"
#include "ostrel/engine/session_records.hpp"

namespace ostrel::engine {

class PresetStore {
 public:
  virtual ~PresetStore() = default;

  // The brush preset generation the store last synchronised with; none until it first did.
  virtual std::optional<std::uint64_t> synced_generation() const = 0;
  // Brings the store's files in step with the preset list and remembers the generation.
  // Stored tips take the place of the inline tiles of the presets it wrote.
  virtual void sync(std::vector<brush::BrushPreset>& presets, std::uint64_t generation) = 0;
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

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace ostrel::engine::preset_store {

// The host's access to the store's folder. Names are relative, '/'-separated paths inside it; the
// error texts go into the store's messages as they are.
class PresetFiles {
 public:
  virtual ~PresetFiles() = default;
  virtual std::expected<std::vector<std::uint8_t>, std::string> read(const std::string& name, std::uint64_t max_bytes) = 0;
  // Creates or replaces the file whole.
  virtual std::expected<void, std::string> write(const std::string& name, std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, std::string> remove(const std::string& name) = 0;
  // The names of the files directly in a folder of the store ("" for its top), for opening a store.
  virtual std::vector<std::string> list(const std::string& folder) = 0;
};

// The files of a folder on disk, each replaced in one step (a flushed temporary file renamed over
// it), so that a write cut short leaves the previous file whole.
std::unique_ptr<PresetFiles> folder_files(std::filesystem::path folder);

// The store's folder beside the user's preferences: $XDG_CONFIG_HOME/ostrel/presets, else
// $HOME/.config/ostrel/presets; none when neither is set.
std::optional<std::filesystem::path> default_folder();

struct IndexFile {
  std::vector<std::string> groups;
  std::vector<std::string> hiddenBuiltins;
  std::vector<std::string> order;
  friend bool operator==(const IndexFile&, const IndexFile&) = default;
};

// A group file as last written.
struct Synced {
  std::vector<brush::BrushPreset> last_presets;
  std::vector<std::string> tip_keys;  // each referenced tip and its preview
  std::uint64_t file_size = 0;
  bool rewrite = false;
};

// Decoded tips, least recently used first out once they hold more than the budget.
struct TipCache {
  struct Entry {
    brush::GrayTile tile;
    std::uint64_t stamp = 0;
  };
  std::map<std::string, Entry, std::less<>> entries;
  std::uint64_t budget_bytes = 256ull << 20;
  std::uint64_t clock = 0;
  std::uint64_t held_bytes = 0;
  std::uint64_t loads = 0;

  void insert(const std::string& key, brush::GrayTile tile);
};

// Puts each given reference (tip, dual tip, texture) into that sample of the brush.
void set_stored(brush::BrushSettings& brush, const std::array<std::optional<brush::StoredTile>, 3>& tiles);

// "{stem}-{8 hex digits of the name's hash}.ostrelbrushes".
std::string group_file_name(std::string_view group);
// The first 32 hex digits of the hash of the tile's size and samples.
std::string tip_hash(const brush::GrayTile& tile);
// "tips/{key}.ostreltip".
std::string tip_file_name(std::string_view key);
// A tip file; empty when compression fails.
std::vector<std::uint8_t> encode_tip(const brush::GrayTile& tile);
std::expected<brush::GrayTile, std::string> decode_tip_max(std::span<const std::uint8_t> bytes, std::uint32_t max_side);

class Store final : public PresetStore {
 public:
  explicit Store(std::unique_ptr<PresetFiles> files) : files_(std::move(files)) {}

  // A store over files written before: the group files, tips, index and action file found there
  // are what it believes is on disk. `actions_revision` is the session's action-list revision the
  // action file holds.
  static std::unique_ptr<Store> open(std::unique_ptr<PresetFiles> files, std::uint64_t actions_revision);
  // The session's brush presets as the store holds them: the built-in presets it keeps, in its
  // order, and the presets of its group files, their tips as stored references with their previews.
  std::vector<brush::BrushPreset> stored_presets() const;

  std::optional<std::uint64_t> synced_generation() const override { return synced_revision_; }
  void sync(std::vector<brush::BrushPreset>& presets, std::uint64_t generation) override;
  std::optional<brush::StoredTile> link_stored_tip(const brush::GrayTile& tile) override;
  void sync_actions(const ActionState& actions, std::uint64_t revision) override;
  std::expected<brush::GrayTile, std::string> load_tile(const brush::StoredTile& tile) override;

  // Failures in the order they occurred; the owner reads and empties them.
  std::vector<std::string> messages;

  const std::map<std::string, Synced, std::less<>>& synced() const { return synced_; }
  const std::map<std::string, std::uint64_t, std::less<>>& tip_sizes() const { return tip_sizes_; }
  std::uint64_t tip_loads() const;
  void set_tip_budget(std::uint64_t bytes);

 private:
  std::expected<void, std::string> put_tip(const std::string& key, const brush::GrayTile& tile, std::uint64_t base,
                                           std::uint64_t& running, std::string_view preset);
  void write_index(const std::vector<brush::BrushPreset>& presets, const std::vector<std::string>& names);

  std::unique_ptr<PresetFiles> files_;
  std::optional<std::uint64_t> synced_revision_;
  std::optional<IndexFile> last_index_;
  std::map<std::string, Synced, std::less<>> synced_;
  std::set<std::string, std::less<>> unreadable_;
  std::map<std::string, std::uint64_t, std::less<>> tip_sizes_;
  std::uint64_t actions_revision_ = 0;
  bool actions_unreadable_ = false;
  mutable std::mutex tip_mutex_;
  mutable TipCache tip_cache_;
};

}  // namespace ostrel::engine::preset_store
