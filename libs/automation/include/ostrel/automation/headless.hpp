#pragma once
// The automation wrapper around one engine session: what `info`, `run`, `serve` and the MCP server
// drive. It owns the session, decides how paths reach the disk (the user's own files, only beneath
// the granted roots, or not at all) and keeps one incremental native writer per saved document.
// Used by one thread at a time; servers hold it behind one mutex (SharedHeadless), released only
// while a request waits for a background job.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/automation/error.hpp"
#include "ostrel/automation/export_options.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::automation {

// How a Headless reaches files.
enum class Filesystem : std::uint8_t {
  TrustedLocal,  // paths go to the operating system as given (the plain subcommands)
  Authorized,    // only beneath the workspace's roots; commands are checked before they run
  NoAccess,      // no file access at all; commands are checked too
};

// An optional document index: absent means the active document.
using DocIndex = std::optional<std::uint64_t>;

// Gives back to the system what closed documents left behind: what the caches made from their
// layers, the filters' idle buffers and the allocator's free pages. Closing a document does it.
void release_memory();
// The same, except that the allocator keeps its free pages while they come to at most
// `keep_free` bytes: a run of inputs of about one size takes them again for the next input
// instead of having the system zero them afresh, and the process's peak stays that of its
// largest input.
void release_memory(std::size_t keep_free);

class Headless {
 public:
  // Unrestricted local files, no command hook.
  static Headless trusted_local();
  // Confined to the workspace, with the engine-step authorisation as the session's command hook.
  static Headless confined(AuthorizedWorkspace workspace);
  // No file access, with the same hook (the `commands` listing).
  static Headless no_access();

  Headless(Headless&&) noexcept;
  Headless& operator=(Headless&&) noexcept;
  ~Headless();

  engine::Session& session() noexcept;
  const engine::Session& session() const noexcept;
  Filesystem filesystem() const noexcept;

  // ---- Session operations ----
  AutomationResult<base::json::Value> select(std::uint64_t index);
  AutomationResult<base::json::Value> inspect(DocIndex index);
  AutomationResult<base::json::Value> close(DocIndex index);
  base::json::Value command_list();

  // One JSON-lines method by its exact name; null params count as an empty object.
  AutomationResult<base::json::Value> handle(std::string_view method, base::json::Value params);
  // The one door for engine commands: with `wait` false a started background job answers
  // {"job": n, "pending": true}.
  AutomationResult<base::json::Value> command_start(std::string_view id, base::json::Value params, bool wait);

  // ---- Documents and files ----
  // {"index", "name", "width", "height", "layers", "warnings"}; without `layer_pixels` the layers'
  // pixels are not decoded whole (files::open) and "contentBounds" lists [{"id", "bounds"}]: for each
  // layer that stores pixels, the bounds decoding them would give it, as [x, y, width, height];
  // "selectionBounds" the same of a selection whose pixels were not read. `pages` chooses the pages
  // of a TIFF file (io::Pages).
  AutomationResult<base::json::Value> open(std::string_view path, bool layer_pixels = true,
                                           const io::Pages& pages = {});
  // The description `info` prints of the document at `path`, opened into this session: the
  // engine's inspection of it with the open's "warnings", "file" (`file`, the path as the user
  // typed it) and "profile", less its history. `keep_path` false: the document remembers no path
  // of its own (its file is gone when the program ends). Without `layer_pixels` no layer is decoded
  // whole, and what it would show of them comes from the bounds the open found; with it the file is
  // opened whole, which gives the same description. `pages` as for `open`.
  AutomationResult<base::json::Value> describe(std::string_view path, std::string_view file, bool keep_path,
                                               bool layer_pixels = false, const io::Pages& pages = {});
  // {"path", "warnings"}; without `wait`, the save runs as a job on the document as it is now and
  // the answer is {"job": n, "pending": true}.
  AutomationResult<base::json::Value> save(DocIndex index, std::optional<std::string_view> path,
                                           std::optional<std::string_view> format,
                                           const ExportOptions& options, bool wait = true);
  AutomationResult<base::json::Value> place(DocIndex index, std::string_view path, base::json::Value options);
  AutomationResult<std::vector<std::uint8_t>> render_png(DocIndex index, std::uint32_t largest_side);
  AutomationResult<void> write_render(std::string_view path, std::span<const std::uint8_t> png);
  // render_png written to `path` as write_render writes it; the file's size.
  AutomationResult<std::uint64_t> render_png_to(DocIndex index, std::uint32_t largest_side, std::string_view path);
  // The same answered {"bytes", "path"}; without `wait`, rendered and written as a job from the
  // document as it is now, and answered {"job": n, "pending": true}.
  AutomationResult<base::json::Value> render_to(DocIndex index, std::uint32_t largest_side,
                                                std::string_view path, bool wait);

