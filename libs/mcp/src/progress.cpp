#include "progress.hpp"

namespace ostrel::mcp {

bool ProgressReporter::report(std::uint64_t done, std::uint64_t total) {
  if (context_.rpc.is_cancelled()) return false;
  if (context_.progress_token.is_null() || context_.rpc.peer == nullptr) return true;
  const auto now = clock_();
  // A clock that reads earlier than the last notification makes nothing due but the last step.
  const bool due = done == total || !last_time_ || (now >= *last_time_ && now - *last_time_ >= PROGRESS_INTERVAL);
  if (due && (!last_ || done > *last_)) {
    last_ = done;
    last_time_ = now;
    context_.rpc.peer->notify("notifications/progress", Value{{"progressToken", context_.progress_token},
                                                              {"progress", static_cast<double>(done)},
                                                              {"total", static_cast<double>(total)}});
  }
  return !context_.rpc.is_cancelled();
}

}  // namespace ostrel::mcp
