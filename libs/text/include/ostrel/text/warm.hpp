#pragma once
// A value that is expensive to build (the text engine with the system's fonts), built once per
// process: on the first caller's thread, or on a background thread that a non-waiting caller starts.
// Callers that need the value wait for the one builder; a caller that must not wait gets nothing
// while the background build runs. A builder that fails leaves the cell empty for the next caller.

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace ostrel::text::warm {

template <class T>
class Warm {
 public:
  using Builder = std::unique_ptr<T> (*)();

  // The value, built on this thread when none exists and no other thread is building it.
  T& get(Builder build) {
    if (T* v = value_.load(std::memory_order_acquire)) return *v;
    std::lock_guard lock(build_mutex_);
    if (T* v = value_.load(std::memory_order_acquire)) return *v;
    owner_ = build();
    value_.store(owner_.get(), std::memory_order_release);
    return *owner_;
  }

  // The value when it exists or may be built here (`build_here`); otherwise starts the background
  // build once, under the thread name given, and answers nothing until it has finished.
  T* try_get(Builder build, bool build_here, const char* thread_name) {
    if (T* v = value_.load(std::memory_order_acquire)) return v;
    if (build_here) return &get(build);
    std::unique_lock lock(scan_mutex_);
    if (scan_done_) {
      bool ended = scan_done_->load(std::memory_order_acquire);
      lock.unlock();
      return ended ? &get(build) : nullptr;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread([this, build, done, name = std::string(thread_name)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
          get(build);
        } catch (...) {
          // The cell stays empty; the next caller builds the value itself.
        }
        done->store(true, std::memory_order_release);
      }).detach();
    } catch (const std::system_error&) {
      lock.unlock();
      return &get(build);
    }
    scan_done_ = std::move(done);
    return value_.load(std::memory_order_acquire);
  }

  // The value if it has been built, without building or waiting.
  T* peek() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> value_{nullptr};
  std::unique_ptr<T> owner_;
  std::mutex build_mutex_;
  std::mutex scan_mutex_;
  std::shared_ptr<std::atomic<bool>> scan_done_;
};

}  // namespace ostrel::text::warm
