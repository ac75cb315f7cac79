#pragma once
// The read and write roots that confine what a serving session may touch. Every client path is
// checked against a fixed policy and then opened beneath its root's folder handle, one component at
// a time, never following a symbolic link and never blocking on a FIFO, so nothing outside a root
// can be opened, created, renamed or removed through it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/mapped_file.hpp"
#include "ostrel/automation/error.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"

namespace ostrel::format::atomic {
class StreamOut;
}

namespace ostrel::automation {

// One opened root: its absolute path (only "." components and repeated separators dropped) and
// its folder handle, shared by every holder.
struct RootCapability {
  std::string path;
  std::shared_ptr<const int> dir;  // the descriptor, closed with its last holder
};

// A file beneath the write root made while its bytes come (AuthorizedWorkspace::replace): they go
// to a temporary beside it, made and renamed relative to the folder's handle as `write` does, which
// commit() puts in place with the permissions of the file it replaces. Dropped before commit(), it
// removes its temporary and the file is as it was. Its failures read as `write`'s.
class WorkspaceFile final : public format::atomic::FileTarget {
 public:
  WorkspaceFile(WorkspaceFile&& other) noexcept;
  WorkspaceFile& operator=(WorkspaceFile&&) = delete;
  WorkspaceFile(const WorkspaceFile&) = delete;
  WorkspaceFile& operator=(const WorkspaceFile&) = delete;
  ~WorkspaceFile() override;

  // Flushed, renamed over the file, and the folder flushed.
  AutomationResult<void> commit();
  // Beside the file, in its folder beneath the root.
  std::optional<std::expected<int, std::string>> scratch() override;

 private:
  friend class AuthorizedWorkspace;
  friend class ExportSequence;
  WorkspaceFile(int folder, int file, std::string name, std::string temp, std::string shown) noexcept;
  std::string failed(int error) const override;

  int folder_ = -1;
  std::string name_, temp_, shown_;
  format::atomic::TempRegistration registered_;
  bool done_ = false;
};

// Files created one by one in a folder beneath the write root; unless committed, every one of them
// is removed again when the sequence goes, so an export is all or nothing.
class ExportSequence {
 public:
  ExportSequence(ExportSequence&&) noexcept = default;
  ExportSequence& operator=(ExportSequence&&) = delete;
  ~ExportSequence();

  // Hands the next bytes of the file being made.
  using Put = base::FunctionRef<AutomationResult<void>(std::span<const std::uint8_t>)>;
  // A new file of a single-component name; an existing file is never overwritten.
  AutomationResult<void> write(std::string_view name, std::span<const std::uint8_t> bytes);
  // The same, its bytes made piece by piece by `fill` while the file is open; the fill's error as it is.
  AutomationResult<void> write_with(std::string_view name, base::FunctionRef<AutomationResult<void>(Put)> fill);
  // The same file for a writer that may go back over what it wrote; its commit() flushes it.
  AutomationResult<WorkspaceFile> create(std::string_view name);
  // The files stay.
  void commit() noexcept { written_.clear(); }
  // Removes what this sequence created; fails naming the files it could not remove.
  AutomationResult<void> cleanup();
  const std::vector<std::string>& written() const noexcept { return written_; }

 private:
  friend class AuthorizedWorkspace;
  explicit ExportSequence(std::shared_ptr<const int> dir) : dir_(std::move(dir)) {}
  std::vector<std::string> written_;
  std::shared_ptr<const int> dir_;
};

class AuthorizedWorkspace {
 public:
  // Opens the read root first, then the write root; an absent text grants nothing of that kind.
  static AutomationResult<AuthorizedWorkspace> open(const std::optional<std::string>& read_root,
                                                    const std::optional<std::string>& write_root);

  // The whole file beneath the read root, no more than its length when it was opened.
  AutomationResult<std::vector<std::uint8_t>> read(std::string_view path) const;
  // The same file mapped, so that what a reader passes over need not be held; nothing where it
  // cannot be mapped (an empty file, no room for a mapping), for read() to read it.
  AutomationResult<std::optional<base::MappedFile>> map(std::string_view path) const;
  // Replaces the file beneath the write root in one step; an existing file keeps its permissions.
  // A pipe or device there is written into instead (see stream_at); a symbolic link there is
  // refused, as one on the way is.
  AutomationResult<void> write(std::string_view path, std::span<const std::uint8_t> bytes) const;
  // The refusal `write` would give the path before it writes (the path policy, no write authority,
  // a folder that is not there, a link at the name): judged before the bytes are made.
  AutomationResult<void> writable(std::string_view path) const;
  // The pipe or character device at the path beneath the write root, opened for writing, which
  // `write` would write into; null when the path names a file to replace or nothing yet. A pipe that
  // no program reads is refused at once, and every write into it is bounded by the stall limit, as
  // a server must neither wait for a reader nor behind one.
  AutomationResult<std::unique_ptr<format::atomic::StreamOut>> stream_at(std::string_view path) const;
  // The file at the path beneath the write root replaced by one made piece by piece, refused as
  // `write` refuses it; for a pipe or device there, stream_at gives what to write into.
  AutomationResult<WorkspaceFile> replace(std::string_view path) const;
  // What the file system that holds the path beneath the write root has free; none when it cannot
  // be told (or the path is refused, which the save then says).
  std::optional<std::uint64_t> free_bytes(std::string_view path) const;
  // Creates the folder (and its parents) beneath the write root.
  AutomationResult<ExportSequence> export_sequence(std::string_view folder) const;
  // The folder a folder bundle is saved into, created with its parents beneath the write root as
  // an export folder is, and opened as a directory handle; one trailing "/" may end the path.
  AutomationResult<std::shared_ptr<const int>> bundle_folder(std::string_view path) const;

  const std::optional<RootCapability>& read_root() const noexcept { return read_; }
  const std::optional<RootCapability>& write_root() const noexcept { return write_; }

 private:
  std::optional<RootCapability> read_;
  std::optional<RootCapability> write_;
};

// An optional root from its command-line text; `role` is "read" or "write".
AutomationResult<std::optional<RootCapability>> open_root(const std::optional<std::string>& text,
                                                          std::string_view role);
// The relative path to open beneath the root: an absolute path must lie inside it, and one that ends
// in a separator is refused as the relative form is.
AutomationResult<std::string> request_path(std::string_view path, const std::optional<RootCapability>& root);
// The path itself when every component passes the policy.
AutomationResult<std::string> relative_path(std::string_view path);
// "automation path rejected: {reason}: `{path}`"
AutomationError path_error(std::string_view path, std::string_view reason);
// "automation {operation} `{path}` failed: {message}", an Io error: the system's sentence, never the
// name of its error kind.
AutomationError file_error(std::string_view operation, std::string_view path, int error);

// "automation filesystem access is not granted: read authority is absent" and its write twin.
AutomationError no_read_authority();
AutomationError no_write_authority();

}  // namespace ostrel::automation
