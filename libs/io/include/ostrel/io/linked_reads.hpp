#pragma once
// Reading the file a linked smart object names. The path comes from inside a document, so whoever
// wrote the document chose it: a program that confines its sessions installs a check once at
// start-up, and every such read asks it with the resolved absolute path first. Without a check the
// file is read as the command line reads the user's own files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::io::linked_reads {

// Nothing, or why the path may not be read.
using Check = std::function<std::expected<void, std::string>(const std::filesystem::path& absolute)>;

// Replaces the process-wide check; an empty one allows every path.
void set_check(Check check);

struct Failure {
  bool refused = false;  // the path was not opened at all (not resolvable, or refused by the check)
  std::string reason;
};

// The absolute path a link names by the rules of doc_path.hpp: itself when absolute (a local
// file:// URL too), else resolved against `base_folder`; the refusal's text otherwise.
std::expected<std::filesystem::path, std::string> resolve(std::string_view link,
                                                          const std::optional<std::string>& base_folder);

// The whole file: a regular file (links followed) of at most 1 GiB.
std::expected<std::vector<std::uint8_t>, Failure> read(std::string_view link,
                                                       const std::optional<std::string>& base_folder);

}  // namespace ostrel::io::linked_reads
