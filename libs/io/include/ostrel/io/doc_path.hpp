#pragma once
// Where a link stored in a document points: a local absolute path the program may open, or why it
// is not followed. Links come from the file, often from another computer, so URLs, network shares,
// devices and malformed text are refused; relative links resolve against the document's folder.
// Whether the file may then be read is the file-access policy's answer, asked by the reader.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/docpath/docpath.hpp"

namespace ostrel::io::doc_path {

using docpath::Refused;

struct NotFollowed {
  std::optional<Refused> refused;  // none: the link could not be made absolute, or `outside`
  std::string outside;             // why a local path is not followed in this process
  // "the path is on another computer", …, "the path is relative and the document has not been saved"
  std::string message() const;
  bool operator==(const NotFollowed&) const = default;
};

std::expected<std::filesystem::path, NotFollowed> resolve(
    std::string_view link, const std::optional<std::filesystem::path>& base_folder);

}  // namespace ostrel::io::doc_path
