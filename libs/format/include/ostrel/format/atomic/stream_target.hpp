#pragma once
// Targets that are not files. A save renames a new file over its target, which for a named pipe or
// a device would put a plain file where the node was: `convert in.psd /dev/stdout | next` would then
// send nothing down the pipe, and /dev/null would be gone for everyone. A pipe or a character device
// is written in place as a stream instead, with no temporary and no rename; a socket or a block
// device takes no file at all and is refused by name. Every save looks here first.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/format/atomic/atomic_fs.hpp"
#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/format/io_error.hpp"

namespace ostrel::format::atomic {

// How a save reaches its target.
enum class Reach : std::uint8_t {
  Replace,  // nothing there yet, a regular file, or something the replacement refuses itself
  Stream,   // a FIFO or a character device: the bytes are written into it
};

// Whether a stream target with no program reading it yet is waited for, as a shell's `>` does, or
// refused at once: a server must not stall on a pipe nobody drains.
enum class ReaderWait : std::uint8_t { Wait, Refuse };

// How long a write that must not stall (ReaderWait::Refuse) lets the reader take nothing before it
// gives up, as long as a server gives a client to take its reply.
inline constexpr std::chrono::milliseconds STALL_LIMIT{30'000};
// A shorter limit for tests; zero puts STALL_LIMIT back.
void set_stall_limit_for_tests(std::chrono::milliseconds limit);

// How long a save waits in silence for a program to open a FIFO it writes (ReaderWait::Wait).
inline constexpr std::chrono::milliseconds READER_WAIT_NOTICE{1'000};
// Told, from a thread of its own, when a save has waited READER_WAIT_NOTICE for a program to open
// the FIFO `shown` for reading, so that a front end can say why nothing happens (the shell's `>`
// waits without a word, and a user sees a program that hangs). None set: the wait stays silent.
using ReaderWaitNotice = void (*)(const std::filesystem::path& shown) noexcept;
void set_reader_wait_notice(ReaderWaitNotice notice) noexcept;

// The reach for a node of this type; a socket or block device is refused as "cannot save `{path}`:
// it is a socket, not a file; nothing was written" (or "a block device").
std::expected<Reach, IoError> reach_of(mode_t mode, const std::filesystem::path& shown);
// What stands at the path, links followed to their end, as the system would open it (also the
// /proc links of /dev/stdout); Replace when nothing is there.
std::expected<Reach, IoError> reach_at(const std::filesystem::path& path);
// The same for the entry `name` of an open folder, a link at the name taken as itself (the
// confined writers replace a link, never follow it).
std::expected<Reach, IoError> reach_beneath(int folder, const std::string& name, const std::filesystem::path& shown);

// A FIFO or character device open for writing. Its failures name the target: "no space left on
// `{path}`", "cannot write to `{path}`: {system text}", and for a reader that went away before the
// end "the program reading `{path}` stopped before the whole file was written". A SIGPIPE the write
// raises is taken back, so the process lives to say so.
//
// Opened with ReaderWait::Refuse (a server's), every write is bounded by the stall limit: a reader
// that takes nothing for that long fails it with "the program reading `{path}` took nothing for 30
// seconds; nothing more was written". With Wait the writes wait for the reader as long as it takes,
// as any program writing into a pipe does.
class StreamOut {
 public:
  // Opens the target by path (links followed), never creating or truncating anything. With Wait, a
  // FIFO nobody reads yet is waited for, and the reader-wait notice told after a second. A path of
  // the pipe or device that is the process's standard output writes the descriptor it was given.
  static std::expected<StreamOut, IoError> open(const std::filesystem::path& path, ReaderWait wait);
  // Takes over a descriptor the caller opened; refused unless it is a FIFO or character device,
  // since a regular file put there meanwhile must get the atomic save.
  static std::expected<StreamOut, IoError> adopt(int fd, const std::filesystem::path& shown,
                                                 ReaderWait wait = ReaderWait::Wait);
  // The error of opening `shown` with this system error number.
  static IoError open_error(int error, const std::filesystem::path& shown);

  StreamOut(StreamOut&& other) noexcept;
  StreamOut& operator=(StreamOut&&) = delete;
  StreamOut(const StreamOut&) = delete;
  StreamOut& operator=(const StreamOut&) = delete;
  ~StreamOut();

  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes);
  // In chunks of 8 MiB, reporting the fraction written after each.
  std::expected<void, IoError> write_progress(std::span<const std::uint8_t> bytes, Progress progress);
  // The whole bytes, given up with "the save to `{path}` was cancelled; nothing more was written" as
  // soon as `stop` answers true; it is asked several times a second while the reader takes nothing.
  // `progress` hears the fraction written.
  std::expected<void, IoError> write_until(std::span<const std::uint8_t> bytes, base::FunctionRef<bool()> stop,
                                           Progress progress);
  // Everything read from `fd` from its start to its end.
  std::expected<void, IoError> copy_from(int fd);
  // The same, given up as write_until gives up when `stop` answers true; `progress` hears the
  // fraction of the file's length written.
  std::expected<void, IoError> copy_until(int fd, base::FunctionRef<bool()> stop, Progress progress);
  // The device and inode of the node: two streams into one pipe have the same.
  std::pair<std::uint64_t, std::uint64_t> node() const;
  // Closes the descriptor, with the error of a device that reports one only then.
  std::expected<void, IoError> close();

 private:
  StreamOut(int fd, std::filesystem::path shown, ReaderWait wait) noexcept;
  std::expected<void, IoError> put(std::span<const std::uint8_t> bytes, const base::FunctionRef<bool()>* stop);
  std::expected<void, IoError> put_chunks(std::span<const std::uint8_t> bytes, const base::FunctionRef<bool()>* stop,
                                          Progress progress);
  std::expected<void, IoError> copy(int fd, const base::FunctionRef<bool()>* stop, Progress progress);
  int fd_ = -1;
  std::filesystem::path shown_;
  ReaderWait wait_ = ReaderWait::Wait;
};

// Writes the whole bytes into a stream target, opened by path.
std::expected<void, IoError> write_stream(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                          Progress progress, ReaderWait wait);

// A new, nameless file in the open folder `folder_fd`, open for reading and writing: it is gone
// when closed, however the process ends. Where the file system makes none, a file named as
// temp_name names one for `file_name` (so that a save of that name removes it, should the process
// end before this does), taken out of the folder as soon as it is open. The system's error number
// when neither can be made.
std::expected<int, int> open_nameless_at(int folder_fd, std::string_view file_name);

// The folder that holds what a stream target's writer must see whole before it goes out (a file a
// writer seeks in): the system's temporary folder.
std::filesystem::path spool_folder();
// A new, nameless file in spool_folder(), open for reading and writing; it is gone when closed.
std::expected<int, IoError> open_spool();

// The failure of writing into such a file for the stream target `shown`, the temporary folder
// `folder` named as where the room ran out.
IoError spool_error(const IoError& error, const std::filesystem::path& shown,
                    const std::filesystem::path& folder);

// Such a file filled as a file being made is (seeking, cut back), for a stream target to get whole
// once it is made: `shown` names that target in the failures.
class Spool final : public FileTarget {
 public:
  static std::expected<Spool, IoError> open(std::filesystem::path shown);
  Spool(Spool&& other) noexcept;
  Spool& operator=(Spool&&) = delete;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() override;

  int fd() const noexcept { return fd_; }

 private:
  Spool(int fd, std::filesystem::path shown) noexcept : FileTarget(fd), shown_(std::move(shown)) {}
  std::string failed(int error) const override;
  std::filesystem::path shown_;
};

}  // namespace ostrel::format::atomic
