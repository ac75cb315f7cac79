// The shortcut notation: one canonical text per shortcut, so that bindings compare as texts.
#include <fmt/format.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::engine::prefs {
namespace {

using base::json::Value;

// One bit each, so a set of modifiers fits in one number and a repeated one, as in "Cmd+Cmd+X",
// counts once. 0 is left free to mean none.
enum Modifier : unsigned { CMD = 1, CTRL = 2, ALT = 4, SHIFT = 8 };

// Returns 0 for a piece that is no modifier, which the caller then takes as the key. Only ASCII
// letters are lowered; the bytes of the symbol spellings pass through unchanged.
unsigned modifier_of(std::string_view piece) {
  std::string lower(piece);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Word {
    std::string_view text;
    Modifier m;
  };
  static constexpr Word WORDS[] = {
      {"cmd", CMD},    {"command", CMD},  {"meta", CMD},    {"super", CMD},    {"\u2318", CMD},
      {"ctrl", CTRL},  {"control", CTRL}, {"\u2303", CTRL}, {"alt", ALT},      {"opt", ALT},
      {"option", ALT}, {"\u2325", ALT},   {"shift", SHIFT}, {"\u21E7", SHIFT},
  };
  for (const Word& w : WORDS)
    if (w.text == lower) return w.m;
  return 0;
}

// The case tables of the C.UTF-8 locale cover all of Unicode, whatever locale the process runs in.
locale_t unicode_ctype() {
  // Created once, on first use, and kept for the life of the process.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// The upper case of one character, which a few characters spell with more than one.
std::string upper_of(char32_t c) {
  // towupper_l maps one character to exactly one, so capitals that need several letters are
  // spelled out here.
  switch (c) {
    case U'\u00DF':
      return "SS";
    case U'\uFB00':
      return "FF";
    case U'\uFB01':
      return "FI";
    case U'\uFB02':
      return "FL";
    case U'\uFB03':
      return "FFI";
    case U'\uFB04':
      return "FFL";
    case U'\uFB05':
    case U'\uFB06':
      return "ST";
    default:
      break;
  }
  std::string out;
  base::append_utf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode_ctype())));
  return out;
}

// Counts decoded characters instead of bytes, so an accented letter of two bytes still counts as a
// single-character key.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); ++n)
    at += base::decode_utf8(s, at, base::Utf8Invalid::Replace).length;
  return n;
}

// The piece must not be empty, since its first byte is read; normalize_shortcut skips empty pieces
// before calling. Single characters are uppercased, and longer names get one fixed spelling.
std::string key_text(std::string_view piece) {
  if (scalar_count(piece) == 1)
    return upper_of(base::decode_utf8(piece, 0, base::Utf8Invalid::Replace).value);
  const char first = piece.front();
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  // A longer name that does not start with an ASCII letter is kept as written.
  if (!letter) return std::string(piece);
  const std::string_view rest = piece.substr(1);
  // Function keys such as "f12" become "F12". `rest` cannot be empty here, because a lone "f" was
  // handled as a single character.
  if ((first == 'f' || first == 'F') &&
      std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; }))
    return "F" + std::string(rest);
  // Other names get one capital followed by small letters: "ESCAPE" becomes "Escape" and "pageUp"
  // becomes "Pageup".
  std::string out(piece);
  out[0] = static_cast<char>(first >= 'a' ? first - 'a' + 'A' : first);
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  return out;
}

constexpr std::string_view RESERVED[] = {"Cmd+Tab", "Cmd+Shift+Tab", "Cmd+Alt+Escape", "Cmd+`"};

}  // namespace

// Each text has to be a valid shortcut, because Preferences::alternates dereferences its
// normalized form without a check.
const std::array<DefaultAlternate, 6> DEFAULT_ALTERNATES = {{{"edit.cut", "F2"},
                                                             {"edit.copy", "F3"},
                                                             {"edit.paste", "F4"},
                                                             {"edit.fill", "Shift+Backspace"},
                                                             {"select.inverse", "Shift+F7"},
                                                             {"view.zoomIn", "Cmd++"}}};

