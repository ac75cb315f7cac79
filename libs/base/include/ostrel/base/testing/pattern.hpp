#pragma once
// For test programs only: text matched against a POSIX extended regular expression (regcomp), the
// leftmost-longest match of each. std::regex is not used: GCC 12, with the sanitizers, cannot follow
// the states of its compiler (each holding a std::function) and warns of them as maybe
// uninitialized in every program that builds one.

#include <regex.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::test_support {

// One match: where it starts and how long it is, the text it matched and each group's (empty
// where a group took no part).
struct Match {
  std::size_t at = 0;
  std::size_t length = 0;
  std::vector<std::string> groups;
  const std::string& operator[](std::size_t i) const { return groups.at(i); }
};

class Pattern {
 public:
  // Throws std::invalid_argument for a pattern regcomp refuses.
  explicit Pattern(const std::string& extended) {
    if (const int rc = ::regcomp(&compiled_, extended.c_str(), REG_EXTENDED); rc != 0) {
      char why[256];
      ::regerror(rc, &compiled_, why, sizeof why);
      throw std::invalid_argument("bad pattern " + extended + ": " + why);
    }
  }
  ~Pattern() { ::regfree(&compiled_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Each match of the text, in order and not overlapping.
  std::vector<Match> all(std::string_view text) const {
    const std::string owned(text);
    std::vector<Match> out;
    std::vector<regmatch_t> at(compiled_.re_nsub + 1);
    for (std::size_t from = 0; from <= owned.size();) {
      if (::regexec(&compiled_, owned.c_str() + from, at.size(), at.data(), from > 0 ? REG_NOTBOL : 0) != 0)
        break;
      Match found{from + static_cast<std::size_t>(at[0].rm_so),
                  static_cast<std::size_t>(at[0].rm_eo - at[0].rm_so), {}};
      for (const regmatch_t& m : at)
        found.groups.push_back(m.rm_so < 0 ? std::string()
                                           : owned.substr(from + static_cast<std::size_t>(m.rm_so),
                                                          static_cast<std::size_t>(m.rm_eo - m.rm_so)));
      // An empty match moves on by one, so that the next is looked for past it.
      from = found.at + std::max<std::size_t>(found.length, 1);
      out.push_back(std::move(found));
    }
    return out;
  }
  // The first match; none when there is none.
  std::optional<Match> search(std::string_view text) const {
    auto found = all(text);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }
  // Whether the pattern matches the whole text (the longest match at its start is all of it).
  bool matches(std::string_view text) const {
    const std::string owned(text);
    regmatch_t whole{};
    return ::regexec(&compiled_, owned.c_str(), 1, &whole, 0) == 0 && whole.rm_so == 0 &&
           static_cast<std::size_t>(whole.rm_eo) == owned.size();
  }
  // Each match replaced by `with`, taken as it is.
  std::string replaced(std::string_view text, std::string_view with) const {
    std::string out;
    std::size_t from = 0;
    for (const Match& m : all(text)) {
      out.append(text.substr(from, m.at - from));
      out += with;
      from = m.at + m.length;
    }
    out.append(text.substr(std::min(from, text.size())));
    return out;
  }

  // The text as a pattern that matches only itself.
  static std::string literal(std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (std::string_view("\\^$.|?*+()[{").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  }

 private:
  regex_t compiled_{};
};

}  // namespace ostrel::test_support
