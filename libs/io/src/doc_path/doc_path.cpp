/*
 * Resolves a document's link text to an absolute filesystem path, or returns a NotFollowed whose
 * message() gives the reason. That is the text about link folders when there is one, then the
 * resolver's refusal; with neither set, it says the path is relative and the document unsaved.
 */
#include "ostrel/io/doc_path.hpp"

#include <system_error>

#include "ostrel/docpath/link_folders.hpp"


namespace ostrel::io::doc_path {

std::string NotFollowed::message() const {
  if (!outside.empty()) return outside;
  if (!refused) return "the path is relative and the document has not been saved";
  return std::string(docpath::message(*refused));
}

std::expected<std::filesystem::path, NotFollowed> resolve(
    std::string_view link, const std::optional<std::filesystem::path>& base_folder) {
  std::optional<std::string> base;
  if (base_folder) {
    std::filesystem::path folder = *base_folder;
    // If absolute() fails, the folder stays relative; a resolved path that does not begin with '/'
    // is refused further down.
    if (!folder.empty() && !folder.native().starts_with('/')) {
      std::error_code ec;
      auto absolute = std::filesystem::absolute(folder, ec);
      if (!ec) folder = std::move(absolute);
    }
    base = folder.native();
  }
  auto resolved = docpath::resolve(link, base);
  if (!resolved) return std::unexpected(NotFollowed{resolved.error()});
  if (resolved->empty() || (*resolved)[0] != '/') return std::unexpected(NotFollowed{});
  if (auto outside = docpath::outside_link_folders(*resolved, base))
    return std::unexpected(NotFollowed{std::nullopt, std::move(*outside)});
  return std::filesystem::path(*resolved);
}

}  // namespace ostrel::io::doc_path
