#include "ostrel/engine/allocation.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <limits>
#include <new>
#include <stdexcept>

#include "ostrel/base/address_space.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/caches.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/ops/tiles.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"

namespace ostrel::engine::allocation {
namespace {

EngineError refused(std::string_view what, std::uint64_t bytes) {
  return EngineError::failed(
      fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                  what, bytes));
}

// count × element size in bytes, or none when it does not fit in 64 bits.
std::optional<std::uint64_t> byte_count(std::size_t count, std::size_t element) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(element),
                             &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

// The largest single allocation asked of the allocator: the raster library's bound, which knows the
// machine's memory and any address-space limit on the process.
std::uint64_t allocation_limit() noexcept { return raster::allocation_limit(); }

thread_local WorkScope* innermost = nullptr;

EngineError past_room(std::string_view what, std::uint64_t bytes, std::uint64_t room) {
  constexpr std::uint64_t MB = 1'048'576;
  return EngineError::failed(fmt::format(
      "not enough memory for {}: it needs {} MB and the memory budget leaves {} MB; the document was not changed",
      what, base::whole_mb(bytes), room / MB));
}

// Has the process's caches give way to a work of `bytes` admitted into `room`: what they hold is
// room the work may take, so that what a cache happens to keep never decides whether it runs.
void make_room(std::uint64_t bytes, std::uint64_t room) {
  (void)compose::caches::release_unheld();
  const std::uint64_t cached = base::memory_account::caches_held();
  const std::uint64_t free = room - std::min(room, cached);
  if (bytes > free) (void)base::memory_account::give_way(bytes - free);
}

// The refusal of `bytes` the machine could not hold, or that pass the running command's room even
// once the caches have given way.
std::optional<EngineError> refusal(std::uint64_t bytes, std::string_view what) {
  if (bytes > allocation_limit()) return refused(what, bytes);
  const std::optional<std::uint64_t> room = WorkScope::room();
  if (!room) return std::nullopt;
  if (bytes > *room) return past_room(what, bytes, *room);
  make_room(bytes, *room);
  return std::nullopt;
}

// One allocation of the final size; the allocator's refusal (also of a size beyond what it
// accepts at all) becomes the error.
template <class T>
EngineResult<std::vector<T>> reserved(std::size_t count, std::uint64_t bytes, std::string_view what) {
  std::vector<T> out;
  if (count == 0) return out;
  if (auto no = refusal(bytes, what)) return fail(std::move(*no));
  try {
    out.reserve(count);
  } catch (const std::bad_alloc&) {
    return fail(refused(what, bytes));
  } catch (const std::length_error&) {
    return fail(refused(what, bytes));
  }
  return out;
}

template <class T>
EngineResult<std::vector<T>> checked_capacity(std::size_t count, std::string_view what) {
  const auto bytes = byte_count(count, sizeof(T));
  if (!bytes) return fail(error(what));
  return reserved<T>(count, *bytes, what);
}

// The session whose preference and documents the memory account's ceiling follows: the first one
// the process makes, which is the front end's. A session a command makes for its own work beside
// it (weigh_as) leaves the ceiling alone.
std::atomic<const Session*> g_governor{nullptr};

// The tiles the documents keep beyond their current state, in their undo and redo states and named
// snapshots, each once beside `seen` (which holds the current states' tiles).
std::uint64_t kept_beside(const Session& session, ops::SeenSet& seen) {
  std::uint64_t kept = 0;
  for (const DocState& state : session.docs) {
    for (const ops::HistoryState& entry : state.history.undo_entries())
      kept = base::sat_add(kept, ops::tile_bytes(*entry.document, seen));
    for (const ops::HistoryState& entry : state.history.redo_entries())
      kept = base::sat_add(kept, ops::tile_bytes(*entry.document, seen));
    for (const Snapshot& snapshot : state.snapshots)
      if (snapshot.doc) kept = base::sat_add(kept, ops::tile_bytes(*snapshot.doc, seen));
  }
  return kept;
}

// The ceiling the memory account keeps for the governing session: its preference beside what its
// documents hold in every state; no ceiling without a preference.
void follow(const Session& session, std::uint64_t documents, ops::SeenSet& seen) {
  if (!base::memory_account::fed() || g_governor.load(std::memory_order_relaxed) != &session) return;
  const std::uint64_t preferred = static_cast<std::uint64_t>(session.prefs.prefs.performance.memory_usage_mb) * 1'048'576u;
  if (preferred == 0) {
    base::memory_account::set_ceiling(base::memory_account::NO_CEILING);
    return;
  }
  // The preference bounds the whole process beside its documents, so what it holds outside the
  // account (its small blocks and stacks) is taken from it; never more than half of it, which a
  // process would hold only while pages it freed wait to be given back.
  const std::uint64_t budget = std::min(preferred, allocation_limit());
  base::trim_small_blocks(std::size_t{64} << 20);
  base::memory_account::settle_small(base::memory_account::small_in_use());
  const std::uint64_t outside = std::min(base::memory_account::outside(), budget / 2);
  const std::uint64_t kept = kept_beside(session, seen);
  base::memory_account::set_ceiling(base::sat_add(budget - outside, base::sat_add(documents, kept)));
}

// What the session's documents hold. The account's ceiling follows them.
std::uint64_t held_by(const Session& session, ops::SeenSet& seen) {
  std::uint64_t documents = 0;
  for (const DocState& state : session.docs)
    documents = base::sat_add(documents, ops::held_bytes(state.document(), seen));
  follow(session, documents, seen);
  return documents;
}

}  // namespace

