/*
 * Checks English spelling and suggests corrections from a compressed word list built into the
 * program. Dictionary::from_list turns the list into three indexes: levels_ by exact spelling,
 * spellings_ by lower-cased key, and by_length_ with the keys grouped by character count. check
 * uses the first two, and misspellings runs it over the spans found by words. suggest measures its
 * word against by_length_ entries of nearly equal length, ranks the matches and takes their listed
 * forms from spellings_. Both check and suggest pass their word through normalize first, so a
 * curly apostrophe counts as a straight one.
 */
#include "ostrel/text/spell.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "icu_utf8.hpp"

extern "C" const unsigned char ostrel_words[];
extern "C" const unsigned char ostrel_words_end[];

namespace ostrel::text::spell {
namespace {

// One decoded character and the offset of its first byte: "aéb" gives offsets 0, 1 and 3.
struct Char {
  char32_t c;
  std::size_t at;
};

// Characters and their byte offsets; a malformed sequence decodes as U+FFFD so offsets stay on the
// boundaries the decoder found.
std::vector<Char> decode(std::string_view s, bool* valid = nullptr) {
  std::vector<Char> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = std::int32_t(s.size());
  std::int32_t i = 0;
  if (valid) *valid = true;
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      if (valid) *valid = false;
      c = 0xFFFD;
    }
    out.push_back({char32_t(c), std::size_t(at)});
  }
  return out;
}

bool is_alpha(char32_t c) {
  return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}
bool is_upper(char32_t c) {
  return u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE);
}
bool is_space(char32_t c) {
  return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}
bool is_numeric(char32_t c) {
  const auto t = u_charType(UChar32(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), std::int32_t(s.size())));
}
std::string lower(std::string_view s) {
  return utf8_of(unicode(s).toLower(icu::Locale::getRoot()));
}
std::string upper(std::string_view s) {
  return utf8_of(unicode(s).toUpper(icu::Locale::getRoot()));
}

std::u32string chars_of(std::string_view s) {
  std::u32string out;
  for (auto ch : decode(s)) out.push_back(ch.c);
  return out;
}

bool any_upper(std::string_view s) {
  return std::ranges::any_of(decode(s), [](Char ch) { return is_upper(ch.c); });
}

// Optimal-string-alignment distance, or nothing once every alignment is beyond `limit`.
std::optional<unsigned> distance(const std::u32string& a, const std::u32string& b, unsigned limit) {
  const std::size_t m = b.size();
  std::vector<unsigned> rows(3 * (m + 1));
  // Three rows are enough: a swap of neighbours looks back two rows, the other edits at most one.
  unsigned* two = rows.data();
  unsigned* prev = two + m + 1;
  unsigned* cur = prev + m + 1;
  for (std::size_t j = 0; j <= m; ++j) prev[j] = unsigned(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = unsigned(i);
    unsigned best = cur[0];
    for (std::size_t j = 1; j <= m; ++j) {
      unsigned v = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
      // Two swapped neighbours cost one edit: "teh" against "the" takes two[1] + 1 = 1, where the
      // other edits need 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, two[j - 2] + 1);
      cur[j] = v;
      best = std::min(best, v);
    }
    // Later rows cannot come back within the limit. With this whole row above it, the row before
    // is at least `limit` throughout, so even a swap reaching back to that row ends above.
    if (best > limit) return std::nullopt;
    std::swap(two, prev);
    std::swap(prev, cur);
  }
  if (prev[m] > limit) return std::nullopt;
  return prev[m];
}

// The embedded stream inflated; a stream that ends early gives what was inflated before the fault.
std::string inflate_words() {
  std::string out;
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return out;
  z.next_in = const_cast<unsigned char*>(ostrel_words);
  z.avail_in = unsigned(ostrel_words_end - ostrel_words);
  char buf[1 << 16];
  int rc = Z_OK;
  // inflate returns Z_OK while there may be more to do. The end of the stream, missing input or
  // damaged data ends the loop, after the bytes produced so far are appended.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<unsigned char*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return out;
}

}  // namespace

const Dictionary& Dictionary::english() {
  // Built on the first call and shared from then on; the language makes concurrent first calls
  // wait for it.
  static const Dictionary dict = from_list(inflate_words());
  return dict;
}

