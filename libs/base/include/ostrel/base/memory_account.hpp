#pragma once
// One account of the large memory the process holds. The program's allocator takes every block of
// LARGE_BLOCK bytes or more into it (tiles, whole-picture and band buffers, what a codec library
// asks for) and gives it back when the block is freed; a block that would take the account past
// its ceiling is not handed out, so a road that did not weigh its work first fails as an
// allocation fails, in its own words, instead of growing past the memory preference. The ceiling
// follows the preference and what the open documents hold; it is none until a session sets it.
//
// The caches of the process enlist here: what they hold counts with the documents at every door,
// and they give their entries back, oldest first, before a command, an open or a save is refused,
// and before the allocator refuses a block.
//
// Libraries and their tests keep glibc's allocator: there nothing feeds the account, and fed() is
// false.

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ostrel::base::memory_account {

inline constexpr std::size_t LARGE_BLOCK = std::size_t{64} << 10;
inline constexpr std::uint64_t NO_CEILING = UINT64_MAX;

// ---- For the allocator ----
// Takes `bytes` into the account: false, and nothing taken, when they would pass the ceiling even
// after the caches gave what they could.
bool take(std::size_t bytes) noexcept;
// The same, refused past the ceiling also within an Unrefused scope: for a charge taken only where
// the account has room (Charge).
bool take_within(std::size_t bytes) noexcept;
void give_back(std::size_t bytes) noexcept;
// Takes `bytes` into the account past its ceiling if need be (Charge::anyway).
void take_anyway(std::size_t bytes) noexcept;
// The small blocks are counted too, never refused: each thread adds what it makes and frees to
// its own tally and hands it on a megabyte at a time, so that no small block waits on another
// thread; a door sets the count to what malloc says it holds (settle_small), so what the tallies of
// threads that ended never handed on does not stay in it.
void note_small(std::int64_t bytes) noexcept;
// Said once by an allocator that feeds the account from the process's start.
void feed() noexcept;
// Told of every block the account refuses, from inside the allocator of the thread that asked for
// it: a process whose work cannot say why it failed (a coder library that stops the process where
// an allocation fails) tells its parent so. It may do nothing that allocates or waits.
using RefusalNotice = void (*)(std::size_t bytes) noexcept;
void set_refusal_notice(RefusalNotice notice) noexcept;

// While one lives, the blocks this thread asks for are taken whatever the ceiling says, once the
// caches have given what they could: for a coder library run in this process once its work was
// admitted at its weight, which fails obscurely (or not at all cleanly) where a block is refused
// half way. Its memory stays in the account, so the doors after it weigh beside it.
class Unrefused {
 public:
  Unrefused() noexcept;
  ~Unrefused();
  Unrefused(const Unrefused&) = delete;
  Unrefused& operator=(const Unrefused&) = delete;
};

// Memory a road maps for itself rather than through malloc (a buffer of pages it gives back a
// part at a time) is taken into the account the same way, for as long as the charge lives.
class Charge {
 public:
  Charge() = default;
  // Taken only when the account has room: see taken().
  explicit Charge(std::uint64_t bytes) noexcept : bytes_(take_within(bytes) ? bytes : 0), taken_(bytes_ == bytes) {}
  Charge(Charge&& other) noexcept : bytes_(other.bytes_), taken_(other.taken_) { other.bytes_ = 0; }
  Charge& operator=(Charge&& other) noexcept {
    if (this != &other) {
      give_back(bytes_);
      bytes_ = other.bytes_;
      taken_ = other.taken_;
      other.bytes_ = 0;
    }
    return *this;
  }
  ~Charge() { give_back(bytes_); }
  bool taken() const noexcept { return taken_; }
  // Taken whatever room the account has: for memory a door outside the account admitted already
  // (a save's coder, admitted beside the other works), which the session's own then gives way to.
  static Charge anyway(std::uint64_t bytes) noexcept {
    Charge charge;
    take_anyway(bytes);
    charge.bytes_ = bytes;
    return charge;
  }

 private:
  std::uint64_t bytes_ = 0;
  bool taken_ = true;
};

// ---- Works beside the session ----
// What the works running beside the session's own commands hold for their life: the saves a server
// runs as jobs, each at what its door admitted it at (told by the queue they are admitted through),
// and the documents those jobs keep beyond the session's (a save's copy of a document as it was,
// whose tiles the document's later edits left to it; told by the session as it weighs its own). The
// session's doors weigh beside them, and the works are admitted beside one another.
void set_works_held(std::uint64_t bytes) noexcept;
std::uint64_t works_held() noexcept;
void add_works_documents(std::int64_t bytes) noexcept;
std::uint64_t works_documents() noexcept;
// What such works wait to take into the account and cannot, where only the session's own thread
// can have its history give way: that thread gives it between its requests (for as long as a
// Wanting lives).
class Wanting {
 public:
  explicit Wanting(std::uint64_t bytes) noexcept;
  ~Wanting();
  Wanting(const Wanting&) = delete;
  Wanting& operator=(const Wanting&) = delete;

 private:
  std::uint64_t bytes_;
};
std::uint64_t works_wanted() noexcept;

// ---- For everyone ----
bool fed() noexcept;
// The small blocks' count made exact again: `bytes` is what malloc holds in blocks the account
// does not count as large ones (settle_small_blocks below measures it).
void settle_small(std::uint64_t bytes) noexcept;
// What malloc's own blocks hold, less the large ones the allocator counts among them.
std::uint64_t small_in_use() noexcept;
// The large blocks held of malloc's own (not the block heap's), which small_in_use() leaves out.
void note_large_of_malloc(std::int64_t bytes) noexcept;
// The bytes of blocks held now, large and small, and the most held since the last reset_peak().
std::uint64_t held() noexcept;
std::uint64_t peak() noexcept;
void reset_peak() noexcept;

std::uint64_t ceiling() noexcept;
void set_ceiling(std::uint64_t bytes) noexcept;
// What the ceiling leaves beside what is held now; NO_CEILING without one.
std::uint64_t room() noexcept;
// How many blocks the account has refused, by how many bytes the last one would have passed the
// ceiling, and what the account would have held with it: a work that counts the refusals and what
// was held before it starts tells a refusal met inside it, and how much it held by then
// (memory_refusal.hpp).
std::uint64_t refusals() noexcept;
std::uint64_t last_short() noexcept;
std::uint64_t last_wanted() noexcept;

// A cache that gives its entries back when asked: what its entries hold that nobody else does,
// and a call that lets go of its oldest entries until `wanted` bytes are given or none is left,
// answering what it gave. With `wait` false it is asked from inside the allocator, where the asking
// thread may hold the cache's own lock or another that the cache's work takes: it then gives nothing
// rather than wait for a lock. Caches enlist once, from the function-local statics that make them.
// A giver whose entries cost the user more to lose than a cache's (the undo history's states) is
// asked `last`, once every other has given what it could.
struct Giver {
  std::uint64_t (*held)() = nullptr;
  std::uint64_t (*give)(std::uint64_t wanted, bool wait) = nullptr;
  bool last = false;
};
void enlist(Giver giver) noexcept;
// A giver's lock, taken or waited for as `wait` says; an empty lock means it gives nothing now.
std::unique_lock<std::mutex> lock_to_give(std::mutex& lock, bool wait);

// What a cache that holds `held` bytes of its own may keep under its own `budget`: less, by what
// the account lacks of a margin beside its ceiling, so that caches never fill the room that the
// next command's blocks need and the process does not run at its ceiling.
std::uint64_t keep_within(std::uint64_t budget, std::uint64_t held) noexcept;

// Has the caches give way to a work of `bytes` that a door admitted into the `room` it weighs works
// in: what they hold is room the work may take, so that what a cache happens to keep never decides
// whether it runs. They also give until the account itself has room for the work's blocks and the
// margin that keep_within leaves, since what cannot give way (the pages the block heap keeps, the
// small blocks) lies in the account beside them: a work once admitted is not refused its blocks
// half way.
void make_room(std::uint64_t bytes, std::uint64_t room);

// What the enlisted caches hold.
std::uint64_t caches_held();
// Asks the caches for `wanted` bytes, each in the order they enlisted (those asked last after the
// others); what they gave.
std::uint64_t give_way(std::uint64_t wanted);

}  // namespace ostrel::base::memory_account
