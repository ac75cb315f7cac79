/*
 * Turns the text of a link into one normalised path or a reason to refuse it, by string work
 * alone. The link passes a character test, a file: URL is unwrapped, other schemes are refused,
 * and the parser splits the rest into a root and components. These are joined to the base folder,
 * parsed the same way, then "." and ".." are folded and the result is spelled out again. The order
 * matters: scheme and device checks must see the text after percent-decoding, and the share check
 * must see the joined root. Link components are checked for devices and odd names, while those of
 * the base folder are not.
 */
#include "ostrel/docpath/docpath.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "ostrel/base/utf8.hpp"

namespace ostrel::docpath {
namespace {

// In order, the shapes are a/b, /a, C:a, C:\a, \\?\C:\a and \\srv\share\a. Rooted and
// DriveRelative are incomplete on their own and borrow what they lack from the base folder when it
// can supply it.
enum class Kind { Relative, Rooted, DriveRelative, DriveAbsolute, VerbatimDisk, Unc };

// The kind decides which fields count: letter for the three drive kinds, server, share and
// verbatim for Unc. VerbatimDisk carries its prefix in the kind itself and leaves verbatim false.
struct Root {
  Kind kind = Kind::Relative;
  char letter = 0;
  std::string server, share;
  bool verbatim = false;
};

// The components are never empty strings, but they may still hold "." and ".." until resolve folds
// them.
struct Parsed {
  Root root;
  std::vector<std::string> comps;
};

template <class T>
using Result = std::expected<T, Refused>;

bool is_sep(char c) {
  return c == '/' || c == '\\';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through intact.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Refuses malformed UTF-8, control characters, and four characters that look like a slash or
// backslash but would not separate components here. A file: URL needs this test a second time
// after decoding, since %0A is harmless text before it and a line feed afterwards.
bool passes_character_test(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, i, base::Utf8Invalid::Replace);
    if (!c.valid) return false;
    const char32_t v = c.value;
    if (v < 0x20 || (v >= 0x7F && v <= 0x9F) || v == 0x2215 || v == 0x29F5 || v == 0xFF0F || v == 0xFF3C)
      return false;
    i += c.length;
  }
  return true;
}

// Bytes 0x80..0x9F of Windows-1252; the five unassigned ones keep their own code point.
constexpr std::array<char32_t, 32> CP1252 = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                             0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Adjacent escapes are gathered into a run and judged together, because one character may span
// several of them: %C3%A9 is valid UTF-8 and stays as those two bytes. A run that is not UTF-8 is
// read byte by byte as Windows-1252, so a lone %E9 also gives é and %80 gives the euro sign. A %
// without two hex digits after it stays literal.
std::string percent_decoded(std::string_view s) {
  std::string out, run;
  auto flush = [&] {
    if (run.empty()) return;
    if (base::is_utf8(run)) {
      out += run;
    } else {
      for (const char c : run) {
        const auto b = static_cast<unsigned char>(c);
        base::append_utf8(out, b >= 0x80 && b <= 0x9F ? CP1252[b - 0x80] : char32_t{b});
      }
    }
    run.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      run += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
      continue;
    }
    // An unescaped character ends the run, which must be written out first to keep the order.
    flush();
    out += s[i];
  }
  flush();
  return out;
}

Result<std::string> from_file_url(std::string_view after_scheme) {
  // The query and fragment are cut before decoding, so an escaped %23 or %3F remains part of the
  // file name.
  std::string_view t = after_scheme.substr(0, after_scheme.find_first_of("?#"));
  const std::string decoded = percent_decoded(t);
  if (!passes_character_test(decoded) || decoded.empty()) return std::unexpected(Refused::Invalid);
  std::string path = decoded;
  if (decoded.size() >= 2 && is_sep(decoded[0]) && is_sep(decoded[1])) {
    const std::size_t end = [&] {
      for (std::size_t i = 2; i < decoded.size(); ++i)
        if (is_sep(decoded[i])) return i;
      return decoded.size();
    }();
    // The view points into decoded, which is why the result is built up in the separate string
    // path.
    const std::string_view host(decoded.data() + 2, end - 2);
    const std::string after = decoded.substr(end);
    if (host.empty()) {
      path = after;
    } else if (equals_ci(host, "localhost")) {
      path = after;
    } else if (host.size() == 2 && is_letter(host[0]) && (host[1] == ':' || host[1] == '|')) {
      return std::string(1, host[0]) + ":" + after;
    } else {
      return std::unexpected(Refused::Remote);
    }
    if (path.empty()) return std::unexpected(Refused::Invalid);
  }
  // The leading separator is dropped only when the drive is a whole component: /C:/a becomes C:/a,
  // while /C:a is left as it is.
  if (path.size() >= 3 && is_sep(path[0]) && is_letter(path[1]) && (path[2] == ':' || path[2] == '|') &&
      (path.size() == 3 || is_sep(path[3])))
    return std::string(1, path[1]) + ":" + path.substr(3);
  return path;
}