EngineError exhausted(std::string_view command) {
  return EngineError::failed(fmt::format("not enough memory for `{}`; the document was not changed", command));
}

EngineError error(std::string_view what) {
  return EngineError::failed(fmt::format(
      "not enough memory for {} (requested size overflowed); the document was not changed", what));
}

EngineResult<std::vector<Quad>> filled(std::size_t count, const Quad& value, std::string_view what) {
  auto out = checked_capacity<Quad>(count, what);
  if (out) out->assign(count, value);
  return out;
}

EngineResult<void> admit_bytes(std::uint64_t bytes, std::string_view what) {
  if (auto no = refusal(bytes, what)) return fail(std::move(*no));
  return {};
}

EngineResult<std::vector<float>> filled(std::size_t count, float value, std::string_view what) {
  auto out = capacity(count, what);
  if (out) out->assign(count, value);
  return out;
}

EngineResult<std::vector<bool>> filled_bool(std::size_t count) {
  constexpr std::string_view what = "Content-Aware fill";
  std::vector<bool> out;
  if (count == 0) return out;
  if (auto no = refusal(count, what)) return fail(std::move(*no));
  try {
    out.assign(count, false);
  } catch (const std::bad_alloc&) {
    return fail(refused(what, count));
  } catch (const std::length_error&) {
    return fail(refused(what, count));
  }
  return out;
}

EngineResult<std::vector<float>> capacity(std::size_t count, std::string_view what) {
  return checked_capacity<float>(count, what);
}

EngineResult<std::vector<geom::TileCoord>> capacity_tiles(std::size_t count, std::string_view what) {
  return checked_capacity<geom::TileCoord>(count, what);
}

EngineResult<std::vector<float>> read_region(const raster::Surface& surface, const geom::Rect& rect,
                                             std::string_view what) {
  const std::uint64_t width =
      rect.x1 > rect.x0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(rect.x1) - rect.x0) : 0;
  const std::uint64_t height =
      rect.y1 > rect.y0 ? static_cast<std::uint64_t>(static_cast<std::int64_t>(rect.y1) - rect.y0) : 0;
  const std::uint64_t channels = surface.format().channels();
  std::uint64_t samples = 0;
  if (height > 0) {
    if (__builtin_mul_overflow(width, height, &samples) ||
        __builtin_mul_overflow(samples, channels, &samples)) {
      return fail(error(what));
    }
  }
  if (samples > std::numeric_limits<std::size_t>::max()) return fail(error(what));
  auto out = filled(static_cast<std::size_t>(samples), 0.0f, what);
  if (!out || out->empty()) return out;
  surface.read_region_into(rect, *out);
  return out;
}

std::uint64_t documents_budget(const Session& session) { return documents_budget(session.prefs.prefs); }

std::uint64_t documents_budget(const Preferences& prefs) {
  const std::uint64_t preferred = static_cast<std::uint64_t>(prefs.performance.memory_usage_mb) * 1'048'576u;
  return preferred == 0 ? allocation_limit() : std::min(preferred, allocation_limit());
}

std::uint64_t documents_held(const Session& session) {
  ops::SeenSet seen;
  return held_by(session, seen);
}

std::uint64_t documents_room(const Session& session) {
  const std::uint64_t budget = documents_budget(session);
  const std::uint64_t held = documents_held(session);
  const std::uint64_t free = base::address_space_room();
  if (budget < free) return budget - std::min(budget, held);
  // An address-space limit binds: what it leaves is already beside everything the process maps, the
  // documents among it, so they are not taken from it a second time.
  const std::uint64_t preferred = static_cast<std::uint64_t>(session.prefs.prefs.performance.memory_usage_mb) * 1'048'576u;
  return preferred == 0 ? free : std::min(free, preferred - std::min(preferred, held));
}

void govern(const Session& session) noexcept {
  const Session* none = nullptr;
  (void)g_governor.compare_exchange_strong(none, &session);
}

void resign(const Session& session) noexcept {
  const Session* self = &session;
  if (g_governor.compare_exchange_strong(self, nullptr))
    base::memory_account::set_ceiling(base::memory_account::NO_CEILING);
}

