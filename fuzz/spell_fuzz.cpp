// The spell checker's word-list reader on arbitrary bytes, then every word of the same bytes checked
// and given suggestions: nothing crashes, and word ranges stay inside the text, in order.

#include <cstdint>
#include <string_view>

#include "ostrel/base/panic.hpp"
#include "ostrel/text/spell.hpp"

using namespace ostrel::text::spell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Dictionary dict = Dictionary::from_list(text);
  std::size_t last = 0;
  for (auto [start, end] : words(text)) {
    if (start < last || end <= start || end > text.size())
      throw ostrel::base::Panic("a word range is out of order");
    last = end;
    const auto word = text.substr(start, end - start);
    (void)dict.check(word, {});
    if (word.size() < 64) (void)dict.suggest(word, 5);
  }
  (void)dict.misspellings(text, {});
  (void)normalize(text);
  (void)capitalize(text);
  return 0;
}
