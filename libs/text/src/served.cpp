/*
 * Collects the font families a text needs, script by script, in state shared by the whole process.
 * request_for_text decodes the text, maps its characters to script tags with script_of and passes
 * the first catalogue family of each script it meets to request, which records the family if it is
 * servable. One mutex guards the servable, catalogue and requested lists.
 */
#include "ostrel/text/served.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "ostrel/base/utf8.hpp"

namespace ostrel::text::served {

namespace {

struct State {
  std::mutex mutex;
  std::vector<std::string> servable;
  std::vector<std::pair<std::string, std::string>> catalogue;  // script tag, family
  std::vector<std::string> requested;
};

// Never destroyed: the font scan may still ask for it while the process ends.
State& state() {
  static State* s = new State;
  return *s;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// A family that is not servable or is already requested is ignored, so repeated calls leave a
// single entry.
void request(std::string_view family) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (contains(s.servable, family) && !contains(s.requested, family)) s.requested.emplace_back(family);
}

std::vector<std::string> script_fallback_families() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> out;
  for (const auto& [script, family] : s.catalogue)
    if (!contains(out, family)) out.push_back(family);
  return out;
}

void request_for_text(std::string_view text) {
  // Copied so that the lock is released before request() runs: it locks the same non-recursive
  // mutex, and holding it here would deadlock.
  std::vector<std::pair<std::string, std::string>> catalogue;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    catalogue = s.catalogue;
  }
  if (catalogue.empty()) return;
  cjk::ScriptOrder order = cjk::script_order(cjk::detect_locale());
  std::vector<std::string_view> met;
  for (std::size_t at = 0; at < text.size();) {
    auto c = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
    at += c.length;
    auto tag = script_of(c.value, order);
    if (!tag || std::find(met.begin(), met.end(), *tag) != met.end()) continue;
    // Noted before the search, so a script without a catalogue row is looked up only once.
    met.push_back(*tag);
    for (const auto& [script, family] : catalogue) {
      if (script != *tag) continue;
      request(family);
      break;
    }
  }
}

std::optional<std::string_view> script_of(char32_t c, const cjk::ScriptOrder& order) {
  static constexpr std::string_view kHan[] = {"Jpan", "Hans", "Hant", "Kore"};
  auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  if (auto cls = cjk::classify(c)) {
    switch (*cls) {
      case cjk::CharClass::han:
        // Han characters are shared between languages, so the first entry of the order decides.
        // The mask keeps the index within the four tags: 6 & 3 is 2, "Hant".
        return kHan[order[0] & 3];
      case cjk::CharClass::kana:
        return "Jpan";
      case cjk::CharClass::hangul:
        return "Kore";
      case cjk::CharClass::bopomofo:
        return "Hant";
    }
  }
  if (in(0x0590, 0x05FF) || in(0xFB1D, 0xFB4F)) return "Hebr";
  if (in(0x0600, 0x06FF) || in(0x0750, 0x077F) || in(0x0870, 0x08FF) || in(0xFB50, 0xFDFF) ||
      in(0xFE70, 0xFEFF) || in(0x1EE00, 0x1EEFF))
    return "Arab";
  if (in(0x0900, 0x097F) || in(0xA8E0, 0xA8FF)) return "Deva";
  if (in(0x0E00, 0x0E7F)) return "Thai";
  if (in(0x1780, 0x17FF) || in(0x19E0, 0x19FF)) return "Khmr";
  if (in(0x0E80, 0x0EFF)) return "Laoo";
  if (in(0x1000, 0x109F) || in(0xA9E0, 0xA9FF) || in(0xAA60, 0xAA7F)) return "Mymr";
  return std::nullopt;
}

}  // namespace ostrel::text::served
