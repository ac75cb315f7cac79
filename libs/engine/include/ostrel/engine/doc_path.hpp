#pragma once
// The per-thread current document path, against whose folder relative file paths resolve. Dispatch,
// every edit step, every job worker and every job commit set it for their duration.

#include <filesystem>
#include <optional>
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
