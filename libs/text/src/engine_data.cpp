#include "ostrel/text/engine_data.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "ostrel/base/utf8.hpp"

namespace ostrel::text::engine_data {

bool operator==(const Dict& a, const Dict& b) { return a.entries == b.entries; }
bool operator==(const Array& a, const Array& b) { return a.items == b.items; }

const std::string* Value::text() const noexcept {
  if (const auto* s = std::get_if<String>(&v)) return &s->text;
  if (const auto* n = std::get_if<Name>(&v)) return &n->text;
  return nullptr;
}

const Value* Value::get(std::string_view key) const noexcept {
  const Dict* d = dict();
  if (!d) return nullptr;
  for (const Entry& e : d->entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

Value* Value::get(std::string_view key) noexcept {
  Dict* d = dict();
  if (!d) return nullptr;
  for (Entry& e : d->entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

void Value::set(std::string_view key, Value value) {
  Dict* d = dict();
  if (!d) return;
  for (Entry& e : d->entries)
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  d->entries.push_back(Entry{std::string(key), std::move(value)});
}

const Value* Value::path(std::initializer_list<std::string_view> keys) const noexcept {
  const Value* at = this;
  for (std::string_view k : keys) {
    at = at->get(k);
    if (!at) return nullptr;
  }
  return at;
}

std::optional<double> Value::as_f64() const noexcept {
  if (const auto* f = as_float()) return std::isfinite(*f) ? std::optional<double>(*f) : std::nullopt;
  if (const auto* i = as_int()) return static_cast<double>(*i);
  return std::nullopt;
}

namespace {

// Whitespace: NUL, tab, line feed, carriage return, space. Delimiters: the same less NUL, plus the
// brackets that open or end a value.
constexpr std::array<bool, 256> make_table(bool delimiters) {
  std::array<bool, 256> t{};
  t['\t'] = t['\n'] = t['\r'] = t[' '] = true;
  if (delimiters) {
    t['('] = t['/'] = t['<'] = t['>'] = t['['] = t[']'] = true;
  } else {
    t[0] = true;
  }
  return t;
}
constexpr std::array<bool, 256> kSpace = make_table(false);
constexpr std::array<bool, 256> kDelim = make_table(true);

std::unexpected<std::string> fail(std::string_view what, std::size_t at) {
  std::string s(what);
  s += " at byte ";
  s += std::to_string(at);
  return std::unexpected(std::move(s));
}

void skip_space(std::span<const std::uint8_t> b, std::size_t& pos) {
  while (pos < b.size() && kSpace[b[pos]]) ++pos;
}

std::optional<double> parse_float(std::string_view t) {
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return d;
}

std::optional<std::int64_t> parse_int(std::string_view t) {
  if (!t.empty() && t[0] == '+') {
    t.remove_prefix(1);
    if (t.empty() || t[0] == '-') return std::nullopt;
  }
  std::int64_t i = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return i;
}

}  // namespace

std::string decode_string(std::span<const std::uint8_t> raw) {
  std::string out;
  if (raw.size() >= 2 && raw[0] == 0xFE && raw[1] == 0xFF) {
    out.reserve(raw.size() / 2);
    const std::size_t n = (raw.size() - 2) / 2;
    for (std::size_t i = 0; i < n; ++i) {
      const char32_t u = char32_t(raw[2 + 2 * i]) << 8 | raw[3 + 2 * i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
        const char32_t lo = char32_t(raw[4 + 2 * i]) << 8 | raw[5 + 2 * i];
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          base::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          ++i;
          continue;
        }
      }
      if (u < 0x80) {
        out.push_back(static_cast<char>(u));
      } else {
        base::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
      }
    }
    return out;
  }
  out.reserve(raw.size());
  for (const std::uint8_t b : raw) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      base::append_utf8(out, b);
    }
  }
  return out;
}

std::string Parser::name() {
  const std::size_t start = ++pos;
  while (pos < bytes.size() && !kDelim[bytes[pos]]) ++pos;
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data() + start), pos - start);
  if (base::is_utf8(raw)) return std::string(raw);
  return base::utf8_lossy(raw);
}

