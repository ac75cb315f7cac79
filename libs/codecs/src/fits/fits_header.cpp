// FITS header cards and the sizes read from them.

#include "fits/fits_header.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ostrel::codecs::fits {
namespace {

std::unexpected<CodecError> bad(std::string message) {
  return std::unexpected(CodecError::malformed(Format::Fits, std::move(message)));
}

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return trim_end(s);
}

}  // namespace

// Expects the part of a card after its value indicator. An opening quote gives a Quoted value with
// its escapes undone; anything else, even nothing at all, gives a Raw value, so Kind::None is left
// for cards that never reach this method.
CardValue parse_value(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  CardValue v;
  if (!text.empty() && text.front() == '\'') {
    v.kind = CardValue::Kind::Quoted;
    std::size_t i = 1;
    while (i < text.size()) {
      if (text[i] == '\'') {
        // Two quotes in a row stand for one inside a string, so 'it''s' / note yields it's. A lone
        // quote ends the string and whatever follows is dropped; a string without a closing quote
        // runs to the end of the text.
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          v.text += '\'';
          i += 2;
          continue;
        }
        break;
      }
      v.text += text[i++];
    }
    v.text = std::string(trim_end(v.text));
    return v;
  }
  v.kind = CardValue::Kind::Raw;
  // A slash starts the inline comment of an unquoted value: "  16 / bits" yields "16". Without a
  // slash, find returns npos and substr keeps the whole text.
  v.text = std::string(trim(text.substr(0, text.find('/'))));
  return v;
}

