#include <locale.h>

#include <fmt/format.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::commands {
namespace {

using base::json::Value;

// The case tables of the C.UTF-8 locale cover all of Unicode, whatever locale the process runs in.
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t lower(char32_t c) {
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode_ctype()));
}
char32_t upper(char32_t c) {
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode_ctype()));
}
bool is_cased(char32_t c) {
  return lower(c) != c || upper(c) != c;
}
// Apostrophes, soft hyphens and combining marks do not end a word for the final-sigma rule.
bool is_case_ignorable(char32_t c) {
  return c == U'\'' || c == U'\u2019' || c == U'\u00AD' || c == U'\u00B7' || (c >= 0x0300 && c <= 0x036F);
}

constexpr char32_t CAPITAL_SIGMA = U'\u03A3';
constexpr char32_t CAPITAL_I_WITH_DOT = U'\u0130';

bool reason_needs_document(std::string_view reason) {
  return reason.starts_with("no document") || reason.starts_with("no active document") ||
         reason.starts_with("no open document");
}

// A key's value types as a notation writes them.
std::string type_words(std::uint8_t types) {
  if (types == 0) return "any";
  struct Word {
    std::uint8_t type;
    std::string_view word;
  };
  constexpr Word WORDS[] = {{notation::Boolean, "bool"}, {notation::Number, "number"},
                            {notation::String, "str"},   {notation::Array, "[…]"},
                            {notation::Object, "{…}"},   {notation::Null, "null"}};
  std::string out;
  for (const Word& w : WORDS) {
    if ((types & w.type) == 0) continue;
    if (!out.empty()) out += '|';
    out += w.word;
  }
  return out;
}

// The command's notation, and after it the keys it takes that the notation does not name (those its
// prose speaks of, the families of keys it stands for, the keys added since it was written), so
// that a listing names every parameter the check lets through.
std::string params_text(const CommandSpec& spec) {
  if (spec.keys.empty()) return spec.params;
  const notation::Signature named = notation::signature(spec.params);
  std::vector<std::string> more;
  for (const notation::Key& k : parameter_signature(spec).keys)
    if (!named.find(k.name)) more.push_back(fmt::format("\"{}\":{}", k.name, type_words(k.types)));
  if (more.empty()) return spec.params;
  return fmt::format("{}; also takes {{{}}}", spec.params, fmt::join(more, ","));
}

}  // namespace

Value list_entry(const Session& session, const CommandSpec& spec, const std::optional<std::string>& reason) {
  Value row = Value::object();
  row["id"] = spec.id;
  row["label"] = spec.label;
  row["menu"] = spec.menu;
  row["shortcut"] = spec.shortcut ? Value(*spec.shortcut) : Value();
  row["params"] = params_text(spec);
  row["enabled"] = !reason.has_value();
  row["disabledReason"] = reason ? Value(*reason) : Value();
  row["needsDocument"] = !session.active_doc() && reason && reason_needs_document(*reason);
  if (!spec.keywords.empty()) row["keywords"] = spec.keywords;
  return row;
}

std::string lower_case(std::string_view text) {
  std::vector<char32_t> chars;
  std::vector<std::string_view> raw;  // a byte that is not UTF-8 stays as it is
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const base::Utf8Char c = base::decode_utf8(text, at, base::Utf8Invalid::Byte);
    at += c.length;
    if (c.valid) {
      chars.push_back(c.value);
      raw.emplace_back();
    } else {
      chars.push_back(0);
      raw.push_back(text.substr(from, 1));
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (!raw[k].empty()) {
      out.append(raw[k]);
      continue;
    }
    const char32_t c = chars[k];
    if (c == CAPITAL_I_WITH_DOT) {
      out += "i\u0307";
      continue;
    }
    if (c == CAPITAL_SIGMA) {
      // Final sigma: a cased letter before it and none after it, skipping case-ignorable marks.
      std::size_t b = k;
      while (b > 0 && raw[b - 1].empty() && is_case_ignorable(chars[b - 1])) --b;
      const bool after_letter = b > 0 && raw[b - 1].empty() && is_cased(chars[b - 1]);
      std::size_t a = k + 1;
      while (a < chars.size() && raw[a].empty() && is_case_ignorable(chars[a])) ++a;
      const bool before_letter = a < chars.size() && raw[a].empty() && is_cased(chars[a]);
      base::append_utf8(out, after_letter && !before_letter ? U'\u03C2' : U'\u03C3');
      continue;
    }
    base::append_utf8(out, lower(c));
  }
  return out;
}

namespace {

bool ascii_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower_or_digit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// A byte of a word: an ASCII letter or digit, or any byte of a character beyond ASCII.
bool in_word(unsigned char c) { return c >= 0x80 || ascii_upper(c) || ascii_lower_or_digit(c); }

// The text from each place a word of it starts, lower-cased: its beginning, after a character that
// is no letter or digit ("Layer > New", "filter.noise"), and at a capital after a small letter or a
// digit ("addNoise").
std::vector<std::string> word_starts(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_word(c)) continue;
    const auto before = i == 0 ? 0 : static_cast<unsigned char>(text[i - 1]);
    if (i == 0 || !in_word(before) || (ascii_upper(c) && ascii_lower_or_digit(before)))
      out.push_back(lower_case(text.substr(i)));
  }
  return out;
}

}  // namespace

bool list_entry_matches(const base::json::Value& entry, std::string_view filter) {
  if (!entry.is_object()) return false;
  // The texts searched: id, label, keywords, and the menu path as the listing shows it, so that
  // "new fill layer" or "image > mode" finds its rows.
  std::vector<std::string> texts;
  for (const char* key : {"id", "label", "keywords"}) {
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_string()) texts.push_back(it->get<std::string>());
  }
  if (const auto menu = entry.find("menu"); menu != entry.end() && menu->is_array()) {
    std::string path;
    for (const Value& title : *menu) {
      if (!title.is_string()) continue;
      if (!path.empty()) path += " > ";
      path += title.get_ref<const std::string&>();
    }
    if (!path.empty()) texts.push_back(std::move(path));
  }
  const std::string needle = lower_case(filter);
  if (std::ranges::any_of(texts, [&](const std::string& text) { return lower_case(text).find(needle) != std::string::npos; }))
    return true;
  // Several words ("add text", "layer new fill"), each the start of a word somewhere in the row,
  // in any order: a user's words rarely stand side by side in a label as typed, and "add" must not
  // find "loadDefault".
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < needle.size();) {
    const std::size_t start = needle.find_first_not_of(" \t\n\r", at);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(needle.find_first_of(" \t\n\r", start), needle.size());
    words.push_back(std::string_view(needle).substr(start, end - start));
    at = end;
  }
  if (words.size() < 2) return false;
  std::vector<std::string> starts;
  for (const std::string& text : texts)
    for (std::string& from : word_starts(text)) starts.push_back(std::move(from));
  return std::ranges::all_of(words, [&](std::string_view word) {
    return std::ranges::any_of(starts, [&](const std::string& from) { return from.starts_with(word); });
  });
}

}  // namespace ostrel::engine::commands