void follow_alone(std::uint64_t budget, std::uint64_t documents) noexcept {
  if (base::memory_account::fed() && g_governor.load(std::memory_order_relaxed) == nullptr)
    base::memory_account::set_ceiling(base::sat_add(budget, documents));
}

std::uint64_t documents_room(const Session& session, const doc::Document& beside) {
  ops::SeenSet seen;
  held_by(session, seen);
  const std::uint64_t own = ops::held_bytes(beside, seen);
  const std::uint64_t room = documents_room(session);
  return room - std::min(room, own);
}

void weigh_as(Session& own, const Session& user) {
  Preferences::Performance& performance = own.prefs.prefs.performance;
  performance = user.prefs.prefs.performance;
  // A preference of 0 would be none at all: less than a megabyte left is one.
  performance.memory_usage_mb = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(documents_room(user) / 1'048'576u, 1, std::numeric_limits<std::uint32_t>::max()));
}

EngineResult<void> admit_document_bytes(const Session& session, std::uint64_t bytes, std::string_view what) {
  const std::uint64_t budget = documents_budget(session);
  const std::uint64_t held = documents_held(session);
  if (bytes > budget || held > budget - bytes) return fail(refused(what, bytes));
  make_room(bytes, budget - held);
  return {};
}

EngineResult<void> admit_document(const Session& session, const doc::Document& document, std::string_view what) {
  ops::SeenSet seen;
  const std::uint64_t held = held_by(session, seen);
  const std::uint64_t bytes = ops::held_bytes(document, seen);
  const std::uint64_t budget = documents_budget(session);
  if (bytes > budget || held > budget - bytes) return fail(refused(what, bytes));
  make_room(bytes, budget - held);
  return {};
}

EngineResult<std::uint64_t> admit_document(const doc::Document& document, std::uint64_t budget,
                                           std::string_view what) {
  ops::SeenSet seen;
  const std::uint64_t bytes = ops::held_bytes(document, seen);
  if (bytes > budget) return fail(refused(what, bytes));
  make_room(bytes, budget);
  return bytes;
}

WorkScope::WorkScope(const Session& session) noexcept : session_(&session), outer_(innermost) {
  raster::tile_budget::install(&WorkScope::tiles_fit);
  innermost = this;
}

WorkScope::WorkScope(std::uint64_t room) noexcept : room_(room), outer_(innermost) {
  raster::tile_budget::install(&WorkScope::tiles_fit);
  innermost = this;
}

WorkScope::~WorkScope() { innermost = outer_; }

std::optional<std::uint64_t> WorkScope::room() {
  WorkScope* scope = innermost;
  if (!scope) return std::nullopt;
  if (!scope->room_) scope->room_ = documents_room(*scope->session_);
  return scope->room_;
}

bool WorkScope::tiles_fit(std::uint64_t bytes) {
  const std::optional<std::uint64_t> room = WorkScope::room();
  if (!room) return true;
  if (bytes <= *room) {
    make_room(bytes, *room);
    return true;
  }
  // The first refusal is the one the command answers with.
  if (!innermost->refused_) innermost->refused_ = bytes;
  return false;
}

std::optional<EngineError> WorkScope::refused_tiles(std::string_view what) const {
  if (!refused_ || !room_) return std::nullopt;
  return past_room(what, *refused_, *room_);
}

std::uint64_t surface_bytes(const geom::Rect& rect, const color::PixelFormat& format) {
  if (rect.is_empty()) return 0;
  const auto tile_of = [](std::int64_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); };
  const auto tiles = [&](std::int64_t lo, std::int64_t hi) {
    return static_cast<std::uint64_t>(tile_of(hi - 1) - tile_of(lo) + 1);
  };
  const std::uint64_t positions = base::sat_mul(tiles(rect.x0, rect.x1), tiles(rect.y0, rect.y1));
  const std::uint64_t tile = std::uint64_t{format.bytes_per_pixel()} * 256 * 256 + ops::TILE_ENTRY_BYTES;
  return base::sat_mul(positions, tile);
}

std::uint64_t filled_canvas_bytes(std::uint32_t width, std::uint32_t height, const color::PixelFormat& format) {
  constexpr std::uint64_t SIDE = 256;
  const std::uint64_t columns = (std::uint64_t{width} + SIDE - 1) / SIDE;
  const std::uint64_t rows = (std::uint64_t{height} + SIDE - 1) / SIDE;
  const std::uint64_t full = (width / SIDE) * (height / SIDE);
  const std::uint64_t positions = columns * rows;
  const std::uint64_t tiles = (full > 0 ? 1 : 0) + (positions - full);
  const std::uint64_t tile = std::uint64_t{format.bytes_per_pixel()} * SIDE * SIDE;
  return base::sat_add(positions * ops::TILE_ENTRY_BYTES, tiles * tile);
}

}  // namespace ostrel::engine::allocation
