#include "progress.hpp"

namespace ostrel::mcp {

bool ProgressReporter::report(double done, double total) {
  if (context_.rpc.is_cancelled()) return false;
  if (context_.progress_token.is_null() || context_.rpc.peer == nullptr) return true;
  const auto now = clock_();
  // A clock that reads earlier than the last notification makes nothing due but the last step.
  const bool due = done == total || !last_time_ || (now >= *last_time_ && now - *last_time_ >= PROGRESS_INTERVAL);
  if (due && (!last_ || done > *last_)) {
    last_ = done;
    last_time_ = now;
    context_.rpc.peer->notify(
        "notifications/progress",
        Value{{"progressToken", context_.progress_token}, {"progress", done}, {"total", total}});
  }
  return !context_.rpc.is_cancelled();
}

void CallWatch::reached(float done) noexcept {
  if (!(done >= 0.0f && done <= 1.0f)) return;
  try {
    std::lock_guard held(lock_);
    (void)reporter_.report(static_cast<double>(done), 1.0);
  } catch (...) {
    // A notification that cannot be made is dropped, as one that cannot be sent.
  }
}

}  // namespace ostrel::mcp
