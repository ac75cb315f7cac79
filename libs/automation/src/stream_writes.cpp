// Writes into pipes and devices beneath the write root. Their reader sets the pace, and may set none:
// the write goes on as a job of its own while the session's lock is free for the other requests.

#include <fmt/core.h>

#include "headless_state.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/format/atomic/stream_target.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;

AutomationError cancelled(std::string_view path) {
  return AutomationError::io(fmt::format("the save to `{}` was cancelled; nothing more was written", path));
}

// The node stays claimed until the request has its lock back and is done with it.
class Claim {
 public:
  Claim(Headless::State& state, std::pair<std::uint64_t, std::uint64_t> node) : state_(state), node_(node) {}
  ~Claim() { state_.streaming.erase(node_); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  Headless::State& state_;
  std::pair<std::uint64_t, std::uint64_t> node_;
};

}  // namespace

AutomationResult<void> write_stream(Headless::State& state, std::unique_ptr<format::atomic::StreamOut> out,
                                    std::vector<std::uint8_t> bytes, std::string_view method, std::string_view path) {
  const auto node = out->node();
  if (!state.streaming.insert(node).second)
    return fail(AutomationError::message(
        fmt::format("`{}` is still being written by an earlier request; nothing was written", path)));
  const Claim claim(state, node);
  std::unique_lock<std::mutex>* const lock = releasable_lock(false);
  if (!lock) {
    if (auto written = out->write(bytes); !written) return fail(AutomationError::io(written.error().message()));
    if (auto closed = out->close(); !closed) return fail(AutomationError::io(closed.error().message()));
    return {};
  }
  engine::Session& session = *state.session;
  const std::string writing = fmt::format("writing `{}`", path);
  auto work = [out = std::move(out), bytes = std::move(bytes),
               writing](const engine::JobCtx& ctx) mutable -> engine::EngineResult<engine::JobBox> {
    auto written = out->write_until(bytes, [&] { return ctx.cancelled(); }, [&](float done) { ctx.progress(done, writing); });
    if (written) written = out->close();
    if (!written) return fail(engine::EngineError::failed(written.error().message()));
    return engine::JobBox::of<Value>(Value());
  };
  auto job = session.start_outside_job(std::string(method), writing, std::move(work));
  if (!job) return fail(engine_error(job.error()));
  if (std::function<void()> ready = session.claim_job(*job)) {
    const Unlocked unlocked(*lock);
    ready();
  }
  auto finished = session.wait_job(*job);
  if (finished) return {};
  if (finished.error().is<engine::EngineError::Cancelled>()) return fail(cancelled(path));
  return fail(AutomationError::io(finished.error().message()));
}

}  // namespace ostrel::automation
