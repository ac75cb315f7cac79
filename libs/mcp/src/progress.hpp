#pragma once
// Progress notifications of a long tool call (Render Video): at most one per 100 ms on the
// monotonic clock, the last step always, a value never twice or backwards, nothing without the
// client's progress token or once the request is cancelled.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "server_core.hpp"

namespace ostrel::mcp {

inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

class ProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ProgressReporter(CallContext& context, Clock clock = &std::chrono::steady_clock::now)
      : context_(context), clock_(std::move(clock)) {}

  // Reports `done` of `total`; false once the request is cancelled, which asks the work to stop.
  bool report(std::uint64_t done, std::uint64_t total);

 private:
  CallContext& context_;
  Clock clock_;
  std::optional<std::uint64_t> last_;
  std::optional<std::chrono::steady_clock::time_point> last_time_;
};

}  // namespace ostrel::mcp