std::expected<Value, std::string> Parser::value(std::uint64_t depth) {
  if (depth > kMaxDepth) return fail("nesting too deep", pos);
  skip_space(bytes, pos);
  if (pos >= bytes.size()) return fail("unexpected end", bytes.size());
  const std::uint8_t c = bytes[pos];
  if (c == '(') {
    ++pos;
    // Most strings hold no backslash: they are decoded straight from the text.
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] != ')' && bytes[end] != '\\') ++end;
    if (end < bytes.size() && bytes[end] == ')') {
      Value out(String{decode_string(bytes.subspan(pos, end - pos))});
      pos = end + 1;
      return out;
    }
    std::vector<std::uint8_t> raw;
    for (;;) {
      if (pos >= bytes.size()) return fail("unterminated string", pos);
      const std::uint8_t b = bytes[pos];
      if (b == ')') {
        ++pos;
        break;
      }
      if (b == '\\') {
        if (pos + 1 >= bytes.size()) return fail("unterminated string", pos + 2);
        raw.push_back(bytes[pos + 1]);
        pos += 2;
        continue;
      }
      // A run without escapes or the closing parenthesis goes over in one copy.
      std::size_t end = pos + 1;
      while (end < bytes.size() && bytes[end] != ')' && bytes[end] != '\\') ++end;
      raw.insert(raw.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.begin() + static_cast<std::ptrdiff_t>(end));
      pos = end;
    }
    return Value(String{decode_string(raw)});
  }
  if (c == '/') return Value(Name{name()});
  if (c == '<' && pos + 1 < bytes.size() && bytes[pos + 1] == '<') {
    pos += 2;
    Dict d;
    // Photoshop's dictionaries hold a handful of entries: one allocation serves most of them.
    d.entries.reserve(8);
    for (;;) {
      skip_space(bytes, pos);
      if (pos >= bytes.size()) return fail("unterminated dictionary", bytes.size());
      if (bytes[pos] == '>' && pos + 1 < bytes.size() && bytes[pos + 1] == '>') {
        pos += 2;
        return Value(std::move(d));
      }
      if (bytes[pos] != '/') return fail("expected key", pos);
      std::string key = name();
      auto v = value(depth + 1);
      if (!v) return std::unexpected(std::move(v.error()));
      d.entries.emplace_back(std::move(key), std::move(*v));
    }
  }
  if (c == '[') {
    ++pos;
    Array a;
    for (;;) {
      skip_space(bytes, pos);
      if (pos >= bytes.size()) return fail("unterminated array", bytes.size());
      if (bytes[pos] == ']') {
        ++pos;
        return Value(std::move(a));
      }
      auto v = value(depth + 1);
      if (!v) return std::unexpected(std::move(v.error()));
      a.items.push_back(std::move(*v));
    }
  }
  const std::size_t start = pos;
  while (pos < bytes.size() && !kDelim[bytes[pos]]) ++pos;
  const std::string_view token(reinterpret_cast<const char*>(bytes.data() + start), pos - start);
  if (token.empty() || !base::is_utf8(token)) {
    pos += 1;
    return fail("unexpected byte", pos);
  }
  if (token == "true") return Value::boolean(true);
  if (token == "false") return Value::boolean(false);
  if (token.find_first_of(".eE") != std::string_view::npos) {
    if (const auto f = parse_float(token)) return Value::real(*f);
    return fail("bad number", pos);
  }
  if (const auto i = parse_int(token)) return Value::integer(*i);
  if (const auto f = parse_float(token)) return Value::real(*f);
  return fail("bad token", pos);
}

