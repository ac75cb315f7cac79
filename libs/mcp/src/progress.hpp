#pragma once
// Progress notifications of a long tool call (Render Video, a save): at most one per 100 ms on the
// monotonic clock, the last step always, a value never twice or backwards, nothing without the
// client's progress token or once the request is cancelled.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "ostrel/base/progress_watch.hpp"

#include "server_core.hpp"

namespace ostrel::mcp {

inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

class ProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ProgressReporter(CallContext& context, Clock clock = &std::chrono::steady_clock::now)
      : context_(context), clock_(std::move(clock)) {}

  // Reports `done` of `total`; false once the request is cancelled, which asks the work to stop.
  bool report(double done, double total);

 private:
  CallContext& context_;
  Clock clock_;
  std::optional<double> last_;
  std::optional<std::chrono::steady_clock::time_point> last_time_;
};

// While one lives on the thread of a tool call, the work the call waits for (a save, an export, a
// preview, a command) tells the client its share done, 0 to 1 of a total of 1, when the client gave a
// progress token, and stops when the client cancels the request. Both reach the work without the
// session's lock, from whichever thread it reports on.
class CallWatch final : public base::ProgressWatcher {
 public:
  explicit CallWatch(CallContext& context) : context_(context), reporter_(context), watch_(this) {}
  void reached(float done) noexcept override;
  bool stop_asked() const noexcept override { return context_.rpc.is_cancelled(); }
  bool may_stop() const noexcept override { return true; }

 private:
  CallContext& context_;
  std::mutex lock_;
  ProgressReporter reporter_;  // under lock_
  base::ProgressWatch watch_;
};

}  // namespace ostrel::mcp
