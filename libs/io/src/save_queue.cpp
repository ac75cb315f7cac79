#include "save_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::io {

// The process's one queue: the memory account it keeps saves within is the process's.
class SaveQueue {
 public:
  static SaveQueue& one() {
    static SaveQueue queue;
    return queue;
  }

  std::expected<void, IoError> admit(std::uint64_t bytes, std::uint64_t room, std::string_view shown,
                                     const ExportCallbacks& callbacks) {
    SaveHold& hold = *callbacks.held;
    std::unique_lock lock(mutex_);
    if (hold.bytes_ >= bytes) return {};
    // The documents the jobs keep lie in the same room.
    const auto fits = [&] {
      return base::sat_add(held_ - hold.bytes_ + bytes, base::memory_account::works_documents()) <= room;
    };
    if (waiting_.empty() && fits()) {
      take(hold, bytes);
      return {};
    }
    // What it held for an earlier step (the reading of its picture) is free by now: a save that
    // waits holds nothing, so that none waits for another that waits behind it.
    give_up(hold);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    lock.unlock();
    if (callbacks.queued) callbacks.queued(true);
    lock.lock();
    const auto leave = [&](IoError why) {
      std::erase(waiting_, ticket);
      lock.unlock();
      changed_.notify_all();
      if (callbacks.queued) callbacks.queued(false);
      return std::unexpected(std::move(why));
    };
    // A stop is looked for as a cancel's answer needs it, between the ends of other saves.
    while (!(waiting_.front() == ticket && fits())) {
      if (callbacks.stop()) return leave(IoError::cancelled());
      // First in turn with nothing under way that will end and give it room: what stands in its way
      // is what the saves waiting (itself among them) keep of their documents, which only their own
      // ends give back.
      if (waiting_.front() == ticket && held_ == 0) {
        const std::uint64_t kept = base::memory_account::works_documents();
        return leave(IoError::out_of_memory(fmt::format(
            "not enough memory to save {}: it needs {} MB and the memory budget leaves {} MB beside the {} MB "
            "that the saves waiting keep of their documents; nothing was written",
            base::echoed_path(shown), base::whole_mb(bytes), room / 1'048'576 - std::min(room / 1'048'576, kept / 1'048'576),
            base::whole_mb(kept))));
      }
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    waiting_.pop_front();
    take(hold, bytes);
    lock.unlock();
    changed_.notify_all();
    if (callbacks.queued) callbacks.queued(false);
    return {};
  }

  void release(SaveHold& hold) {
    {
      std::lock_guard lock(mutex_);
      give_up(hold);
    }
    changed_.notify_all();
  }

  std::uint64_t held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  std::uint64_t held_by(const SaveHold& hold) {
    std::lock_guard lock(mutex_);
    return hold.bytes_;
  }

 private:
  void take(SaveHold& hold, std::uint64_t bytes) {
    held_ += bytes - hold.bytes_;
    if (hold.beside_) beside_ += bytes - hold.bytes_;
    hold.bytes_ = bytes;
    base::memory_account::set_works_held(beside_);
  }

  void give_up(SaveHold& hold) {
    held_ -= hold.bytes_;
    if (hold.beside_) beside_ -= hold.bytes_;
    hold.bytes_ = 0;
    base::memory_account::set_works_held(beside_);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t held_ = 0;
  std::uint64_t beside_ = 0;  // of them, by saves beside the session's commands
  std::deque<std::uint64_t> waiting_;  // tickets, in the order they came
  std::uint64_t next_ticket_ = 0;
};

SaveHold::~SaveHold() {
  if (bytes_ > 0) SaveQueue::one().release(*this);
}

std::uint64_t SaveHold::bytes() const { return SaveQueue::one().held_by(*this); }

namespace detail {

std::expected<void, IoError> wait_for_room(std::uint64_t bytes, std::uint64_t room, std::string_view shown,
                                           const ExportCallbacks& callbacks) {
  if (!callbacks.held) return {};
  return SaveQueue::one().admit(bytes, room, shown, callbacks);
}

std::uint64_t saves_held() { return SaveQueue::one().held(); }

}  // namespace detail
}  // namespace ostrel::io
