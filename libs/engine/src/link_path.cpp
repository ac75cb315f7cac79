#include "ostrel/engine/doc_path.hpp"

#include <cctype>
#include <string>
#include <system_error>

namespace ostrel::engine::link_path {
namespace {

// The scheme of a URL ("file" of "file:///x"); a one-letter "scheme" is a drive letter.
std::optional<std::string> scheme_of(std::string_view link) {
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon < 2) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(link[0]))) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(link[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%2F" and the like decoded; a broken escape or an encoded NUL gives nothing.
std::optional<std::string> percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_digit(s[i + 1]);
    const int lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, std::string> check(std::string_view link,
                                                        const std::optional<std::filesystem::path>& document) {
  constexpr std::string_view INVALID = "the path is not valid";
  constexpr std::string_view REMOTE = "the path is on another computer";
  if (link.empty() || link.find('\0') != std::string_view::npos) return std::unexpected(std::string(INVALID));
  std::string local(link);
  if (const auto scheme = scheme_of(link)) {
    if (*scheme != "file") return std::unexpected(std::string("the link is not a file path"));
    std::string_view rest = link.substr(5);
    if (!rest.starts_with("//")) return std::unexpected(std::string(INVALID));
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::unexpected(std::string(INVALID));
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::unexpected(std::string(REMOTE));
    const auto decoded = percent_decoded(rest.substr(slash));
    if (!decoded) return std::unexpected(std::string(INVALID));
    local = *decoded;
  }
  // Two leading separators name another computer ("//server/share") or a device ("\\.\pipe").
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (local.size() >= 2 && separator(local[0]) && separator(local[1])) {
    const bool device = local.size() >= 4 && (local[2] == '.' || local[2] == '?') && separator(local[3]);
    return std::unexpected(std::string(device ? "the path names a device, not a file" : REMOTE));
  }
  std::filesystem::path path(local);
  if (path.is_relative()) {
    if (!document || document->empty()) return std::unexpected(std::string());
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(*document, ec);
    if (ec) return std::unexpected(std::string());
    path = absolute.parent_path() / path;
  }
  path = path.lexically_normal();
  if (path.empty() || !path.is_absolute()) return std::unexpected(std::string());
  return path;
}

std::optional<std::filesystem::path> resolve(std::string_view link,
                                             const std::optional<std::filesystem::path>& document) {
  auto checked = check(link, document);
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

}  // namespace ostrel::engine::link_path