// "." and ".." are exempt because they have a meaning of their own; "..." or ". ." is caught. An
// empty string would count as a match, so callers skip empty pieces first.
bool only_dots_and_spaces(std::string_view p) {
  if (p == "." || p == "..") return false;
  for (char c : p)
    if (c != '.' && c != ' ') return false;
  return true;
}

// Repeated and trailing separators vanish: a//b/ gives a and b. The loop runs one step past the
// end so that the last piece is emitted too.
Result<std::vector<std::string>> comps(std::string_view text, bool checks) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_sep(text[i])) continue;
    const std::string_view piece = text.substr(start, i - start);
    start = i + 1;
    if (piece.empty()) continue;
    if (checks && is_dos_device(piece)) return std::unexpected(Refused::Device);
    if (checks && only_dots_and_spaces(piece)) return std::unexpected(Refused::Invalid);
    out.emplace_back(piece);
  }
  return out;
}

// Only the backslash separates in the verbatim form, and nothing is folded there, so ".", "..", an
// embedded slash or an empty piece in the middle is refused. One trailing backslash is allowed.
Result<std::vector<std::string>> verbatim_comps(std::string_view text, bool checks) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\\') continue;
    const std::string_view piece = text.substr(start, i - start);
    const bool last = i == text.size();
    start = i + 1;
    if (piece.empty()) {
      if (last) continue;
      return std::unexpected(Refused::Invalid);
    }
    if (piece == "." || piece == ".." || piece.find('/') != std::string_view::npos)
      return std::unexpected(Refused::Invalid);
    if (checks && is_dos_device(piece)) return std::unexpected(Refused::Device);
    if (checks && only_dots_and_spaces(piece)) return std::unexpected(Refused::Invalid);
    out.emplace_back(piece);
  }
  return out;
}

// Expects the text after the leading separators, or after UNC and its separator. From
// srv\share\a\b it takes srv and share as the root and a, b as components. Without both names
// there is no share to compare with the base, so the answer is Remote.
Result<Parsed> parse_share(std::string_view text, bool verbatim, bool checks) {
  auto sep = [&](char c) { return verbatim ? c == '\\' : is_sep(c); };
  std::size_t a = 0;
  while (a < text.size() && !sep(text[a])) ++a;
  std::size_t b = a < text.size() ? a + 1 : a;
  std::size_t e = b;
  while (e < text.size() && !sep(text[e])) ++e;
  Parsed p;
  p.root.kind = Kind::Unc;
  p.root.server = std::string(text.substr(0, a));
  p.root.share = std::string(text.substr(b, e - b));
  p.root.verbatim = verbatim;
  if (p.root.server.empty() || p.root.share.empty()) return std::unexpected(Refused::Remote);
  const std::string_view rest = e < text.size() ? text.substr(e + 1) : std::string_view();
  auto c = verbatim ? verbatim_comps(rest, checks) : comps(rest, checks);
  if (!c) return std::unexpected(c.error());
  p.comps = std::move(*c);
  return p;
}

