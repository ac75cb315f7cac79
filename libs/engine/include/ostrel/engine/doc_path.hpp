#pragma once
// File paths relative to a document. The per-thread current document path, against whose folder
// relative file paths resolve: dispatch, every edit step, every job worker and every job commit set
// it for their duration. And where a linked file lies: a link path as a layer writes it, resolved
// against the folder of the document that holds it by the rules the layered-document readers follow.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine::doc_path {

// Restores the slot's previous content when it goes; nested scopes unwind in order.
class DocumentScope {
 public:
  explicit DocumentScope(std::optional<std::filesystem::path> previous) : previous_(std::move(previous)) {}
  ~DocumentScope();
  DocumentScope(const DocumentScope&) = delete;
  DocumentScope& operator=(const DocumentScope&) = delete;

 private:
  std::optional<std::filesystem::path> previous_;
};

// Fills the calling thread's slot; an absent or empty path stores none.
[[nodiscard]] DocumentScope scope(const std::optional<std::filesystem::path>& path);
std::optional<std::filesystem::path> current();
// Failed: "the linked file {path} is not opened: {reason}".
EngineError refusal(std::string_view path, std::string_view reason);

}  // namespace ostrel::engine::doc_path

namespace ostrel::engine::link_path {

// The absolute local path a link names; nothing for a link to another computer or a device, a URL
// other than a local file:// one, or a relative link of a document that was never saved. A
// relative document path is first made absolute against the current folder.
std::optional<std::filesystem::path> resolve(std::string_view link,
                                             const std::optional<std::filesystem::path>& document);
// The same with why a link is refused: "the path is on another computer", "the path names a device,
// not a file", "the link is not a file path", "the path is not valid", or an empty text for a link
// that names no absolute path (a relative link of a document that was never saved).
std::expected<std::filesystem::path, std::string> check(std::string_view link,
                                                        const std::optional<std::filesystem::path>& document);

}  // namespace ostrel::engine::link_path
