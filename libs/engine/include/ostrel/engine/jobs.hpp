#pragma once
// Background jobs: long commands work on a thread of their own ("ostrel-job-N") on a copy of what
// they need, and their result reaches a document only on the session's thread, when the session
// polls its jobs or waits for one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/session_records.hpp"

namespace ostrel::engine {

class Session;

// Milliseconds since a process-wide instant fixed on the first call.
double now_ms();

struct JobShared;

// The worker's handle on its job: the cancel flag, a progress fraction that only grows, and a
// message. Copies share one state; any thread may use it.
class JobCtx {
 public:
  JobCtx();

  // Raises the progress to the fraction clamped to 0..1 (a NaN or infinite fraction leaves it) and
  // replaces the message unless the new one is empty.
  void progress(float fraction, std::string_view message) const;
  float progress_value() const noexcept;
  std::string message() const;
  bool cancelled() const noexcept;
  void request_cancel() const noexcept;
  // Whether the job waits for room before its work may go on (a save beside others): listed as
  // "queued" meanwhile.
  void set_queued(bool queued) const noexcept;
  bool queued() const noexcept;

  // Reports `from` with the message, then runs step(probe, sink): probe() tells whether the job was
  // cancelled, sink(t) raises the progress to from + t × (to − from) without touching the message.
  template <class Step>
  decltype(auto) stage(float from, float to, std::string_view message, Step&& step) const {
    progress(from, message);
    auto probe = [this] { return cancelled(); };
    auto sink = [this, from, to](float t) { raise(from + t * (to - from)); };
    return std::forward<Step>(step)(probe, sink);
  }

 private:
  void raise(float fraction) const noexcept;
  std::shared_ptr<JobShared> s_;
};

// A worker's value, type-erased on its way to the session thread.
struct JobBox {
  std::type_index type = typeid(void);
  std::shared_ptr<void> value;

  template <class T>
  static JobBox of(T v) {
    return JobBox{typeid(T), std::make_shared<T>(std::move(v))};
  }
  template <class T>
  bool holds() const noexcept {
    return value && type == typeid(T);
  }
  template <class T>
  T take() {
    return std::move(*static_cast<T*>(value.get()));
  }
};

// The listed form of a job.
struct JobInfo {
  std::uint64_t id = 0;
  std::string command;
  std::string label;
  std::optional<std::uint64_t> document;
  std::string state;  // "queued", "running", "done", "failed", "cancelled"
  float progress = 0;
  std::string message;
  double elapsed_ms = 0;
  std::optional<JsonBox> result;     // "done" only
  std::optional<std::string> error;  // "failed" only
  // Not listed: the job wrote files (a save, an export), and how it ended has been told to a
  // client (a list, a wait, a cancel), which lets it go once newer ones have ended.
  bool writes = false;
  bool read = false;
};
// {"command", "document", "elapsedMs", "error"?, "id", "label", "message", "progress", "result"?, "state"}
base::json::Value to_json(const JobInfo& info);

struct JobDone {
  JsonBox value;
};
struct JobFailed {
  std::string message;
};
struct JobCancelled {};
using JobOutcome = std::variant<JobDone, JobFailed, JobCancelled>;

// One ended job, handed out by poll_jobs.
struct JobEvent {
  std::optional<std::uint64_t> document;
  std::string command;
  std::string label;
  JobOutcome outcome;
  std::uint64_t id = 0;
};

struct Running;
struct FinishingThread;

// The session's background-job state.
struct Jobs {
  // The ended jobs kept once a client has read how they ended; one nobody has read is kept until
  // somebody does, up to UNREAD of them, so that a client polling now and then misses none.
  static constexpr std::size_t RECENT = 16;
  static constexpr std::size_t UNREAD = 1024;

  std::unique_ptr<Running> pending;                // started by the command running now
  std::vector<std::unique_ptr<Running>> running;   // start order
  std::vector<JobEvent> events;                    // ended, not yet handed out
  std::vector<JobInfo> recent;                     // ended, oldest first (RECENT, UNREAD)
  std::vector<FinishingThread> finishing_threads;  // of cancelled jobs that may still run
  std::uint64_t next_id = 0;                       // the last number handed out

  Jobs();
  // Every pending and running job is asked to cancel; their threads are left to end on their own.
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
};

// The work of a job on its worker, and the step that applies its value on the session thread.
using ErasedWork = std::move_only_function<EngineResult<JobBox>(const JobCtx&)>;
using ErasedApply = std::move_only_function<EngineResult<base::json::Value>(Session&, JobBox)>;

// What a job holds to: the active document it edits a copy of, whose later edits discard its result
// and which admits no recordable command meanwhile; nothing; or the active document it saves a copy
// of (a snapshot, whatever happens to the document meanwhile), listed as its document, whose cancel
// waits for the worker to leave the files as they were.
enum class JobBinding : std::uint8_t { None, Document, Saving };

// How long a cancel waits for a saving job's worker to end.
inline constexpr std::chrono::milliseconds SETTLE_WAIT{5000};
// How long a cancel waits for it before it removes the job's temporary itself: within the five
// seconds a cancel answers in, stalled writer or not.
inline constexpr std::chrono::milliseconds STOP_WAIT{4000};

// A job of an embedding program's own, outside the commands (session.hpp).
struct OutsideJob;

}  // namespace ostrel::engine
