/*
 * Keeps a database of built-in, registered and system fonts and finds faces in it by family, style
 * or PostScript name. Registering faces feeds the font context and then goes through
 * `faces_added`, which drops both caches and works out the generic and fallback families again.
 * `resolve_postscript` tries its cache, then an exact search over the faces, and last a guess from
 * the spelling of the name. The free functions below the class inflate stored fonts, collect font
 * files from folders, list fallback families in order and make that guess.
 */
#include "ostrel/text/fonts.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "embedded.hpp"
#include "icu_utf8.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/text/served.hpp"
#include "ostrel/text/wendle_fonts.hpp"
#include "text_words.hpp"

namespace ostrel::text {

namespace fs = std::filesystem;

namespace {

// The cap is 16 MiB, or 16777216 bytes; `inflate_font` gives up on anything larger.
constexpr std::size_t kMaxInflated = 16u << 20;

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  return utf8_of(u);
}

// Folds only A to Z; other bytes, including those of accented letters, have to match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string without_spaces(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// A built-in compressed face, inflated once per process and shared by every database.
FontData inflated(embedded::Blob blob) {
  // Never destroyed: a font scan still building a database may ask for them while the process ends.
  struct Cells {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes[4];
    std::once_flag once[4];
  };
  static Cells* cells = new Cells;
  std::size_t i = std::size_t(blob);
  // Each face has its own flag, so threads wanting the same face wait for one inflation while
  // different faces do not block each other. A face that fails to inflate stays in its cell as an
  // empty vector.
  std::call_once(cells->once[i], [&] {
    cells->bytes[i] =
        std::make_shared<const std::vector<std::uint8_t>>(fonts::inflate_font(embedded::blob(blob)));
  });
  return FontData::shared(cells->bytes[i]);
}

std::string style_from_weight(float weight, bool italic) {
  long w = std::lround(weight);
  const char* name = weight_name(w);
  if (!italic) return name;
  // An italic face of regular weight is called "Italic", not "Regular Italic".
  if (std::string_view(name) == "Regular") return "Italic";
  return std::string(name) + " Italic";
}

std::uint16_t rounded_weight(float weight) {
  double w = std::round(double(weight));  // halves away from zero
  // Written as a negation so that NaN lands here too, along with zero and negatives; converting
  // NaN to an integer would be undefined. 399.5 gives 400, and 70000 is cut to 65535.
  if (!(w > 0)) return 0;
  return w > 65535 ? 65535 : std::uint16_t(w);
}

// Inter stands in for `serif` as well as for the sans-serif generics.
const GenericFamily kInterGenerics[] = {GenericFamily::sans_serif, GenericFamily::serif,
                                        GenericFamily::system_ui, GenericFamily::ui_sans_serif};
const GenericFamily kMonoGenerics[] = {GenericFamily::monospace, GenericFamily::ui_monospace};

}  // namespace

// ---- the database ---------------------------------------------------------------------------------

FontDb::FontDb() {
  for (auto blob : {embedded::Blob::inter_regular, embedded::Blob::inter_medium,
                    embedded::Blob::inter_semibold, embedded::Blob::jetbrains_mono})
    register_blob(inflated(blob));
  // Of these embedded fonts, only the ones that list the Japanese script are registered here.
  for (const auto& row : wendle_fonts::embedded_fonts())
    if (std::find(row.scripts.begin(), row.scripts.end(), "Jpan") != row.scripts.end())
      register_blob(row.data);
  refresh_generics();
}

FontDb FontDb::empty() {
  return FontDb(NoFaces{});
}

// Has to run after faces are registered. Otherwise a cached guess could hide an exact match that
// has just arrived, and the fallback list would miss the new families.
void FontDb::faces_added() {
  postscript_cache_.clear();
  faces_cache_.clear();
  refresh_generics();
}

std::vector<std::string> FontDb::register_blob(const FontData& data) {
  std::vector<std::string> names;
  // One collection can report a family more than once, and the caller gets each name once, sorted.
  for (auto& family : context_.register_bytes(data))
    if (std::find(names.begin(), names.end(), family.name) == names.end())
      names.push_back(std::move(family.name));
  std::sort(names.begin(), names.end());
  faces_added();
  return names;
}