// Tests run from the most specific prefix to the plain relative name. With checks off, device
// names and dot-only names in the components are let through, but malformed roots are still
// refused.
Result<Parsed> parse(std::string_view text, bool checks) {
  Parsed p;
  if (text.empty()) return p;
  if (is_sep(text[0]) && (text.size() == 1 || !is_sep(text[1]))) {
    if (text.size() >= 3 && text.substr(1, 2) == "??" && (text.size() == 3 || is_sep(text[3])))
      return std::unexpected(Refused::Device);
    p.root.kind = Kind::Rooted;
    auto c = comps(text.substr(1), checks);
    if (!c) return std::unexpected(c.error());
    p.comps = std::move(*c);
    return p;
  }
  if (text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
    std::size_t end = 2;
    while (end < text.size() && !is_sep(text[end])) ++end;
    const std::string_view first = text.substr(2, end - 2);
    if (first == "?" || first == ".") {
      if (text.starts_with("\\\\?\\")) {
        const std::string_view rest = text.substr(4);
        const std::size_t cut = rest.find('\\');
        if (cut == std::string_view::npos) return std::unexpected(Refused::Device);
        const std::string_view head = rest.substr(0, cut), tail = rest.substr(cut + 1);
        if (head.size() == 2 && is_letter(head[0]) && head[1] == ':') {
          p.root.kind = Kind::VerbatimDisk;
          p.root.letter = head[0];
          auto c = verbatim_comps(tail, checks);
          if (!c) return std::unexpected(c.error());
          p.comps = std::move(*c);
          return p;
        }
        if (equals_ci(head, "UNC")) return parse_share(tail, true, checks);
        return std::unexpected(Refused::Device);
      }
      // When nothing follows the ? or ., next_end starts beyond the text; the size test in the
      // next condition keeps substr from being called with it.
      std::size_t next_end = end + 1;
      while (next_end < text.size() && !is_sep(text[next_end])) ++next_end;
      if (end < text.size() && equals_ci(text.substr(end + 1, next_end - end - 1), "UNC"))
        return parse_share(next_end < text.size() ? text.substr(next_end + 1) : std::string_view(), false,
                           checks);
      return std::unexpected(Refused::Device);
    }
    return parse_share(text.substr(2), false, checks);
  }
  if (text.size() >= 2 && is_letter(text[0]) && text[1] == ':') {
    p.root.letter = text[0];
    const bool absolute = text.size() >= 3 && is_sep(text[2]);
    p.root.kind = absolute ? Kind::DriveAbsolute : Kind::DriveRelative;
    auto c = comps(text.substr(absolute ? 3 : 2), checks);
    if (!c) return std::unexpected(c.error());
    p.comps = std::move(*c);
    return p;
  }
  auto c = comps(text, checks);
  if (!c) return std::unexpected(c.error());
  p.comps = std::move(*c);
  return p;
}

// Entries must be lower case, since the lowered piece is compared with them exactly. The "file"
// entry applies after resolve has removed one leading file:, so file:file:a is refused.
constexpr std::string_view REFUSED_SCHEMES[] = {
    "about",      "blob",   "data",     "file",        "ftp",       "ftps", "http",  "https", "jar",
    "javascript", "mailto", "news",     "nntp",        "search-ms", "sftp", "shell", "smb",   "sms",
    "ssh",        "tel",    "vbscript", "view-source", "webdav",    "ws",   "wss"};

bool refused_scheme(std::string_view piece) {
  const std::string p = lowered(piece);
  if (p.starts_with("ms-")) return true;
  for (const auto s : REFUSED_SCHEMES)
    if (p == s) return true;
  return false;
}

// Tells a URL from a file name that merely contains a colon. A colon at index 1 is left alone as a
// drive letter. notes:1.txt passes, foo:/bar is refused because its first component ends in a
// colon, and mailto:x is refused by the table.
std::optional<Refused> scheme_refusal(std::string_view link) {
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon < 2 || !is_letter(link[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = link[i];
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const std::string_view scheme = link.substr(0, colon);
  if (is_dos_device(scheme)) return Refused::Device;
  std::size_t first_end = 0;
  while (first_end < link.size() && !is_sep(link[first_end])) ++first_end;
  if (link.substr(0, first_end).ends_with(':')) return Refused::NotFile;
  // Splitting at + finds a listed scheme inside a compound one, as in git+ssh:x.
  for (std::size_t at = link.find(':'); at != std::string_view::npos; at = link.find(':', at + 1)) {
    const std::string_view before = link.substr(0, at);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= before.size(); ++i) {
      if (i < before.size() && before[i] != '+') continue;
      if (refused_scheme(before.substr(start, i - start))) return Refused::NotFile;
      start = i + 1;
    }
  }
  return std::nullopt;
}

std::string written(const Parsed& p) {
  auto join = [&](char sep) {
    std::string out;
    for (std::size_t i = 0; i < p.comps.size(); ++i) {
      if (i) out += sep;
      out += p.comps[i];
    }
    return out;
  };
  switch (p.root.kind) {
    case Kind::Relative:
      return p.comps.empty() ? std::string(".") : join('/');
    case Kind::Rooted:
      return "/" + join('/');
    case Kind::DriveRelative:
      return std::string(1, p.root.letter) + ":" + join('\\');
    case Kind::DriveAbsolute:
      return std::string(1, p.root.letter) + ":\\" + join('\\');
    case Kind::VerbatimDisk:
      return "\\\\?\\" + std::string(1, p.root.letter) + ":\\" + join('\\');
    case Kind::Unc:
      return (p.root.verbatim ? "\\\\?\\UNC\\" : "\\\\") + p.root.server + "\\" + p.root.share + "\\" +
             join('\\');
  }
  return {};
}

}  // namespace

