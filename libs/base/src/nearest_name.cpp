#include "ostrel/base/nearest_name.hpp"

#include <algorithm>
#include <numeric>

namespace ostrel::base {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

std::size_t difference(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the optimal-string-alignment table: two back for the swap of neighbours.
  const std::size_t n = b.size();
  std::vector<std::size_t> before(n + 1), previous(n + 1), current(n + 1);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      std::size_t best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        best = std::min(best, before[j - 2] + 1);
      }
      current[j] = best;
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[n];
}

std::size_t edit_distance_within(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  const std::size_t over = limit + 1;
  // Every path from corner to corner takes at least the difference in length.
  if (difference(n, m) > limit) return over;
  // The same rows as edit_distance, but only the cells within `limit` of the diagonal are computed;
  // the one just outside the band on either side counts as past the limit, which is all a cell of
  // the band reads from outside it.
  std::vector<std::size_t> before(m + 1, over), previous(m + 1, over), current(m + 1, over);
  for (std::size_t j = 0; j <= std::min(m, limit); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > limit ? i - limit : 1;
    const std::size_t hi = std::min(m, i + limit);
    current[lo - 1] = lo == 1 && i <= limit ? i : over;
    if (hi < m) current[hi + 1] = over;
    std::size_t row_best = current[lo - 1];
    for (std::size_t j = lo; j <= hi; ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      std::size_t best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        best = std::min(best, before[j - 2] + 1);
      current[j] = std::min(best, over);
      row_best = std::min(row_best, current[j]);
    }
    // Distances never shrink down the table: a row past the limit ends the search.
    if (row_best > limit) return over;
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[m], over);
}

std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string>& candidates,
                                       std::size_t at_most) {
  std::size_t longest = 0;
  for (const std::string& candidate : candidates) longest = std::max(longest, candidate.size());
  // No name is a slip of a word this much longer than all of them.
  if (word.size() > 2 * longest) return {};
  struct Scored {
    std::size_t distance;
    std::size_t order;
  };
  std::vector<Scored> near;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& candidate = candidates[i];
    const bool prefix = std::min(word.size(), candidate.size()) >= 4 &&
                        (starts_with_ignoring_case(candidate, word) || starts_with_ignoring_case(word, candidate));
    // A word that begins the other is as far from it as the rest is long.
    if (prefix) {
      near.push_back({difference(word.size(), candidate.size()), i});
      continue;
    }
    const std::size_t cut_off = std::max<std::size_t>(1, std::max(word.size(), candidate.size()) / 3);
    if (const std::size_t distance = edit_distance_within(word, candidate, cut_off); distance <= cut_off)
      near.push_back({distance, i});
  }
  std::ranges::stable_sort(near, {}, &Scored::distance);
  std::vector<std::string> names;
  for (const Scored& s : near) {
    if (names.size() == at_most) break;
    names.push_back(candidates[s.order]);
  }
  return names;
}

std::string did_you_mean(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string text = "did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "`" + names[i] + "`";
  }
  return text + "?";
}

std::string echoed(std::string_view word) {
  if (word.size() <= ECHO_BYTES) return std::string(word);
  std::size_t cut = ECHO_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
  return std::string(word.substr(0, cut)) + "\xE2\x80\xA6";
}

std::string echoed_path(std::string_view path) {
  return path.size() < PATH_BYTES ? std::string(path) : echoed(path);
}

}  // namespace ostrel::base
