/*
 * Works out the user's language, ranks the four CJK scripts by it, sorts characters into CJK
 * classes and locates the PingFang font file on macOS. detect_locale runs detect_locale_now once
 * and keeps its answer; that function asks an override variable, then the preferences file through
 * bplist_first_language, then the usual locale variables. The answer keeps the spelling of its
 * source, and script_order does the normalising. The property list reader answers nullopt where an
 * offset or count leads outside the bytes, and the next source is then asked.
 */
#include "ostrel/text/cjk.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ostrel/base/utf8.hpp"

namespace ostrel::text::cjk {

namespace {

namespace fs = std::filesystem;

// 4 MiB. A larger preferences file is left unread and the locale variables decide instead.
constexpr std::uintmax_t kMaxPreferencesFile = 4u << 20;

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A locale variable counts when it holds something other than the C locale.
std::optional<std::string> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !base::is_utf8(raw)) return std::nullopt;
  std::string_view v = trim(raw);
  // "C.UTF-8" falls to the prefix test. The override goes through here too, so OSTREL_LOCALE=C
  // counts as unset and the search goes on.
  if (v.empty() || v == "C" || v == "POSIX" || v.starts_with("C.")) return std::nullopt;
  return std::string(v);
}

// Changes A to Z only, whatever the process's C locale, and leaves the bytes of multibyte
// characters alone.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// ---- binary property lists ------------------------------------------------------------------------

struct Plist {
  std::span<const std::uint8_t> b;
  unsigned offset_size = 0, ref_size = 0;
  std::uint64_t objects = 0, table = 0;

  // Reads n bytes, high byte first; n is at most 8, so the value fits. Testing `at` first keeps
  // the subtraction from wrapping, where at + n could overflow on a huge offset.
  std::optional<std::uint64_t> be(std::uint64_t at, unsigned n) const {
    if (at > b.size() || n > b.size() - at) return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[at + i];
    return v;
  }

  std::optional<std::uint64_t> object_offset(std::uint64_t index) const {
    if (index >= objects) return std::nullopt;
    // Keeps index * offset_size from overflowing. An index equal to the quotient still passes and
    // is refused by be: with 10 bytes of table and 2-byte offsets, index 5 would start at the very
    // end.
    if (index > (b.size() - table) / offset_size) return std::nullopt;
    auto off = be(table + index * offset_size, offset_size);
    if (!off || *off >= b.size()) return std::nullopt;
    return off;
  }

  struct Object {
    unsigned type = 0;
    std::uint64_t count = 0, payload = 0;
  };

  // The marker's high half is the type, its low half the count. A count of 15 means that an
  // integer object with the real count follows: 5F 10 14 is a string of 20 bytes whose payload
  // starts three bytes after the marker's offset.
  std::optional<Object> object(std::uint64_t index) const {
    auto off = object_offset(index);
    if (!off) return std::nullopt;
    std::uint8_t marker = b[*off];
    Object o{unsigned(marker >> 4), std::uint64_t(marker & 0xF), *off + 1};
    if (o.count == 15 && (o.type == 5 || o.type == 6 || o.type == 10 || o.type == 13)) {
      auto m = be(o.payload, 1);
      // The low half is the power of two of the integer's width; above 3 it would be wider than
      // the 8 bytes be can hold.
      if (!m || (*m & 0xF0) != 0x10 || (*m & 0xF) > 3) return std::nullopt;
      unsigned n = 1u << (*m & 0xF);
      auto count = be(o.payload + 1, n);
      if (!count) return std::nullopt;
      o.count = *count;
      o.payload += 1 + n;
    }
    return o;
  }

  std::optional<std::uint64_t> ref(std::uint64_t at) const { return be(at, ref_size); }

  // Divides rather than multiplies, so a huge count cannot overflow into a small size. `unit` must
  // not be zero.
  bool holds(std::uint64_t at, std::uint64_t count, std::uint64_t unit) const {
    return at <= b.size() && count <= (b.size() - at) / unit;
  }

