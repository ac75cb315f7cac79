/*
 * Turns a link written in a document into an absolute path, or refuses it. The document's own
 * folder is the base for relative links, and the resolved path must also pass the link-folder
 * test. One function keeps the reason for a refusal and the other drops it.
 */
#include <system_error>

#include "ostrel/docpath/docpath.hpp"
#include "ostrel/docpath/link_folders.hpp"
#include "ostrel/engine/doc_path.hpp"

namespace ostrel::engine::link_path {

std::expected<std::filesystem::path, std::string> check(std::string_view link,
                                                        const std::optional<std::filesystem::path>& document) {
  std::optional<std::string> folder;
  if (document && !document->empty()) {
    // If this fails, folder stays unset and the link is resolved as if no document were given.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*document, ec);
    if (!ec) folder = absolute.parent_path().native();
  }
  auto resolved = docpath::resolve(link, folder);
  if (!resolved) return std::unexpected(std::string(docpath::message(resolved.error())));
  // A relative result had no folder to join; a Windows form names nothing on this machine.
  if (resolved->empty() || (*resolved)[0] != '/') return std::unexpected(std::string());
  if (auto outside = docpath::outside_link_folders(*resolved, folder)) return std::unexpected(std::move(*outside));
  return std::filesystem::path(std::move(*resolved));
}

std::optional<std::filesystem::path> resolve(std::string_view link,
                                             const std::optional<std::filesystem::path>& document) {
  auto checked = check(link, document);
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

}  // namespace ostrel::engine::link_path
