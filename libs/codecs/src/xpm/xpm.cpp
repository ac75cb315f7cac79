// X PixMap: XPM3 (C source) and XPM2 (plain lines) into 8-bit RGBA.

#include "xpm/xpm.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrel/base/utf8.hpp"
#include "xpm/xpm_colors.hpp"
#include "xpm/xpm_lines.hpp"

namespace ostrel::codecs::xpm {
namespace {

using Line = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

std::unexpected<CodecError> bad(std::string message) {
  return std::unexpected(CodecError::malformed(Format::Xpm, std::move(message)));
}

// Vertical tab is not in this set, so it counts as part of a token.
constexpr bool is_ws(std::uint8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Borrows the bytes without copying, so the view is valid only while the underlying buffer lives.
std::string_view as_text(std::span<const std::uint8_t> s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// Runs of whitespace collapse, so no token is empty and blank input gives an empty list. The
// tokens are views into s and must not outlive it.
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ws(static_cast<std::uint8_t>(s[i]))) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_ws(static_cast<std::uint8_t>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Accepts decimal digits with one optional leading plus; an empty string, a lone plus, a minus
// sign or any other character gives no value.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The builtins report wraparound, so 18446744073709551616 is refused instead of turning into
    // 0.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, std::uint64_t(c - '0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key bytes of one pixel packed into a number; with a fixed key width no two keys collide.
std::uint64_t pack_key(const std::uint8_t* p, std::size_t cpp) noexcept {
  // The first byte ends up most significant: bytes 0x61 0x62 give 0x6162. Eight bytes fill the
  // integer exactly, which is why decode_lines caps chars per pixel at 8.
  std::uint64_t k = 0;
  for (std::size_t i = 0; i < cpp; ++i) k = k << 8 | p[i];
  return k;
}

// Collects each string literal as one line and skips whatever lies outside literals, so the C
// declaration, braces and commas need no parsing. Comments are recognised only between literals; a
// slash and star inside a pixel row stay pixel data.
std::expected<std::vector<Line>, CodecError> xpm3_lines(std::span<const std::uint8_t> data) {
  std::vector<Line> lines;
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (i < n) {
    const std::uint8_t c = data[i];
    if (c == '/' && i + 1 < n && data[i + 1] == '*') {
      const std::string_view text = as_text(data);
      // The search starts past the opening two characters so that their star cannot also serve as
      // the closing one.
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return bad("unterminated C comment");
      i = end + 2;
    } else if (c == '/' && i + 1 < n && data[i + 1] == '/') {
      while (i < n && data[i] != '\n') ++i;
    } else if (c == '"') {
      Line line;
      ++i;
      for (;;) {
        if (i >= n) return bad("unterminated XPM string");
        const std::uint8_t b = data[i++];
        if (b == '"') break;
        if (b != '\\') {
          line.push_back(b);
          continue;
        }
        if (i >= n) return bad("truncated C escape");
        const std::uint8_t e = data[i++];
        // An escaped quote or backslash falls through to the last case and stands for itself,
        // which lets both characters appear in pixel keys.
        line.push_back(e == '0' ? 0 : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
      }
      lines.push_back(std::move(line));
    } else {
      ++i;
    }
  }
  return lines;
}

// Drops the signature line, then skips blank lines and lines starting with '!' until the values
// line is found. From there every line is kept, even an empty one or one starting with '!',
// because '!' may be a pixel key.
std::vector<Line> xpm2_lines(std::span<const std::uint8_t> data) {
  std::vector<Line> lines;
  std::size_t start = 0;
  bool first = true, header_taken = false;
  for (;;) {
    std::size_t end = start;
    while (end < data.size() && data[end] != '\n') ++end;
    std::size_t stop = end;
    // Removes one carriage return so that CRLF files give rows of the same length as LF files.
    if (stop > start && data[stop - 1] == '\r') --stop;
    if (first) {
      first = false;
    } else if (header_taken || (stop > start && data[start] != '!')) {
      header_taken = true;
      lines.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(start),
                         data.begin() + static_cast<std::ptrdiff_t>(stop));
    }
    if (end >= data.size()) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<Rgba> color(std::string_view value) {
  if (value.size() == 4) {
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "none") return Rgba{0, 0, 0, 0};
  }
  // A value starting with '#' is settled in this branch and never tried as a name.
  if (!value.empty() && value[0] == '#') {
    if (value.size() != 4 && value.size() != 7 && value.size() != 13) return std::nullopt;
    // Digits per channel: 1, 2 or 4 for total lengths 4, 7 and 13. The largest channel value m is
    // then 15, 255 or 65535.
    const std::size_t d = (value.size() - 1) / 3;
    const std::uint32_t m = (1u << (4 * d)) - 1;
    Rgba out{0, 0, 0, 255};
    for (std::size_t ch = 0; ch < 3; ++ch) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < d; ++k) {
        const int h = hex_digit(value[1 + ch * d + k]);
        if (h < 0) return std::nullopt;
        v = v << 4 | static_cast<std::uint32_t>(h);
      }
      // Scales to 0..255, with m / 2 added to round to nearest. For #f80 the middle digit gives (8
      // * 255 + 7) / 15 = 136, so the colour is 255, 136, 0.
      out[ch] = static_cast<std::uint8_t>((std::uint64_t(v) * 255 + m / 2) / m);
    }
    return out;
  }
  // Names match regardless of ASCII case, spaces, hyphens and underscores: "Light Sea_Green" is
  // looked up as "lightseagreen".
  std::string key;
  key.reserve(value.size());
  for (char c : value) {
    if (c == ' ' || c == '-' || c == '_') continue;
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  // The binary search depends on NAMED_COLORS being sorted by name in ascending byte order; an
  // entry out of place could be missed.
  const auto it = std::lower_bound(NAMED_COLORS.begin(), NAMED_COLORS.end(), key,
                                   [](const NamedColor& a, const std::string& b) { return a.name < b; });
  if (it != NAMED_COLORS.end() && it->name == key) return Rgba{it->r, it->g, it->b, 255};
  // These names are tried after the table, so a table entry of the same name would win.
  if (key == "teal") return Rgba{0, 128, 128, 255};
  if (key == "olive") return Rgba{128, 128, 0, 255};
  if (key == "silver") return Rgba{192, 192, 192, 255};
  if (key == "fuchsia") return Rgba{255, 0, 255, 255};
  return std::nullopt;
}

std::expected<Image, CodecError> decode_lines(const std::vector<Line>& lines, const Limits& limits) {
  if (lines.empty()) return bad("missing image header");
  const std::string_view header = as_text(lines[0]);
  if (!base::is_utf8(header)) return bad("non-UTF-8 XPM header");
  const std::vector<std::string_view> pieces = split_ws(header);
  static constexpr const char* names[] = {"width", "height", "palette size", "chars per pixel"};
  std::uint64_t values[4];
  // Only the first four fields are read; further ones on the values line are ignored.
  for (std::size_t i = 0; i < 4; ++i) {
    if (i >= pieces.size()) return bad(std::string("missing ") + names[i]);
    const auto v = parse_u64(pieces[i]);
    if (!v) return bad(std::string("invalid ") + names[i]);
    values[i] = *v;
  }
  const std::uint64_t width = values[0], height = values[1], ncolors = values[2], cpp = values[3];
  if (cpp < 1 || cpp > 8 || ncolors < 1 || ncolors > 65536 || width == 0 || height == 0) {
    return bad("invalid XPM dimensions, palette size or chars per pixel");
  }
  if (width >> 32) return bad("width overflow");
  if (height >> 32) return bad("height overflow");
  if (auto ok = limits.check_bytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 4); !ok) {
    return std::unexpected(ok.error());
  }
  // The bounds checked above keep this sum from wrapping. Passing it makes every later palette and
  // row index into lines valid.
  if (lines.size() < 1 + ncolors + height) return bad("truncated palette or image rows");

  // Keys of one or two bytes index a flat table; longer keys go through a map.
  const bool direct = cpp <= 2;
  std::vector<std::int32_t> table;
  std::unordered_map<std::uint64_t, std::uint32_t> map;
  std::vector<Rgba> colors;
  colors.reserve(ncolors);
  if (direct) {
    // One slot per possible key, 256 or 65536, with -1 marking a key that has no colour.
    table.assign(std::size_t(1) << (8 * cpp), -1);
  } else {
    map.reserve(ncolors);
  }
  for (std::uint64_t i = 1; i <= ncolors; ++i) {
    const Line& line = lines[i];
    if (line.size() < cpp) return bad("truncated colour key");
    // The key is cut off by width before splitting, since a space is a legal key character and
    // would otherwise be lost.
    const std::string_view rest = as_text(std::span(line).subspan(cpp));
    if (!base::is_utf8(rest)) return bad("invalid colour name");
    const std::vector<std::string_view> tokens = split_ws(rest);
    // Ranks the context keys. The "s" key gets 0: it ends the value before it, but its own value
    // is never used as a colour.
    auto priority = [](std::string_view t) -> int {
      if (t == "c") return 4;
      if (t == "g") return 3;
      if (t == "g4") return 2;
      if (t == "m") return 1;
      if (t == "s") return 0;
      return -1;
    };
    int chosen = -1;
    std::string value;
    for (std::size_t t = 0; t < tokens.size();) {
      const int p = priority(tokens[t]);
      if (p < 0) {
        ++t;
        continue;
      }
      std::size_t e = t + 1;
      while (e < tokens.size() && priority(tokens[e]) < 0) ++e;
      // The highest rank wins whatever the order, and the first of equals is kept. With "s bg m
      // white c light blue", m sets "white" at rank 1, then c replaces it with "light blue" at
      // rank 4. A key with no value after it is passed over.
      if (p > 0 && e > t + 1 && p > chosen) {
        chosen = p;
        value.clear();
        for (std::size_t k = t + 1; k < e; ++k) {
          if (k > t + 1) value += ' ';
          value += tokens[k];
        }
      }
      t = e;
    }
    if (chosen < 0) return bad("unsupported or missing XPM colour");
    const auto rgba = color(value);
    if (!rgba) return bad("unsupported or missing XPM colour");
    const std::uint64_t key = pack_key(line.data(), cpp);
    // Palette position of this entry, taken before the push_back below so that it matches the slot
    // the colour will get.
    const auto index = static_cast<std::uint32_t>(colors.size());
    if (direct) {
      if (table[key] >= 0) return bad("duplicate XPM palette key");
      table[key] = static_cast<std::int32_t>(index);
    } else if (!map.emplace(key, index).second) {
      return bad("duplicate XPM palette key");
    }
    colors.push_back(*rgba);
  }

  if (width > (std::uint64_t(1) << 62) / height) return bad("pixel size overflow");
  auto buf = alloc_zeroed(width * height * 4);
  if (!buf) return std::unexpected(buf.error());
  for (std::uint64_t y = 0; y < height; ++y) {
    const Line& row = lines[1 + ncolors + y];
    // The exact length keeps every pack_key read below inside the row: width 3 with 2 chars per
    // pixel needs 6 bytes.
    if (row.size() != width * cpp) return bad("XPM row has the wrong width");
    std::uint8_t* out = buf->data() + y * width * 4;
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint64_t key = pack_key(row.data() + x * cpp, cpp);
      std::int64_t index = -1;
      if (direct) {
        // The signed -1 of an unused slot carries over, so both lookups share the test for an
        // unknown key.
        index = table[key];
      } else if (const auto it = map.find(key); it != map.end()) {
        index = it->second;
      }
      if (index < 0) return bad("unknown palette key");
      const Rgba& c = colors[static_cast<std::size_t>(index)];
      out[x * 4] = c[0];
      out[x * 4 + 1] = c[1];
      out[x * 4 + 2] = c[2];
      out[x * 4 + 3] = c[3];
    }
  }
  return Image::from_raw(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), ChannelLayout::Rgba,
                         SampleType::U8, std::move(*buf));
}

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> data, const Limits& limits) {
  if (data.size() > 268435456) return std::unexpected(CodecError::limit("XPM source exceeds 256 MiB"));
  const std::string_view text = as_text(data);
  if (text.starts_with("/* XPM */")) {
    // The signature is itself a C comment, so xpm3_lines skips it like any other.
    auto lines = xpm3_lines(data);
    if (!lines) return std::unexpected(lines.error());
    return decode_lines(*lines, limits);
  }
  // The signature must be the very first bytes and fill its line, which is the line xpm2_lines
  // discards.
  if (text.starts_with("! XPM2\n") || text.starts_with("! XPM2\r\n")) return decode_lines(xpm2_lines(data), limits);
  return bad("not an XPM2/XPM3 image");
}

}  // namespace ostrel::codecs::xpm