  std::optional<std::string> string(std::uint64_t index) const {
    auto o = object(index);
    if (!o) return std::nullopt;
    if (o->type == 5) {
      if (!holds(o->payload, o->count, 1)) return std::nullopt;
      return base::utf8_lossy(
          std::string_view(reinterpret_cast<const char*>(b.data() + o->payload), o->count));
    }
    if (o->type == 6) {
      // The count is in UTF-16 units, not bytes. This check covers every unit, which is why the
      // loop may dereference be without testing it.
      if (!holds(o->payload, o->count, 2)) return std::nullopt;
      std::string out;
      for (std::uint64_t i = 0; i < o->count; ++i) {
        char32_t u = char32_t(*be(o->payload + 2 * i, 2));
        // A high surrogate joins the low one behind it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600. Without a partner it becomes U+FFFD below.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < o->count) {
          char32_t v = char32_t(*be(o->payload + 2 * i + 2, 2));
          if (v >= 0xDC00 && v < 0xE000) {
            base::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            ++i;
            continue;
          }
        }
        base::append_utf8(out, (u >= 0xD800 && u < 0xE000) ? char32_t(0xFFFD) : u);
      }
      return out;
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::string> bplist_first_language(std::span<const std::uint8_t> bytes) {
  // 8 bytes of header and 32 of trailer are the least a file can have, so the trailer reads below
  // cannot fail.
  if (bytes.size() < 40 || std::string_view(reinterpret_cast<const char*>(bytes.data()), 8) != "bplist00")
    return std::nullopt;
  Plist p{bytes};
  std::size_t trailer = bytes.size() - 32;
  p.offset_size = bytes[trailer + 6];
  p.ref_size = bytes[trailer + 7];
  // A zero size would divide by zero in object_offset and holds; one above 8 would not fit be's
  // result.
  if (p.offset_size < 1 || p.offset_size > 8 || p.ref_size < 1 || p.ref_size > 8) return std::nullopt;
  p.objects = *p.be(trailer + 8, 8);
  std::uint64_t top = *p.be(trailer + 16, 8);
  p.table = *p.be(trailer + 24, 8);
  // object_offset subtracts the table's position from the size and relies on this bound.
  if (p.table > bytes.size()) return std::nullopt;

  auto dict = p.object(top);
  if (!dict || dict->type != 13 || !p.holds(dict->payload, dict->count, 2 * std::uint64_t(p.ref_size)))
    return std::nullopt;
  for (std::uint64_t i = 0; i < dict->count; ++i) {
    auto key_ref = p.ref(dict->payload + i * p.ref_size);
    if (!key_ref) return std::nullopt;
    auto key = p.string(*key_ref);
    if (!key || *key != "AppleLanguages") continue;
    // All key references come first, then all value references: with 3 entries of 1-byte
    // references, key 1 is at payload + 1 and its value at payload + 4.
    auto value_ref = p.ref(dict->payload + (dict->count + i) * p.ref_size);
    if (!value_ref) return std::nullopt;
    auto array = p.object(*value_ref);
    if (!array || array->type != 10 || array->count == 0) return std::nullopt;
    auto first_ref = p.ref(array->payload);
    if (!first_ref) return std::nullopt;
    auto first = p.string(*first_ref);
    if (!first || first->empty()) return std::nullopt;
    return first;
  }
  return std::nullopt;
}

std::optional<std::string> detect_locale_now() {
  if (auto v = env_value("OSTREL_LOCALE")) return v;
  if (const char* home = std::getenv("HOME")) {
    fs::path file = fs::path(home) / "Library/Preferences/.GlobalPreferences.plist";
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (!ec && size <= kMaxPreferencesFile) {
      std::ifstream in(file, std::ios::binary);
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // The buffer iterators leave the stream's flags alone, so this turns away a file that could
      // not be opened.
      if (in.good() || in.eof())
        if (auto lang = bplist_first_language(bytes)) return lang;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    // LANGUAGE may hold a list; "ja:en" gives "ja".
    if (auto v = env_value(name)) return v->substr(0, v->find(':'));
  }
  return std::nullopt;
}

// Later changes to the environment or the preferences are not seen. The reference stays valid
// until the process ends.
const std::optional<std::string>& detect_locale() {
  // Never destroyed: the font scan may still read it while the process ends.
  static const auto* locale = new std::optional<std::string>(detect_locale_now());
  return *locale;
}

// "zh_TW.UTF-8" is cut to "zh_TW", becomes "zh-tw", splits into "zh" and "tw", and gives the
// traditional order. Each order holds all four scripts, so a locale changes their rank but drops
// none.
ScriptOrder script_order(std::optional<std::string_view> locale) {
  constexpr ScriptOrder kJapanese{japanese, simplified_chinese, traditional_chinese, korean};
  constexpr ScriptOrder kKorean{korean, traditional_chinese, simplified_chinese, japanese};
  constexpr ScriptOrder kSimplified{simplified_chinese, traditional_chinese, japanese, korean};
  constexpr ScriptOrder kTraditional{traditional_chinese, simplified_chinese, japanese, korean};
  std::string_view text = locale.value_or("");
  text = text.substr(0, text.find_first_of("@."));
  std::string norm = ascii_lower(text);
  for (char& c : norm)
    if (c == '_') c = '-';
  // Views into `norm`, which must stay unchanged from here on.
  std::vector<std::string_view> parts;
  std::string_view rest = norm;
  // Pushes at least one part, even for an empty locale, so parts[0] exists.
  for (;;) {
    auto dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  std::string_view language = parts[0];
  auto has = [&](std::initializer_list<std::string_view> tags) {
    for (std::size_t i = 1; i < parts.size(); ++i)
      for (auto t : tags)
        if (parts[i] == t) return true;
    return false;
  };
  if (language == "ja") return kJapanese;
  if (language == "ko") return kKorean;
  if (language == "zh" || language == "yue") {
    // Tested before the traditional tags, so "zh-hans-hk" is simplified despite its region.
    if (has({"cn", "sg", "hans"})) return kSimplified;
    if (has({"tw", "hk", "mo", "hant"})) return kTraditional;
    return language == "yue" ? kTraditional : kSimplified;
  }
  // Other languages, such as "en-us", and a missing locale end here.
  return kSimplified;
}

// The ranges do not overlap, so the order of the tests does not affect the result. Shared
// punctuation and fullwidth Latin count as han: U+3001 and U+FF21 both do.
std::optional<CharClass> classify(char32_t c) {
  auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  if (in(0x1100, 0x11FF) || in(0x3130, 0x318F) || in(0xA960, 0xA97F) || in(0xAC00, 0xD7AF) ||
      in(0xD7B0, 0xD7FF) || in(0xFFA0, 0xFFDC))
    return CharClass::hangul;
  if (in(0x3040, 0x30FF) || in(0x31F0, 0x31FF) || in(0xFF65, 0xFF9F) || in(0x1B000, 0x1B16F))
    return CharClass::kana;
  if (in(0x3100, 0x312F) || in(0x31A0, 0x31BF)) return CharClass::bopomofo;
  if (in(0x2E80, 0x2FDF) || in(0x3000, 0x303F) || in(0x3190, 0x319F) || in(0x31C0, 0x31EF) ||
      in(0x3200, 0x33FF) || in(0x3400, 0x4DBF) || in(0x4E00, 0x9FFF) || in(0xF900, 0xFAFF) ||
      in(0xFE30, 0xFE4F) || in(0xFF00, 0xFF64) || in(0xFFE0, 0xFFEF) || in(0x20000, 0x3FFFF))
    return CharClass::han;
  return std::nullopt;
}

// Tries the fixed path, then AssetData/PingFang.ttc two folder levels below each asset root. Error
// codes replace exceptions, so a missing or unreadable folder is passed over.
std::optional<std::string> mac_pingfang() {
  std::error_code ec;
  const fs::path direct = "/System/Library/Fonts/PingFang.ttc";
  if (fs::is_regular_file(direct, ec)) return direct.string();
  for (const char* root :
       {"/System/Library/AssetsV2", "/System/Library/AssetsV2/PreinstalledAssetsV2/InstallWithOs"}) {
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    int seen = 0;
    // The limit counts every entry, matching or not, which bounds the time spent in a crowded
    // folder.
    for (; it != fs::directory_iterator() && seen < 512; it.increment(ec), ++seen) {
      if (ec) break;
      std::string name = base::utf8_lossy(it->path().filename().string());
      if (name.size() < 26 || !name.starts_with("com_apple_MobileAsset_Font")) continue;
      std::error_code ec2;
      fs::directory_iterator inner(it->path(), ec2);
      if (ec2) continue;
      int count = 0;
      for (; inner != fs::directory_iterator() && count < 4096; inner.increment(ec2), ++count) {
        if (ec2) break;
        fs::path candidate = inner->path() / "AssetData/PingFang.ttc";
        std::error_code ec3;
        if (fs::is_regular_file(candidate, ec3)) return candidate.string();
      }
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::text::cjk
