// Writes into pipes and devices beneath the write root. Their reader sets the pace, and may set none:
// the write goes on as a job of its own while the session's lock is free for the other requests.

#include <fmt/core.h>

#include <functional>
#include <memory>

#include "headless_state.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/format/atomic/stream_target.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;

AutomationError cancelled(std::string_view path) {
  return AutomationError::io(fmt::format("the save to `{}` was cancelled; nothing more was written", path));
}

// The node stays claimed until its writer is done with it.
class Claim {
 public:
  // Does not claim the node itself. It is built only after claim() returned true; otherwise its
  // destructor would release the claim of another writer.
  Claim(std::shared_ptr<StreamClaims> claims, StreamClaims::Node node)
      : claims_(std::move(claims)), node_(node) {}
  ~Claim() { claims_->release(node_); }
  // A copy would release the node a second time, perhaps while a later writer holds it.
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

 private:
  std::shared_ptr<StreamClaims> claims_;
  StreamClaims::Node node_;
};

AutomationError still_written(std::string_view path) {
  return AutomationError::message(
      fmt::format("`{}` is still being written by an earlier request; nothing was written", path));
}

}  // namespace

namespace {

// `put` gives the stream its bytes, asking `stop` while the reader takes nothing and telling
// `progress` the share written.
using StreamPut = std::function<std::expected<void, format::IoError>(
    format::atomic::StreamOut&, base::FunctionRef<bool()> stop, base::FunctionRef<void(float)> progress)>;

// Returns only when the bytes are written, the write has failed or it was cancelled. If the
// caller's lock can be given up, the write runs as a job; otherwise it runs right here.
AutomationResult<void> put_into_stream(Headless::State& state, std::unique_ptr<format::atomic::StreamOut> out,
                                       StreamPut put, std::string_view method, std::string_view path) {
  // Read before out moves into the job, as it is needed for the claim until the function ends.
  const auto node = out->node();
  // Two writers on one pipe would mix their bytes, so the second is refused at once instead of
  // queued.
  if (!state.streaming->claim(node)) return fail(still_written(path));
  const Claim claim(state.streaming, node);
  std::unique_lock<std::mutex>* const lock = releasable_lock(false);
  // With no lock to give up, the write stays on this thread, cannot be cancelled and reports no
  // progress.
  if (!lock) {
    auto written = put(
        *out, [] { return false; }, [](float) {});
    // An error from close counts as a failed write too, so success is reported only after both.
    if (written) written = out->close();
    if (!written) return fail(AutomationError::io(written.error().message()));
    return {};
  }
  engine::Session& session = *state.session;
  const std::string writing = fmt::format("writing `{}`", path);
  // The job owns the stream, the writer and its own copy of the text, so it does not depend on
  // this call's locals or on the view in path.
  auto work = [out = std::move(out), put = std::move(put),
               writing](const engine::JobCtx& ctx) mutable -> engine::EngineResult<engine::JobBox> {
    auto written = put(
        *out, [&] { return ctx.cancelled(); }, [&](float done) { ctx.progress(done, writing); });
    if (written) written = out->close();
    if (!written) return fail(engine::EngineError::failed(written.error().message()));
    return engine::JobBox::of<Value>(Value());
  };
  auto job = session.start_outside_job(std::string(method), writing, std::move(work));
  if (!job) return fail(engine_error(job.error()));
  // The work handed back runs on this thread with the session's lock released, so a slow reader
  // does not hold up other requests. The inner scope ends before wait_job, as the session may be
  // used only under the lock.
  if (std::function<void()> ready = session.claim_job(*job)) {
    const Unlocked unlocked(*lock);
    ready();
  }
  auto finished = session.wait_job(*job);
  if (finished) return {};
  // A cancelled job gets its own message, so the client can tell its own request to stop from a
  // failing device.
  if (finished.error().is<engine::EngineError::Cancelled>()) return fail(cancelled(path));
  return fail(AutomationError::io(finished.error().message()));
}

}  // namespace

AutomationResult<void> write_stream(Headless::State& state, std::unique_ptr<format::atomic::StreamOut> out,
                                    std::vector<std::uint8_t> bytes, std::string_view method,
                                    std::string_view path) {
  // std::function may copy its callable; through the shared pointer such copies share one buffer
  // instead of duplicating the bytes.
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return put_into_stream(
      state, std::move(out),
      [held](format::atomic::StreamOut& stream, base::FunctionRef<bool()> stop,
             base::FunctionRef<void(float)> progress) { return stream.write_until(*held, stop, progress); },
      method, path);
}

AutomationResult<void> write_stream(Headless::State& state, std::unique_ptr<format::atomic::StreamOut> out,
                                    format::atomic::Spool spool, std::string_view method,
                                    std::string_view path) {
  // Held by shared pointer so that the callable can be copied, as std::function demands, and so
  // that the spool lives as long as any copy that reads its descriptor.
  auto held = std::make_shared<format::atomic::Spool>(std::move(spool));
  return put_into_stream(
      state, std::move(out),
      [held](format::atomic::StreamOut& stream, base::FunctionRef<bool()> stop,
             base::FunctionRef<void(float)> progress) {
        return stream.copy_until(held->fd(), stop, progress);
      },
      method, path);
}

// Writes on the calling thread without a session or job; stopping and progress go through
// callbacks. The spool is this call's own parameter and outlives the copy, so it needs no shared
// holder.
AutomationResult<void> write_stream_here(std::shared_ptr<StreamClaims> claims,
                                         std::unique_ptr<format::atomic::StreamOut> out,
                                         format::atomic::Spool spool, std::string_view path,
                                         const io::ExportCallbacks& callbacks) {
  const auto node = out->node();
  if (!claims->claim(node)) return fail(still_written(path));
  const Claim claim(std::move(claims), node);
  auto written = out->copy_until(
      spool.fd(), [&] { return callbacks.stop(); }, [&](float done) { callbacks.report(done); });
  if (written) written = out->close();
  // The error does not say whether a stop caused it, so callbacks.stop() is asked again: if it is
  // true now, the failure is reported as cancelled.
  if (!written)
    return fail(callbacks.stop() ? cancelled(path) : AutomationError::io(written.error().message()));
  return {};
}

}  // namespace ostrel::automation
