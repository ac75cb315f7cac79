/*
 * Computes BLAKE3 keys and keeps two process-wide caches under them, one for decoded source images
 * and one for the results of filter stages. Both are lists ordered from least to most recently
 * used, each behind its own mutex: a hit moves its entry to the back, and eviction takes from the
 * front. A store trims its list by entry count and by bytes, with a byte limit that the memory
 * account works out from the cache's own maximum. Each cache enlists with that account on first
 * use, so its bytes can be counted and its oldest entries given up on demand.
 */
#include "caches.hpp"

#include <blake3.h>

#include <bit>
#include <cstring>
#include <list>
#include <mutex>

#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::cmds::smart_cmds {

struct Hasher::State {
  blake3_hasher h;
};

Hasher::Hasher() : state_(std::make_unique<State>()) {
  blake3_hasher_init(&state_->h);
}
// Defined here because destroying the `unique_ptr` needs the complete `State`, which the header
// does not have.
Hasher::~Hasher() = default;

Hasher& Hasher::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_->h, bytes.data(), bytes.size());
  return *this;
}
Hasher& Hasher::update(std::string_view text) {
  blake3_hasher_update(&state_->h, text.data(), text.size());
  return *this;
}
// Feeds the bit pattern lowest byte first, so the key does not depend on the byte order of the
// machine. Values are told apart by their bits: 0.0 and -0.0 give different keys.
Hasher& Hasher::update_f64(double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  std::array<std::uint8_t, 8> le{};
  for (std::size_t i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return update(le);
}
Hasher& Hasher::update_f32(float v) {
  auto bits = std::bit_cast<std::uint32_t>(v);
  std::array<std::uint8_t, 4> le{};
  for (std::size_t i = 0; i < 4; ++i) le[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return update(le);
}
// Finalizing leaves the hasher's state unchanged, so more data may be added afterwards.
Hash Hasher::finish() const {
  Hash out{};
  blake3_hasher_finalize(&state_->h, out.data(), out.size());
  return out;
}

Hash source_key(std::span<const std::uint8_t> bytes) {
  return Hasher().update(bytes).finish();
}

// Hashing the fixed-length digest of the contents and then a tag and the mode gives the same bytes
// a key of their own for each mode, apart from their plain source key.
Hash stack_source_key(std::span<const std::uint8_t> bytes, std::string_view mode) {
  const Hash contents = source_key(bytes);
  return Hasher().update(contents).update("stack:").update(mode).finish();
}

// The scale is part of the key because the same drawing decoded at two scales gives two different
// images.
Hash svg_source_key(std::span<const std::uint8_t> bytes, double scale) {
  return Hasher().update(bytes).update_f64(scale).finish();
}

// Taking in the previous key chains the stages: a change in one alters the keys of those after it.
// The NUL after each text keeps the boundaries, or "ab" with "c" would hash like "a" with "bc".
Hash stage_key(const Hash& previous, std::string_view command, std::string_view compact_params,
               std::string_view blend, float opacity) {
  // The length is given explicitly, since a view built from the literal alone would stop at the
  // NUL and be empty.
  static constexpr std::string_view NUL("\0", 1);
  Hasher h;
  h.update(previous).update(command).update(NUL).update(compact_params).update(NUL).update(blend).update(NUL);
  return h.update_f32(opacity).finish();
}

namespace {

struct SourceEntry {
  SourceKey key;
  SourceImage value;
};

struct SourceCache {
  std::mutex lock;
  std::list<SourceEntry> entries;  // least recently used first
  bool broken = false;
};

// Counts four bytes per channel over the whole rectangle, whatever the surface really holds. Four
// channels at 100 × 50 give 16 × 5000 = 80000 bytes.
std::uint64_t estimate(const SourceEntry& e) {
  const geom::Rect& r = e.value.rect;
  if (r.is_empty()) return 0;
  const std::uint64_t channels = e.key.format.channels();
  return base::sat_mul(base::sat_mul(channels * 4, std::uint64_t{r.width()}), std::uint64_t{r.height()});
}

// The least recently used entries of `entries` until `wanted` bytes are given; what was given.
template <class Entries, class Size>
std::uint64_t give_oldest(Entries& entries, std::uint64_t wanted, Size size) {
  std::uint64_t given = 0;
  while (given < wanted && !entries.empty()) {
    given = base::sat_add(given, size(entries.front()));
    entries.pop_front();
  }
  return given;
}

std::uint64_t source_cache_bytes();
std::uint64_t give_sources(std::uint64_t wanted, bool wait);

// SOURCE_CACHE: built on first use, alive until the process ends.
SourceCache& source_cache() {
  static SourceCache cache;
  // A static initializer runs once even with several threads, so the cache is enlisted a single
  // time. The comma expression merely turns that call into a value to store.
  static const bool enlisted = (base::memory_account::enlist({&source_cache_bytes, &give_sources}), true);
  (void)enlisted;
  return cache;
}

std::uint64_t source_cache_bytes() {
  SourceCache& c = source_cache();
  std::lock_guard guard(c.lock);
  std::uint64_t total = 0;
  if (!c.broken)
    for (const SourceEntry& e : c.entries) total = base::sat_add(total, estimate(e));
  return total;
}

std::uint64_t give_sources(std::uint64_t wanted, bool wait) {
  SourceCache& c = source_cache();
  const auto guard = base::memory_account::lock_to_give(c.lock, wait);
  // Without the lock nothing is given, and the 0 tells the caller so.
  if (!guard || c.broken) return 0;
  return give_oldest(c.entries, wanted, estimate);
}

struct StageEntry {
  Hash key;
  std::uint64_t size = 0;
  Stage value;
};

struct StageCache {
  std::mutex lock;
  std::list<StageEntry> entries;  // least recently used first
};

std::uint64_t give_stages(std::uint64_t wanted, bool wait);

// stack_cache::STAGES.
StageCache& stages() {
  static StageCache cache;
  static const bool enlisted = (base::memory_account::enlist({&stack_cache_bytes, &give_stages}), true);
  (void)enlisted;
  return cache;
}

std::uint64_t give_stages(std::uint64_t wanted, bool wait) {
  StageCache& c = stages();
  const auto guard = base::memory_account::lock_to_give(c.lock, wait);
  if (!guard) return 0;
  return give_oldest(c.entries, wanted, [](const StageEntry& e) { return e.size; });
}

}  // namespace

std::optional<SourceImage> cache_get(const SourceKey& key) {
  SourceCache& c = source_cache();
  std::lock_guard guard(c.lock);
  if (c.broken) return std::nullopt;
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
    if (!(it->key == key)) continue;
    // Splicing relinks the node at the back without copying it, which is why the value is then
    // read from there.
    c.entries.splice(c.entries.end(), c.entries, it);
    return c.entries.back().value;
  }
  return std::nullopt;
}

void cache_put(const SourceKey& key, std::shared_ptr<const raster::Surface> surface, const geom::Rect& rect) {
  SourceCache& c = source_cache();
  std::lock_guard guard(c.lock);
  if (c.broken) return;
  try {
    // Removes an older entry with the same key, so the list holds a key once and its bytes are not
    // counted twice.
    std::erase_if(c.entries, [&](const SourceEntry& e) { return e.key == key; });
    c.entries.push_back(SourceEntry{key, SourceImage{std::move(surface), rect}});
    std::uint64_t total = 0;
    for (const SourceEntry& e : c.entries) total = base::sat_add(total, estimate(e));
    const std::uint64_t limit = base::memory_account::keep_within(SOURCE_BYTES, total);
    // The newest entry stays even if it alone exceeds the byte limit, so a large image can still
    // be found next time.
    while (c.entries.size() > SOURCE_ENTRIES || (c.entries.size() >= 2 && total > limit)) {
      total -= estimate(c.entries.front());
      c.entries.pop_front();
    }
  } catch (...) {
    // A store cut short may leave the list half-updated: trust nothing in it from now on.
    c.broken = true;
    // The flag is not reset, so from here on lookups miss, stores do nothing and the reported size
    // is 0.
    c.entries.clear();
  }
}

std::size_t source_cache_entries() {
  SourceCache& c = source_cache();
  std::lock_guard guard(c.lock);
  return c.broken ? 0 : c.entries.size();
}

namespace stack_cache {

std::uint64_t stage_bytes(const raster::Surface& surface) {
  std::uint64_t n = surface.default_bytes().size();
  for (const auto& [coord, tile] : surface.tiles()) n = base::sat_add(n, std::uint64_t{tile->data.size()});
  return n;
}

std::optional<Stage> get(const Hash& key) {
  StageCache& c = stages();
  std::lock_guard guard(c.lock);
  for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
    if (it->key != key) continue;
    c.entries.splice(c.entries.end(), c.entries, it);
    return c.entries.back().value;
  }
  return std::nullopt;
}

void put(const Hash& key, const Stage& stage) {
  const std::uint64_t size = stage_bytes(stage.surface);
  // An oversized stage is turned away before the list is touched, so an entry already under this
  // key stays.
  if (size > BYTES) return;
  // The stage is copied before the lock is taken, which keeps other threads from waiting on the
  // copy.
  StageEntry entry{key, size, stage};
  StageCache& c = stages();
  std::lock_guard guard(c.lock);
  std::erase_if(c.entries, [&](const StageEntry& e) { return e.key == key; });
  c.entries.push_back(std::move(entry));
  std::uint64_t total = 0;
  for (const StageEntry& e : c.entries) total = base::sat_add(total, e.size);
  const std::uint64_t limit = base::memory_account::keep_within(BYTES, total);
  // Unlike the source cache, this one may drop even the entry just added, when the limit is below
  // its size.
  while (!c.entries.empty() && (c.entries.size() > ENTRIES || total > limit)) {
    total -= c.entries.front().size;
    c.entries.pop_front();
  }
}

}  // namespace stack_cache

// Returns the bytes the dropped stages were counted at; the source cache is left alone.
std::uint64_t purge_stack_cache() {
  StageCache& c = stages();
  std::lock_guard guard(c.lock);
  std::uint64_t total = 0;
  for (const StageEntry& e : c.entries) total = base::sat_add(total, e.size);
  c.entries.clear();
  return total;
}

std::uint64_t stack_cache_bytes() {
  StageCache& c = stages();
  std::lock_guard guard(c.lock);
  std::uint64_t total = 0;
  for (const StageEntry& e : c.entries) total = base::sat_add(total, e.size);
  return total;
}

}  // namespace ostrel::cmds::smart_cmds
