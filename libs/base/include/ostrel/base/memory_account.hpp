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
void give_back(std::size_t bytes) noexcept;
// Said once by an allocator that feeds the account from the process's start.
void feed() noexcept;

// ---- For everyone ----
bool fed() noexcept;
// The bytes of large blocks held now, and the most held since the last reset_peak().
std::uint64_t held() noexcept;
std::uint64_t peak() noexcept;
void reset_peak() noexcept;

// The process's anonymous resident memory that the account does not hold (small blocks, thread
// stacks, the pages of freed blocks not yet given back): what a ceiling meant to bound the whole
// process leaves beside the account. 0 where the account is not fed.
std::uint64_t outside() noexcept;

std::uint64_t ceiling() noexcept;
void set_ceiling(std::uint64_t bytes) noexcept;
// What the ceiling leaves beside what is held now; NO_CEILING without one.
std::uint64_t room() noexcept;

// A cache that gives its entries back when asked: what its entries hold that nobody else does,
// and a call that lets go of its oldest entries until `wanted` bytes are given or none is left,
// answering what it gave. With `wait` false it is asked from inside the allocator, where the asking
// thread may hold the cache's own lock or another that the cache's work takes: it then gives nothing
// rather than wait for a lock. Caches enlist once, from the function-local statics that make them.
struct Giver {
  std::uint64_t (*held)() = nullptr;
  std::uint64_t (*give)(std::uint64_t wanted, bool wait) = nullptr;
};
void enlist(Giver giver) noexcept;
// A giver's lock, taken or waited for as `wait` says; an empty lock means it gives nothing now.
std::unique_lock<std::mutex> lock_to_give(std::mutex& lock, bool wait);

// What a cache that holds `held` bytes of its own may keep under its own `budget`: less, by what
// the account lacks of a margin beside its ceiling, so that caches never fill the room that the
// next command's blocks need and the process does not run at its ceiling.
std::uint64_t keep_within(std::uint64_t budget, std::uint64_t held) noexcept;

// What the enlisted caches hold.
std::uint64_t caches_held();
// Asks the caches for `wanted` bytes, each in the order they enlisted; what they gave.
std::uint64_t give_way(std::uint64_t wanted);

}  // namespace ostrel::base::memory_account