Card parse_card(std::span<const std::uint8_t, 80> bytes) {
  std::string s(80, ' ');
  // One char per byte, whatever the byte holds, keeps the column positions used below valid.
  for (std::size_t i = 0; i < 80; ++i) s[i] = (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? char(bytes[i]) : '?';
  const std::string_view line = s;
  Card c;
  c.keyword = std::string(trim_end(line.substr(0, 8)));
  // Index 8 is the blank after HIERARCH, so the long keyword starts at index 9 and runs to the
  // first equals sign. Without such a sign the card falls through and is treated like any other.
  if (c.keyword == "HIERARCH") {
    const std::string_view rest = line.substr(9);
    if (const std::size_t eq = rest.find('='); eq != std::string_view::npos) {
      c.keyword = std::string(trim(rest.substr(0, eq)));
      c.value = parse_value(rest.substr(eq + 1));
      c.hierarch = true;
      return c;
    }
  }
  // Only an equals sign and a blank in columns 9 and 10 mark a value. Other cards, such as
  // COMMENT, HISTORY and CONTINUE, keep everything from column 9 on as text, leading blanks
  // included, which parse_header relies on for CONTINUE.
  if (line.substr(8, 2) == "= ") {
    c.value = parse_value(line.substr(10));
  } else {
    c.text = std::string(trim_end(line.substr(8)));
  }
  return c;
}

// The pointer refers into cards, so it must not be used after that vector changes or is destroyed.
const Card* Header::find(std::string_view key) const {
  for (const Card& c : cards) {
    if (!c.hierarch && c.keyword == key) return &c;
  }
  return nullptr;
}

// Accepts only an unquoted value that is one finite number from end to end. Exponents may use D as
// well as E: 1.5D3 is turned into 1.5E3 and gives 1500.
std::optional<double> Header::float_value(std::string_view key) const {
  const Card* c = find(key);
  if (!c || c->value.kind != CardValue::Kind::Raw) return std::nullopt;
  std::string t = c->value.text;
  for (char& ch : t)
    if (ch == 'D' || ch == 'd') ch = 'E';
  std::string_view s = t;
  // from_chars refuses a leading plus, so one is removed, but not before a second sign, or "+-5"
  // would pass as -5.
  if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Plain digits are parsed exactly over the 64-bit range. Anything else goes through float_value
// and counts if it is whole, so "16.0" and "1.6E1" both give 16.
std::optional<std::int64_t> Header::int_value(std::string_view key) const {
  const Card* c = find(key);
  if (!c || c->value.kind != CardValue::Kind::Raw) return std::nullopt;
  std::string_view s = c->value.text;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool all_digits = !digits.empty();
  for (char ch : digits) all_digits = all_digits && ch >= '0' && ch <= '9';
  if (all_digits) {
    if (s[0] == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) return v;
  }
  // Below 9e15 a double holds each whole number exactly, and the cast cannot overflow. Digit
  // strings too long for 64 bits also end up here and are refused by the same bound.
  const auto f = float_value(key);
  if (f && std::fabs(*f) < 9e15 && std::trunc(*f) == *f) return static_cast<std::int64_t>(*f);
  return std::nullopt;
}

std::optional<std::string> Header::string_value(std::string_view key) const {
  const Card* c = find(key);
  if (!c || c->value.kind != CardValue::Kind::Quoted) return std::nullopt;
  return std::string(trim(c->value.text));
}

// Reads 80-byte cards from start until END. The data offset is rounded from the beginning of the
// file, so start has to be a multiple of 2880, as it is for decode, which passes 0 or the end of a
// padded data unit.
std::expected<ParsedHeader, CodecError> parse_header(std::span<const std::uint8_t> data, std::uint64_t start) {
  ParsedHeader out;
  std::uint64_t pos = start;
  // Testing pos against the size first keeps the unsigned subtraction from wrapping when start
  // lies past the end.
  while (pos <= data.size() && data.size() - pos >= 80) {
    const std::span<const std::uint8_t, 80> raw(data.data() + pos, 80);
    pos += 80;
    bool end = std::memcmp(raw.data(), "END", 3) == 0;
    // END counts only if the other 77 bytes are blanks; a keyword that merely begins with END
    // stays an ordinary card.
    for (std::size_t i = 3; end && i < 80; ++i) end = raw[i] == ' ';
    if (end) {
      // An END card that stops at byte 800 gives 2880, and one that stops exactly at 2880 gives
      // 2880 too. The result can lie beyond the data, so callers must check it before reading.
      out.data_offset = (pos + 2879) / 2880 * 2880;
      return out;
    }
    Card card = parse_card(raw);
    // The CONTINUE convention: a string ending in "&" continues on the next card.
    if (card.keyword == "CONTINUE" && card.value.kind == CardValue::Kind::None && card.text.size() >= 2 &&
        card.text.starts_with("  ") && !out.header.cards.empty()) {
      const CardValue more = parse_value(card.text);
      Card& last = out.header.cards.back();
      // Joining drops the "&" and appends the next piece, which may itself end in "&" and carry
      // on. If no suitable CONTINUE card follows, the "&" stays as part of the text.
      if (more.kind == CardValue::Kind::Quoted && last.value.kind == CardValue::Kind::Quoted &&
          !last.value.text.empty() && last.value.text.back() == '&') {
        last.value.text.pop_back();
        last.value.text += more.text;
        continue;
      }
    }
    out.header.cards.push_back(std::move(card));
  }
  return bad("header ends before END");
}

// Sizes come in file order, NAXIS1 first. NAXIS = 0 gives an empty list, and an axis of length 0
// is accepted.
std::expected<std::vector<std::uint64_t>, CodecError> axes(const Header& header) {
  const auto n = header.int_value("NAXIS");
  if (!n) return bad("missing NAXIS");
  if (*n < 0 || *n >= 1000) return bad("invalid NAXIS " + std::to_string(*n));
  std::vector<std::uint64_t> out;
  for (std::int64_t i = 1; i <= *n; ++i) {
    const auto v = header.int_value("NAXIS" + std::to_string(i));
    if (!v || *v < 0) return bad("missing or negative NAXIS" + std::to_string(i));
    out.push_back(static_cast<std::uint64_t>(*v));
  }
  return out;
}

// Computes |BITPIX| / 8 * GCOUNT * (PCOUNT + product of the axes), without block padding. A table
// with BITPIX 8, axes 10 and 5 and PCOUNT 30 takes 80 bytes.
std::expected<std::uint64_t, CodecError> data_len(const Header& header, std::int64_t bitpix) {
  auto ax = axes(header);
  if (!ax) return std::unexpected(ax.error());
  if (ax->empty()) return 0;
  const std::int64_t pcount = header.int_value("PCOUNT").value_or(0);
  if (pcount < 0) return bad("negative PCOUNT");
  const std::int64_t gcount = header.int_value("GCOUNT").value_or(1);
  if (gcount < 0) return bad("negative GCOUNT");
  std::uint64_t product = 1;
  for (std::uint64_t a : *ax) {
    if (__builtin_mul_overflow(product, a, &product)) return bad("data size overflows");
  }
  std::uint64_t total;
  const std::uint64_t bytes = static_cast<std::uint64_t>(bitpix < 0 ? -bitpix : bitpix) / 8;
  if (__builtin_add_overflow(product, static_cast<std::uint64_t>(pcount), &total) ||
      __builtin_mul_overflow(total, static_cast<std::uint64_t>(gcount), &total) ||
      __builtin_mul_overflow(total, bytes, &total)) {
    return bad("data size overflows");
  }
  return total;
}

// The bare word NAXIS matches as well, since the loop then has no characters to reject.
bool is_naxis(std::string_view keyword) {
  if (!keyword.starts_with("NAXIS")) return false;
  for (char c : keyword.substr(5))
    if (c < '0' || c > '9') return false;
  return true;
}

// Both directions use this: decode leaves these cards out of the text pairs, and the writer skips
// pairs with these names, so old metadata cannot contradict the header it generates.
bool is_structural(std::string_view k) {
  static constexpr std::string_view names[] = {"END",     "NAXIS",   "BZERO",   "BLANK",   "SIMPLE",   "BITPIX",
                                               "EXTEND",  "BSCALE",  "PCOUNT",  "GCOUNT",  "ZIMAGE",   "DATASUM",
                                               "DATAMIN", "DATAMAX", "XTENSION", "ROWORDER", "CHECKSUM"};
  for (std::string_view n : names)
    if (k == n) return true;
  return is_naxis(k);
}

}  // namespace ostrel::codecs::fits
