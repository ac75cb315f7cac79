#pragma once
// Long work reports its share done to its caller's listener. A front end that shows the progress of
// work whose callers in between pass no listener sets a watch on the thread that starts the work:
// reports no listener takes, and those of jobs the thread runs while it waits, reach the watch.
//
// Work made of phases that a user would tell apart (reading a file, composing the picture, writing
// the file) names each as it begins, with the part of the work's own 0 to 1 that the phase covers,
// so that a watch can show every phase from its start to its end while a listener of the share done
// alone sees one rising figure.
//
// A watch may also stand for someone who can stop the work (an MCP client that cancels its request):
// work that can stop asks it between its steps, as it asks its caller's own interrupt.

#include <functional>
#include <string_view>

namespace ostrel::base {

class ProgressWatcher {
 public:
  virtual ~ProgressWatcher() = default;
  // The share of the work done, 0 to 1. Called from any thread, so it must be thread-safe.
  virtual void reached(float done) noexcept = 0;
  // A phase named in a few plain words ("writing PNG") begins; the reports that follow, until the
  // next phase, run from `from` (the phase's start) to `to` (its end). Called between reports, by
  // the thread that started the work.
  virtual void entered(std::string_view phase, float from, float to) noexcept {
    (void)phase;
    (void)from;
    (void)to;
  }
  // Whether the work is asked to stop. Called from any thread, so it must be thread-safe.
  virtual bool stop_asked() const noexcept { return false; }
  // Whether it ever may ask: work that would have to be set up to be stoppable is not, for a watch
  // that only shows the progress.
  virtual bool may_stop() const noexcept { return false; }
};

// What a caller hands long work that it can stop and follow: whether to stop, and the share done.
// Either may be empty (never stopped; nobody listens); both may be called from any thread.
struct WorkWatch {
  std::function<bool()> stop;
  std::function<void(float)> progress;

  bool stopped() const { return stop && stop(); }
  void reached(float done) const {
    if (progress) progress(done);
  }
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

// While one lives on a thread, the work that thread does is a part of its caller's: what it reports
// as 0 to 1 reaches the watcher it was made under as `from` to `to`, and that watcher's asking to
// stop reaches it. Without a watcher it does nothing.
class ProgressShare final : public ProgressWatcher {
 public:
  ProgressShare(float from, float to) noexcept;
  void reached(float done) noexcept override;
  bool stop_asked() const noexcept override { return outer_ && outer_->stop_asked(); }
  bool may_stop() const noexcept override { return outer_ && outer_->may_stop(); }

 private:
  ProgressWatcher* outer_;
  float from_, to_;
  ProgressWatch watch_;
};

// The calling thread's watcher; none when no watch is set.
ProgressWatcher* progress_watcher() noexcept;
// Tells the calling thread's watcher, if there is one.
void report_progress(float done) noexcept;
void report_phase(std::string_view phase, float from, float to) noexcept;
// Whether the calling thread's watcher asks the work to stop.
bool stop_requested() noexcept;
// The calling thread's watcher as a WorkWatch, for work whose reports come from other threads too:
// empty parts where there is no watcher, or one that never asks to stop.
WorkWatch thread_work_watch();

}  // namespace ostrel::base
