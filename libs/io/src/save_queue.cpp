#include "save_queue.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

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
                                     const ExportCallbacks& callbacks, std::uint64_t bound) {
    SaveHold& hold = *callbacks.held;
    std::unique_lock lock(mutex_);
    if (hold.bytes_ >= bytes) return {};
    bound = std::max(bound, bytes);
    // The documents the jobs keep lie in the same room.
    const auto fits = [&] {
      return base::sat_add(held_ - hold.bytes_ + bytes, base::memory_account::works_documents()) <= room;
    };
    if (waiting_.empty() && fits()) {
      take(hold, bytes, bound);
      return {};
    }
    // What it held for an earlier step (the reading of its picture) is free by now: a save that
    // waits holds nothing, so that none waits for another that waits behind it.
    give_up(hold);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back({ticket, bound, hold.beside_});
    tell_held();
    lock.unlock();
    if (callbacks.queued) callbacks.queued(true);
    lock.lock();
    const auto leave = [&](IoError why) {
      std::erase_if(waiting_, [&](const Waiting& w) { return w.ticket == ticket; });
      tell_held();
      lock.unlock();
      changed_.notify_all();
      if (callbacks.queued) callbacks.queued(false);
      return std::unexpected(std::move(why));
    };
    // A stop is looked for as a cancel's answer needs it, between the ends of other saves.
    while (!(waiting_.front().ticket == ticket && fits())) {
      if (callbacks.stop()) return leave(IoError::cancelled());
      // First in turn with nothing under way that will end and give it room: what stands in its way
      // is what the saves waiting (itself among them) keep of their documents, which only their own
      // ends give back.
      if (waiting_.front().ticket == ticket && held_ == 0) {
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
    take(hold, bytes, bound);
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

  std::uint64_t room_beside_others(std::uint64_t room, const SaveHold& hold) {
    std::lock_guard lock(mutex_);
    const std::uint64_t others = base::sat_add(held_ - hold.bytes_, base::memory_account::works_documents());
    return room - std::min(room, others);
  }

  std::uint64_t held_by(const SaveHold& hold) {
    std::lock_guard lock(mutex_);
    return hold.bytes_;
  }

 private:
  void take(SaveHold& hold, std::uint64_t bytes, std::uint64_t bound) {
    held_ += bytes - hold.bytes_;
    if (hold.beside_) beside_ += bytes - hold.bytes_;
    hold.bytes_ = bytes;
    forget_bound(hold);
    if (bound > bytes && hold.beside_) bounds_.insert(hold.bound_ = bound);
    tell_held();
  }

  void forget_bound(SaveHold& hold) {
    if (hold.bound_ == 0) return;
    bounds_.erase(bounds_.find(hold.bound_));
    hold.bound_ = 0;
  }

  void give_up(SaveHold& hold) {
    held_ -= hold.bytes_;
    if (hold.beside_) beside_ -= hold.bytes_;
    hold.bytes_ = 0;
    forget_bound(hold);
    tell_held();
  }

  // The session's doors weigh beside what the saves under way hold now, or beside what any save
  // waiting, or reading its picture before it is weighed, will hold once it runs, whichever is more:
  // a command between them (an edit, whose tiles a waiting save's copy of the document then keeps
  // alone) takes no room those saves wait for, so that the copies they keep never grow past what
  // lets each of them run.
  void tell_held() {
    std::uint64_t coming = bounds_.empty() ? 0 : *bounds_.rbegin();
    for (const Waiting& w : waiting_)
      if (w.beside) coming = std::max(coming, w.bytes);
    base::memory_account::set_works_held(std::max(beside_, coming));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t held_ = 0;
  std::uint64_t beside_ = 0;  // of them, by saves beside the session's commands
  std::multiset<std::uint64_t> bounds_;  // the bounds of the holds beside them that hold less now
  struct Waiting {
    std::uint64_t ticket;
    std::uint64_t bytes;  // what it will hold at most once admitted
    bool beside;
  };
  std::deque<Waiting> waiting_;  // in the order they came
  std::uint64_t next_ticket_ = 0;
};

SaveHold::~SaveHold() {
  if (bytes_ > 0) SaveQueue::one().release(*this);
}

std::uint64_t SaveHold::bytes() const { return SaveQueue::one().held_by(*this); }

namespace detail {

std::expected<void, IoError> wait_for_room(std::uint64_t bytes, std::uint64_t room, std::string_view shown,
                                           const ExportCallbacks& callbacks, std::uint64_t bound) {
  if (!callbacks.held) return {};
  return SaveQueue::one().admit(bytes, room, shown, callbacks, bound);
}

std::uint64_t saves_held() { return SaveQueue::one().held(); }

std::uint64_t room_beside_works(std::uint64_t room, const ExportCallbacks& callbacks) {
  if (!callbacks.held) return room;
  return SaveQueue::one().room_beside_others(room, *callbacks.held);
}

}  // namespace detail
}  // namespace ostrel::io