void FontDb::load_system_fonts() {
  if (system_loaded_) return;
  // Set before the scan, so this database scans the system folders only once, whatever the scan
  // finds.
  system_loaded_ = true;
  std::vector<fs::path> files;
  for (const auto& dir : fonts::system_font_dirs()) fonts::collect_font_files(dir, 0, files);
  if (auto pingfang = cjk::mac_pingfang()) files.emplace_back(*pingfang);
  std::set<fs::path> seen;
  for (const auto& file : files) {
    std::error_code ec;
    // Resolving links keeps a file reachable by several paths from being registered twice. If that
    // fails, the path as found serves as the key.
    fs::path canonical = fs::canonical(file, ec);
    if (ec) canonical = file;
    if (!seen.insert(canonical).second) continue;
    context_.register_path(canonical);
  }
  // Called once after the loop, because rebuilding the fallback list for each file would repeat
  // the same work.
  faces_added();
}

void FontDb::refresh_generics() {
  auto assign = [&](std::string_view family, std::span<const GenericFamily> generics) {
    auto id = context_.family_id(family);
    if (!id) return;
    // A generic that already has a family keeps it, so repeated refreshes do not overwrite an
    // earlier choice.
    for (auto g : generics)
      if (context_.generic_families(g).empty()) context_.set_generic_families(g, {*id});
  };
  assign("Inter", kInterGenerics);
  assign("JetBrains Mono", kMonoGenerics);

  // Rebuilt from nothing each time: the candidates keep their order of preference, and only
  // families present in the database stay.
  fallbacks_.clear();
  for (auto& name : fonts::fallback_candidates(cjk::script_order(cjk::detect_locale())))
    if (has_family(name)) fallbacks_.push_back(std::move(name));
  for (auto& name : served::script_fallback_families())
    if (has_family(name) && std::find(fallbacks_.begin(), fallbacks_.end(), name) == fallbacks_.end())
      fallbacks_.push_back(std::move(name));
}

std::vector<std::string> FontDb::families() const {
  std::vector<std::pair<std::string, std::string>> keyed;
  // Families whose names start with a dot are left out of the list.
  for (auto& name : context_.family_names())
    if (!name.starts_with('.')) keyed.emplace_back(unicode_lower(name), std::move(name));
  // The sort ignores case, and being stable it leaves names that differ only in case in the order
  // the context gave them.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [key, name] : keyed)
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  return out;
}

std::vector<FaceInfo> FontDb::faces(std::string_view family) {
  // The answer is a copy, so callers may change or move from it without touching the cache.
  if (auto it = faces_cache_.find(family); it != faces_cache_.end()) return it->second;
  auto id = context_.family_id(family);
  // An unknown family is not cached, so asking again looks it up afresh.
  if (!id) return {};
  std::vector<FaceInfo> out;
  std::string name(context_.family_name(*id));
  for (const auto& record : context_.faces(*id)) {
    FaceInfo info;
    info.family = name;
    info.weight = record.weight;
    // Oblique faces count as italic here.
    info.italic = record.style != FaceStyle::normal;
    for (const auto& a : record.axes) info.axes.push_back({tag_text(a.tag), a.min, a.def, a.max});
    std::optional<std::string> style;
    if (auto face = context_.open(record)) {
      // The typographic name comes first because the older subfamily field is usually limited to
      // regular, bold, italic and bold italic. If the face cannot be opened, the style is derived
      // from the weight and there is no PostScript name.
      style = face->name(NameId::typographic_subfamily);
      if (!style || style->empty()) style = face->name(NameId::subfamily);
      info.postscript_name = face->name(NameId::postscript);
    }
    info.style = style && !style->empty() ? *style : style_from_weight(record.weight, info.italic);
    out.push_back(std::move(info));
  }
  // The key is the family as the caller spelled it, while the entries carry the name the context
  // holds.
  faces_cache_.emplace(std::string(family), out);
  return out;
}

std::optional<FaceInfo> FontDb::named_face(std::string_view family, std::string_view style) {
  for (auto& face : faces(family))
    if (ascii_iequal(face.style, style)) return std::move(face);
  return std::nullopt;
}

