/*
 * Answers every lookup with nothing, reading neither metadata nor id.
 */
#include "linked_files.hpp"

namespace ostrel::engine::linked_files {

std::optional<std::string> embedded_file_name(const doc::Metadata&, std::string_view) {
  return std::nullopt;
}

}  // namespace ostrel::engine::linked_files
