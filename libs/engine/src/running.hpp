#pragma once
// The session's record of one started job, and the one-message channel its worker answers on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ostrel/base/json.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "param_census.hpp"

namespace ostrel::engine {

// Counts a handler or an applied job result as under way for as long as it lives.
class RunningScope {
 public:
  explicit RunningScope(std::size_t& count) noexcept : count_(count) { ++count_; }
  ~RunningScope() { --count_; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  std::size_t& count_;
};

struct JobShared {
  mutable std::mutex message_lock;
  std::string message;
  std::atomic<std::uint32_t> progress{0};  // the bits of a float in 0..1
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> queued{false};
  // The progress watch of the thread that made the job's handle, told of every raise: a job whose
  // work runs while its caller waits shows its progress where the caller shows it.
  base::ProgressWatcher* watcher = nullptr;
};

// Carries exactly one message from the worker to the session: its value or its error. The worker's
// sender closes it when it goes, so a worker that died without answering shows as a closed channel.
class Channel {
 public:
  void send(EngineResult<JobBox> message);
  void close();
  // Blocks until the message arrives or the channel closes without one.
  std::optional<EngineResult<JobBox>> receive();
  // Blocks likewise, leaving the message for receive().
  void wait();
  // The same for at most `limit`; whether the message came or the channel closed.
  bool wait_for(std::chrono::milliseconds limit);
  // The message when it has arrived; `closed` tells a dead worker from one still working.
  std::optional<EngineResult<JobBox>> try_receive(bool& closed);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<EngineResult<JobBox>> message_;
  bool closed_ = false;
};

// The worker's end: closes the channel when it goes, with or without having sent.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (channel_) channel_->close();
  }
  void send(EngineResult<JobBox> message) { channel_->send(std::move(message)); }

 private:
  std::shared_ptr<Channel> channel_;
};

inline constexpr std::uint64_t KEPT_SHARE_GONE = UINT64_MAX;

struct Running {
  std::optional<std::uint64_t> document;  // the id of the document the job is bound to
  // The document an unbound job works from (a save of a copy of it), listed as the job's document.
  std::optional<std::uint64_t> about;
  // A cancel waits for the worker to end (SETTLE_WAIT at most): its work leaves files as they were,
  // which the cancel's answer then says they are.
  bool settles = false;
  std::optional<std::size_t> color_restriction;
  std::shared_ptr<Channel> receiver;
  std::string command;
  std::string label;
  std::optional<std::string> coalesce;
  base::json::Value params;
  JobCtx ctx;
  std::uint64_t id = 0;
  std::weak_ptr<const doc::Document> base;  // the snapshot the job started from
  std::weak_ptr<const doc::Document> holding;  // an outside job's document, while its work keeps it
  // What the memory account's works were told that document holds beyond the session's own
  // (memory_account::works_documents): weighed on the session's thread, given back by the worker
  // as its work ends, after which it stays KEPT_SHARE_GONE.
  std::shared_ptr<std::atomic<std::uint64_t>> kept_share;
  // What the job's temporaries belong to (format::atomic::TempOwner), for a cancel to remove them
  // where its worker does not end in time.
  std::uint64_t temp_owner = 0;
  double started_ms = 0;
  std::optional<ErasedApply> apply;
  std::optional<param_census::Carried> census;  // what the test build's census hears of the job
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> thread_done;
  bool recordable = true;
  // A caller waits for it to apply it itself (claim_job); polls pass it over.
  bool claimed = false;
  // What the apply step runs under, as the worker did.
  CommandHook hook;
  file_access::Policy access;  // the starting thread's, for the work and the apply step
  std::optional<std::filesystem::path> folder;

  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // Nothing joins a worker: it ends on its own.
  ~Running() {
    if (thread.joinable()) thread.detach();
  }

  JobInfo info() const;
};

struct FinishingThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;

  FinishingThread(std::thread t, std::shared_ptr<std::atomic<bool>> d) : thread(std::move(t)), done(std::move(d)) {}
  FinishingThread(FinishingThread&&) noexcept = default;
  FinishingThread& operator=(FinishingThread&& other) noexcept {
    if (thread.joinable()) thread.detach();
    thread = std::move(other.thread);
    done = std::move(other.done);
    return *this;
  }
  ~FinishingThread() {
    if (thread.joinable()) thread.detach();
  }
};

}  // namespace ostrel::engine