// Gives the one spelling by which shortcuts are compared: "shift+command+n" becomes "Cmd+Shift+N".
// Empty text, no key or two keys give no result. Only the outer ends are trimmed, so "Cmd + N" is
// refused: "Cmd " with its space is not a modifier and counts as a first key.
std::optional<std::string> normalize_shortcut(std::string_view text) {
  std::string_view s = white_space::trim(text);
  if (s.empty()) return std::nullopt;
  // Plus is both the separator and a key. "Cmd++" means the plus key: its trailing signs are cut,
  // "Cmd" is split as usual, and the key is put back after the loop. "Cmd+" has only a separator
  // and ends without a key.
  const bool plus_key = s == "+" || s.ends_with("++");
  if (plus_key)
    while (s.ends_with('+')) s.remove_suffix(1);
  unsigned marked = 0;
  std::optional<std::string> key;
  std::size_t from = 0;
  // `from` ends one past the size, so the loop also stops when cutting the plus signs has left
  // nothing.
  while (from <= s.size()) {
    std::size_t plus = s.find('+', from);
    if (plus == std::string_view::npos) plus = s.size();
    const std::string_view piece = s.substr(from, plus - from);
    from = plus + 1;
    if (piece.empty()) continue;
    if (const unsigned m = modifier_of(piece)) {
      marked |= m;
      continue;
    }
    // A second key, as in "A+B", makes the text invalid.
    if (key) return std::nullopt;
    key = key_text(piece);
  }
  if (plus_key) {
    if (key) return std::nullopt;
    key = "+";
  }
  if (!key) return std::nullopt;
  std::string out;
  // The fixed order makes the order in which modifiers were typed irrelevant.
  if (marked & CMD) out += "Cmd+";
  if (marked & CTRL) out += "Ctrl+";
  if (marked & ALT) out += "Alt+";
  if (marked & SHIFT) out += "Shift+";
  out += *key;
  // A key with white space at an outer end of the result ("X +Cmd", "Ctrl +") would be trimmed
  // away when the canonical text is read again: such a text has no canonical form, so that every
  // binding stored or written to a file reads back as the same shortcut.
  if (white_space::trim(out).size() != out.size()) return std::nullopt;
  return out;
}

// Both sides are normalized, so "shift+command+tab" matches the entry "Cmd+Shift+Tab". Text that
// is no valid shortcut is not reserved.
bool reserved_shortcut(std::string_view text) {
  const auto canonical = normalize_shortcut(text);
  if (!canonical) return false;
  return std::ranges::any_of(RESERVED,
                             [&](std::string_view r) { return normalize_shortcut(r) == canonical; });
}

// Accepts one text or a list, and returns canonical texts in the order given. The first invalid
// entry fails the whole value.
std::expected<std::vector<std::string>, std::string> alternate_keys(const Value& value) {
  std::vector<std::string> out;
  const auto add = [&](const std::string& text) -> std::expected<void, std::string> {
    auto canonical = normalize_shortcut(text);
    if (!canonical)
      return std::unexpected(fmt::format("`{}` is not a valid shortcut (e.g. Cmd+Shift+N, F7)", text));
    // Duplicates are found by canonical text, so "f3" and "F3" leave one entry.
    if (std::ranges::find(out, *canonical) == out.end()) out.push_back(std::move(*canonical));
    return {};
  };
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // A bare empty text means no alternates, whereas an empty text inside a list is refused as an
    // invalid shortcut.
    if (text.empty()) return out;
    if (auto r = add(text); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  if (!value.is_array())
    return std::unexpected(std::string("alternate shortcuts are a list of shortcuts (e.g. [\"F3\"])"));
  // Counts entries before duplicates are dropped, so nine equal ones are too many.
  if (value.size() > 8)
    return std::unexpected(fmt::format("at most {} alternate shortcuts (got {})", 8, value.size()));
  for (const Value& e : value) {
    if (!e.is_string())
      return std::unexpected(fmt::format("alternate shortcut `{}` must be a string", params::compact(e)));
    if (auto r = add(e.get_ref<const std::string&>()); !r) return std::unexpected(std::move(r.error()));
  }
  return out;
}

}  // namespace ostrel::engine::prefs

namespace ostrel::engine {

// A stored entry for the command replaces the defaults entirely, so an empty stored list turns
// them off. Stored texts that do not normalize are skipped without an error.
std::vector<std::string> Preferences::alternates(std::string_view id,
                                                 const std::optional<std::string>& primary) const {
  const std::optional<std::string> canonical = primary ? prefs::normalize_shortcut(*primary) : std::nullopt;
  std::vector<std::string> candidates;
  if (const auto it = alternate_shortcuts.find(std::string(id)); it != alternate_shortcuts.end()) {
    for (const std::string& text : it->second)
      if (auto c = prefs::normalize_shortcut(text)) candidates.push_back(std::move(*c));
  } else {
    for (const prefs::DefaultAlternate& d : prefs::DEFAULT_ALTERNATES)
      if (d.id == id) candidates.push_back(*prefs::normalize_shortcut(d.shortcut));
  }
  std::vector<std::string> out;
  // Keeps the first of equal candidates and leaves out the primary shortcut: with "shift+f7" as
  // primary for select.inverse, the default "Shift+F7" is not listed again.
  for (std::string& c : candidates) {
    if (canonical && c == *canonical) continue;
    if (std::ranges::find(out, c) != out.end()) continue;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace ostrel::engine
