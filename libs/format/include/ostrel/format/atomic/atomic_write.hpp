#pragma once
// Replaces a whole file so that a reader, a crash or a full disk never leaves a half-written file:
// the bytes go to a temporary file beside the target, are flushed, and are renamed over it; then the
// folder is flushed. Failures are sentences a user can act on; those of the write and the rename end
// with "the original file was not changed". A target that is a pipe or a character device is
// written in place instead, and a socket or block device refused (stream_target.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/format/atomic/atomic_fs.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/format/io_error.hpp"

namespace ostrel::format::atomic {

// Writing through a symbolic link replaces the file it points to and keeps the link. A rename
// refused for permission is tried `retry_count` more times, waiting `retry_delay_ms` and doubling it.
// `wait` says what a pipe with no reader yet gets.
std::expected<void, IoError> atomic_write_with_progress(AtomicFs& fs, std::uint64_t retry_delay_ms,
                                                        std::uint32_t retry_count,
                                                        const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes,
                                                        Progress progress, ReaderWait wait = ReaderWait::Wait);
// The same without progress.
std::expected<void, IoError> atomic_write_with(AtomicFs& fs, std::uint64_t retry_delay_ms,
                                               std::uint32_t retry_count, const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes,
                                               ReaderWait wait = ReaderWait::Wait);

// ".{name}.{pid}-{n}.vbsave.tmp": the file name cut to 64 characters, the process id and a
// process-wide counter, so no two names made by one process are equal.
std::string temp_name(std::string_view file_name);

// Takes the lock a save holds on its temporary while it lives, on the file temp_name's name was just
// created for as `fd` (open for writing), and keeps it as long as `fd` stays open: the clean-ups
// below leave a held temporary alone, which is all they can know of a save in another pid
// namespace or on another host sharing the folder. False when a clean-up removed the name before
// the lock was taken: the file is then no one's, and the writer takes the next name.
bool hold_temporary(int fd);

// The file a replacement of `path` writes: the path itself, or the end of the chain of a symbolic
// link (which need not exist yet).
std::expected<std::filesystem::path, IoError> replacement_target(const std::filesystem::path& path);

// Removes the temporary files that replacements of a process that no longer exists left in the
// folder open as `folder_fd` (a save killed half-way leaves one as large as what it was writing).
// Only regular files of this process's user named the way temp_name names them count; those of
// this process and of live processes (a process id taken again by a live one among them) stay, so
// do those whose save holds their lock (hold_temporary), and so does everything else. Returns how
// many were removed.
std::size_t remove_stale_temporaries(int folder_fd);
// The same for a folder by path; a folder that cannot be opened has nothing removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// Removes the temporary files that replacements of the file `file_name` in `folder` left when their
// process ended before they could (a save killed outright): only names exactly as temp_name makes
// them for that name, of processes that no longer exist, whose lock no save holds. Every
// replacement calls it before it writes. Returns how many were removed.
std::size_t remove_stale_temporaries_of(const std::filesystem::path& folder, std::string_view file_name);
// The same in the folder open as `folder_fd`, for the writers that reach it by its handle.
std::size_t remove_stale_temporaries_of(int folder_fd, std::string_view file_name);

// Flushes an open file to stable storage.
std::expected<void, IoError> sync_file(int fd);

// The same kind with the text "{message}: {error}".
IoError context(const IoError& error, std::string_view message);

// The sentence for a failed write of the temporary file in `folder` that replaces `path`.
IoError write_error(const IoError& error, const std::filesystem::path& path, const std::filesystem::path& folder);

// The sentence for a failed rename over `target`.
IoError rename_error(const IoError& error, const std::filesystem::path& target);

// Renames, trying again `retries` times when refused for permission.
std::expected<void, IoError> retry_rename(AtomicFs& fs, const std::filesystem::path& from,
                                          const std::filesystem::path& to, std::uint64_t delay_ms,
                                          std::uint32_t retries);

}  // namespace ostrel::format::atomic