std::optional<ResolvedFont> FontDb::find_exact(std::string_view name, std::string_view prefix) {
  auto all = families();
  // The pointers refer to strings in `all`, which therefore stays unchanged until the search ends.
  std::vector<const std::string*> order;
  // Reading PostScript names means opening faces, so families that begin with the guessed first
  // word are tried before the rest. The prefix has to be in lower case and without spaces to
  // match.
  for (const auto& f : all)
    if (without_spaces(unicode_lower(f)).starts_with(prefix)) order.push_back(&f);
  for (const auto& f : all)
    if (!without_spaces(unicode_lower(f)).starts_with(prefix)) order.push_back(&f);
  for (const std::string* family_name : order) {
    const std::string& family = *family_name;
    for (const auto& face : faces(family)) {
      if (!face.postscript_name) continue;
      ResolvedFont answer{face.family, rounded_weight(face.weight), face.italic, true};
      // Every named face passed on the way is remembered, not just the one sought, so later
      // lookups can often skip the search.
      postscript_cache_.insert_or_assign(*face.postscript_name, answer);
      if (*face.postscript_name == name) return answer;
    }
  }
  return std::nullopt;
}

ResolvedFont FontDb::resolve_postscript(std::string_view name) {
  // Guesses are served from the cache as well as exact answers, until `faces_added` clears it.
  if (auto it = postscript_cache_.find(name); it != postscript_cache_.end() && it->second) return *it->second;
  ResolvedFont guess = fonts::guess_from_postscript(name);
  // Takes the first word of the guessed family: "HelveticaNeue-Bold" gives "Helvetica Neue" and so
  // the prefix "helvetica". A one-word family is used whole.
  std::string prefix = unicode_lower(std::string_view(guess.family).substr(0, guess.family.find(' ')));
  std::optional<ResolvedFont> result = find_exact(name, prefix);
  if (!result) {
    ResolvedFont r{guess.family, guess.weight, guess.italic, false};
    if (!has_family(guess.family)) {
      // The guess may put spaces where the real name has none. "JetBrainsMono" is guessed as "Jet
      // Brains Mono", and comparing without spaces finds the installed "JetBrains Mono".
      std::string bare = without_spaces(guess.family);
      for (const auto& f : families())
        if (ascii_iequal(without_spaces(f), bare)) {
          r.family = f;
          break;
        }
    }
    result = std::move(r);
  }
  postscript_cache_.insert_or_assign(std::string(name), *result);
  return *result;
}

// ---- module functions -----------------------------------------------------------------------------

namespace fonts {

std::vector<std::uint8_t> inflate_font(std::span<const std::uint8_t> stored) {
  z_stream z{};
  // Negative window bits select raw deflate data, with no zlib header or checksum, and a 32 KiB
  // window.
  if (inflateInit2(&z, -15) != Z_OK) return {};
  std::vector<std::uint8_t> out;
  // Fonts deflate to about half their size; reserving for that spares most of the regrowth.
  out.reserve(std::min(stored.size() * 3, kMaxInflated));
  // The cast only satisfies zlib's non-const field; `inflate` does not write to its input.
  z.next_in = const_cast<Bytef*>(stored.data());
  std::size_t left = stored.size();
  std::uint8_t chunk[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    // zlib counts its input in a `uInt`, so long data is handed over in pieces of at most 1 GiB.
    // `inflate` advances `next_in` itself, and only the count needs refilling.
    if (z.avail_in == 0 && left > 0) {
      z.avail_in = uInt(std::min<std::size_t>(left, 1u << 30));
      left -= z.avail_in;
    }
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    std::size_t got = sizeof chunk - z.avail_out;
    // Tested before appending, so the output never grows past the cap.
    if (out.size() + got > kMaxInflated) {
      rc = Z_DATA_ERROR;
      break;
    }
    out.insert(out.end(), chunk, chunk + got);
    // This code means the call could make no progress, which is final only when no input is left.
    // Truncated data ends the loop this way.
    if (rc == Z_BUF_ERROR && (z.avail_in > 0 || left > 0)) rc = Z_OK;
  }
  inflateEnd(&z);
  // Only a stream that reached its end marker is returned; a partial font comes back as empty.
  if (rc != Z_STREAM_END) return {};
  return out;
}

std::vector<fs::path> system_font_dirs() {
  // The folders the font menu of the system this program comes from reads, then the ones fonts are
  // installed into on Linux: system-wide, local, and the user's (XDG and the older ~/.fonts).
  std::vector<fs::path> dirs{"/System/Library/Fonts", "/Library/Fonts"};
  // Without HOME the per-user folders are left out. Folders are listed whether or not they exist,
  // since `collect_font_files` returns quietly when it cannot open one.
  const char* home = std::getenv("HOME");
  if (home) dirs.push_back(fs::path(home) / "Library/Fonts");
  dirs.emplace_back("/usr/share/fonts");
  dirs.emplace_back("/usr/local/share/fonts");
  if (home) {
    dirs.push_back(fs::path(home) / ".local/share/fonts");
    dirs.push_back(fs::path(home) / ".fonts");
  }
  return dirs;
}

void collect_font_files(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path path = folder / it->path().filename();
    std::error_code ec2;
    // `status` follows links, so linked folders are entered too. The depth limit of eight levels
    // below the starting folder ends a chain of links that loops.
    auto status = fs::status(path, ec2);
    if (!ec2 && fs::is_directory(status)) {
      if (depth < 8) collect_font_files(path, depth + 1, out);
      continue;
    }
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // A name without a dot, or with only a leading one such as ".ttf", has no extension.
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = name.substr(dot + 1);
    if (!base::is_utf8(ext)) continue;
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc") out.push_back(path);
  }
}

