/*
 * Keeps a fixed table of Japanese fonts and derives the orders in which they are offered.
 * japanese_for_ui filters and sorts the rows, japanese_families reduces them to distinct names,
 * and mincho_first uses those names to find which entries of a caller's list it may move.
 * is_serif_family does not use the table and judges by the name alone.
 */
#include "ostrel/text/wendle_fonts.hpp"

#include <algorithm>
#include <array>

#include "embedded.hpp"

namespace ostrel::text::wendle_fonts {

namespace {

constexpr std::string_view kJapanese[] = {"Jpan", "Latn"};

}  // namespace

// Shippori Mincho is published only as whole files outside the package archives this program is
// built from, so its row is kept (the fallback order and the Mincho preference name it) without data.
std::span<const WendleFont> embedded_fonts() {
  // Never destroyed: the font scan may still read it while the process ends.
  static const auto& table = *new std::array<WendleFont, 4>{
      WendleFont{"Shippori Mincho", "Regular", kJapanese, FontData()},
      WendleFont{"BIZ UDPGothic", "Regular", kJapanese,
                 FontData::wrap_static(embedded::blob(embedded::Blob::biz_udpgothic_regular))},
      WendleFont{"BIZ UDPGothic", "Bold", kJapanese,
                 FontData::wrap_static(embedded::blob(embedded::Blob::biz_udpgothic_bold))},
      WendleFont{"BIZ UDMincho", "Regular", kJapanese,
                 FontData::wrap_static(embedded::blob(embedded::Blob::biz_udmincho_regular))},
  };
  return table;
}

// Yields BIZ UDPGothic Regular, its Bold, Shippori Mincho, BIZ UDMincho: the last two tie, and the
// stable sort keeps their table order. The pointers lead into the table that is never destroyed,
// so they stay valid.
std::vector<const WendleFont*> japanese_for_ui() {
  std::vector<const WendleFont*> rows;
  for (const auto& row : embedded_fonts())
    if (std::find(row.scripts.begin(), row.scripts.end(), "Jpan") != row.scripts.end()) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [](const WendleFont* a, const WendleFont* b) {
    bool ga = a->family == "BIZ UDPGothic", gb = b->family == "BIZ UDPGothic";
    if (ga != gb) return ga;
    return (a->style == "Regular") > (b->style == "Regular");
  });
  return rows;
}

std::vector<std::string> japanese_families() {
  std::vector<std::string> out;
  for (const auto* row : japanese_for_ui()) out.emplace_back(row->family);
  // unique drops only neighbouring repeats, so the sort must come first; it leaves one name for
  // the two BIZ UDPGothic rows.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Only the slots held by Japanese families trade contents: BIZ UDPGothic, Inter, BIZ UDMincho
// becomes BIZ UDMincho, Inter, BIZ UDPGothic.
std::vector<std::string> mincho_first(std::span<const std::string> families) {
  std::vector<std::string> out(families.begin(), families.end());
  auto japanese = japanese_families();
  std::vector<std::size_t> places;
  std::vector<std::string> members;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::find(japanese.begin(), japanese.end(), out[i]) == japanese.end()) continue;
    places.push_back(i);
    members.push_back(out[i]);
  }
  std::stable_partition(members.begin(), members.end(),
                        [](const std::string& f) { return f.find("Mincho") != std::string::npos; });
  for (std::size_t k = 0; k < places.size(); ++k) out[places[k]] = members[k];
  return out;
}

bool is_serif_family(std::string_view family) {
  std::string lower(family);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // Must run before the word list: "Sans Serif" contains "serif" and "Century Gothic" contains
  // "century", yet both are to answer false.
  if (has("sans") || has("gothic")) return false;
  for (std::string_view word :
       {"serif",  "mincho", "minch\xC5\x8D", "song",     "ming",         "myeongjo",    "myungjo",
        "batang", "times",  "georgia",       "garamond", "minion",       "baskerville", "caslon",
        "bodoni", "didot",  "palatino",      "cambria",  "book antiqua", "century",     "hoefler"})
    if (has(word)) return true;
  return false;
}

}  // namespace ostrel::text::wendle_fonts
