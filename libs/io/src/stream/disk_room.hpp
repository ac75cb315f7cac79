#pragma once
// A file whose size is known before it is written is held against the free space of the file
// system it goes to: a few bytes of document may declare a file far larger than the disk, and
// writing it until the disk is full leaves the machine without room for everyone else meanwhile.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/doc/document.hpp"
#include "ostrel/format/atomic/streamed_file.hpp"
#include "ostrel/io/files.hpp"

namespace ostrel::io {

// The text after the last ".", "/" or "\", lower-cased: the extension that picks the writer.
std::string target_piece(std::string_view path);
// What the writer of the format `export_name` names does with what it wrote: TIFF's and PSD's go
// back over it (offsets and lengths filled in once known); the others only append.
format::atomic::Order writer_order(std::string_view export_name);

}  // namespace ostrel::io

namespace ostrel::io::stream {

// The bytes an unprivileged writer may still take on the file system a file at `path` is written
// to (that of the folder it lies in); none when the system cannot tell.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);
// Test hook: the figure free_disk_bytes gives for every path (none: the file system's again).
void set_free_disk_bytes_for_tests(std::optional<std::uint64_t> bytes);
// The refusal, before anything is created beside the target, of a file of at least `bytes` that
// the file system has no room for: "cannot save {path}: the file needs at least {} MB and the disk
// has {} MB free; the original file was not changed". For a pipe or device, the room that counts is
// the temporary folder's where the writer seeks (the file is made whole there first), and none
// where it only appends.
std::expected<void, FileError> admit_file(const std::filesystem::path& path, std::uint64_t bytes,
                                          format::atomic::Order order = format::atomic::Order::Seeking);

}  // namespace ostrel::io::stream
