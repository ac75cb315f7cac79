#pragma once
// Reading the file a linked smart object names. The path comes from inside a document, so whoever
// wrote the document chose it: a program that confines its sessions installs a reader once at
// start-up, which judges the resolved absolute path and reads it from the one descriptor it opened.
// Without one the file is read as the command line reads the user's own files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::io::linked_reads {

struct Failure {
  bool refused = false;  // the path was not opened at all (not resolvable, or refused by the reader)
  std::string reason;
};

// The whole regular file at the absolute path, of at most `max_bytes`, or why not.
using Reader = std::function<std::expected<std::vector<std::uint8_t>, Failure>(const std::filesystem::path& absolute,
                                                                              std::uint64_t max_bytes)>;

// Replaces the process-wide reader; an empty one reads every path itself.
void set_reader(Reader reader);

// The absolute path a link names by the rules of doc_path.hpp: itself when absolute (a local
// file:// URL too), else resolved against `base_folder`; the refusal's text otherwise.
std::expected<std::filesystem::path, std::string> resolve(std::string_view link,
                                                          const std::optional<std::string>& base_folder);

// The whole file: a regular file (links followed unless the reader says otherwise) of at most 1 GiB,
// opened without waiting on a FIFO.
std::expected<std::vector<std::uint8_t>, Failure> read(std::string_view link,
                                                       const std::optional<std::string>& base_folder);

}  // namespace ostrel::io::linked_reads