std::vector<std::string> fallback_candidates(const cjk::ScriptOrder& order) {
  std::vector<std::string> out = {"Noto Sans",
                                  "Segoe UI",
                                  "DejaVu Sans",
                                  "Geeza Pro",
                                  "Arial Hebrew",
                                  "Noto Sans Arabic",
                                  "Noto Sans Hebrew",
                                  "Leelawadee UI",
                                  "Leelawadee",
                                  "Tahoma",
                                  "Thonburi",
                                  "Sukhumvit Set",
                                  "Noto Sans Thai",
                                  "Noto Sans Thai Looped",
                                  "Noto Sans Thai UI",
                                  "Khmer Sangam MN",
                                  "Khmer MN",
                                  "Khmer UI",
                                  "Noto Sans Khmer",
                                  "Lao Sangam MN",
                                  "Lao MN",
                                  "Lao UI",
                                  "Noto Sans Lao",
                                  "Noto Sans Lao Looped",
                                  "Myanmar Sangam MN",
                                  "Myanmar MN",
                                  "Myanmar Text",
                                  "Noto Sans Myanmar"};
  // Never destroyed: the font scan may still read it while the process ends.
  static const auto& indic = *new std::vector<std::vector<const char*>>{
      {"Nirmala UI", "Kohinoor Devanagari", "Devanagari Sangam MN", "Noto Sans Devanagari",
       "Noto Sans Devanagari UI"},
      {"Nirmala UI", "Kohinoor Bangla", "Bangla Sangam MN", "Noto Sans Bengali", "Noto Sans Bengali UI"},
      {"Nirmala UI", "Gurmukhi Sangam MN", "Noto Sans Gurmukhi", "Noto Sans Gurmukhi UI"},
      {"Nirmala UI", "Kohinoor Gujarati", "Gujarati Sangam MN", "Noto Sans Gujarati",
       "Noto Sans Gujarati UI"},
      {"Nirmala UI", "Tamil Sangam MN", "Noto Sans Tamil", "Noto Sans Tamil UI"},
      {"Nirmala UI", "Kohinoor Telugu", "Telugu Sangam MN", "Noto Sans Telugu", "Noto Sans Telugu UI"},
      {"Nirmala UI", "Kannada Sangam MN", "Noto Sans Kannada", "Noto Sans Kannada UI"},
      {"Nirmala UI", "Malayalam Sangam MN", "Noto Sans Malayalam", "Noto Sans Malayalam UI"},
      {"Nirmala UI", "Sinhala Sangam MN", "Noto Sans Sinhala", "Noto Sans Sinhala UI"},
  };
  // Duplicates are looked for from here on only, among the Indic names. "Nirmala UI" opens every
  // list but is added once, at the front.
  std::size_t indic_start = out.size();
  for (const auto& list : indic)
    for (const char* name : list)
      if (std::find(out.begin() + std::ptrdiff_t(indic_start), out.end(), name) == out.end())
        out.emplace_back(name);
  // The caller's order decides which language's fonts come first, which matters for the Han
  // characters these scripts share.
  for (std::uint8_t script : order) {
    switch (script) {
      case cjk::japanese:
        for (auto& f : wendle_fonts::japanese_families()) out.push_back(std::move(f));
        for (const char* f : {"Hiragino Sans", "Hiragino Kaku Gothic ProN", "Yu Gothic", "Meiryo",
                              "Noto Sans CJK JP", "Noto Sans JP", "IPAexGothic"})
          out.emplace_back(f);
        break;
      case cjk::simplified_chinese:
        for (const char* f : {"PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Noto Sans CJK SC",
                              "Noto Sans SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Heiti SC"})
          out.emplace_back(f);
        break;
      case cjk::traditional_chinese:
        for (const char* f : {"PingFang TC", "Microsoft JhengHei", "Noto Sans CJK TC", "Noto Sans TC",
                              "Hiragino Sans CNS", "Heiti TC"})
          out.emplace_back(f);
        break;
      case cjk::korean:
        for (const char* f : {"Apple SD Gothic Neo", "Malgun Gothic", "Noto Sans CJK KR", "Noto Sans KR",
                              "NanumGothic", "UnDotum"})
          out.emplace_back(f);
        break;
    }
  }
  // The broad and emoji fonts come last, behind the script-specific families.
  for (const char* f : {"Arial Unicode MS", "Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji"})
    out.emplace_back(f);
  return out;
}

