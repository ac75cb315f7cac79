/*
 * Runs long work on worker threads and brings the results back to the session's thread, where
 * documents may be changed. A started worker sends at most one result through its Channel;
 * poll_jobs, or one of the waits, takes it out, finish_job applies it under the settings captured
 * at the start, and end_job records the outcome and queues an event. Progress, messages and cancel
 * requests pass between the two threads through the state that copies of a JobCtx share. A job
 * rests in the pending slot until it is moved to the running list, and leaves that list before it
 * is finished or cancelled.
 */
#include "ostrel/engine/jobs.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "ostrel/base/json.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/shared_library.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/session.hpp"
#include "running.hpp"
#include "fault_log.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// Linux allows 15 bytes for a thread's name.
void name_this_thread(const std::string& name) {
  // Linux refuses a longer name outright and keeps the old one, hence the cut. The prefix
  // "ostrel-job-" takes 11 bytes, so job 1234 fits whole while job 12345 shows as
  // "ostrel-job-1234".
  const std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

bool print_job(const Running& job) {
  return commands::flags_of(job.command).has(CommandFlag::PrintJob);
}

// The watch of a saving job's worker: what the writers report and ask without a listener of their
// own reaches the job, so that the saves and exports a job runs show their progress and stop when
// it is cancelled, written as they are written while a caller waits.
class JobWatch final : public base::ProgressWatcher {
 public:
  explicit JobWatch(JobCtx ctx) : ctx_(std::move(ctx)) {}
  // The empty message leaves the text the job last set in place; only the fraction moves.
  void reached(float done) noexcept override { ctx_.progress(done, {}); }
  bool stop_asked() const noexcept override { return ctx_.cancelled(); }
  bool may_stop() const noexcept override { return true; }

 private:
  // A copy of the job's handle: it shares the same state, so a cancel requested on the session's
  // side is seen here.
  JobCtx ctx_;
};

}  // namespace

// Milliseconds since the first call, on a clock that does not jump when the system time is set.
// Only differences and deadlines built from it mean anything.
double now_ms() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point start = clock::now();
  const auto since = clock::now() - start;
  if (since.count() < 0) return 0;
  return std::chrono::duration<double, std::milli>(since).count();
}

// ---- JobCtx ----

JobCtx::JobCtx() : s_(std::make_shared<JobShared>()) {
  // The watch is picked up from the thread that builds the handle and kept for the handle's life;
  // it may be null, so every use tests it.
  s_->watcher = base::progress_watcher();
}

// Progress only climbs: writers on several threads may report out of order, and a lower or equal
// fraction is dropped.
void JobCtx::raise(float fraction) const noexcept {
  // NAN and the infinities change nothing, so callers pass NAN to progress when they want to set
  // the message alone.
  if (!std::isfinite(fraction)) return;
  // Negative zero goes to 0 with every other value below 1's lower end.
  if (!(fraction > 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  // Non-negative floats order like their bit patterns.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(fraction);
  // A failed exchange reloads seen, and the loop ends once the stored value is at least as large.
  // With 0.5 stored (0x3F000000), a late 0.25 (0x3E800000) stops at the first comparison.
  std::uint32_t seen = s_->progress.load(std::memory_order_relaxed);
  while (seen < bits && !s_->progress.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
  }
  // After a successful exchange seen still holds the older, smaller value, so this is true just
  // for the call that raised the progress, and the watch never hears of a report that lost.
  if (seen < bits && s_->watcher) s_->watcher->reached(fraction);
}

void JobCtx::progress(float fraction, std::string_view message) const {
  raise(fraction);
  if (message.empty()) return;
  // The fraction is atomic and the text is not, so a reader may see a new fraction beside the
  // previous message.
  std::lock_guard lock(s_->message_lock);
  if (s_->message != message) s_->message.assign(message);
}

float JobCtx::progress_value() const noexcept {
  return std::bit_cast<float>(s_->progress.load(std::memory_order_relaxed));
}

std::string JobCtx::message() const {
  std::lock_guard lock(s_->message_lock);
  return s_->message;
}

bool JobCtx::cancelled() const noexcept {
  // Work run while its caller waits stops when the caller's watch asks it to.
  return s_->cancel_requested.load(std::memory_order_relaxed) || (s_->watcher && s_->watcher->stop_asked());
}

void JobCtx::request_cancel() const noexcept {
  s_->cancel_requested.store(true, std::memory_order_relaxed);
}

void JobCtx::set_queued(bool queued) const noexcept { s_->queued.store(queued, std::memory_order_relaxed); }

bool JobCtx::queued() const noexcept { return s_->queued.load(std::memory_order_relaxed); }

// ---- Channel ----

void Channel::send(EngineResult<JobBox> message) {
  {
    // The first message wins: one sent while another lies unread, or after close, is dropped.
    std::lock_guard lock(m_);
    if (!message_ && !closed_) message_ = std::move(message);
  }
  cv_.notify_all();
}

void Channel::close() {
  {
    std::lock_guard lock(m_);
    // Closing keeps a message that has already arrived; it can still be received afterwards.
    closed_ = true;
  }
  cv_.notify_all();
}

// Blocks until there is a message or the channel is closed. An empty optional means it closed with
// nothing left to take.
std::optional<EngineResult<JobBox>> Channel::receive() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return message_.has_value() || closed_; });
  return std::exchange(message_, std::nullopt);
}

