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
  for (const JobInfo& info : session.jobs_with_recent()) jobs.push_back(to_json(info));
  return Value{{"jobs", std::move(jobs)}};
}

namespace {

// The "job" member: absent or null for every running job, else a job number.
EngineResult<std::optional<std::uint64_t>> job_param(const Value& params) {
  if (!params.is_object()) return std::nullopt;
  const Value* it = engine::params::member(params, "job");
  if (!it || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return fail(EngineError::invalid_params("jobs.cancel", "`job` must be a job id"));
}

bool is_running(const Session& session, std::uint64_t id) {
  return std::ranges::any_of(session.running_jobs(), [&](const JobInfo& info) { return info.id == id; });
}

}  // namespace

EngineResult<Value> cancel(Session& session, const Value& params) {
  EngineResult<std::optional<std::uint64_t>> job = job_param(params);
  if (!job) return fail(std::move(job.error()));
  if (*job) {
    const std::uint64_t id = **job;
    if (session.cancel_job(id)) return Value{{"cancelled", 1}};
    // Only a print job stays running when asked to cancel.
    if (is_running(session, id)) {
      return fail(EngineError::failed("printing cannot be cancelled here; use the system print queue"));
    }
    return fail(EngineError::failed(fmt::format("no running job {}", id)));
  }
  const std::size_t before = session.jobs.running.size();
  session.cancel_all_jobs();
  const std::size_t after = session.jobs.running.size();
  return Value{{"cancelled", before > after ? before - after : 0}};
}

}  // namespace ostrel::cmds::jobs_cmds
