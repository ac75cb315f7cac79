/*
 * Keeps one document path per thread: scope() installs a path and hands the previous one to the
 * DocumentScope, whose destructor puts it back, so nested scopes must end in reverse order.
 */
#include "ostrel/engine/doc_path.hpp"

#include <fmt/format.h>

#include <utility>

namespace ostrel::engine::doc_path {
namespace {

thread_local std::optional<std::filesystem::path> slot;

}  // namespace

DocumentScope::~DocumentScope() {
  slot = std::move(previous_);
}

// No path and an empty path both clear the slot, hiding an outer scope's path until this one ends.
DocumentScope scope(const std::optional<std::filesystem::path>& path) {
  std::optional<std::filesystem::path> next;
  if (path && !path->empty()) next = *path;
  return DocumentScope(std::exchange(slot, std::move(next)));
}

std::optional<std::filesystem::path> current() {
  return slot;
}

EngineError refusal(std::string_view path, std::string_view reason) {
  return EngineError::failed(fmt::format("the linked file {} is not opened: {}", path, reason));
}

}  // namespace ostrel::engine::doc_path