// Everything from the first dot or colon is ignored, then trailing spaces, so nul.txt and "CON :x"
// both match. COM and LPT need exactly one digit, plain or superscript 1 to 3; COM10 is an
// ordinary name.
bool is_dos_device(std::string_view name) {
  name = name.substr(0, name.find_first_of(".:"));
  while (name.ends_with(' ')) name.remove_suffix(1);
  for (const std::string_view d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (equals_ci(name, d)) return true;
  if (name.size() < 4 || !(equals_ci(name.substr(0, 3), "COM") || equals_ci(name.substr(0, 3), "LPT")))
    return false;
  const std::string_view n = name.substr(3);
  return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\u00B9" || n == "\u00B2" || n == "\u00B3";
}

std::expected<std::string, Refused> resolve(std::string_view link_in,
                                            const std::optional<std::string>& base) {
  if (link_in.empty() || !passes_character_test(link_in)) return std::unexpected(Refused::Invalid);
  std::string link(link_in);
  if (link.size() >= 5 && equals_ci(std::string_view(link).substr(0, 5), "file:")) {
    auto local = from_file_url(std::string_view(link).substr(5));
    if (!local) return std::unexpected(local.error());
    link = std::move(*local);
  }
  if (const auto refused = scheme_refusal(link)) return std::unexpected(*refused);
  auto parsed = parse(link, true);
  if (!parsed) return std::unexpected(parsed.error());
  Parsed result = *parsed;

  std::optional<Parsed> folder;
  if (base) {
    // A base that is not UTF-8 is never parsed: a relative link is applied to its raw bytes, with
    // / as the separator, and ".." cuts the last component. Other kinds of link go on as though
    // there were no base.
    if (!base::is_utf8(*base)) {
      if (parsed->root.kind == Kind::Relative) {
        std::string out = *base;
        for (const auto& c : parsed->comps) {
          if (c == ".") continue;
          if (c == "..") {
            const std::size_t cut = out.find_last_of('/');
            if (cut == std::string::npos || out.empty()) return std::unexpected(Refused::Invalid);
            out.resize(cut);
            continue;
          }
          out += "/" + c;
        }
        return out;
      }
    } else if (auto b = parse(*base, false)) {
      // A base that cannot be parsed is fatal only to a relative link, as the other kinds can
      // stand without it.
      folder = std::move(*b);
    } else if (parsed->root.kind == Kind::Relative) {
      return std::unexpected(b.error());
    }
  }

  // May be called only when folder is set. With keep_folder false just the root is borrowed: /x
  // beside D:\a\b gives D:\x.
  auto with_folder = [&](bool keep_folder) {
    Parsed r;
    r.root = folder->root;
    if (keep_folder) r.comps = folder->comps;
    r.comps.insert(r.comps.end(), parsed->comps.begin(), parsed->comps.end());
    return r;
  };
  switch (parsed->root.kind) {
    case Kind::Relative:
      if (folder) result = with_folder(true);
      break;
    case Kind::Rooted:
      if (folder && folder->root.kind != Kind::Relative && folder->root.kind != Kind::DriveRelative)
        result = with_folder(false);
      break;
    // C:x beside c:\a gives c:\a\x. If the drives differ, the link stays drive-relative.
    case Kind::DriveRelative:
      if (folder && (folder->root.kind == Kind::DriveAbsolute || folder->root.kind == Kind::VerbatimDisk) &&
          lower(folder->root.letter) == lower(parsed->root.letter))
        result = with_folder(true);
      break;
    default:
      break;
  }

  std::vector<std::string> normal;
  // Under a fixed root, climbing above the top is an error, so /a/../../b is refused. Without one,
  // leading ".." components are kept, and ../../a stays as written.
  const bool may_climb = result.root.kind == Kind::Relative || result.root.kind == Kind::DriveRelative;
  for (auto& c : result.comps) {
    if (c == ".") continue;
    if (c == "..") {
      if (!normal.empty() && normal.back() != "..") {
        normal.pop_back();
        continue;
      }
      if (!may_climb) return std::unexpected(Refused::Invalid);
    }
    normal.push_back(std::move(c));
  }
  result.comps = std::move(normal);

  // Tested after joining, so that a relative link from a document on a share passes too. A link
  // that names a share itself passes only if the base lies on that same server and share, compared
  // without ASCII case.
  if (result.root.kind == Kind::Unc) {
    const bool same_share = folder && folder->root.kind == Kind::Unc &&
                            equals_ci(folder->root.server, result.root.server) &&
                            equals_ci(folder->root.share, result.root.share);
    if (!same_share) return std::unexpected(Refused::Remote);
  }
  return written(result);
}

std::string_view message(Refused refused) {
  switch (refused) {
    case Refused::Remote:
      return "the path is on another computer";
    case Refused::Device:
      return "the path names a device, not a file";
    case Refused::NotFile:
      return "the link is not a file path";
    case Refused::Invalid:
      return "the path is not valid";
  }
  return {};
}

}  // namespace ostrel::docpath