  // ---- Multi-file operations ----
  // Without `wait`, the files are written by a job from the document as it is now, and the answer
  // is {"job": n, "pending": true}.
  AutomationResult<base::json::Value> export_layers(DocIndex index, std::string_view folder,
                                                    base::json::Value options, bool wait = true);
  AutomationResult<base::json::Value> export_data_sets(DocIndex index, std::string_view folder,
                                                       base::json::Value options, bool wait = true);
  AutomationResult<base::json::Value> import_data_sets(DocIndex index, std::string_view path, base::json::Value options);
  // Render Video into a staged folder beneath the write root; `progress` hears (frames done,
  // frames) before the first frame and after each one, and answers false to stop the render
  // ("render cancelled"; the files written so far are removed).
  AutomationResult<base::json::Value> render_video(const base::json::Value& params,
                                                   const std::function<bool(std::uint64_t, std::uint64_t)>& progress = {});

  // ---- Batch ----
  AutomationResult<base::json::Value> batch_with_budget(const base::json::Value& params, std::uint64_t budget,
                                                        bool count_escapes);

  // The implementation's; opaque here.
  struct State;
  static Headless from_state(std::unique_ptr<State> state);

 private:
  explicit Headless(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// While one lives on a thread, a command that thread's Headless operations wait for runs as a
// background job, and the wait happens with `lock` (held on the shared session) released, so that the
// other clients of the session are answered meanwhile; the lock is taken again to apply the result.
// What they ask of the busy document is refused as the engine refuses it while a job runs there.
// A save or render into a pipe or device is written likewise, as a job of its own that jobs.cancel
// stops: a reader that takes its time holds up only the request that writes to it.
class WaitUnlocked {
 public:
  enum class Waits : std::uint8_t {
    CommandsAndStreams,  // long commands and writes into pipes
    Streams,             // writes into pipes only; commands run with the lock held
  };
  explicit WaitUnlocked(std::unique_lock<std::mutex>& lock, Waits waits = Waits::CommandsAndStreams) noexcept;
  ~WaitUnlocked();
  WaitUnlocked(const WaitUnlocked&) = delete;
  WaitUnlocked& operator=(const WaitUnlocked&) = delete;

 private:
  std::unique_lock<std::mutex>* previous_;
  Waits previous_waits_;
};

// The one session of a server, shared by every connection. Each request holds the mutex for its
// whole run, except while it waits for a long command (WaitUnlocked).
struct SharedHeadless {
  explicit SharedHeadless(Headless h);
  ~SharedHeadless();
  SharedHeadless(const SharedHeadless&) = delete;
  SharedHeadless& operator=(const SharedHeadless&) = delete;
  std::mutex mutex;
  Headless headless;
};

// What a server does once its client's input has closed: the saves and exports still running as jobs
// are finished (`say` hears what is waited for) and the other jobs cancelled. An error names each
// job that did not end well: of those, and of the jobs that failed while no client read how.
AutomationResult<void> finish_jobs(SharedHeadless& shared, const std::function<void(std::string_view)>& say);

}  // namespace ostrel::automation
