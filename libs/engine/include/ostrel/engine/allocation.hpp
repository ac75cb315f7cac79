#pragma once
// Working buffers of commands, taken before their edit step: the size is checked for overflow and
// a refused allocation becomes an error that names the activity ("copying pixels") and says the
// document was not changed, instead of ending the process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/memory_refusal.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/ops/tiles.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::color {
struct PixelFormat;
}
namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine {
class Session;
struct Preferences;
}

namespace ostrel::engine::allocation {

using Quad = std::array<float, 4>;

// count copies of value.
EngineResult<std::vector<Quad>> filled(std::size_t count, const Quad& value, std::string_view what);
EngineResult<std::vector<float>> filled(std::size_t count, float value, std::string_view what);
// The refused-allocation error, before anything is asked of the allocator, for buffers of this
// many bytes that the machine could not hold or that pass what the budget leaves the running command
// (see WorkScope); for callers whose buffers are written in full at once and so need no filling here.
EngineResult<void> admit_bytes(std::uint64_t bytes, std::string_view what);
// count false values; the activity is always "Content-Aware fill", the only user.
EngineResult<std::vector<bool>> filled_bool(std::size_t count);
// An empty list with room for count elements.
EngineResult<std::vector<float>> capacity(std::size_t count, std::string_view what);
EngineResult<std::vector<geom::TileCoord>> capacity_tiles(std::size_t count, std::string_view what);
// The rectangle's normalized samples, interleaved by channel, read straight into one buffer; an
// empty or inverted rectangle gives an empty list.
EngineResult<std::vector<float>> read_region(const raster::Surface& surface, const geom::Rect& rect,
                                             std::string_view what);
// "not enough memory for {what} (requested size overflowed); the document was not changed"
EngineError error(std::string_view what);
// What a command that ran out of memory part-way answers, in place of an internal fault: "not
// enough memory for `{command}`; the document was not changed" (in a save's work: "nothing was
// written").
EngineError exhausted(std::string_view command);

// ---- The session's documents ----
// The open documents together may hold no more than the preference performance.memoryUsageMb, and
// never more than the machine's memory: so no client can make the session hold several huge
// documents at once. A document is measured by what it stores (every position of its tile tables,
// each distinct tile once, and the files it keeps: its smart objects' sources), not by its canvas, so
// an empty huge document costs next to nothing.
// The process's caches live in the room the documents leave: a work admitted into it has them give
// way to it first (and the allocator asks them before it refuses a block), so that what a cache
// happens to keep never decides whether a command, an open or a save runs.
std::uint64_t documents_budget(const Session& session);
// The same budget from a preferences record alone, for work that opens and saves a document
// without a session (`convert`).
std::uint64_t documents_budget(const Preferences& prefs);
// What the open documents' current snapshots hold.
std::uint64_t documents_held(const Session& session);
// What the budget leaves beside the open documents: the room a save that holds a whole picture
// may take. Under an address-space limit that binds, at most what the limit leaves free, of which
// the documents are no part. Beside the works running beside the session too (its saves that run
// as jobs, and the copies of documents they keep: base::memory_account::works_held and
// works_documents), which the room is what they leave of.
std::uint64_t documents_room(const Session& session);
// The room the works beside the session share with one another: what the budget leaves beside the
// open documents alone. A save is weighed against it, and admitted into it beside the others
// (io::SaveHold).
std::uint64_t works_room(const Session& session);
// Has the caches and the history give way to what the works beside the session wait to take into
// the memory account (base::memory_account::works_wanted): by the thread that holds the session,
// between its requests, where no step is half made.
void give_way_to_works(Session& session);
// The memory account's ceiling follows one session, the first the process makes (the front end's),
// until it ends: its preference beside its documents' current states, their redo states, newest
// undo states and snapshots. Their older undo states lie within the preference: they give way,
// oldest first, after the caches, to a door's work on the thread that holds the session, and to the
// blocks the pool's workers ask for while that thread waits in a parallel call of its own. Called by
// the session itself.
void govern(Session& session) noexcept;
void resign(const Session& session) noexcept;
// A server that shares the governing session among its clients holds `lock` around each request but
// while one waits for a long command. A job's work may then have the history give way whenever the
// lock is free, taking it meanwhile; without one (null) only while the session's holder waits in a
// parallel call. A session that does not govern is passed over.
void guard_with(const Session& session, std::mutex* lock) noexcept;
// Work without a session (`convert`): while no session governs it, the ceiling is `budget` beside
// the `documents` the work holds.
void follow_alone(std::uint64_t budget, std::uint64_t documents) noexcept;
// The same beside a document a command holds outside the session while it saves it (a layer or a
// web copy): its tiles count but for those it shares with the open documents.
std::uint64_t documents_room(const Session& session, const doc::Document& beside);
// The same for a document a job makes later from what it was given: the room and the open
// documents' tiles are taken when it is made, on the session's thread, and asked on the job's.
class RoomBeside {
 public:
  explicit RoomBeside(const Session& session);
  std::uint64_t operator()(const doc::Document& beside) const;

