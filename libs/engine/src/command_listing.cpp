#include <locale.h>

#include <cwctype>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/commands.hpp"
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

}  // namespace

Value list_entry(const Session& session, const CommandSpec& spec, const std::optional<std::string>& reason) {
  Value row = Value::object();
  row["id"] = spec.id;
  row["label"] = spec.label;
  row["menu"] = spec.menu;
  row["shortcut"] = spec.shortcut ? Value(*spec.shortcut) : Value();
  row["params"] = spec.params;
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

bool list_entry_matches(const base::json::Value& entry, std::string_view filter) {
  if (!entry.is_object()) return false;
  const std::string needle = lower_case(filter);
  const auto holds = [&](std::string_view text) {
    return lower_case(text).find(needle) != std::string::npos;
  };
  for (const char* key : {"id", "label", "keywords"}) {
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && holds(it->get_ref<const std::string&>())) return true;
  }
  // The menu path as the listing shows it, so that "new fill layer" or "image > mode" finds its rows.
  const auto menu = entry.find("menu");
  if (menu == entry.end() || !menu->is_array()) return false;
  std::string path;
  for (const Value& title : *menu) {
    if (!title.is_string()) continue;
    if (!path.empty()) path += " > ";
    path += title.get_ref<const std::string&>();
  }
  return !path.empty() && holds(path);
}

}  // namespace ostrel::engine::commands