std::string normalize(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  const auto cs = decode(word);
  for (std::size_t k = 0; k < cs.size(); ++k) {
    const std::size_t end = k + 1 < cs.size() ? cs[k + 1].at : word.size();
    if (cs[k].c == 0x02BC || cs[k].c == 0x2018 || cs[k].c == 0x2019) {
      out += '\'';
    } else {
      // Byte for byte, so malformed input passes through unchanged.
      out.append(word.substr(cs[k].at, end - cs[k].at));
    }
  }
  return out;
}

std::string capitalize(std::string_view word) {
  auto cs = decode(word);
  if (cs.empty()) return {};
  const std::size_t rest = cs.size() > 1 ? cs[1].at : word.size();
  return upper(word.substr(0, rest)) + std::string(word.substr(rest));
}

// Returns half-open byte ranges into `text`. An apostrophe stays inside a word only when a letter
// follows, so "dogs' don't" gives "dogs" and "don't".
std::vector<std::pair<std::size_t, std::size_t>> words(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  auto cs = decode(text);
  bool open = false;
  std::size_t start = 0;
  for (std::size_t k = 0; k < cs.size(); ++k) {
    const char32_t c = cs[k].c;
    if (is_alpha(c) || is_numeric(c)) {
      if (!open) start = cs[k].at;
      open = true;
    } else if (open && (c == U'\'' || c == 0x2019) && k + 1 < cs.size() && is_alpha(cs[k + 1].c)) {
      continue;
    } else if (open) {
      out.emplace_back(start, cs[k].at);
      open = false;
    }
  }
  if (open) out.emplace_back(start, text.size());
  return out;
}

Dictionary Dictionary::from_list(std::string_view text) {
  Dictionary dict;
  bool valid = true;
  decode(text, &valid);
  // One malformed sequence rejects the whole list and leaves the dictionary empty.
  if (!valid) text = {};
  std::uint8_t level = 50;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto cs = decode(line);
    std::size_t b = 0, e = cs.size();
    while (b < e && is_space(cs[b].c)) ++b;
    while (e > b && is_space(cs[e - 1].c)) --e;
    if (b == e) continue;
    line = line.substr(cs[b].at, (e < cs.size() ? cs[e].at : line.size()) - cs[b].at);
    if (line.front() == '#') {
      // "#35" or "#+35" sets the level for the words after it. Other lines starting with # are
      // skipped: "#300" passes 255 at its third digit and leaves the level as it was.
      std::string_view v = line.substr(1);
      if (!v.empty() && v.front() == '+') v.remove_prefix(1);
      unsigned value = 0;
      bool ok = !v.empty();
      for (char c : v) {
        if (c < '0' || c > '9' || (value = value * 10 + unsigned(c - '0')) > 255) {
          ok = false;
          break;
        }
      }
      if (ok) level = std::uint8_t(value);
      continue;
    }
    std::string word(line);
    // A repeated spelling keeps the level of its first listing.
    if (!dict.levels_.emplace(word, level).second) continue;
    dict.spellings_[lower(word)].push_back(std::move(word));
  }
  for (const auto& [key, listed] : dict.spellings_) {
    Entry entry{key, chars_of(key), 50};
    bool found = false;
    for (const auto& s : listed) {
      if (auto it = dict.levels_.find(s); it != dict.levels_.end()) {
        // The lowest level among the spellings wins. `found` lets the first one replace the
        // initial 50, so levels 70 and 80 give 70.
        entry.level = found ? std::min(entry.level, it->second) : it->second;
        found = true;
      }
    }
    const std::size_t n = entry.chars.size();
    if (dict.by_length_.size() <= n) dict.by_length_.resize(n + 1);
    dict.by_length_[n].push_back(std::move(entry));
  }
  // Sorted by key, so the order does not depend on how spellings_ is traversed.
  for (auto& list : dict.by_length_)
    std::ranges::sort(list, {}, [](const Entry& e) { return std::tie(e.key, e.chars, e.level); });
  return dict;
}

