// Saves and exports that run as jobs of their own when the client does not wait for them: the file
// is written from the document as it was when the request came, on the job's thread, while the
// session answers the other requests; jobs.list follows it and jobs.cancel stops it, leaving the
// target as it was. One a client waits for and may stop (an MCP call it can cancel) runs as such a
// job too, waited for with the session let go, so that it is listed as the others are.

#include <fmt/core.h>

#include <cmath>

#include "headless_state.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"

namespace ostrel::automation {

using base::json::Value;

std::unique_lock<std::mutex>* watched_save_lock() {
  std::unique_lock<std::mutex>* const lock = releasable_lock(false);
  const base::ProgressWatcher* const watcher = base::progress_watcher();
  return lock && watcher && watcher->may_stop() ? lock : nullptr;
}

AutomationResult<Value> run_save(Headless::State& state, std::string_view method, std::string_view shown,
                                 std::optional<std::uint64_t> document, std::uint64_t memory_budget,
                                 bool wait, SaveWork work, SaveEnd end, std::shared_ptr<const doc::Document> holds) {
  engine::Session& session = *state.session;
  // What the door measured of the documents beside the save, for the words of its refusals: taken
  // here, on the session's thread, for a save on a job's thread too.
  const base::memory_refusal::Facts facts = engine::allocation::memory_facts(session);
  const std::string named = base::utf8_lossy(shown);
  const std::string_view doing = method == "doc.save"     ? "saving"
                                 : method == "doc.render" ? "rendering"
                                                          : "exporting into";
  const std::string label = fmt::format("{} `{}`", doing, named);
  std::unique_lock<std::mutex>* const watched = wait ? watched_save_lock() : nullptr;
  if (wait && !watched) {
    io::ExportCallbacks callbacks;
    callbacks.memory_budget = memory_budget;
    callbacks.memory_facts = facts;
    AutomationResult<Value> written = [&] {
      const format::atomic::SaveUnderWay under_way(label);
      return work(callbacks);
    }();
    if (!written) return fail(std::move(written.error()));
    return end(session, std::move(*written));
  }
  engine::OutsideJob job;
  job.command = std::string(method);
  job.label = label;
  job.document = document;
  job.settles = true;
  job.holds = std::move(holds);
  job.work = [work = std::move(work), memory_budget, facts, label,
              named](const engine::JobCtx& ctx) mutable -> engine::EngineResult<engine::JobBox> {
    io::ExportCallbacks callbacks;
    callbacks.memory_budget = memory_budget;
    callbacks.memory_facts = facts;
    callbacks.held = std::make_shared<io::SaveHold>(true);
    callbacks.interrupted = [ctx] { return ctx.cancelled(); };
    callbacks.progress = [ctx](float done) { ctx.progress(done, {}); };
    callbacks.queued = [ctx](bool queued) { ctx.set_queued(queued); };
    ctx.progress(0, label);
    AutomationResult<Value> written = [&] {
      const format::atomic::SaveUnderWay under_way(label);
      return work(callbacks);
    }();
    if (ctx.cancelled()) {
      // A writer that does not stop midway may have finished all the same.
      ctx.progress(NAN, written ? fmt::format("cancelled too late: `{}` was written", named)
                                : fmt::format("cancelled: `{}` was left as it was", named));
      return engine::fail(engine::EngineError::cancelled());
    }
    if (!written) return engine::fail(engine::EngineError::failed(written.error().message()));
    return engine::JobBox::of<Value>(std::move(*written));
  };
  job.apply = [end = std::move(end)](engine::Session& s,
                                     engine::JobBox box) mutable -> engine::EngineResult<Value> {
    auto answered = end(s, box.holds<Value>() ? box.take<Value>() : Value());
    if (!answered) return engine::fail(engine::EngineError::failed(answered.error().message()));
    return std::move(*answered);
  };
  auto started = session.start_outside_job(std::move(job));
  if (!started) return fail(engine_error(started.error()));
  if (!watched) return Value{{"job", *started}, {"pending", true}};
  auto finished = session.wait_job_watched(*started, [&](base::FunctionRef<void()> waiting) {
    const Unlocked unlocked(*watched);
    waiting();
  });
  if (!finished) return fail(engine_error(finished.error()));
  return std::move(*finished);
}

}  // namespace ostrel::automation
