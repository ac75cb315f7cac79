/*
 * Lists background jobs and cancels one or all of them through the session. Cancelling acts first
 * and then looks at the session again to find out what happened, because a job may have ended by
 * itself or may refuse to stop. Jobs that the call ended are also passed to read_ended_job(),
 * since the answer already accounts for them.
 */
#include "jobs_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::jobs_cmds {

using namespace engine;

using base::json::Value;

EngineResult<Value> list(Session& session, const Value&) {
  Value jobs = Value::array();
  for (const JobInfo& info : session.read_jobs()) jobs.push_back(to_json(info));
  return Value{{"jobs", std::move(jobs)}};
}

namespace {

// The "job" member: absent or null for every running job, else a job number.
EngineResult<std::optional<std::uint64_t>> job_param(const Value& params) {
  // Params that are not an object count as no job given, so such a call cancels every running job.
  if (!params.is_object()) return std::nullopt;
  const Value* it = engine::params::member(params, "job");
  if (!it || it->is_null()) return std::nullopt;
  // A parsed 7 is held as unsigned, but a number built from a signed integer is not, hence the
  // second test. -1, 3.0 and "3" are refused.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return fail(EngineError::invalid_params("jobs.cancel", "`job` must be a job id"));
}

bool is_running(const Session& session, std::uint64_t id) {
  return std::ranges::any_of(session.running_jobs(), [&](const JobInfo& info) { return info.id == id; });
}

// "job 3 has already ended: written", or done, failed and why, cancelled.
std::string ended_words(const JobInfo& ended) {
  std::string how = ended.state;
  if (ended.state == "done" && ended.writes) how = "written";
  if (ended.state == "failed" && ended.error) how = fmt::format("failed ({})", *ended.error);
  return fmt::format("job {} has already ended: {}", ended.id, how);
}

}  // namespace

EngineResult<Value> cancel(Session& session, const Value& params) {
  EngineResult<std::optional<std::uint64_t>> job = job_param(params);
  if (!job) return fail(std::move(job.error()));
  // When the cancel is refused, the reason is found by elimination: still running, already ended,
  // or no such job.
  if (*job) {
    const std::uint64_t id = **job;
    // The answer tells the client how the job ended.
    if (session.cancel_job(id)) {
      (void)session.read_ended_job(id);
      return Value{{"cancelled", 1}};
    }
    // Only a print job stays running when asked to cancel.
    if (is_running(session, id)) {
      return fail(EngineError::failed("printing cannot be cancelled here; use the system print queue"));
    }
    if (const std::optional<JobInfo> ended = session.read_ended_job(id))
      return fail(EngineError::failed(ended_words(*ended)));
    return fail(EngineError::failed(fmt::format("no running job {}", id)));
  }
  // Taken before cancelling, as the jobs that stopped can only be told by comparing with this
  // list.
  const std::vector<JobInfo> running = session.running_jobs();
  session.cancel_all_jobs();
  const std::size_t after = session.jobs.running.size();
  for (const JobInfo& info : running)
    if (!is_running(session, info.id)) (void)session.read_ended_job(info.id);
  // The sizes are unsigned, so the subtraction is guarded against wrapping: 3 before and 1 after
  // gives 2, while 1 before and 2 after gives 0.
  return Value{{"cancelled", running.size() > after ? running.size() - after : 0}};
}

}  // namespace ostrel::cmds::jobs_cmds