namespace {

bool holds_container(const Array& a) {
  for (const Value& v : a.items)
    if (v.dict() || v.array()) return true;
  return false;
}

bool breaks_line(const Value& v) {
  if (v.dict()) return true;
  if (const Array* a = v.array()) return holds_container(*a);
  return false;
}

void put(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void tabs(std::vector<std::uint8_t>& out, std::size_t n) { out.insert(out.end(), n, '\t'); }

void put_unit(std::vector<std::uint8_t>& out, std::uint16_t u) {
  for (const std::uint8_t b : {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u & 0xFF)}) {
    if (b == '(' || b == ')' || b == '\\') out.push_back('\\');
    out.push_back(b);
  }
}

void put_string(std::vector<std::uint8_t>& out, std::string_view text) {
  out.push_back('(');
  out.push_back(0xFE);
  out.push_back(0xFF);
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      if (b == '(' || b == ')' || b == '\\') {
        out.insert(out.end(), {0, '\\', b});
      } else {
        out.insert(out.end(), {0, b});
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; anything malformed stands as U+FFFD.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if ((b & 0xE0) == 0xC0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      cp = char32_t(b & 0x1F) << 6 | (p[i + 1] & 0x3F);
      len = cp >= 0x80 ? 2 : 1;
      if (len == 1) cp = 0xFFFD;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      cp = char32_t(b & 0x0F) << 12 | char32_t(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        len = 3;
      } else {
        cp = 0xFFFD;
      }
    } else if ((b & 0xF8) == 0xF0 && i + 3 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80 &&
               (p[i + 3] & 0xC0) == 0x80) {
      cp = char32_t(b & 0x07) << 18 | char32_t(p[i + 1] & 0x3F) << 12 | char32_t(p[i + 2] & 0x3F) << 6 |
           (p[i + 3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        len = 4;
      } else {
        cp = 0xFFFD;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      const char32_t c = cp - 0x10000;
      put_unit(out, static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      put_unit(out, static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put_unit(out, static_cast<std::uint16_t>(cp));
    }
  }
  out.push_back(')');
}

void put_float(std::vector<std::uint8_t>& out, double v) {
  if (!std::isfinite(v)) {
    put(out, "0.0");
    return;
  }
  char buf[400];
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    out.insert(out.end(), buf, r.ptr);
    return;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  while (!s.empty() && s.back() == '0') s.remove_suffix(1);
  if (s == "0." || s == "-0.") {
    put(out, "0.0");
  } else if (s.starts_with("0.")) {
    put(out, s.substr(1));
  } else if (s.starts_with("-0.")) {
    out.push_back('-');
    put(out, s.substr(2));
  } else {
    put(out, s);
  }
}

}  // namespace

void write_value(const Value& value, std::size_t depth, std::vector<std::uint8_t>& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Dict>) {
          put(out, "<<\n");
          for (const Entry& e : x.entries) {
            tabs(out, depth + 1);
            out.push_back('/');
            put(out, e.key);
            if (breaks_line(e.value)) {
              out.push_back('\n');
              tabs(out, depth + 1);
            } else {
              out.push_back(' ');
            }
            write_value(e.value, depth + 1, out);
            out.push_back('\n');
          }
          tabs(out, depth);
          put(out, ">>");
        } else if constexpr (std::is_same_v<T, Array>) {
          if (holds_container(x)) {
            put(out, "[\n");
            for (const Value& v : x.items) {
              tabs(out, depth);
              write_value(v, depth, out);
              out.push_back('\n');
            }
            tabs(out, depth);
            out.push_back(']');
          } else {
            out.push_back('[');
            for (const Value& v : x.items) {
              out.push_back(' ');
              write_value(v, depth, out);
            }
            put(out, " ]");
          }
        } else if constexpr (std::is_same_v<T, String>) {
          put_string(out, x.text);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          char buf[24];
          const auto r = std::to_chars(buf, buf + sizeof buf, x);
          out.insert(out.end(), buf, r.ptr);
        } else if constexpr (std::is_same_v<T, double>) {
          put_float(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          put(out, x ? "true" : "false");
        } else {
          out.push_back('/');
          put(out, x.text);
        }
      },
      value.v);
}

std::vector<std::uint8_t> write(const Value& value) {
  std::vector<std::uint8_t> out;
  put(out, "\n\n");
  write_value(value, 0, out);
  out.push_back('\n');
  return out;
}

std::vector<std::uint8_t> write_bare(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  put(out, "\n\n");
  for (const Entry& e : entries) {
    out.push_back('/');
    put(out, e.key);
    if (breaks_line(e.value)) {
      put(out, "\n\t");
    } else {
      out.push_back(' ');
    }
    write_value(e.value, 1, out);
    out.push_back('\n');
  }
  return out;
}

}  // namespace ostrel::text::engine_data