 private:
  std::uint64_t room_ = 0;
  std::shared_ptr<const ops::SeenSet> seen_;
};
// A session of a command's own, in which it works on a document before the user's session opens it
// (a stack made into one smart object), weighs that work as the command would be weighed in the
// user's: it takes the user's performance preferences, its memory preference what the user's open
// documents leave. Call it before the document is added.
void weigh_as(Session& own, const Session& user);
// What the session's door measures of the memory beside a work, for the words of its refusals
// (base/memory_refusal.hpp): its preference where that is what bounds the documents, what they
// hold, and what the process keeps beside them; `reading` for a file read beside them, whose reader
// holds its own buffers too. Taken on the thread that holds the session.
base::memory_refusal::Facts memory_facts(const Session& session, bool reading = false);
// What a refusal of `needed` more bytes beside the open documents says of them where the memory
// preference bounds them: "the open documents hold {h} MB of the {p} MB memory preference, and a
// preference of {a} MB would admit it", or, where that passes the machine's memory, "the open
// documents hold {h} MB, and with them it would pass this machine's {m} MB of memory"; nothing without
// a preference, or where the machine's memory or an address-space limit on the process binds before it.
// The words of a file read beside the documents (memory_facts with `reading`).
std::optional<std::string> preference_words(const Session& session, std::uint64_t needed);
// The refusal of a buffer of `bytes` past the `room` a budget leaves a command's work, in the words
// every such refusal has (memory_refusal::sentence), with what the running command's scope measured
// of the documents: "not enough memory for {what}: it needs {n} MB and the memory budget leaves {m}
// MB; {preference_words}; the document was not changed".
EngineError refused_past(std::string_view what, std::uint64_t bytes, std::uint64_t room);
// The refused-allocation error, naming `what` ("opening a document"), when `bytes` more would
// pass the budget: "not enough memory for {what}: it needs {n} MB; {preference_words}; the document
// was not changed", or without those words "not enough memory for {what} (not enough memory for {n}
// bytes); the document was not changed".
EngineResult<void> admit_document_bytes(const Session& session, std::uint64_t bytes, std::string_view what);
// The same for a document not yet open; tiles it shares with an open document count once. `beside`:
// the bytes the work holds beside the document (a place's composite of it).
EngineResult<void> admit_document(const Session& session, const doc::Document& document,
                                  std::string_view what, std::uint64_t beside = 0);
// The same for a document held alone within `budget` bytes; what it holds, when admitted.
EngineResult<std::uint64_t> admit_document(const doc::Document& document, std::uint64_t budget, std::string_view what);

// History states let go for memory, of any open document (trimmed to the memory preference after a
// step, or given way to a command's work): counted as they go, and taken by the reply of the command
// they went in, which says how many.
void count_let_go_states(std::size_t states) noexcept;
std::size_t take_let_go_states() noexcept;
// "{n} of the oldest history states were let go to keep within the memory preference of {p} MB"
// (one: "the oldest history state was let go …"; without a preference: "… to make room in memory").
std::string let_go_words(const Session& session, std::size_t states);

// What a work leaves behind once a document it decoded and did not keep is gone (the file a place
// composites, the contents a smart object renders from): the compositing caches let go of what
// they kept of its layers, and the allocator gives their pages back, so that what the session
// holds afterwards is what it kept.
void release_decoded() noexcept;

// ---- A command's working memory ----
// What a command's buffers may take is what the budget leaves beside the open documents, so that no
// command can make the session hold several times its budget: while a command runs (dispatch holds
// a WorkScope for it, and a background job one of the room measured when it started), admit_bytes,
// filled, capacity and read_region refuse a size past the room with "not enough memory for {what}:
// it needs {n} MB and the memory budget leaves {m} MB; the document was not changed". A size the
// machine cannot hold at all keeps the machine's refusal. The room is measured when first asked, once
// a command: a command weighs all the buffers it will hold at once in one call.
//
// The same room bounds the tiles a pass over a whole surface is about to make (raster::tile_budget):
// a pass the room cannot hold is refused before its first tile, and the command that ran it answers
// with that refusal, under its own name, whatever its pass made of the error on the way out.
//
// A command that fails for memory met inside its work, where the memory account refused a block its
// door had not weighed, is answered in the same words, from what the account lacked (figures()).
class WorkScope {
 public:
  explicit WorkScope(const Session& session) noexcept;
  // A job's work, on a thread of its own: `facts` are what the session's door measured when it began;
  // a save's refusals end saying that nothing was written (memory_refusal::NOTHING_WRITTEN).
  explicit WorkScope(std::uint64_t room, std::optional<base::memory_refusal::Facts> facts = std::nullopt,
                     std::string_view tail = base::memory_refusal::UNCHANGED) noexcept;
  ~WorkScope();
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;

