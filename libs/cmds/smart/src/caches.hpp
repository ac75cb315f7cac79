#pragma once
// The two process-wide caches of smart-object rendering, shared by every document and session: the
// decoded contents (source images) and the placed and filtered stages. Keys are BLAKE3 hashes of
// everything that produced a value, so an entry never goes stale: a changed input gives a new key
// and the old entry ages out. Nothing is written to disk and no operation reports an error.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::smart_cmds {

using Hash = std::array<std::uint8_t, 32>;

// An incremental BLAKE3 hash.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  Hasher& update(std::span<const std::uint8_t> bytes);
  Hasher& update(std::string_view text);
  Hasher& update_f64(double v);  // 8 bytes, little-endian IEEE 754
  Hasher& update_f32(float v);   // 4 bytes, little-endian IEEE 754
  Hash finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Keys of decoded contents: of the bytes; of the bytes combined by a stack mode (its name); of an
// SVG picture rasterised at a scale.
Hash source_key(std::span<const std::uint8_t> bytes);
Hash stack_source_key(std::span<const std::uint8_t> bytes, std::string_view mode);
Hash svg_source_key(std::span<const std::uint8_t> bytes, double scale);
// The key of one visible smart filter's result, chained from the key beneath it.
Hash stage_key(const Hash& previous, std::string_view command, std::string_view compact_params,
               std::string_view blend, float opacity);

// A decoded contents image in the target pixel format and the contents rectangle.
struct SourceImage {
  std::shared_ptr<const raster::Surface> surface;
  geom::Rect rect;
};

struct SourceKey {
  Hash hash{};
  color::PixelFormat format;
  friend bool operator==(const SourceKey& a, const SourceKey& b) noexcept {
    return a.hash == b.hash && a.format.alpha == b.format.alpha && a.format.sample == b.format.sample &&
           a.format.mode == b.format.mode;
  }
};

inline constexpr std::size_t SOURCE_ENTRIES = 32;
inline constexpr std::uint64_t SOURCE_BYTES = std::uint64_t{1} << 30;

std::optional<SourceImage> cache_get(const SourceKey& key);
void cache_put(const SourceKey& key, std::shared_ptr<const raster::Surface> surface, const geom::Rect& rect);
// Entries of the source cache, for tests of its budget.
std::size_t source_cache_entries();

// The value carried from one filter to the next: the frame distorting filters are defined over and
// the surface.
struct Stage {
  geom::Rect frame;
  raster::Surface surface;
};

namespace stack_cache {

inline constexpr std::size_t ENTRIES = 64;
inline constexpr std::uint64_t BYTES = 805'306'368;  // 768 MiB

// A copy sharing the stored tiles.
std::optional<Stage> get(const Hash& key);
// Stores a copy sharing the stage's tiles; a stage larger than the whole budget is not stored.
void put(const Hash& key, const Stage& stage);
// The default pixel's length plus every tile's byte length, saturating.
std::uint64_t stage_bytes(const raster::Surface& surface);

}  // namespace stack_cache

// Empties the stage cache; the bytes it held. The source cache is left alone.
std::uint64_t purge_stack_cache();
std::uint64_t stack_cache_bytes();

}  // namespace ostrel::cmds::smart_cmds
