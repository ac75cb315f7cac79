/*
 * Keeps one current watcher per thread, which the report functions and the stop query look up,
 * doing nothing or answering false when there is none. A watch installs its watcher and puts back
 * the earlier one when destroyed, so watches must end in reverse order on the thread that made
 * them.
 */
#include "ostrel/base/progress_watch.hpp"

namespace ostrel::base {
namespace {

thread_local ProgressWatcher* thread_progress_watcher = nullptr;

}  // namespace

ProgressWatch::ProgressWatch(ProgressWatcher* watcher) noexcept : previous_(thread_progress_watcher) {
  thread_progress_watcher = watcher;
}

ProgressWatch::~ProgressWatch() {
  thread_progress_watcher = previous_;
}

ProgressWatcher* progress_watcher() noexcept {
  return thread_progress_watcher;
}

void report_progress(float done) noexcept {
  if (ProgressWatcher* watcher = thread_progress_watcher) watcher->reached(done);
}

void report_phase(std::string_view phase, float from, float to) noexcept {
  if (ProgressWatcher* watcher = thread_progress_watcher) watcher->entered(phase, from, to);
}

// watch_ replaces the current watcher, so outer_ must be initialised before it.
ProgressShare::ProgressShare(float from, float to) noexcept
    : outer_(thread_progress_watcher), from_(from), to_(to), watch_(outer_ ? this : nullptr) {}

void ProgressShare::reached(float done) noexcept {
  // Within a share of 0.5 to 0.75, 0.5 done reaches the outer watcher as 0.625.
  if (outer_) outer_->reached(from_ + done * (to_ - from_));
}

WorkWatch thread_work_watch() {
  ProgressWatcher* watcher = thread_progress_watcher;
  WorkWatch watch;
  if (!watcher) return watch;
  // The raw pointer is captured, so the watcher must outlive the returned callbacks.
  watch.progress = [watcher](float done) { watcher->reached(done); };
  if (watcher->may_stop()) watch.stop = [watcher] { return watcher->stop_asked(); };
  return watch;
}

bool stop_requested() noexcept {
  const ProgressWatcher* watcher = thread_progress_watcher;
  return watcher && watcher->stop_asked();
}

}  // namespace ostrel::base