  // The room of the innermost scope of this thread; none outside every command.
  static std::optional<std::uint64_t> room();
  // The session whose command the innermost scope of this thread runs: none (a null one) in a job's
  // work, which is weighed in a room of its own; nothing outside every scope.
  static std::optional<const Session*> running_session();
  // "not enough memory for {what}: it needs {n} MB and the memory budget leaves {m} MB; the document
  // was not changed" when a pass of this scope was refused its tiles.
  std::optional<EngineError> refused_tiles(std::string_view what) const;
  // What the session's door measures beside the innermost scope's work; none outside every scope.
  static std::optional<base::memory_refusal::Facts> facts();
  // How the innermost scope's refusals end: that the document, or the target, is as it was.
  static std::string_view tail();
  // The innermost scope's work saves a file: its refusals from now on say that nothing was written.
  static void saving() noexcept;
  // A failure of this scope's work as every refusal for memory says it: one the account met inside
  // the work given what the account lacked, `what` naming the work where its own words name nothing
  // ("not enough memory"); any other failure as it is.
  EngineError figures(EngineError error, std::string_view what) const;
  // Buffers of `bytes` were admitted into the innermost scope's room.
  static void note_admitted(std::uint64_t bytes) noexcept;

 private:
  static bool tiles_fit(std::uint64_t bytes);
  const base::memory_refusal::Facts* measured() const;

  const Session* session_ = nullptr;
  std::optional<std::uint64_t> room_;
  mutable std::optional<base::memory_refusal::Facts> facts_;
  std::string_view tail_ = base::memory_refusal::UNCHANGED;
  std::optional<std::uint64_t> refused_;
  // The most the door admitted at once: a work refused inside needed at least that.
  std::uint64_t admitted_ = 0;
  base::memory_refusal::Mark start_;
  WorkScope* outer_;
};
// What a surface of `format` stores with a tile of its own at every position over `rect`: the most
// that writing the rectangle can add.
std::uint64_t surface_bytes(const geom::Rect& rect, const color::PixelFormat& format);
// What a canvas filled with one pixel of `format` stores: every position of its tile table, one
// tile shared by the positions it covers completely and one tile for each position at its right
// and bottom edges that it covers only in part.
std::uint64_t filled_canvas_bytes(std::uint32_t width, std::uint32_t height, const color::PixelFormat& format);

}  // namespace ostrel::engine::allocation
