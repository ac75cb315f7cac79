#pragma once
// The file-access policy: paths that come from inside a document (a linked smart object's file) or
// from the preferences (the additional plug-in folder) are chosen by whoever wrote the document or
// the preferences, not by the caller of the command. The embedding program that confines a session
// (the automation back end with its read roots) installs a policy in the calling thread's slot; the
// session asks it before it reads, lists or loads such a path. Without a policy every path is
// allowed, as for the command line working on the user's own files, except one holding a NUL byte,
// which names no file and would be cut short by the system.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"

#include "ostrel/engine/engine_error.hpp"

namespace ostrel::format::atomic {
enum class ReaderWait : std::uint8_t;
}

namespace ostrel::engine::file_access {

enum class Access : unsigned char {
  Read,  // its metadata or its bytes
  List,  // a folder's entries
  Load,  // code or a document built from it
  Write,  // a file created or replaced there
};

// Opens what a policy allowed without naming it a second time: for Read the file itself
// (O_RDONLY | O_NONBLOCK), for Write the folder that is to hold it; the descriptor is the caller's,
// or why it could not be opened.
using OpenFn = std::function<std::expected<int, std::string>(const std::filesystem::path& path, Access access)>;

// The check: nothing, or why the path may not be used ("outside the allowed folders"). A policy that
// confines paths to folders it holds open also gives `open`, so that a link swapped in between the
// check and the open cannot lead elsewhere; without one the path is checked and then opened by name.
struct PolicyFn : std::function<std::expected<void, std::string>(const std::filesystem::path& path, Access access)> {
  using function::function;
  OpenFn open;
  // Whether a command may make a file that runs as a program (a droplet's script).
  bool executables = true;
};
// Null: unconfined.
using Policy = std::shared_ptr<const PolicyFn>;

// The calling thread's policy, for handing on to a thread that works for it.
Policy current();
// Whether the calling thread's policy lets a command make a file that runs as a program.
bool executables_allowed();
// What a save to a pipe that nobody reads yet does: a confined session (a server's) refuses it, as
// the server would stall behind it; an unconfined one waits for the reader, as a shell's `>` does.
format::atomic::ReaderWait reader_wait();

// Installs a policy in the calling thread's slot for its lifetime and then puts the previous one
// back; a null policy leaves the slot as it was.
class Scope {
 public:
  explicit Scope(Policy policy);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool installed_ = false;
  Policy previous_;
};

// Asks the calling thread's policy. A refusal is Failed: "reading `{path}` is not allowed: {reason}"
// ("listing", "loading", "writing" for the other accesses). A policy that throws refuses; a path holding a NUL
// byte is refused with the reason "the path holds a NUL byte", policy or not.
EngineResult<void> check(const std::filesystem::path& path, Access access);

// An open descriptor, closed with the object.
class OpenedFd {
 public:
  explicit OpenedFd(int fd = -1) noexcept : fd_(fd) {}
  OpenedFd(OpenedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenedFd& operator=(OpenedFd&& other) noexcept;
  ~OpenedFd();
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Why a read or write of a path failed; `refused` when the policy (or the path itself) kept it
// from being opened at all.
struct FileFailure {
  bool refused = false;
  EngineError error;
  std::string reason;  // the system's own words, for messages that name the path their way
};

// The whole regular file at `path`, of at most `max_bytes`, opened once under the calling thread's
// policy and read from that descriptor. A FIFO or device is refused without blocking, and so is a
// file that grows past its size while it is read.
std::expected<std::vector<std::uint8_t>, FileFailure> read_file(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes);

// Replaces the file at `path` in one step (a temporary file beside it, flushed and renamed over it)
// inside the folder the policy opened for writing; a link in the file's place is replaced, never
// followed.
std::expected<void, FileFailure> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The file a command imports: the base64 "data" of its parameters when it has them, else the file
// that "path" names (read through the policy above, at most 512 MiB). `name` is the file's stem, or
// empty for data. The errors name the command `id`; `what` describes the file in the one that
// asks for either key.
struct InputFile {
  std::vector<std::uint8_t> bytes;
  std::string name;
};
EngineResult<InputFile> file_bytes(const base::json::Value& params, std::string_view id, std::string_view what);

}  // namespace ostrel::engine::file_access
