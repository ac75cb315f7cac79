#pragma once
// The English spell checker: a dictionary built once from the word list inside the program, a word
// splitter for type text, a word test that knows capitals, possessives and typographic apostrophes,
// and suggestions by restricted edit distance.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostrel::text::spell {

// Lowercase words the user accepts (their own dictionary and ignored words).
using Accepted = std::unordered_set<std::string>;

struct Misspelling {
  std::string word;
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const Misspelling&) const = default;
};

class Dictionary {
 public:
  struct Entry {
    std::string key;
    std::u32string chars;
    std::uint8_t level = 50;
  };

  // The process-wide dictionary of the embedded list, built on first use.
  static const Dictionary& english();
  // Lines of words; "#NN" lines set the level (frequency rank) of the words after them.
  static Dictionary from_list(std::string_view text);

  bool check(std::string_view word, const Accepted& accepted) const;
  std::vector<std::string> suggest(std::string_view word, std::size_t limit) const;
  std::vector<Misspelling> misspellings(std::string_view text, const Accepted& accepted) const;

  std::size_t size() const { return levels_.size(); }

 private:
  std::unordered_map<std::string, std::uint8_t> levels_;
  std::unordered_map<std::string, std::vector<std::string>> spellings_;
  std::vector<std::vector<Entry>> by_length_;
};

// Byte ranges of the words of a text, in order.
std::vector<std::pair<std::size_t, std::size_t>> words(std::string_view text);
// Typographic apostrophes (U+02BC, U+2018, U+2019) become the ASCII one.
std::string normalize(std::string_view word);
// The first character in upper case (full mapping), the rest unchanged.
std::string capitalize(std::string_view word);

}  // namespace ostrel::text::spell