// Waits as receive does but leaves the message in place, so a thread without the session can wait
// and the session can take the result afterwards.
void Channel::wait() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return message_.has_value() || closed_; });
}

// True when a message is there or the channel is closed, false when the limit passed first.
bool Channel::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, limit, [&] { return message_.has_value() || closed_; });
}

// Never waits for a message. Both answers are read under one lock, and a message may come together
// with closed set, so callers look at the message first.
std::optional<EngineResult<JobBox>> Channel::try_receive(bool& closed) {
  std::lock_guard lock(m_);
  closed = closed_;
  return std::exchange(message_, std::nullopt);
}

// ---- Records ----

Jobs::Jobs() = default;

Jobs::~Jobs() {
  // All jobs are asked to stop before the first is waited for, so they wind down side by side.
  if (pending) pending->ctx.request_cancel();
  for (const auto& job : running) job->ctx.request_cancel();
  // A session that ends (a server whose input has closed) leaves no save half-written: its saving
  // jobs are given the time a cancel gives them to put their files back as they were.
  const double until = now_ms() + SETTLE_WAIT.count();
  // The deadline is shared: three saving jobs together get SETTLE_WAIT, not three times that. Jobs
  // that do not settle are not waited for in this loop.
  for (const auto& job : running) {
    if (!job->settles || !job->thread_done) continue;
    while (!job->thread_done->load() && now_ms() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A snapshot of a job still under way. The document it is bound to comes before the one it is
// merely about; end_job later overwrites the state and fills in the result or error.
JobInfo Running::info() const {
  return JobInfo{id,
                 command,
                 label,
                 document ? document : about,
                 ctx.queued() ? "queued" : "running",
                 ctx.progress_value(),
                 ctx.message(),
                 now_ms() - started_ms,
                 std::nullopt,
                 std::nullopt,
                 settles,
                 false};
}

Value to_json(const JobInfo& info) {
  Value out = Value::object();
  out["id"] = info.id;
  out["command"] = info.command;
  out["label"] = info.label;
  // An absent document is written as null, whereas result and error are left out altogether when
  // there is none.
  out["document"] = info.document ? Value(*info.document) : Value();
  out["state"] = info.state;
  out["progress"] = static_cast<double>(info.progress);
  out["message"] = info.message;
  out["elapsedMs"] = info.elapsed_ms;
  if (info.result) out["result"] = info.result->get();
  if (info.error) out["error"] = *info.error;
  return out;
}

namespace {

// How often a caller that waits for a job watched tells its watch the progress and asks it whether
// to stop.
constexpr std::chrono::milliseconds WATCHED_WAIT{50};

// Of the ended jobs a client has read, the RECENT newest stay; of those nobody has read, the UNREAD
// newest.
void forget_read_jobs(std::vector<JobInfo>& recent) {
  // New entries are pushed at the back, so the walk runs from the end and counts the newest first.
  // If RECENT were 2, three read entries would be marked drop, keep, keep from oldest to newest.
  // Unread ones have their own count and do not push read ones out.
  std::size_t read = 0, unread = 0;
  std::vector<bool> kept(recent.size());
  for (std::size_t k = recent.size(); k-- > 0;)
    kept[k] = recent[k].read ? ++read <= Jobs::RECENT : ++unread <= Jobs::UNREAD;
  std::size_t k = 0;
  // The counter is captured by reference, so copies of the predicate made inside the algorithm go
  // on from the same position in kept.
  std::erase_if(recent, [&](const JobInfo&) { return !kept[k++]; });
}

}  // namespace

// ---- Session ----

EngineResult<Value> Session::start_job(std::string label, bool bind, ErasedWork work, ErasedApply apply) {
  // The flag can ask for a bound job or a free one; a saving job has to name its binding through
  // the other overload.
  return start_job(std::move(label), bind ? JobBinding::Document : JobBinding::None, std::move(work),
                   std::move(apply));
}

// Runs the work and its apply step at once, or hands the work to a thread and returns {"job": id}.
// In the second case the job is left in jobs.pending, and it is neither polled nor waited for
// until it is moved to jobs.running.
EngineResult<Value> Session::start_job(std::string label, JobBinding binding, ErasedWork work,
                                       ErasedApply apply) {
  const bool bind = binding == JobBinding::Document;
  // In the foreground both steps run on the caller's thread, no record or id is made, and errors
  // go straight back to the caller.
  if (!run_in_background) {
    if (binding == JobBinding::Saving) allocation::WorkScope::saving();
    const JobCtx ctx;
    EngineResult<JobBox> value = work(ctx);
    if (!value) return fail(std::move(value.error()));
    return apply(*this, std::move(*value));
  }
  // The slot holds one job; filling it again would drop the first record while its worker still
  // runs.
  if (jobs.pending)
    return fail(
        EngineError::failed(fmt::format("`{}` started a second background job in one command", label)));

  // A job in the background may outlive any watch of this thread: its handle takes none.
  auto job = [] {
    // The handle reads the thread's current watch in its constructor, so the null watch must be in
    // place while Running is built.
    const base::ProgressWatch unwatched(nullptr);
    return std::make_unique<Running>();
  }();
  const DocState* state = active_doc();
  if (bind) {
    if (!state) return fail(EngineError::no_document());
    // The id finds the document again when the job ends, and base tells whether it is still the
    // same state. finish_job needs both before it applies anything.
    job->document = state->document().id;
    job->base = state->doc;
  }
  if (binding == JobBinding::Saving) {
    // Kept for display: finish_job checks document and not about, so edits made during a save do
    // not discard its result.
    if (state) job->about = state->document().id;
    job->settles = true;
  }
  job->receiver = std::make_shared<Channel>();
  // The number is used up even if the thread then fails to start, so an id is not given out twice.
  job->id = ++jobs.next_id;
  // The folder, hook and file access in force now are captured because they are set up again
  // twice: on the worker around the work, and in finish_job around the apply step.
  job->folder = state ? state->path : std::nullopt;
  job->hook = command_hook ? command_hook : render_authorization::current();
  job->access = file_access::current();
  // Shared with the worker, so that its end can still be observed after this record is gone.
  job->thread_done = std::make_shared<std::atomic<bool>>(false);

  job->census = param_census::carry();
  // The worker cannot look at the session's documents while the session goes on: its buffers get
  // the room the budget left when it started.
  if (binding == JobBinding::Saving) {
    // When its work has been released, the worker swaps KEPT_SHARE_GONE in and takes what stood
    // there off the account: a share of 4096 is subtracted once, and a share already marked gone
    // is not subtracted again.
    job->kept_share = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Ties the temporaries the worker makes to this job, so cancel_job can remove them if the
    // writer does not stop in time.
    job->temp_owner = format::atomic::TempOwner::next();
  }
  // A room already set by an enclosing scope takes precedence over the session's own budget, and
  // the facts used for error texts come from the same source.
  const std::optional<std::uint64_t> scoped = allocation::WorkScope::room();
  // A save is admitted at its door beside the other works it runs with: the room they share.
  const std::uint64_t room = scoped ? *scoped
                             : binding == JobBinding::Saving ? allocation::works_room(*this)
                                                             : allocation::documents_room(*this);
  const std::optional<base::memory_refusal::Facts> facts =
      scoped ? allocation::WorkScope::facts() : allocation::memory_facts(*this);
  // The worker owns or shares everything it uses and never reaches back into the job record,
  // because cancel_job may destroy that record while the worker is still running.
  auto worker = [ctx = job->ctx, sender = Sender(job->receiver), work = std::move(work), hook = job->hook,
                 access = job->access, folder = job->folder, done = job->thread_done,
                 name = fmt::format("ostrel-job-{}", job->id), label, census = job->census, room, facts,
                 saving = job->settles, kept_share = job->kept_share, temp_owner = job->temp_owner]() mutable {
    name_this_thread(name);
    {
      const format::atomic::TempOwner temporaries(temp_owner);
      JobWatch watcher(ctx);
      // Just saving jobs report through a watch; for the others the null watch keeps the writers
      // from finding one.
      const base::ProgressWatch watch(saving ? &watcher : nullptr);
      const allocation::WorkScope room_scope(room, facts,
                                             saving ? base::memory_refusal::NOTHING_WRITTEN
                                                    : base::memory_refusal::UNCHANGED);
      render_authorization::Scope hook_scope(hook);
      file_access::Scope access_scope(access);
      auto path_scope = doc_path::scope(folder);
      try {
        param_census::Frame reading(census);
        EngineResult<JobBox> value = work(ctx);
        if (value) reading.succeeded();
        // A save cancelled says what became of its file, unless its work said so itself.
        if (saving && ctx.cancelled() && (ctx.message().empty() || ctx.message() == label))
          ctx.progress(NAN, value ? "cancelled too late: what it wrote stays"
                                  : "cancelled: the file it was writing was left as it was");
        // Even a value that came back becomes a failure when the scope reports refused tiles,
        // since work done without them cannot be taken as whole.
        if (auto over = value ? std::nullopt : room_scope.refused_tiles(label)) {
          value = fail(std::move(*over));
        } else if (!value) {
          value = fail(room_scope.figures(std::move(value.error()), label));
        }
        sender.send(std::move(value));
      } catch (const std::bad_alloc&) {
        auto over = room_scope.refused_tiles(label);
        sender.send(fail(over ? std::move(*over) : room_scope.figures(allocation::exhausted(label), label)));
      } catch (const base::LibraryUnavailable& e) {
        sender.send(fail(EngineError::failed(fault_log::library_unavailable(label, e.what()))));
      } catch (const std::exception& e) {
        // Nothing is sent from here. The side that receives finds the channel closed and empty and
        // reports that the job stopped unexpectedly; the cause is in the log.
        fault_log::write(fmt::format("background job `{}` stopped: {}", label, e.what()));
      } catch (...) {
        fault_log::write(fmt::format("background job `{}` stopped", label));
      }
      // The work and everything it captured go here, on the worker.
      work = nullptr;
    }
    // The document the work kept went with it.
    if (kept_share)
      if (const std::uint64_t told = kept_share->exchange(KEPT_SHARE_GONE); told != KEPT_SHARE_GONE)
        base::memory_account::add_works_documents(-static_cast<std::int64_t>(told));
    // Moved to a local of the whole lambda, so the sender is destroyed after done is set and not
    // before.
    Sender closing = std::move(sender);
    // Comes after the work, its captures and the share are gone: the waits in cancel_job and the
    // destructor take it to mean that the worker will touch no more files.
    done->store(true);
  };
  try {
    job->thread = std::thread(std::move(worker));
  } catch (const std::system_error& e) {
    return fail(EngineError::failed(fmt::format("could not start a background job: {}", e.code().message())));
  }

  // The thread is already running, but it reads its own captures, so the rest of the record can be
  // filled in now. finish_job puts the colour restriction and coalescing back for the apply step.
  job->color_restriction = color_restriction;
  job->coalesce = coalesce;
  job->label = std::move(label);
  job->started_ms = now_ms();
  job->apply = std::move(apply);
  job->recordable = true;
  const std::uint64_t id = job->id;
  // Reached only when the thread has started; the failures above leave the slot empty.
  jobs.pending = std::move(job);
  return Value{{"job", id}};
}

EngineResult<std::uint64_t> Session::start_outside_job(std::string command, std::string label, ErasedWork work) {
  OutsideJob job;
  job.command = std::move(command);
  job.label = std::move(label);
  job.work = std::move(work);
  return start_outside_job(std::move(job));
}

EngineResult<std::uint64_t> Session::start_outside_job(OutsideJob outside) {
  // Outside jobs go to a thread whatever the session's mode is. The old mode is put back before
  // the error check below, so a failed start restores it too.
  const bool background = std::exchange(run_in_background, true);
  // Without an apply step of its own, a job whose box holds a JSON value returns that value, and
  // any other result becomes null.
  ErasedApply apply =
      outside.apply ? std::move(outside.apply) : [](Session&, JobBox box) -> EngineResult<Value> {
    return box.holds<Value>() ? box.take<Value>() : Value();
  };
  auto started = start_job(std::move(outside.label), outside.settles ? JobBinding::Saving : JobBinding::None,
                           std::move(outside.work), std::move(apply));
  run_in_background = background;
  if (!started) return fail(std::move(started.error()));
  // Taken out of the slot at once, so that a command can still start its own job there.
  std::unique_ptr<Running> job = std::move(jobs.pending);
  job->about = outside.document;
  job->holding = outside.holds;
  job->command = std::move(outside.command);
  // Not a command: nothing of it is journalled or recorded.
  job->recordable = false;
  const std::uint64_t id = job->id;
  jobs.running.push_back(std::move(job));
  return id;
}

// Files the ended job among the recent ones and queues its event. The event carries the bound
// document alone, so a job merely about a document has none in it.
void Session::end_job(const Running& job, JobOutcome outcome) {
  JobInfo info = job.info();
  info.elapsed_ms = now_ms() - job.started_ms;
  if (auto* done = std::get_if<JobDone>(&outcome)) {
    info.state = "done";
    // Copied and not moved, because the same outcome goes into the event below.
    info.result = done->value;
    // Work that succeeds may never have reported its progress, so it is set to full here; failed
    // and cancelled jobs keep the last fraction they reached.
    info.progress = 1.0f;
  } else if (auto* failed = std::get_if<JobFailed>(&outcome)) {
    info.state = "failed";
    info.error = failed->message;
  } else {
    info.state = "cancelled";
  }
  jobs.recent.push_back(std::move(info));
  forget_read_jobs(jobs.recent);
  jobs.events.push_back(JobEvent{job.document, job.command, job.label, std::move(outcome), job.id});
}

// Turns a worker's message into an outcome and, if it succeeded, applies it to the session. The
// job must already be off the running list, since the apply step is given the whole session.
void Session::finish_job(std::unique_ptr<Running> job, EngineResult<JobBox> message) {
  std::optional<ErasedApply> apply = std::exchange(job->apply, std::nullopt);
  // Stays as cancelled in two cases: the work returned the cancelled error, or it returned a value
  // after a cancel was requested, which is then dropped unapplied. Any other error counts as a
  // failure even after a cancel.
  JobOutcome outcome = JobCancelled{};
  if (!message) {
    if (!message.error().is<EngineError::Cancelled>()) outcome = JobFailed{message.error().message()};
  } else if (!job->ctx.cancelled()) {
    const std::optional<std::size_t> previous = active;
    std::optional<std::string> refusal;
    if (job->document) {
      const auto it =
          std::ranges::find_if(docs, [&](const DocState& s) { return s.document().id == *job->document; });
      // The result was computed from the state held at the start. If the document is closed, or
      // now points to another state, applying it would overwrite newer edits, so the job fails
      // instead.
      if (it == docs.end()) {
        refusal = fmt::format("`{}`: the document was closed", job->label);
      } else if (job->base.expired() || job->base.lock() != it->doc) {
        refusal =
            fmt::format("`{}`: the document changed while it ran; the result was discarded", job->label);
      } else {
        // The apply step works on the active document, which may have changed since the job began.
        set_active(static_cast<std::size_t>(it - docs.begin()));
      }
    }
    if (refusal) {
      outcome = JobFailed{std::move(*refusal)};
    } else {
      coalesce = job->coalesce;
      color_restriction = job->color_restriction;
      const std::size_t journal_length = journal.size();
      const bool hides_recording = job->recordable && actions_cmds::replayable(job->command);
      std::optional<ActionRecording> recording;
      // Commands run inside the apply step must not be recorded one by one beside the job's own
      // command, so the recording is set aside. It comes back below unless the step has started
      // one itself.
      if (hides_recording) recording = std::exchange(actions.recording, std::nullopt);

      // Replaced as soon as the apply step returns or throws; it remains just when there was no
      // step left to run.
      EngineResult<Value> applied = fail(EngineError::failed("internal error: job applied twice"));
      if (apply) {
        render_authorization::Scope hook_scope(job->hook);
        file_access::Scope access_scope(job->access);
        auto path_scope = doc_path::scope(job->folder);
        try {
          RunningScope running(running_commands_);
          param_census::Frame reading(job->census);
          applied = (*apply)(*this, std::move(*message));
          if (applied) reading.succeeded();
        } catch (const std::bad_alloc&) {
          applied = fail(allocation::exhausted(job->command));
        } catch (const base::LibraryUnavailable& e) {
          applied = fail(EngineError::failed(fault_log::library_unavailable(job->command, e.what())));
        } catch (const std::exception& e) {
          fault_log::write(fmt::format("`{}` failed with an internal error: {}", job->command, e.what()));
          applied = fail(EngineError::failed(fmt::format(
              "`{}` failed with an internal error (logged); the document is unchanged", job->command)));
        } catch (...) {
          fault_log::write(fmt::format("`{}` failed with an internal error", job->command));
          applied = fail(EngineError::failed(fmt::format(
              "`{}` failed with an internal error (logged); the document is unchanged", job->command)));
        }
      }
      // These belong to this one apply step and must not leak into the next command, whether it
      // succeeded or not.
      coalesce.reset();
      color_restriction.reset();
      if (hides_recording && !actions.recording) actions.recording = std::move(recording);
      if (applied) after_command(job->command, std::move(job->params), job->recordable, journal_length);
      // The count is taken even after a failure, so it does not turn up in a later command's
      // warning; the words are added only on success.
      if (const std::size_t let_go = allocation::take_let_go_states(); let_go > 0 && applied)
        step_warnings.push_back(allocation::let_go_words(*this, let_go));

      if (job->document) {
        // The user's document becomes active again only if the job's own is still in front: a step
        // that switched elsewhere keeps its choice. The bounds check covers a step that closed
        // documents.
        const DocState* now = active_doc();
        if (now && now->document().id == *job->document && previous && *previous < docs.size())
          set_active(*previous);
      }
      if (applied) {
        outcome = JobDone{JsonBox(std::move(*applied))};
      } else if (!applied.error().is<EngineError::Cancelled>()) {
        outcome = JobFailed{applied.error().message()};
      }
    }
  }
  end_job(*job, std::move(outcome));
}

// Blocks until the job ends, applies its result and returns it. For a job that has already ended
// it reads the recorded outcome, so an id works here until its record is forgotten.
EngineResult<Value> Session::wait_job(std::uint64_t id) {
  const auto it = std::ranges::find_if(jobs.running, [&](const auto& j) { return j->id == id; });
  if (it != jobs.running.end()) {
    std::unique_ptr<Running> job = std::move(*it);
    // Off the list before blocking, so that nothing else can finish the same job.
    jobs.running.erase(it);
    std::optional<EngineResult<JobBox>> message = job->receiver->receive();
    if (!message) message = fail(EngineError::failed(fmt::format("`{}` stopped unexpectedly", job->label)));
    finish_job(std::move(job), std::move(*message));
  }
  const std::optional<JobInfo> ended = read_ended_job(id);
  if (!ended) return fail(EngineError::failed(fmt::format("no job {}", id)));
  if (ended->state == "done") return ended->result ? ended->result->get() : Value();
  if (ended->state == "cancelled") return fail(EngineError::cancelled());
  return fail(EngineError::failed(ended->error ? *ended->error : std::string("the job failed")));
}

EngineResult<Value> Session::wait_job_watched(std::uint64_t id,
                                              base::FunctionRef<void(base::FunctionRef<void()>)> released) {
  const auto it = std::ranges::find_if(jobs.running, [&](const auto& j) { return j->id == id; });
  if (it == jobs.running.end()) return wait_job(id);
  (*it)->claimed = true;
  // The channel and the handle are held by copies, because the job may be cancelled and its record
  // destroyed while the session is released.
  const std::shared_ptr<Channel> channel = (*it)->receiver;
  const JobCtx ctx = (*it)->ctx;
  base::ProgressWatcher* const watcher = base::progress_watcher();
  bool stop = false;
  released([&] {
    // Wakes every 50 ms to pass on the progress and ask about stopping. Without a watch it simply
    // goes on waiting.
    while (!channel->wait_for(WATCHED_WAIT)) {
      if (!watcher) continue;
      watcher->reached(ctx.progress_value());
      if (watcher->may_stop() && watcher->stop_asked()) {
        stop = true;
        return;
      }
    }
  });
  // Cancelled meanwhile by another request, the job is no longer running and its end is the answer.
  if (stop) cancel_job(id);
  // Takes the session again to apply the result. A job that cancel_job declines to stop is waited
  // for to its end here.
  return wait_job(id);
}

// The returned function holds nothing but the channel, so it can wait without the session.
// poll_jobs passes over a claimed job, so the claimer has to call wait_job afterwards for the
// result to be applied. Empty when no such job runs.
std::function<void()> Session::claim_job(std::uint64_t id) {
  const auto it = std::ranges::find_if(jobs.running, [&](const auto& j) { return j->id == id; });
  if (it == jobs.running.end()) return {};
  (*it)->claimed = true;
  return [channel = (*it)->receiver] { channel->wait(); };
}

std::vector<JobEvent> Session::poll_jobs() {
  // The index advances only past jobs that stay; after an erase the next job has slid into the
  // same place.
  for (std::size_t i = 0; i < jobs.running.size();) {
    if (jobs.running[i]->claimed) {
      ++i;
      continue;
    }
    bool closed = false;
    std::optional<EngineResult<JobBox>> message = jobs.running[i]->receiver->try_receive(closed);
    if (!message && !closed) {
      ++i;
      continue;
    }
    std::unique_ptr<Running> job = std::move(jobs.running[i]);
    jobs.running.erase(jobs.running.begin() + static_cast<std::ptrdiff_t>(i));
    if (!message) {
      message = fail(EngineError::failed(
          fmt::format("`{}` stopped unexpectedly; the document is unchanged", job->label)));
    }
    finish_job(std::move(job), std::move(*message));
  }
  // Threads of cancelled jobs are kept until their workers report done, so the session does not
  // have to block on them.
  std::erase_if(jobs.finishing_threads, [](const FinishingThread& t) { return t.done->load(); });
  // Between requests, where no step is half made: while works run beside the session, the
  // histories give them the room they hold (DocState::trim_history), which a job's own thread
  // cannot have them give.
  if (base::memory_account::works_held() > 0 || base::memory_account::works_documents() > 0)
    for (DocState& state : docs) state.trim_history();
  allocation::give_way_to_works(*this);
  // Hands over the events gathered since the last call, including those of cancels and waits, and
  // leaves the list empty.
  return std::exchange(jobs.events, {});
}

bool Session::cancel_job(std::uint64_t id) {
  const auto it = std::ranges::find_if(jobs.running, [&](const auto& j) { return j->id == id; });
  // A print that only writes a file is cancelled as any save is.
  if (it == jobs.running.end() || (print_job(**it) && !(*it)->settles)) return false;
  std::unique_ptr<Running> job = std::move(*it);
  jobs.running.erase(it);
  job->ctx.request_cancel();
  // Only a job that settles is waited for, up to STOP_WAIT, because its files must be put back;
  // any other is let go at once.
  if (job->settles && job->thread_done) {
    const double until = now_ms() + STOP_WAIT.count();
    while (!job->thread_done->load() && now_ms() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A writer that does not stop in time loses its temporary here, and the cancel says so.
    if (!job->thread_done->load()) {
      (void)format::atomic::remove_temporaries_of(job->temp_owner);
      job->ctx.progress(NAN, fmt::format("cancelled: its writer did not stop within {} s, so its temporary "
                                         "was removed and the target left as it was; the writer ends on its own",
                                         STOP_WAIT.count() / 1000));
    }
    // A worker that had ended before it could see the cancel wrote what it was to write.
    bool closed = false;
    if (auto message = job->receiver->try_receive(closed); message && *message)
      job->ctx.progress(NAN, "cancelled after it had ended: what it wrote stays");
  }
  // Wakes a caller waiting for the job without the session; what the worker still sends is dropped.
  job->receiver->close();
  // Comes after the messages above, since it copies the job's final text into the record.
  end_job(*job, JobCancelled{});
  if (job->thread.joinable()) jobs.finishing_threads.emplace_back(std::move(job->thread), job->thread_done);
  return true;
}

void Session::cancel_all_jobs() {
  std::vector<std::uint64_t> ids;
  // The ids are gathered first, because cancel_job erases from the list being walked.
  for (const auto& job : jobs.running) ids.push_back(job->id);
  for (std::uint64_t id : ids) cancel_job(id);
}

std::vector<JobInfo> Session::running_jobs() const {
  std::vector<JobInfo> out;
  for (const auto& job : jobs.running) out.push_back(job->info());
  return out;
}

std::vector<JobInfo> Session::jobs_with_recent() const {
  std::vector<JobInfo> out = running_jobs();
  out.insert(out.end(), jobs.recent.begin(), jobs.recent.end());
  return out;
}

std::vector<JobInfo> Session::read_jobs() {
  // Copied before the marking, so the caller still gets entries that the cleanup then drops.
  std::vector<JobInfo> out = jobs_with_recent();
  for (JobInfo& info : jobs.recent) info.read = true;
  forget_read_jobs(jobs.recent);
  return out;
}

std::optional<JobInfo> Session::read_ended_job(std::uint64_t id) {
  const auto r = std::ranges::find(jobs.recent.rbegin(), jobs.recent.rend(), id, &JobInfo::id);
  if (r == jobs.recent.rend()) return std::nullopt;
  r->read = true;
  // The copy has to come first: the cleanup may erase the entry that r points to.
  JobInfo out = *r;
  forget_read_jobs(jobs.recent);
  return out;
}

// Names the job that blocks a command on the active document, or nothing. Only bound jobs count: a
// saving job has no document set here, so editing goes on beside it.
std::optional<std::string> Session::job_conflict(std::string_view id, bool recordable) const {
  if (!recordable || commands::flags_of(id).has(CommandFlag::JobFree)) return std::nullopt;
  const DocState* state = active_doc();
  if (!state) return std::nullopt;
  for (const auto& job : jobs.running) {
    if (job->document == state->document().id) {
      return fmt::format(
          "\u201c{}\u201d is still running on this document; wait for it to finish or cancel it (Esc)",
          job->label);
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::engine
