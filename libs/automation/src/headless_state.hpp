#pragma once
// What a Headless holds, shared by the files that implement its operations.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::automation {

// The pipes and devices (device, inode) being written into, claimed by one writer at a time; the
// writer may be a job's thread.
class StreamClaims {
 public:
  using Node = std::pair<std::uint64_t, std::uint64_t>;
  // False when another writer holds it.
  bool claim(Node node) {
    std::lock_guard held(lock_);
    return nodes_.insert(node).second;
  }
  void release(Node node) {
    std::lock_guard held(lock_);
    nodes_.erase(node);
  }

 private:
  std::mutex lock_;
  std::set<Node> nodes_;
};

struct Headless::State {
  std::unique_ptr<engine::Session> session = std::make_unique<engine::Session>();
  Filesystem filesystem = Filesystem::TrustedLocal;
  std::optional<AuthorizedWorkspace> workspace;  // Authorized only
  std::unordered_map<std::uint64_t, format::store::QelpakWriter> writers;  // by document id
  // Confined sessions: paths that documents and settings name reach the disk only beneath the
  // read root.
  engine::file_access::Policy policy;
  // The pipes and devices that a request or a save's job writes into with the session's lock
  // released: a second write into one of them would mix its bytes with the first's.
  std::shared_ptr<StreamClaims> streaming = std::make_shared<StreamClaims>();

  bool confined() const noexcept { return filesystem != Filesystem::TrustedLocal; }
  // The index rule: a given index must name an open document; none means the active one.
  AutomationResult<std::size_t> resolve(DocIndex index) const;
  // The multi-file operations' choice: an index makes that document the active one.
  AutomationResult<void> choose(DocIndex index);
  // Refuses, as the engine refuses the command, an operation that changes the active document while
  // a background job works on it; the job's result would find the document changed.
  AutomationResult<void> not_busy(std::string_view command) const;
};

// Writes the bytes into a pipe or device beneath the write root, opened by stream_at: `method`
// and the client's `path` name it in jobs.list. With a lock the request may release, as a job of
// its own with the lock released, so that other requests are answered meanwhile and jobs.cancel
// stops it; without one, in place, bounded by the stall limit all the same.
AutomationResult<void> write_stream(Headless::State& state, std::unique_ptr<format::atomic::StreamOut> out,
                                    std::vector<std::uint8_t> bytes, std::string_view method, std::string_view path);
// The same for a file made whole in a spool first, which is copied into the pipe or device.
AutomationResult<void> write_stream(Headless::State& state, std::unique_ptr<format::atomic::StreamOut> out,
                                    format::atomic::Spool spool, std::string_view method,
                                    std::string_view path);

// The same, written on the calling thread as its work goes (a save running as a job of its own),
// given up when the callbacks' interrupt asks and telling their progress the share written.
AutomationResult<void> write_stream_here(std::shared_ptr<StreamClaims> claims,
                                         std::unique_ptr<format::atomic::StreamOut> out,
                                         format::atomic::Spool spool, std::string_view path,
                                         const io::ExportCallbacks& callbacks);

// A save's or an export's writing, done with the callbacks it is given (their interrupt and progress
// those of the job it runs in, or of the request that waits for it). It may not touch the session:
// as a job it runs on a thread of its own while the session goes on.
using SaveWork = std::move_only_function<AutomationResult<base::json::Value>(const io::ExportCallbacks&)>;
// Its end on the session's thread, given what the writing answered: what the session records of the
// save, and the answer.
using SaveEnd =
    std::move_only_function<AutomationResult<base::json::Value>(engine::Session&, base::json::Value)>;
// With `wait`, the writing and its end here, one after the other, the callbacks weighing the writers
// against `memory_budget`. Without, the writing as a job listed under `method` with the document it
// saves and named after `shown` (the target as the client gave it): the answer is
// {"job": n, "pending": true}, and the job's result what `end` answers; jobs.cancel ends it with the
// target as it was before. With `wait` and a watched_save_lock(), such a job waited for, its answer
// the job's result. Either way the save is named as under way while it writes. `holds`: the copy of
// the document the job writes from, weighed with the open documents while the job keeps it.
AutomationResult<base::json::Value> run_save(Headless::State& state, std::string_view method,
                                             std::string_view shown, std::optional<std::uint64_t> document,
                                             std::uint64_t memory_budget, bool wait, SaveWork work,
                                             SaveEnd end, std::shared_ptr<const doc::Document> holds = nullptr);

// The lock of the request running on this thread, when it may release it to wait: for long
// commands (`for_commands`) or for writes into pipes only.
std::unique_lock<std::mutex>* releasable_lock(bool for_commands);
// The lock a save the request waits for lets go while it runs as a job: when the request may
// release it and its caller can stop it (an MCP call its client may cancel).
std::unique_lock<std::mutex>* watched_save_lock();

// Releases the lock for as long as it lives.
class Unlocked {
 public:
  explicit Unlocked(std::unique_lock<std::mutex>& lock) : lock_(lock) { lock_.unlock(); }
  ~Unlocked() { lock_.lock(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  std::unique_lock<std::mutex>& lock_;
};

// "no document at index {}"
AutomationError no_document_at(std::uint64_t index);
AutomationError no_document_open();
// The engine error as the automation error carrying its text.
AutomationError engine_error(const engine::EngineError& error);

// The file-access policy of a confined session: a path is allowed only when it lies beneath the read
// root (the write root for a write) both as spelled and where its links lead.
engine::file_access::Policy read_root_policy(const std::optional<RootCapability>& root,
                                             const std::optional<RootCapability>& write_root = std::nullopt);

// Installs the session's file-access policy on the calling thread for one operation.
class Confinement {
 public:
  explicit Confinement(const Headless::State& state) : scope_(state.policy) {}

 private:
  engine::file_access::Scope scope_;
};

// Gives the memory that closed documents left free back to the system when an operation that
// closed one ends: first what the compositing caches kept of their layers, then the allocator's
// free blocks. The allocator keeps freed blocks for reuse and returns only the end of its heap, so
// without this a server that once held a huge document would go on holding its memory.
class ReleaseClosed {
 public:
  explicit ReleaseClosed(const engine::Session& session) : session_(session), open_(session.docs.size()) {}
  ~ReleaseClosed();
  ReleaseClosed(const ReleaseClosed&) = delete;
  ReleaseClosed& operator=(const ReleaseClosed&) = delete;

 private:
  const engine::Session& session_;
  std::size_t open_;
};

}  // namespace ostrel::automation