bool Dictionary::check(std::string_view word, const Accepted& accepted) const {
  std::string w = normalize(word);
  // Done after normalize, so a possessive with a curly apostrophe is cut too, and "dog's" is
  // checked as "dog".
  if (w.size() > 2 && w.ends_with("'s")) w.resize(w.size() - 2);
  const std::size_t first = w.find_first_not_of('\'');
  if (first == std::string::npos) return true;
  w = w.substr(first, w.find_last_not_of('\'') - first + 1);
  const auto cs = decode(w);
  if (std::ranges::any_of(cs, [](Char ch) { return is_numeric(ch.c); })) return true;
  if (std::ranges::none_of(cs, [](Char ch) { return is_alpha(ch.c); })) return true;
  const std::string low = lower(w);
  if (accepted.contains(low)) return true;
  if (levels_.contains(w)) return true;
  auto it = spellings_.find(low);
  if (it == spellings_.end()) return false;
  // Capitals throughout match any listed form: "PARIS" passes through "Paris".
  if (std::ranges::all_of(cs, [](Char ch) { return !is_alpha(ch.c) || is_upper(ch.c); })) return true;
  const bool capitalised =
      is_upper(cs[0].c) && std::none_of(cs.begin() + 1, cs.end(), [](Char ch) { return is_upper(ch.c); });
  // "paris" ends here when only "Paris" is listed: lower case does not stand in for a listed
  // capital.
  if (!capitalised) return false;
  // "Hello" passes through a listed "hello". A form with capitals of its own must equal the word
  // once its first letter is raised, so "Nasa" fails against "NASA".
  for (const auto& s : it->second) {
    if (!any_upper(s) || capitalize(s) == w) return true;
  }
  return false;
}

std::vector<Misspelling> Dictionary::misspellings(std::string_view text, const Accepted& accepted) const {
  std::vector<Misspelling> out;
  for (auto [start, end] : words(text)) {
    auto word = text.substr(start, end - start);
    if (!check(word, accepted)) out.push_back({std::string(word), start, end});
  }
  return out;
}

std::vector<std::string> Dictionary::suggest(std::string_view word, std::size_t limit) const {
  std::vector<std::string> out;
  if (limit == 0) return out;
  const std::string w = normalize(word);
  const std::u32string q = chars_of(lower(w));
  const std::size_t n = q.size();
  const unsigned d = n < 5 ? 1 : 2;
  std::u32string sorted_q = q;
  std::ranges::sort(sorted_q);

  struct Candidate {
    unsigned dist;
    bool not_anagram;
    std::uint8_t level;
    const Entry* entry;
  };
  std::vector<Candidate> found;
  // The distance is at least the difference in length, so other lengths cannot match: 6 characters
  // search lengths 4 to 8. The lower bound stops at 0 instead of wrapping.
  for (std::size_t len = n > d ? n - d : 0; len <= n + d && len < by_length_.size(); ++len) {
    for (const auto& e : by_length_[len]) {
      auto dist = distance(q, e.chars, d);
      if (!dist) continue;
      std::u32string sorted_e = e.chars;
      std::ranges::sort(sorted_e);
      // An anagram ranks first among equal distances: for "teh", "the" comes before "ten".
      found.push_back({*dist, sorted_e != sorted_q, e.level, &e});
    }
  }
  std::ranges::sort(found, [](const Candidate& a, const Candidate& b) {
    return std::tie(a.dist, a.not_anagram, a.level, a.entry->key) <
           std::tie(b.dist, b.not_anagram, b.level, b.entry->key);
  });

  const auto cs = decode(w);
  const auto alpha = std::ranges::count_if(cs, [](Char ch) { return is_alpha(ch.c); });
  // Needs two letters, so a lone capital counts as an initial and its suggestions are capitalised,
  // not upper-cased throughout.
  const bool all_caps =
      alpha > 1 && std::ranges::all_of(cs, [](Char ch) { return !is_alpha(ch.c) || is_upper(ch.c); });
  const bool initial = !all_caps && !cs.empty() && is_upper(cs[0].c);

  for (const auto& c : found) {
    auto listed = spellings_.at(c.entry->key);
    std::ranges::stable_partition(listed, [](const std::string& s) { return !any_upper(s); });
    for (const auto& s : listed) {
      std::string v = all_caps ? upper(s) : initial ? capitalize(s) : s;
      if (v != w && std::ranges::find(out, v) == out.end()) out.push_back(std::move(v));
    }
    // One entry can add several forms, so `out` may pass the limit here and is cut below.
    if (out.size() >= limit) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace ostrel::text::spell
