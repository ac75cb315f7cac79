#include "ostrel/engine/allocation.hpp"

#include <fmt/format.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>

#include <limits>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ostrel/base/address_space.hpp"
#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/caches.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/ops/tiles.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "running.hpp"

namespace ostrel::engine::allocation {
namespace {

EngineError refused(std::string_view what, std::uint64_t bytes) {
  return EngineError::failed(
      fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                  what, bytes));
}

namespace refusal_words = base::memory_refusal;

// A document of `bytes` refused beside the session's open documents, in the words that say what
// they hold and what preference would take it as well.
EngineError refused_beside(const Session& session, std::string_view what, std::uint64_t bytes) {
  if (!preference_words(session, bytes)) return refused(what, bytes);
  return EngineError::failed(refusal_words::sentence(fmt::format("not enough memory for {}", what),
                                                     {bytes, std::nullopt, false},
                                                     memory_facts(session, true), refusal_words::UNCHANGED));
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
  return EngineError::failed(refusal_words::sentence(fmt::format("not enough memory for {}", what),
                                                     {bytes, room, false}, WorkScope::facts(), WorkScope::tail()));
}

std::uint64_t history_held();
std::uint64_t history_give(std::uint64_t wanted, bool wait);

// Has the process's caches, and the older states of the governing session's history, give way to
// a work of `bytes` admitted into `room`. A command's door weighs its tiles and whole buffers but
// not what each worker holds beside them, and the history, unlike the caches, cannot give way from
// inside the allocator on most threads: it keeps at most half of what the work leaves of the room.
void make_room(std::uint64_t bytes, std::uint64_t room) {
  (void)compose::caches::release_unheld();
  base::memory_account::make_room(bytes, room);
  const std::uint64_t half = (room - std::min(room, bytes)) / 2;
  if (const std::uint64_t history = history_held(); history > half) (void)history_give(history - half, true);
}

// The refusal of `bytes` the machine could not hold, or that pass the running command's room even
// once the caches have given way.
std::optional<EngineError> refusal(std::uint64_t bytes, std::string_view what) {
  if (bytes > allocation_limit()) return refused(what, bytes);
  const std::optional<std::uint64_t> room = WorkScope::room();
  if (!room) return std::nullopt;
  if (bytes > *room) return past_room(what, bytes, *room);
  WorkScope::note_admitted(bytes);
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
std::atomic<Session*> g_governor{nullptr};
// The thread that last passed a door of the governing session; outside every command (an open or a
// save a server runs for a request) the one that holds the session.
std::atomic<std::thread::id> g_holder{};
// What the older undo states of the governing session hold that nothing else does, as its last
// door measured it.
std::atomic<std::uint64_t> g_givable{0};
// History states let go for memory and not yet told.
std::atomic<std::size_t> g_let_go{0};

// What the preference leaves the process beside the account's blocks: its code, the files it maps,
// its threads' stacks and malloc's free blocks. A fixed figure, never what the process is found to
// hold resident, which moves as the kernel takes pages back: the same session then meets the same
// verdicts on any machine.
constexpr std::uint64_t OUTSIDE_ALLOWANCE = std::uint64_t{16} << 20;
// What a reader holds beside the pixels it decodes (its rows, its buffers, a codec's state), in the
// preference a refusal names as one that would admit a file.
constexpr std::uint64_t READING_ALLOWANCE = std::uint64_t{64} << 20;

// A document's undo states that may give way to the session's work: all but the newest, which,
// as in trimming, always stays.
std::size_t givable_states(const DocState& state) {
  const std::size_t undo = state.history.undo_entries().size();
  return undo > 0 ? undo - 1 : 0;
}

// The tiles the documents keep beyond their current state that never give way (their redo states,
// their newest undo state and their named snapshots), each once beside `seen` (which holds the
// current states' tiles).
std::uint64_t kept_beside(const Session& session, ops::SeenSet& seen) {
  std::uint64_t kept = 0;
  for (const DocState& state : session.docs) {
    if (!state.history.undo_entries().empty())
      kept = base::sat_add(kept, ops::tile_bytes(*state.history.undo_entries().back().document, seen));
    for (const ops::HistoryState& entry : state.history.redo_entries())
      kept = base::sat_add(kept, ops::tile_bytes(*entry.document, seen));
    for (const Snapshot& snapshot : state.snapshots)
      if (snapshot.doc) kept = base::sat_add(kept, ops::tile_bytes(*snapshot.doc, seen));
  }
  return kept;
}

// What each older undo state would give back, oldest first, beside what `seen` holds (everything
// that is kept): a state's tiles that no newer state holds, so that dropping them from the oldest
// on gives back just these.
std::vector<std::vector<std::uint64_t>> givable_beside(const Session& session, ops::SeenSet& seen) {
  std::vector<std::vector<std::uint64_t>> out(session.docs.size());
  for (std::size_t d = 0; d < session.docs.size(); ++d) {
    const auto& undo = session.docs[d].history.undo_entries();
    out[d].resize(givable_states(session.docs[d]));
    for (std::size_t i = out[d].size(); i-- > 0;) out[d][i] = ops::tile_bytes(*undo[i].document, seen);
  }
  return out;
}

// The lock of the server that shares the governing session, when one does.
std::atomic<std::mutex*> g_guard{nullptr};

// Who may have the history give way, and how. The thread that holds the session (it runs one of
// its commands, or passed its last door outside any job's work) may at a door, where no step of its
// own is half made, but not from inside the allocator, which a step of its own may have called,
// unless it runs the pool's tasks inside a parallel call of its own. Any other thread (a job's, the
// pool's workers) never holds a step: it may at a door and from inside the allocator, but only
// while the holder is in a parallel call of its own or the server's lock can be had, and so it
// knows that no step touches the session meanwhile.
enum class Giving { None, Holder, Beside };

// The parallel calls under way of the thread that holds the session: while one is, that thread runs
// only the pool's tasks, and the pool's workers may have the history give way to them whoever holds
// the server's lock (the holder itself) and also without a server.
std::atomic<int> g_holder_passes{0};

Giving giving_here() {
  const Session* governor = g_governor.load(std::memory_order_relaxed);
  if (!governor) return Giving::None;
  const bool guarded = g_guard.load(std::memory_order_relaxed) != nullptr ||
                       g_holder_passes.load(std::memory_order_acquire) > 0;
  if (const std::optional<const Session*> running = WorkScope::running_session()) {
    if (*running == governor) return Giving::Holder;
    return *running == nullptr && guarded ? Giving::Beside : Giving::None;
  }
  if (g_holder.load(std::memory_order_relaxed) == std::this_thread::get_id()) return Giving::Holder;
  return guarded ? Giving::Beside : Giving::None;
}

// One thread at a time lets states go: the pool's workers run short together, and one gives while
// the others wait for what it gave rather than find the server's lock taken by it and give up.
std::mutex& one_at_a_time() {
  static std::mutex lock;
  return lock;
}

thread_local std::uint64_t t_counted_passes = 0;  // bit n: the call at depth n counts
thread_local unsigned t_pass_depth = 0;

void observe_pass(bool starting) noexcept {
  if (starting) {
    const bool counts = t_pass_depth < 64 && giving_here() == Giving::Holder;
    if (counts) {
      t_counted_passes |= std::uint64_t{1} << t_pass_depth;
      g_holder_passes.fetch_add(1, std::memory_order_acq_rel);
    }
    ++t_pass_depth;
    return;
  }
  --t_pass_depth;
  if (t_pass_depth >= 64 || (t_counted_passes >> t_pass_depth & 1) == 0) return;
  t_counted_passes &= ~(std::uint64_t{1} << t_pass_depth);
  g_holder_passes.fetch_sub(1, std::memory_order_acq_rel);
  // A worker that began to let states go while the call ran ends before the holder goes on to
  // steps of its own.
  try {
    const std::lock_guard barrier(one_at_a_time());
  } catch (...) {
  }
}

std::uint64_t history_held() {
  return giving_here() != Giving::None ? g_givable.load(std::memory_order_relaxed) : 0;
}

std::uint64_t drop_oldest_states(Session& session, std::uint64_t wanted, bool wait);

// Set while this thread lets states go: what that allocates must not ask the history again.
thread_local bool t_dropping = false;

std::uint64_t history_give(std::uint64_t wanted, bool wait) {
  if (t_dropping) return 0;
  switch (giving_here()) {
    case Giving::None:
      return 0;
    case Giving::Holder: {
      // Inside a parallel call of its own the holder runs only the pool's tasks, no step of its
      // own: there it may let states go from inside the allocator as the workers beside it may,
      // rather than be refused a block the states it keeps would have made room for.
      if (!wait && t_counted_passes == 0) return 0;
      const std::lock_guard turn(one_at_a_time());
      return drop_oldest_states(*g_governor.load(std::memory_order_relaxed), wanted, wait);
    }
    case Giving::Beside: {
      const std::lock_guard turn(one_at_a_time());
      Session* governor = g_governor.load(std::memory_order_relaxed);
      if (!governor) return 0;
      if (g_holder_passes.load(std::memory_order_acquire) > 0) return drop_oldest_states(*governor, wanted, wait);
      std::mutex* guard = g_guard.load(std::memory_order_relaxed);
      if (!guard) return 0;
      const std::unique_lock held(*guard, std::try_to_lock);
      return held ? drop_oldest_states(*governor, wanted, wait) : 0;
    }
  }
  return 0;
}

// Drops the oldest undo states of the session's documents until they gave `wanted` bytes or none
// is left that may go; what they gave.
std::uint64_t drop_oldest_states(Session& session, std::uint64_t wanted, bool wait) {
  t_dropping = true;
  const struct Done {
    ~Done() { t_dropping = false; }
  } done;
  ops::SeenSet seen;
  for (const DocState& state : session.docs) (void)ops::tile_bytes(state.document(), seen);
  (void)kept_beside(session, seen);
  const std::vector<std::vector<std::uint64_t>> freed = givable_beside(session, seen);
  std::vector<std::size_t> dropped(freed.size(), 0);
  std::uint64_t given = 0;
  while (given < wanted) {
    // Oldest first across the documents: the one that keeps the most states gives its oldest.
    std::optional<std::size_t> from;
    for (std::size_t d = 0; d < freed.size(); ++d) {
      const std::size_t left = freed[d].size() - dropped[d];
      if (left > 0 && (!from || left > freed[*from].size() - dropped[*from])) from = d;
    }
    if (!from || !session.docs[*from].history.drop_oldest()) break;
    given = base::sat_add(given, freed[*from][dropped[*from]++]);
  }
  // The content-bounds memo holds every tile it describes: those of the states let go are free
  // only once it lets them go too.
  if (given > 0) (void)compose::bounds::release_unheld(wait);
  std::size_t states = 0;
  for (const std::size_t n : dropped) states += n;
  count_let_go_states(states);
  const std::uint64_t before = g_givable.load(std::memory_order_relaxed);
  g_givable.store(before - std::min(before, given), std::memory_order_relaxed);
  return given;
}

// The ceiling the memory account keeps for the governing session: its preference beside what its
// documents hold in their current states and in what their histories keep that never gives way;
// the older undo states lie within the preference and give way as the caches do. No ceiling without
// a preference.
void follow(const Session& session, std::uint64_t documents, ops::SeenSet& seen) {
  if (!base::memory_account::fed() || g_governor.load(std::memory_order_relaxed) != &session) return;
  g_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  const std::uint64_t preferred = static_cast<std::uint64_t>(session.prefs.prefs.performance.memory_usage_mb) * 1'048'576u;
  if (preferred == 0) {
    g_givable.store(0, std::memory_order_relaxed);
    base::memory_account::set_ceiling(base::memory_account::NO_CEILING);
    return;
  }
  const std::uint64_t kept = kept_beside(session, seen);
  std::uint64_t givable = 0;
  for (const std::vector<std::uint64_t>& states : givable_beside(session, seen))
    for (const std::uint64_t bytes : states) givable = base::sat_add(givable, bytes);
  g_givable.store(givable, std::memory_order_relaxed);
  // The preference bounds the whole process beside its documents: what it holds outside the account
  // is taken from it, as the fixed allowance, never more than half of it.
  const std::uint64_t budget = std::min(preferred, allocation_limit());
  base::trim_small_blocks(std::size_t{64} << 20);
  base::memory_account::settle_small(base::memory_account::small_in_use());
  const std::uint64_t outside = std::min(OUTSIDE_ALLOWANCE, budget / 2);
  base::memory_account::set_ceiling(base::sat_add(budget - outside, base::sat_add(documents, kept)));
}

// What the session's open documents hold.
std::uint64_t open_held(const Session& session, ops::SeenSet& seen) {
  std::uint64_t documents = 0;
  for (const DocState& state : session.docs)
    documents = base::sat_add(documents, ops::held_bytes(state.document(), seen));
  return documents;
}

// What the session's documents hold, and beside them the documents its jobs keep (a save's copy of
// one as it was, which holds alone the tiles later edits replaced). The account's ceiling follows
// the documents.
std::uint64_t held_by(const Session& session, ops::SeenSet& seen) {
  const std::uint64_t documents = open_held(session, seen);
  // Within the preference, as any work's memory is: the ceiling does not follow them. Counted before
  // the histories: an undo state a job keeps gives nothing back when it goes.
  std::uint64_t kept_by_jobs = 0;
  const bool governs = g_governor.load(std::memory_order_relaxed) == &session;
  for (const auto& job : session.jobs.running) {
    const std::shared_ptr<const doc::Document> kept = job->holding.lock();
    const std::uint64_t bytes = kept ? ops::held_bytes(*kept, seen) : 0;
    kept_by_jobs = base::sat_add(kept_by_jobs, bytes);
    // The works beside the session are told, unless the job's work has ended meanwhile.
    if (!governs || !job->kept_share) continue;
    std::uint64_t told = job->kept_share->load();
    while (told != KEPT_SHARE_GONE && !job->kept_share->compare_exchange_weak(told, bytes)) {
    }
    if (told != KEPT_SHARE_GONE)
      base::memory_account::add_works_documents(static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(told));
  }
  follow(session, documents, seen);
  return base::sat_add(documents, kept_by_jobs);
}

}  // namespace

EngineError exhausted(std::string_view command) {
  // A job's label ("saving `a.webp`") names its file in its own quotes; a command's id is quoted here.
  if (command.find('`') != std::string_view::npos)
    return EngineError::failed(fmt::format("not enough memory for {}; {}", command, WorkScope::tail()));
  return EngineError::failed(fmt::format("not enough memory for `{}`; {}", command, WorkScope::tail()));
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

void count_let_go_states(std::size_t states) noexcept {
  if (states > 0) g_let_go.fetch_add(states, std::memory_order_relaxed);
}

std::size_t take_let_go_states() noexcept {
  return g_let_go.exchange(0, std::memory_order_relaxed);
}

std::string let_go_words(const Session& session, std::size_t states) {
  const std::uint32_t preferred = session.prefs.prefs.performance.memory_usage_mb;
  const std::string why = preferred == 0
                              ? std::string("to make room in memory")
                              : fmt::format("to keep within the memory preference of {} MB", preferred);
  if (states == 1) return "the oldest history state was let go " + why;
  return fmt::format("{} of the oldest history states were let go {}", states, why);
}

refusal_words::Facts memory_facts(const Session& session, bool reading) {
  constexpr std::uint64_t MB = 1'048'576;
  const std::uint64_t preferred = std::uint64_t{session.prefs.prefs.performance.memory_usage_mb} * MB;
  refusal_words::Facts facts;
  // Where the machine or an address-space limit binds first, no preference would change the verdict.
  facts.preference = preferred >= allocation_limit() ? 0 : preferred;
  // Measured as held_by measures them, without setting the account's ceiling again.
  ops::SeenSet seen;
  for (const DocState& state : session.docs)
    facts.documents = base::sat_add(facts.documents, ops::held_bytes(state.document(), seen));
  facts.machine = raster::machine_memory();
  // The preference bounds the whole process: a work runs beside the documents within what it leaves
  // once the rest of the process has its allowance, and a reader keeps its own buffers beside the
  // pixels it decodes.
  facts.beside = reading ? base::sat_add(OUTSIDE_ALLOWANCE, READING_ALLOWANCE) : OUTSIDE_ALLOWANCE;
  return facts;
}

std::optional<std::string> preference_words(const Session& session, std::uint64_t needed) {
  return refusal_words::preference_words(memory_facts(session, true), {needed, std::nullopt, false});
}

EngineError refused_past(std::string_view what, std::uint64_t bytes, std::uint64_t room) {
  return past_room(what, bytes, room);
}

void release_decoded() noexcept {
  (void)compose::caches::release_unheld();
  base::block_heap::trim();
#if defined(__GLIBC__)
  // Without the block heap (under an address-space limit) the layers were malloc's own blocks.
  if (!base::block_heap::enabled()) ::malloc_trim(0);
#endif
}

std::uint64_t documents_budget(const Session& session) { return documents_budget(session.prefs.prefs); }

std::uint64_t documents_budget(const Preferences& prefs) {
  const std::uint64_t preferred = static_cast<std::uint64_t>(prefs.performance.memory_usage_mb) * 1'048'576u;
  return preferred == 0 ? allocation_limit() : std::min(preferred, allocation_limit());
}

std::uint64_t documents_held(const Session& session) {
  ops::SeenSet seen;
  return open_held(session, seen);
}

namespace {

// What the account's ceiling leaves the process outside its blocks, of the preference (follow).
std::uint64_t outside_share(const Session& session) {
  const std::uint64_t preferred = std::uint64_t{session.prefs.prefs.performance.memory_usage_mb} * 1'048'576u;
  if (preferred == 0) return 0;
  return std::min(OUTSIDE_ALLOWANCE, std::min(preferred, allocation_limit()) / 2);
}

// The room the budget leaves beside what `held` names.
std::uint64_t room_beside(const Session& session, std::uint64_t held) {
  const std::uint64_t budget = documents_budget(session);
  const std::uint64_t free = base::address_space_room();
  if (budget < free) return budget - std::min(budget, held);
  // An address-space limit binds: what it leaves is already beside everything the process maps, the
  // documents among it, so they are not taken from it a second time.
  const std::uint64_t preferred = static_cast<std::uint64_t>(session.prefs.prefs.performance.memory_usage_mb) * 1'048'576u;
  return preferred == 0 ? free : std::min(free, preferred - std::min(preferred, held));
}

}  // namespace

std::uint64_t documents_room(const Session& session) {
  ops::SeenSet seen;
  // The works beside the session (its saves running as jobs) hold what they were admitted at, in a
  // room that leaves the rest of the process its allowance (works_room): while they run, the
  // session's doors leave it too, so that what they admit never takes the room the works count on.
  const std::uint64_t works = base::memory_account::works_held();
  const std::uint64_t beside = works > 0 ? base::sat_add(works, outside_share(session)) : 0;
  return room_beside(session, base::sat_add(held_by(session, seen), beside));
}

void give_way_to_works(Session& session) {
  const std::uint64_t wanted = base::memory_account::works_wanted();
  if (wanted == 0 || g_governor.load(std::memory_order_relaxed) != &session) return;
  g_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  const std::uint64_t room = base::memory_account::room();
  if (room < wanted) (void)base::memory_account::give_way(wanted - room);
}

std::uint64_t works_room(const Session& session) {
  ops::SeenSet seen;
  const std::uint64_t documents = open_held(session, seen);
  follow(session, documents, seen);
  // The works share the account's room: its ceiling leaves the rest of the process its allowance
  // beside the documents (follow), so that works admitted side by side up to the whole room would
  // have their blocks refused half way.
  const std::uint64_t room = room_beside(session, documents);
  return room - std::min(room, outside_share(session));
}

void govern(Session& session) noexcept {
  Session* none = nullptr;
  if (!g_governor.compare_exchange_strong(none, &session)) return;
  static const bool enlisted = (base::memory_account::enlist({&history_held, &history_give, /*last=*/true}),
                                base::observe_parallel_calls(&observe_pass), true);
  (void)enlisted;
}

void guard_with(const Session& session, std::mutex* lock) noexcept {
  if (g_governor.load(std::memory_order_relaxed) == &session) g_guard.store(lock, std::memory_order_relaxed);
}

void resign(const Session& session) noexcept {
  Session* self = const_cast<Session*>(&session);
  if (g_governor.compare_exchange_strong(self, nullptr)) {
    g_givable.store(0, std::memory_order_relaxed);
    g_guard.store(nullptr, std::memory_order_relaxed);
    base::memory_account::set_ceiling(base::memory_account::NO_CEILING);
  }
}

void follow_alone(std::uint64_t budget, std::uint64_t documents) noexcept {
  if (base::memory_account::fed() && g_governor.load(std::memory_order_relaxed) == nullptr)
    base::memory_account::set_ceiling(base::sat_add(budget, documents));
}

std::uint64_t documents_room(const Session& session, const doc::Document& beside) {
  return RoomBeside(session)(beside);
}

RoomBeside::RoomBeside(const Session& session) : room_(documents_room(session)) {
  auto seen = std::make_shared<ops::SeenSet>();
  held_by(session, *seen);
  seen_ = std::move(seen);
}

std::uint64_t RoomBeside::operator()(const doc::Document& beside) const {
  ops::SeenSet seen = *seen_;
  const std::uint64_t own = ops::held_bytes(beside, seen);
  return room_ - std::min(room_, own);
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
  ops::SeenSet seen;
  const std::uint64_t held = held_by(session, seen);
  if (bytes > budget || held > budget - bytes) return fail(refused_beside(session, what, bytes));
  make_room(bytes, budget - held);
  return {};
}

EngineResult<void> admit_document(const Session& session, const doc::Document& document,
                                  std::string_view what, std::uint64_t beside) {
  ops::SeenSet seen;
  const std::uint64_t held = held_by(session, seen);
  const std::uint64_t bytes = base::sat_add(ops::held_bytes(document, seen), beside);
  const std::uint64_t budget = documents_budget(session);
  if (bytes > budget || held > budget - bytes) return fail(refused_beside(session, what, bytes));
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

WorkScope::WorkScope(const Session& session) noexcept
    : session_(&session), start_(refusal_words::mark()), outer_(innermost) {
  raster::tile_budget::install(&WorkScope::tiles_fit);
  innermost = this;
}

WorkScope::WorkScope(std::uint64_t room, std::optional<refusal_words::Facts> facts, std::string_view tail) noexcept
    : room_(room), facts_(facts), tail_(tail), start_(refusal_words::mark()), outer_(innermost) {
  raster::tile_budget::install(&WorkScope::tiles_fit);
  innermost = this;
}

void WorkScope::note_admitted(std::uint64_t bytes) noexcept {
  if (innermost) innermost->admitted_ = std::max(innermost->admitted_, bytes);
}

const refusal_words::Facts* WorkScope::measured() const {
  if (!facts_ && session_) facts_ = memory_facts(*session_);
  return facts_ ? &*facts_ : nullptr;
}

void WorkScope::saving() noexcept {
  if (innermost) innermost->tail_ = refusal_words::NOTHING_WRITTEN;
}

std::string_view WorkScope::tail() {
  return innermost ? innermost->tail_ : refusal_words::UNCHANGED;
}

std::optional<refusal_words::Facts> WorkScope::facts() {
  if (!innermost) return std::nullopt;
  const refusal_words::Facts* facts = innermost->measured();
  return facts ? std::optional(*facts) : std::nullopt;
}

EngineError WorkScope::figures(EngineError error, std::string_view what) const {
  const EngineError::Failed* failed = error.get_if<EngineError::Failed>();
  if (!failed || !refusal_words::about_memory(failed->message) || refusal_words::has_figures(failed->message))
    return error;
  const refusal_words::Facts* facts = measured();
  const std::optional<refusal_words::Facts> known = facts ? std::optional(*facts) : std::nullopt;
  const std::uint64_t room = room_ ? *room_ : session_ ? documents_room(*session_) : 0;
  std::optional<refusal_words::Need> need = refusal_words::inside(room, start_, known);
  if (need) need->bytes = std::max(need->bytes, admitted_);
  // Only the allocator's own refusal names nothing of the work it stopped.
  const std::string text =
      failed->message == "not enough memory" ? fmt::format("not enough memory for {}", what) : failed->message;
  return EngineError::failed(refusal_words::with_figures(text, need, known, tail_));
}

WorkScope::~WorkScope() { innermost = outer_; }

std::optional<const Session*> WorkScope::running_session() {
  if (!innermost) return std::nullopt;
  return innermost->session_;
}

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
    note_admitted(bytes);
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