// ---- PostScript name guessing ---------------------------------------------------------------------

namespace {

// Removes the suffix as often as it occurs, so "FooMTMT" becomes "Foo" and "MT" alone becomes
// empty. The suffix must not be empty, or the loop would never end.
std::string_view strip_suffix_repeatedly(std::string_view s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

// In lower case, because they are compared with a whole lowered part between two hyphens.
constexpr std::string_view kWeightWords[] = {"thin",       "book",      "demi",     "bold",      "light",
                                             "roman",      "heavy",     "black",    "medium",    "regular",
                                             "hairline",   "semibold",  "demibold", "extrabold", "ultrabold",
                                             "extralight", "ultralight"};

// The first match wins, so longer words stand before the shorter ones they end in: "SemiBold" has
// to come before "Bold". Case matters here.
constexpr std::string_view kStyleWords[] = {
    "ExtraLight", "UltraLight", "ExtraBold", "UltraBold", "SemiBold", "DemiBold", "Hairline", "Regular",
    "Medium",     "Normal",     "Heavy",     "Black",     "Light",    "Thin",     "Bold",     "Demi"};

std::string ascii_lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < s.size();) {
    auto c = base::decode_utf8(s, at, base::Utf8Invalid::Replace);
    out.push_back(c.value);
    at += c.length;
  }
  return out;
}

std::string family_from(std::string_view f) {
  std::string_view stripped = f;
  // The order of these steps counts: "TimesNewRomanPSMT" loses "MT" and only then ends in "PS",
  // leaving "TimesNewRoman".
  stripped = strip_suffix_repeatedly(stripped, "MT");
  stripped = strip_suffix_repeatedly(stripped, "PS");
  stripped = strip_suffix_repeatedly(stripped, "Std");
  stripped = strip_suffix_repeatedly(stripped, "Pro");
  // Pro and Std belong to the family name, so they are put back after a space: "MinionPro" becomes
  // "Minion Pro".
  std::string_view suffix;
  if (f.size() > 2 && f.ends_with("Pro"))
    suffix = " Pro";
  else if (f.ends_with("Std"))
    suffix = " Std";
  auto chars = decode(stripped);
  std::string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (i > 0 && u_isUUppercase(UChar32(c))) {
      char32_t prev = chars[i - 1];
      // A space goes before a capital that follows a small letter, and before the last capital of
      // a run when a small letter comes next. "JetBrains" becomes "Jet Brains", and "PTSans"
      // becomes "PT Sans".
      bool space = u_isULowercase(UChar32(prev)) || (u_isUUppercase(UChar32(prev)) && i + 1 < chars.size() &&
                                                     u_isULowercase(UChar32(chars[i + 1])));
      if (space) out += ' ';
    }
    base::append_utf8(out, c);
  }
  out += suffix;
  auto is_space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
  };
  // Trimming matters when stripping left nothing: "Pro" becomes " Pro" above and "Pro" again here.
  std::size_t a = 0, b = out.size();
  while (a < b && is_space(out[a])) ++a;
  while (b > a && is_space(out[b - 1])) --b;
  return out.substr(a, b - a);
}

}  // namespace

