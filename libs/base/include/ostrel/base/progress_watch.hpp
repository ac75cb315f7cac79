#pragma once
// Long work reports its share done to its caller's listener. A front end that shows the progress of
// work whose callers in between pass no listener sets a watch on the thread that starts the work:
// reports no listener takes, and those of jobs the thread runs while it waits, reach the watch.

namespace ostrel::base {

class ProgressWatcher {
 public:
  virtual ~ProgressWatcher() = default;
  // The share of the work done, 0 to 1. Called from any thread, so it must be thread-safe.
  virtual void reached(float done) noexcept = 0;
};

// Sets the calling thread's watcher for as long as it lives, then restores the one before.
class ProgressWatch {
 public:
  explicit ProgressWatch(ProgressWatcher* watcher) noexcept;
  ~ProgressWatch();
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

 private:
  ProgressWatcher* previous_;
};

// The calling thread's watcher; none when no watch is set.
ProgressWatcher* progress_watcher() noexcept;
// Tells the calling thread's watcher, if there is one.
void report_progress(float done) noexcept;

}  // namespace ostrel::base
