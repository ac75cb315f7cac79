// The end of a server whose client's input has closed: what the client left running to be written is
// finished before the server goes, as a client that had waited for it would have had it.

#include <fmt/format.h>

#include "headless_state.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::automation {

AutomationResult<void> finish_jobs(SharedHeadless& shared, const std::function<void(std::string_view)>& say) {
  std::unique_lock lock(shared.mutex);
  engine::Session& session = shared.headless.session();
  session.poll_jobs();
  // Nothing is saved implicitly: the other jobs' results would reach documents nobody saves.
  std::vector<engine::JobInfo> writing;
  for (const engine::JobInfo& info : session.running_jobs()) {
    if (info.writes) {
      writing.push_back(info);
    } else {
      (void)session.cancel_job(info.id);
    }
  }
  const auto named = [](const engine::JobInfo& info) {
    return fmt::format("{} (job {})", info.label, info.id);
  };
  if (say && writing.size() == 1)
    say(fmt::format("input closed: finishing {} before exiting", named(writing[0])));
  if (say && writing.size() > 1) {
    std::vector<std::string> names;
    for (const engine::JobInfo& info : writing) names.push_back(named(info));
    say(fmt::format("input closed: finishing {} background jobs before exiting: {}", writing.size(),
                    fmt::join(names, ", ")));
  }
  // Those that ended badly while no client looked are said too: nobody else will say it.
  std::vector<std::string> failures;
  for (const engine::JobInfo& ended : session.jobs.recent)
    if (!ended.read && ended.state == "failed")
      failures.push_back(
          fmt::format("background job {} ({}) failed: {}", ended.id, ended.label, ended.error.value_or("")));
  for (const engine::JobInfo& info : writing) {
    auto finished = session.wait_job_watched(info.id, [&](base::FunctionRef<void()> waiting) {
      const Unlocked unlocked(lock);
      waiting();
    });
    if (finished) continue;
    failures.push_back(finished.error().is<engine::EngineError::Cancelled>()
                           ? fmt::format("background job {} ({}) was cancelled", info.id, info.label)
                           : fmt::format("background job {} ({}) failed: {}", info.id, info.label,
                                         finished.error().message()));
  }
  session.poll_jobs();
  if (failures.empty()) return {};
  return fail(AutomationError::message(fmt::format("{}", fmt::join(failures, "; "))));
}

}  // namespace ostrel::automation
