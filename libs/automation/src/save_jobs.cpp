// Saves and exports that run as jobs of their own when the client does not wait for them: the file
// is written from the document as it was when the request came, on the job's thread, while the
// session answers the other requests; jobs.list follows it and jobs.cancel stops it, leaving the
// target as it was.

#include <fmt/core.h>

#include <cmath>

#include "headless_state.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::automation {

using base::json::Value;

AutomationResult<Value> run_save(Headless::State& state, std::string_view method, std::string_view shown,
                                 std::optional<std::uint64_t> document, std::uint64_t memory_budget,
                                 bool wait, SaveWork work, SaveEnd end, std::shared_ptr<const doc::Document> holds) {
  engine::Session& session = *state.session;
  if (wait) {
    io::ExportCallbacks callbacks;
    callbacks.memory_budget = memory_budget;
    auto written = work(callbacks);
    if (!written) return fail(std::move(written.error()));
    return end(session, std::move(*written));
  }
  const std::string named = base::utf8_lossy(shown);
  const std::string_view doing = method == "doc.save"     ? "saving"
                                 : method == "doc.render" ? "rendering"
                                                          : "exporting into";
  const std::string label = fmt::format("{} `{}`", doing, named);
  engine::OutsideJob job;
  job.command = std::string(method);
  job.label = label;
  job.document = document;
  job.settles = true;
  job.holds = std::move(holds);
  job.work = [work = std::move(work), memory_budget, label,
              named](const engine::JobCtx& ctx) mutable -> engine::EngineResult<engine::JobBox> {
    io::ExportCallbacks callbacks;
    callbacks.memory_budget = memory_budget;
    callbacks.held = std::make_shared<io::SaveHold>(true);
    callbacks.interrupted = [ctx] { return ctx.cancelled(); };
    callbacks.progress = [ctx](float done) { ctx.progress(done, {}); };
    callbacks.queued = [ctx](bool queued) { ctx.set_queued(queued); };
    ctx.progress(0, label);
    auto written = work(callbacks);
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
  return Value{{"job", *started}, {"pending", true}};
}

}  // namespace ostrel::automation
