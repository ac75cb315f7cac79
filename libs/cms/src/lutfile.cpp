/*
 * Reads colour tables from .cube, .look and .3dl text, writes .cube text and generates the
 * built-in looks. parse chooses a format by file name and then by content. Whatever the source, a
 * LutFile holds RGB triples with red varying fastest and blue slowest, so the .3dl reader reorders
 * its rows and a 1D .cube is expanded into a 3D grid. Each format parser hands its result to
 * LutFile::check, which enforces size, value count and finite values; identity and builtin do not
 * go through it.
 */
#include "ostrel/cms/lutfile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdlib.h>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"
#include "text.hpp"

namespace ostrel::cms::lutfile {
namespace {

// Nodes per axis, which makes 32 intervals. The literal 32 in resample_1d and builtin is this
// minus one and must change with it.
constexpr std::size_t RESAMPLED = 33;

std::unexpected<LutError> fail(std::string message) { return std::unexpected(LutError{std::move(message)}); }

// The decimal floating-point syntax: sign, digits with an optional fraction (one part at least),
// an optional exponent; or inf, infinity, nan in any case, with a sign.
bool number_syntax(std::string_view w) {
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.remove_prefix(1);
  // Infinity and NaN count as numbers here; the callers or LutFile::check turn them away by a
  // finiteness test.
  if (detail::ascii_iequal(w, "inf") || detail::ascii_iequal(w, "infinity") || detail::ascii_iequal(w, "nan")) return true;
  std::size_t i = 0, digits = 0;
  while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
  if (i < w.size() && w[i] == '.') {
    ++i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
  }
  // "5." and ".5" pass, while "." and a lone sign do not.
  if (digits == 0) return false;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
    if (i == start) return false;
  }
  // Anything left over fails the word, so "1.0x" and "0x10" are no numbers, though strtod alone
  // would accept the start of the first and the whole of the second.
  return i == w.size();
}

template <class F>
std::optional<F> number(std::string_view w) {
  if (!number_syntax(w)) return std::nullopt;
  // The syntax is checked; strtof and strtod round correctly and saturate to infinity or zero.
  // The C locale keeps "." the decimal point whatever the process's locale says.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // A view need not end in a null character, which the C functions require.
  const std::string text(w);
  // Floats are parsed straight to float; going through double would round twice.
  if constexpr (std::is_same_v<F, float>) {
    return strtof_l(text.c_str(), nullptr, c_locale);
  } else {
    return strtod_l(text.c_str(), nullptr, c_locale);
  }
}

// Digits with an optional plus sign. "-3", "33.0", an empty word and a value too large for size_t
// all give nullopt.
std::optional<std::size_t> whole(std::string_view w) {
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, std::size_t{10}, &v) || __builtin_add_overflow(v, std::size_t(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// The words of a line, split at runs of White_Space.
std::vector<std::string_view> words(std::string_view line) {
  // The views point into `line` and are valid only as long as its text.
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  bool in_word = false;
  while (i < line.size()) {
    // Decoding whole code points lets non-ASCII white space split words too, and keeps a
    // multi-byte character in one piece.
    const auto [c, len] = detail::decode_utf8(line.substr(i));
    if (detail::is_white_space(c)) {
      if (in_word) out.push_back(line.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      start = i;
      in_word = true;
    }
    i += len;
  }
  if (in_word) out.push_back(line.substr(start));
  return out;
}

// Calls f(line) for every line without its comment, trimmed and not empty; stops at the first
// error f returns.
template <class F>
std::expected<void, LutError> each_line(std::string_view text, F&& f) {
  while (true) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Everything from the first '#' on is dropped, inside quotes as well. With no '#', find gives
    // npos and the whole line stays.
    line = detail::trim(line.substr(0, line.find('#')));
    // f can rely on a line with at least one word, which is why the parsers read line[0] and w[0]
    // without a test.
    if (!line.empty()) {
      if (auto r = f(line); !r) return r;
    }
    // Tested after the call to f, so a last line without a newline is still read.
    if (lf == std::string_view::npos) return {};
    text.remove_prefix(lf + 1);
  }
}

std::string debug_floats(const std::array<float, 3>& v) {
  return fmt::format("[{}, {}, {}]", base::format_debug(v[0]), base::format_debug(v[1]), base::format_debug(v[2]));
}

// Removes runs of quotes at either end, whether or not they pair up.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Turns three curves into a grid in which each output channel depends only on its own input. Needs
// n of at least 2 and 3 * n values; parse_cube checks both before the call.
std::vector<float> resample_1d(const std::vector<float>& values, std::size_t n) {
  std::vector<float> out;
  out.reserve(3 * RESAMPLED * RESAMPLED * RESAMPLED);
  // The grid spans the file's domain, so grid point i stands for the fraction i/32 of it.
  const auto channel = [&](std::size_t i, std::size_t c) {
    double t = static_cast<double>(i) / 32.0;
    if (!std::isfinite(t)) t = 0.0;
    t = std::clamp(t, 0.0, 1.0);
    // With n = 5, grid point 12 has t = 0.375 and x = 1.5, so the result is the mean of entries 1
    // and 2.
    const double x = t * static_cast<double>(n - 1);
    // At t = 1, x is n - 1. Holding i0 at n - 2 makes f equal 1, which picks the last entry
    // without reading beyond it.
    const std::size_t i0 = std::min(static_cast<std::size_t>(std::floor(x)), n - 2);
    const double f = x - static_cast<double>(i0);
    const double v = (1.0 - f) * values[i0 * 3 + c] + f * values[(i0 + 1) * 3 + c];
    // Resampled curves are limited to 0..1, while the values of a 3D table are kept as read.
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
  };
  for (std::size_t b = 0; b < RESAMPLED; ++b) {
    for (std::size_t g = 0; g < RESAMPLED; ++g) {
      for (std::size_t r = 0; r < RESAMPLED; ++r) {
        out.push_back(channel(r, 0));
        out.push_back(channel(g, 1));
        out.push_back(channel(b, 2));
      }
    }
  }
  return out;
}

// Clamps, then applies the S-curve 3c² - 2c³. It leaves 0, 0.5 and 1 in place and deepens the
// contrast between them: 0.25 becomes 0.15625.
float smooth(float x) {
  float c = x;
  if (c < 0.0f) c = 0.0f;
  if (c > 1.0f) c = 1.0f;
  return c * c * (3.0f - 2.0f * c);
}

// Rec. 601 weights. They add up to 1, so a gray keeps its value.
float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

using Look = std::array<float, 3> (*)(float, float, float);

// The looks take values from 0 to 1 but may return some outside that range; builtin clamps them.
// Here black becomes 0.08, 0.02, 0 and white 1, 0.99, 0.85.
std::array<float, 3> warm(float r, float g, float b) { return {0.92f * r + 0.08f, 0.97f * g + 0.02f, 0.85f * b}; }
std::array<float, 3> cool(float r, float g, float b) { return {0.86f * r, 0.97f * g + 0.01f, 0.9f * b + 0.1f}; }
// Tints shadows toward `low` and highlights toward `high`, with the smoothed luma as the blend
// between them.
std::array<float, 3> teal_orange(float r, float g, float b) {
  const float y = luma(r, g, b);
  const float t = smooth(y);
  const float low[3] = {0.0f, 0.5f, 0.55f}, high[3] = {1.0f, 0.62f, 0.3f};
  const float in[3] = {r, g, b};
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const float tint = (1.0f - t) * low[c] + t * high[c];
    // Three parts: most of the input, a quarter of the tinted luma, and some S-curve contrast. For
    // mid gray 0.5 the red tint is 0.5, so red is 0.375 + 0.25 * 0.275 = 0.44375; the contrast
    // term is zero there.
    out[c] = 0.75f * in[c] + 0.25f * std::min(1.1f * y * tint, 1.0f) + 0.3f * (smooth(in[c]) - in[c]);
  }
  return out;
}
std::array<float, 3> bleach_bypass(float r, float g, float b) {
  const float y = luma(r, g, b);
  const auto f = [&](float x) { return 0.5f * (0.45f * x + 0.55f * y) + 0.5f * smooth(y); };
  return {f(r), f(g), f(b)};
}
// f squeezes 0..1 into 0.08..0.92, so black is lifted and white dulled before the channels are
// tinted.
std::array<float, 3> faded_film(float r, float g, float b) {
  const float y = luma(r, g, b);
  const auto f = [&](float x) { return 0.84f * (0.8f * x + 0.2f * y) + 0.08f; };
  return {f(r) + 0.02f, 0.96f * f(g) + 0.02f, 0.88f * f(b) + 0.02f};
}
// Mostly luma, weighted toward blue. Input red counts only through the luma.
std::array<float, 3> day_for_night(float r, float g, float b) {
  const float y = luma(r, g, b);
  return {0.35f * y, 0.05f * g + 0.45f * y, 0.15f * b + 0.65f * y};
}
// Applying the curve twice steepens it: a luma of 0.25 goes to 0.156 and then to 0.066.
std::array<float, 3> mono_contrast(float r, float g, float b) {
  const float v = smooth(smooth(luma(r, g, b)));
  return {v, v, v};
}
// Green falls to -0.03 at zero and red rises to 1.05 at one; both ends rely on the clamp in
// builtin.
std::array<float, 3> cross_process(float r, float g, float b) {
  return {1.05f * smooth(r), 1.1f * g - 0.03f, 0.7f * b + 0.15f};
}

// builtin matches `id` exactly, case included, and uses `name` as the table's title.
struct BuiltinLook {
  std::string_view id;
  std::string_view name;
  Look look;
};

constexpr BuiltinLook LOOKS[] = {
    {"warm", "Warm Filter", warm},
    {"cool", "Cool Filter", cool},
    {"tealOrange", "Teal & Orange", teal_orange},
    {"bleachBypass", "Bleach Bypass", bleach_bypass},
    {"fadedFilm", "Faded Film", faded_film},
    {"dayForNight", "Day for Night", day_for_night},
    {"monoContrast", "Mono High Contrast", mono_contrast},
    {"crossProcess", "Cross Process", cross_process},
};

// The text between the first <name> and the next </name>, trimmed and unquoted.
std::optional<std::string_view> tag(std::string_view text, std::string_view name) {
  // Matches the bare tag only, case included; one with attributes is not found.
  const std::string open = fmt::format("<{}>", name), close = fmt::format("</{}>", name);
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + open.size();
  const std::size_t end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  // Trimmed again after the quotes are gone, so a quoted value with spaces inside the quotes comes
  // out bare. The view points into `text`.
  return detail::trim(strip_quotes(detail::trim(text.substr(from, end - from))));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes the table by value and hands the same one back if it passes. Testing the size first keeps
// the cube small, 129³ = 2,146,689 at most, so the product cannot overflow.
std::expected<LutFile, LutError> LutFile::check(LutFile table) {
  if (table.size < 2 || table.size > 129) return fail(fmt::format("unsupported LUT size {}", table.size));
  const std::size_t cube = table.size * table.size * table.size;
  if (table.values.size() != 3 * cube)
    return fail(fmt::format("expected {} entries, found {}", cube, table.values.size() / 3));
  if (!std::ranges::all_of(table.values, [](float v) { return std::isfinite(v); }))
    return fail("non-finite LUT value");
  return table;
}

LutFile LutFile::identity(std::size_t n) {
  LutFile t;
  t.title = "Identity";
  t.size = n;
  // Taking at least 2 avoids a division by zero for n = 1, whose single node is then black.
  const float d = static_cast<float>(std::max<std::size_t>(n, 2) - 1);
  t.values.reserve(3 * n * n * n);
  for (std::size_t b = 0; b < n; ++b) {
    for (std::size_t g = 0; g < n; ++g) {
      for (std::size_t r = 0; r < n; ++r) {
        t.values.push_back(std::min(static_cast<float>(r) / d, 1.0f));
        t.values.push_back(std::min(static_cast<float>(g) / d, 1.0f));
        t.values.push_back(std::min(static_cast<float>(b) / d, 1.0f));
      }
    }
  }
  return t;
}

std::expected<LutFile, LutError> parse(std::string_view name, std::span<const std::uint8_t> bytes) {
  std::string lower(name);
  // Only ASCII letters are lowered, so an extension matches in any case and under any locale.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  // The parsers copy what they keep into the LutFile, so the result does not refer to this local
  // text.
  const std::string text = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (lower.ends_with(".3dl")) return parse_3dl(text);
  if (lower.ends_with(".look")) return parse_look(text);
  // Without a telling extension, a first visible character of '<' means .look; anything else is
  // read as .cube.
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto [c, len] = detail::decode_utf8(rest);
    if (!detail::is_white_space(c)) break;
    rest.remove_prefix(len);
  }
  if (!rest.empty() && rest.front() == '<') return parse_look(text);
  return parse_cube(text);
}

// Keywords and data may come in any order, because sizes and domain are judged after the last
// line. Lines that start with an unknown word are ignored.
std::expected<LutFile, LutError> parse_cube(std::string_view text) {
  LutFile t;
  std::size_t size_3d = 0, size_1d = 0;
  auto read = each_line(text, [&](std::string_view line) -> std::expected<void, LutError> {
    const std::vector<std::string_view> w = words(line);
    const std::string_view key = w[0];
    const auto numbers_after = [&] {
      std::vector<float> n;
      // Words that are no numbers are skipped; the callers judge by how many numbers remain.
      for (std::size_t i = 1; i < w.size(); ++i) {
        if (auto v = number<float>(w[i])) n.push_back(*v);
      }
      return n;
    };
    if (key == "TITLE") {
      // Cut from the line after the five letters of TITLE, not put together from words, so the
      // spacing inside the title survives.
      t.title = std::string(strip_quotes(detail::trim(line.substr(5))));
    } else if (key == "LUT_3D_SIZE" || key == "LUT_1D_SIZE") {
      const auto n = w.size() > 1 ? whole(w[1]) : std::nullopt;
      if (!n) return fail(key == "LUT_3D_SIZE" ? "bad LUT_3D_SIZE" : "bad LUT_1D_SIZE");
      (key == "LUT_3D_SIZE" ? size_3d : size_1d) = *n;
    } else if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
      const std::vector<float> n = numbers_after();
      if (n.size() != 3) return fail(fmt::format("bad line `{}`", line));
      (key == "DOMAIN_MIN" ? t.domain_min : t.domain_max) = {n[0], n[1], n[2]};
    } else if (key == "LUT_3D_INPUT_RANGE" || key == "LUT_1D_INPUT_RANGE") {
      const std::vector<float> n = numbers_after();
      // One pair sets the domain of all three channels. A line with another count is ignored,
      // whereas a DOMAIN line without three numbers is an error.
      if (n.size() == 2) {
        t.domain_min = {n[0], n[0], n[0]};
        t.domain_max = {n[1], n[1], n[1]};
      }
    } else if (const char c = key[0]; (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A line that starts like a number has to be one: "0.5x" is an error and is not passed over
      // as an unknown keyword.
      const auto first = number<float>(key);
      if (!first) return fail(fmt::format("bad number in `{}`", line));
      std::vector<float> n = numbers_after();
      n.insert(n.begin(), *first);
      if (n.size() != 3) return fail(fmt::format("bad data line `{}`", line));
      t.values.insert(t.values.end(), n.begin(), n.end());
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());

  for (int c = 0; c < 3; ++c) {
    const float lo = t.domain_min[c], hi = t.domain_max[c];
    // Written as a negation so that NaN bounds fail too. Equal bounds also fail, since the domain
    // would have no width.
    if (!(std::isfinite(lo) && std::isfinite(hi) && lo < hi)) {
      // A missing size is reported ahead of a bad domain.
      if (size_3d == 0 && size_1d < 2) return fail("no LUT_3D_SIZE in .cube file");
      return fail(fmt::format("DOMAIN_MIN {} must lie below DOMAIN_MAX {}", debug_floats(t.domain_min),
                              debug_floats(t.domain_max)));
    }
  }
  // If both sizes are given the 3D one wins, and check then expects that many values.
  if (size_3d != 0) {
    t.size = size_3d;
    return LutFile::check(std::move(t));
  }
  if (size_1d < 2) return fail("no LUT_3D_SIZE in .cube file");
  std::size_t expected_values;
  // A product that wrapped could match the number of values by chance and let a false size through
  // to resample_1d.
  if (__builtin_mul_overflow(size_1d, std::size_t{3}, &expected_values))
    return fail(fmt::format("unsupported 1D LUT size {}", size_1d));
  if (t.values.size() != expected_values) return fail("no LUT_3D_SIZE in .cube file");
  t.values = resample_1d(t.values, size_1d);
  t.size = RESAMPLED;
  return LutFile::check(std::move(t));
}

// The <data> element holds the table as hex digits of little-endian 32-bit floats, while <size>
// gives the nodes per axis.
std::expected<LutFile, LutError> parse_look(std::string_view text) {
  const auto size_text = tag(text, "size");
  const auto size = size_text ? whole(*size_text) : std::nullopt;
  if (!size) return fail("no <size> in .look");
  // Tested here as well as in check, because the size is cubed below before check runs.
  if (*size < 2 || *size > 129) return fail(fmt::format("unsupported LUT size {}", *size));
  const auto data = tag(text, "data");
  if (!data) return fail("no <data> in .look");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data->size() / 2);
  // The first digit of an unfinished byte, or -1. Other characters are skipped even between the
  // two digits of a byte, and an odd digit at the end is dropped.
  int high = -1;
  for (char c : *data) {
    const int d = hex_digit(c);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // One to three bytes left at the end are ignored.
  std::vector<float> floats(bytes.size() / 4);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    // Put together byte by byte, so the result does not depend on the host's byte order: 00 00 80
    // 3F gives 0x3F800000, which is 1.0.
    const std::uint32_t bits = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                               std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
    floats[i] = std::bit_cast<float>(bits);
  }
  LutFile t;
  t.size = *size;
  const std::size_t cube = *size * *size * *size;
  // Some tables hold four floats per node, and the fourth is dropped. For size 2, 32 floats are
  // read as fours and 24 as threes; any other count goes on to check and fails there.
  if (floats.size() == 4 * cube) {
    t.values.reserve(3 * cube);
    for (std::size_t i = 0; i < cube; ++i) t.values.insert(t.values.end(), &floats[4 * i], &floats[4 * i + 3]);
  } else {
    t.values = std::move(floats);
  }
  if (auto title = tag(text, "title")) t.title = std::string(*title);
  return LutFile::check(std::move(t));
}

// No size is read from the text; it follows from the number of rows, and the value scale from the
// largest value.
std::expected<LutFile, LutError> parse_3dl(std::string_view text) {
  std::vector<std::array<double, 3>> rows;
  (void)each_line(text, [&](std::string_view line) -> std::expected<void, LutError> {
    const char first = line[0];
    if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) return {};
    std::vector<double> n;
    for (std::string_view w : words(line)) {
      if (auto v = number<double>(w)) n.push_back(*v);
    }
    // A line with any other count of numbers, such as a list of input mesh points, is not a row.
    if (n.size() == 3) rows.push_back({n[0], n[1], n[2]});
    return {};
  });
  const std::size_t count = rows.size();
  // The rounded root is cubed again to prove it: 4913 rows give 17, while 5000 also round to 17
  // but fail, as 17³ is not 5000.
  const auto s = static_cast<std::size_t>(std::round(std::cbrt(static_cast<double>(count))));
  if (s < 2 || s * s * s != count) return fail(fmt::format("{} rows is not a cube", count));
  double largest = 0.0;
  for (const auto& row : rows) {
    for (double v : row) largest = std::max(largest, v);
  }
  // Takes the smallest listed full scale that holds the largest value, so a peak of 980 is divided
  // by 1023. Above 65535 the peak itself divides. A table of zeros takes 1, which avoids dividing
  // by zero.
  double divisor = largest;
  for (double d : {1.0, 1023.0, 4095.0, 16383.0, 65535.0}) {
    if (largest <= d) {
      divisor = d;
      break;
    }
  }
  LutFile t;
  t.size = s;
  t.values.assign(3 * count, 0.0f);
  for (std::size_t k = 0; k < count; ++k) {
    // Rows come with blue fastest and are stored with red fastest. For s = 17, row 20 is r 0, g 1,
    // b 3, and goes to node 0 + 17 + 3 * 289 = 884.
    const std::size_t r = k / (s * s), g = (k / s) % s, b = k % s;
    float* entry = &t.values[3 * (r + g * s + b * s * s)];
    for (int c = 0; c < 3; ++c) entry[c] = static_cast<float>(rows[k][c] / divisor);
  }
  return LutFile::check(std::move(t));
}

std::string write_cube(const LutFile& table) {
  std::string out;
  if (!table.title.empty()) {
    std::string title = table.title;
    // The title is written between double quotes, so any inside it become single ones.
    std::ranges::replace(title, '"', '\'');
    // A title read from a .look file may span lines; on one line it cannot break the file.
    std::ranges::replace(title, '\n', ' ');
    std::ranges::replace(title, '\r', ' ');
    out += fmt::format("TITLE \"{}\"\n", title);
  }
  out += fmt::format("LUT_3D_SIZE {}\n", table.size);
  // Without its domain a table read over 0..4 would mean something else when read back.
  const bool unit = table.domain_min == std::array<float, 3>{0, 0, 0} && table.domain_max == std::array<float, 3>{1, 1, 1};
  if (!unit) {
    // Both lines are written even if only one bound differs from the default.
    for (const auto& [key, v] : {std::pair{"DOMAIN_MIN", table.domain_min}, std::pair{"DOMAIN_MAX", table.domain_max}}) {
      out += fmt::format("{} {} {} {}\n", key, base::format_number(v[0]), base::format_number(v[1]),
                         base::format_number(v[2]));
    }
  }
  // The bound leaves out an incomplete triple at the end. Six decimals keep each value to within
  // about half a millionth.
  for (std::size_t i = 0; i + 2 < table.values.size(); i += 3) {
    out += fmt::format("{:.6f} {:.6f} {:.6f}\n", table.values[i], table.values[i + 1], table.values[i + 2]);
  }
  return out;
}

// Samples the look function at each node of a 33-point grid. An unknown id gives nullopt.
std::optional<LutFile> builtin(std::string_view id) {
  for (const BuiltinLook& look : LOOKS) {
    if (look.id != id) continue;
    LutFile t;
    t.title = std::string(look.name);
    t.size = RESAMPLED;
    t.values.reserve(3 * RESAMPLED * RESAMPLED * RESAMPLED);
    // Blue is the outer loop and red the inner one, to match the storage order that the parsers
    // use.
    for (std::size_t k = 0; k < RESAMPLED; ++k) {
      for (std::size_t j = 0; j < RESAMPLED; ++j) {
        for (std::size_t i = 0; i < RESAMPLED; ++i) {
          const auto v = look.look(static_cast<float>(i) / 32.0f, static_cast<float>(j) / 32.0f,
                                   static_cast<float>(k) / 32.0f);
          for (float c : v) t.values.push_back(std::clamp(c, 0.0f, 1.0f));
        }
      }
    }
    return t;
  }
  return std::nullopt;
}

}  // namespace ostrel::cms::lutfile