ResolvedFont guess_from_postscript(std::string_view name) {
  std::string_view family_part, style_part;
  if (auto last = name.rfind('-'); last != std::string_view::npos) {
    style_part = name.substr(last + 1);
    family_part = name.substr(0, last);
    std::string s = ascii_lower_copy(style_part);
    // A slant word alone may have its weight in front of it. "Foo-Bold-Italic" splits into "Foo"
    // and "Bold-Italic", while "Foo-Sans-Italic" keeps "Foo-Sans" as the family, since "sans" is
    // not a weight word.
    if (s == "italic" || s == "oblique" || s == "it") {
      if (auto earlier = family_part.rfind('-'); earlier != std::string_view::npos) {
        std::string between = ascii_lower_copy(family_part.substr(earlier + 1));
        if (std::find(std::begin(kWeightWords), std::end(kWeightWords), between) != std::end(kWeightWords)) {
          style_part = name.substr(earlier + 1);
          family_part = name.substr(0, earlier);
        }
      }
    }
  } else {
    // `t` is a prefix of `name`, so positions found in it also hold in `name`. "ArialBoldMT" is
    // searched as "ArialBold", which gives the family "Arial" and the style "BoldMT".
    std::string_view t = strip_suffix_repeatedly(strip_suffix_repeatedly(name, "MT"), "PS");
    std::size_t n = t.size();
    std::size_t m = n;
    // The length tests here and in the loop below leave at least one character for the family, so
    // a font named just "Italic" keeps its name.
    if (t.ends_with("Italic") && n > 6)
      m = n - 6;
    else if (t.ends_with("Oblique") && n > 7)
      m = n - 7;
    std::size_t s = m;
    std::string_view head = t.substr(0, m);
    for (auto word : kStyleWords) {
      if (head.size() > word.size() && head.ends_with(word)) {
        s = m - word.size();
        break;
      }
    }
    if (s < n) {
      // If "MT" stands right before the style, the whole name is taken as the family. "FooMTBold"
      // becomes "Foo MT Bold" with weight 400.
      if (s >= 2 && name.substr(s - 2, 2) == "MT") {
        family_part = name;
        style_part = {};
      } else {
        style_part = name.substr(s);
        family_part = name.substr(0, s);
      }
    } else {
      family_part = name;
      style_part = {};
    }
  }

  ResolvedFont r;
  r.family = family_from(family_part);
  std::string s = unicode_lower(style_part);
  auto has = [&](std::string_view w) { return s.find(w) != std::string::npos; };
  // The tests look for words anywhere in the style, so compound words have to come before the
  // words they contain: "extralight" before "light", and "semibold" and "extrabold" before "bold".
  // "SemiBoldItalic" gives 600, and a style without a weight word gives 400.
  if (has("thin") || has("hairline"))
    r.weight = 100;
  else if (has("extralight") || has("ultralight"))
    r.weight = 200;
  else if (has("light"))
    r.weight = 300;
  else if (has("medium"))
    r.weight = 500;
  else if (has("semibold") || has("demibold") || has("demi"))
    r.weight = 600;
  else if (has("extrabold") || has("ultrabold") || has("heavy"))
    r.weight = 800;
  else if (has("black"))
    r.weight = 900;
  else if (has("bold"))
    r.weight = 700;
  else
    r.weight = 400;
  // The short form counts only at the end of the style, as in "BoldIt".
  r.italic = has("italic") || s.ends_with("it") || has("oblique");
  r.exact = false;
  return r;
}

}  // namespace fonts
}  // namespace ostrel::text
