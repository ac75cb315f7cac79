#include "ostrel/text/engine_data.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "ostrel/base/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::text::engine_data {

bool operator==(const Dict& a, const Dict& b) {
  return a.entries == b.entries;
}
bool operator==(const Array& a, const Array& b) {
  return a.items == b.items;
}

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

// ---- Reading ----

// Byte classes. Whitespace: NUL, tab, line feed, carriage return, space. Delimiters, which end a
// name or a bare token: the same less NUL, plus the brackets that open or end a value. Bytes from
// 0x80 on are told apart so that plain ASCII words need no UTF-8 check.
enum : std::uint8_t { kWord = 0, kDelimiter = 1, kHigh = 2 };
constexpr std::array<std::uint8_t, 256> make_word_classes() {
  std::array<std::uint8_t, 256> t{};
  for (const unsigned char c : {'\t', '\n', '\r', ' ', '(', '/', '<', '>', '[', ']'}) t[c] = kDelimiter;
  for (std::size_t c = 0x80; c < 256; ++c) t[c] = kHigh;
  return t;
}
constexpr std::array<bool, 256> make_spaces() {
  std::array<bool, 256> t{};
  t[0] = t['\t'] = t['\n'] = t['\r'] = t[' '] = true;
  return t;
}
constexpr std::array<std::uint8_t, 256> kWordClass = make_word_classes();
constexpr std::array<bool, 256> kSpace = make_spaces();

// The first byte from `p` on that is no plain ASCII word byte (`n` is the end).
[[gnu::always_inline]] inline std::size_t word_end(const std::uint8_t* b, std::size_t p, std::size_t n) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: every byte up to the space, from 0x80 on, and the six bracket and
  // slash delimiters stop the run; a control byte, which belongs to a word, is stepped over.
  const __m128i below = _mm_set1_epi8(0x21);
  while (p + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
    __m128i stop = _mm_cmplt_epi8(x, below);
    for (const char c : {'(', '/', '<', '>', '[', ']'})
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(c)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask == 0) {
      p += 16;
      continue;
    }
    p += static_cast<std::size_t>(std::countr_zero(mask));
    if (kWordClass[b[p]] != kWord) return p;
    ++p;
  }
#endif
  while (p < n && kWordClass[b[p]] == kWord) ++p;
  return p;
}

// The first byte from `p` on that is no whitespace.
[[gnu::always_inline]] inline std::size_t space_end(const std::uint8_t* b, std::size_t p, std::size_t n) {
#if defined(__SSE2__)
  while (p + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
    __m128i space = _mm_cmpeq_epi8(x, _mm_setzero_si128());
    for (const char c : {'\t', '\n', '\r', ' '})
      space = _mm_or_si128(space, _mm_cmpeq_epi8(x, _mm_set1_epi8(c)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(space)) ^ 0xFFFFu;
    if (mask != 0) return p + static_cast<std::size_t>(std::countr_zero(mask));
    p += 16;
  }
#endif
  while (p < n && kSpace[b[p]]) ++p;
  return p;
}

// The first closing parenthesis or backslash from `p` on: where a string or a run of it ends.
[[gnu::always_inline]] inline std::size_t string_end(const std::uint8_t* b, std::size_t p, std::size_t n) {
#if defined(__SSE2__)
  const __m128i close = _mm_set1_epi8(')');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (p + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, close), _mm_cmpeq_epi8(x, backslash))));
    if (mask != 0) return p + static_cast<std::size_t>(std::countr_zero(mask));
    p += 16;
  }
#endif
  while (p < n && b[p] != ')' && b[p] != '\\') ++p;
  return p;
}

constexpr std::array<double, 16> kPow10 = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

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

// UTF-16 (big-endian code units) or ISO 8859-1 bytes as UTF-8, written straight into `out`.
void decode_into(std::string& out, const std::uint8_t* raw, std::size_t size) {
  if (size >= 2 && raw[0] == 0xFE && raw[1] == 0xFF) {
    const std::size_t n = (size - 2) / 2;
    const std::uint8_t* u16 = raw + 2;
    // ASCII text, the usual case, is sized exactly, so that a short one stays in the string.
    unsigned high = 0;
    for (std::size_t i = 0; i < n; ++i) high |= u16[2 * i] | (u16[2 * i + 1] & 0x80u);
    if (high == 0) {
      out.resize_and_overwrite(n, [&](char* buf, std::size_t) {
        for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(u16[2 * i + 1]);
        return n;
      });
      return;
    }
    // A unit gives at most three bytes; a surrogate pair, two units, gives four.
    out.resize_and_overwrite(n * 3, [&](char* buf, std::size_t) {
      auto* o = reinterpret_cast<std::uint8_t*>(buf);
      for (std::size_t i = 0; i < n; ++i) {
        const char32_t u = char32_t(u16[2 * i]) << 8 | u16[2 * i + 1];
        if (u < 0x80) {
          *o++ = static_cast<std::uint8_t>(u);
          continue;
        }
        if (u < 0x800) {
          *o++ = static_cast<std::uint8_t>(0xC0 | u >> 6);
          *o++ = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
          continue;
        }
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDFFF) {
          cp = 0xFFFD;
          if (u <= 0xDBFF && i + 1 < n) {
            const char32_t lo = char32_t(u16[2 * i + 2]) << 8 | u16[2 * i + 3];
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
              *o++ = static_cast<std::uint8_t>(0xF0 | c >> 18);
              *o++ = static_cast<std::uint8_t>(0x80 | (c >> 12 & 0x3F));
              *o++ = static_cast<std::uint8_t>(0x80 | (c >> 6 & 0x3F));
              *o++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
              ++i;
              continue;
            }
          }
        }
        *o++ = static_cast<std::uint8_t>(0xE0 | cp >> 12);
        *o++ = static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F));
        *o++ = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
      }
      return static_cast<std::size_t>(o - reinterpret_cast<std::uint8_t*>(buf));
    });
    return;
  }
  std::size_t high = 0;
  for (std::size_t i = 0; i < size; ++i) high += raw[i] >> 7;
  out.resize_and_overwrite(size + high, [&](char* buf, std::size_t) {
    auto* o = reinterpret_cast<std::uint8_t*>(buf);
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t b = raw[i];
      if (b < 0x80) {
        *o++ = b;
      } else {
        *o++ = static_cast<std::uint8_t>(0xC0 | b >> 6);
        *o++ = static_cast<std::uint8_t>(0x80 | (b & 0x3F));
      }
    }
    return static_cast<std::size_t>(o - reinterpret_cast<std::uint8_t*>(buf));
  });
}

// One reading: values are built in place in their parent's storage, errors are kept as a message
// and a position and turned into text once, at the top.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes, std::size_t pos)
      : b_(bytes.data()), n_(bytes.size()), pos_(pos) {}

  std::size_t pos() const noexcept { return pos_; }
  std::unexpected<std::string> error() const {
    std::string s(error_);
    s += " at byte ";
    s += std::to_string(error_at_);
    return std::unexpected(std::move(s));
  }

  // Reads one value into `out`, a fresh (empty dictionary) value.
  bool value(Value& out, std::uint64_t depth, std::size_t slot = 0) {
    if (depth > kMaxDepth) return fail("nesting too deep", pos_);
    skip_space();
    if (pos_ >= n_) return fail("unexpected end", n_);
    const std::uint8_t c = b_[pos_];
    if (c == '(') return string(out.v.emplace<String>().text);
    if (c == '/') {
      name(out.v.emplace<Name>().text);
      return true;
    }
    if (c == '<' && pos_ + 1 < n_ && b_[pos_ + 1] == '<')
      return dict(*std::get_if<Dict>(&out.v), depth, slot);
    if (c == '[') return array(out.v.emplace<Array>(), depth, slot);
    return token(out);
  }

  // With `pos` on a slash: the name behind it, up to the delimiter that ends it.
  void name(std::string& out) {
    const std::size_t start = ++pos_;
    std::size_t p = word_end(b_, pos_, n_);
    if (p >= n_ || kWordClass[b_[p]] == kDelimiter) {
      pos_ = p;
      const std::size_t len = p - start;
      if (len <= 15 && start + 15 <= n_) {
        // A short name fits the string's own buffer: fifteen bytes are copied in one go and the
        // length set after.
        out.resize_and_overwrite(15, [&](char* buf, std::size_t) {
          std::memcpy(buf, b_ + start, 15);
          return len;
        });
      } else {
        out.assign(reinterpret_cast<const char*>(b_ + start), len);
      }
      return;
    }
    while (p < n_ && kWordClass[b_[p]] != kDelimiter) ++p;
    pos_ = p;
    const std::string_view raw(reinterpret_cast<const char*>(b_ + start), p - start);
    if (base::is_utf8(raw)) {
      out.assign(raw);
    } else {
      out = base::utf8_lossy(raw);
    }
  }

 private:
  // Containers are sized up front from the last one read under a key of the same slot (the
  // members of an array count under the array's key): Photoshop repeats the same dictionaries
  // many times, and a vector that grows moves every member it holds. A guess that was far too
  // large is given back when the container is complete.
  static std::size_t slot_of(std::string_view key) {
    if (key.empty()) return 0;
    return (key.size() * 7 + static_cast<unsigned char>(key.front()) * 3 +
            static_cast<unsigned char>(key.back())) %
           kSlots;
  }
  template <class T>
  static void fit(std::vector<T>& members, std::uint16_t& size) {
    size = static_cast<std::uint16_t>(std::min<std::size_t>(members.size(), kMaxGuess));
    if (members.capacity() > 2 * members.size() + 8) members.shrink_to_fit();
  }

  bool fail(const char* what, std::size_t at) {
    error_ = what;
    error_at_ = at;
    return false;
  }

  void skip_space() { pos_ = space_end(b_, pos_, n_); }

  bool string(std::string& out) {
    ++pos_;
    // Most strings hold no backslash: they are decoded straight from the text.
    std::size_t end = string_end(b_, pos_, n_);
    if (end < n_ && b_[end] == ')') {
      decode_into(out, b_ + pos_, end - pos_);
      pos_ = end + 1;
      return true;
    }
    raw_.clear();
    for (;;) {
      raw_.insert(raw_.end(), b_ + pos_, b_ + end);
      pos_ = end;
      if (pos_ >= n_) return fail("unterminated string", pos_);
      if (b_[pos_] == ')') {
        ++pos_;
        break;
      }
      // A backslash: the byte after it is taken as it is.
      if (pos_ + 1 >= n_) return fail("unterminated string", pos_ + 2);
      raw_.push_back(b_[pos_ + 1]);
      pos_ += 2;
      end = string_end(b_, pos_, n_);
    }
    decode_into(out, raw_.data(), raw_.size());
    return true;
  }

  bool dict(Dict& d, std::uint64_t depth, std::size_t slot) {
    pos_ += 2;
    for (;;) {
      skip_space();
      if (pos_ >= n_) return fail("unterminated dictionary", n_);
      const std::uint8_t c = b_[pos_];
      if (c == '>' && pos_ + 1 < n_ && b_[pos_ + 1] == '>') {
        pos_ += 2;
        fit(d.entries, dict_sizes_[slot]);
        return true;
      }
      if (c != '/') return fail("expected key", pos_);
      // Photoshop's dictionaries hold a handful of entries: one allocation serves most of them.
      if (d.entries.empty()) d.entries.reserve(dict_sizes_[slot] != 0 ? dict_sizes_[slot] : 8);
      Entry& e = d.entries.emplace_back();
      name(e.key);
      if (!value(e.value, depth + 1, slot_of(e.key))) return false;
    }
  }

  bool array(Array& a, std::uint64_t depth, std::size_t slot) {
    ++pos_;
    for (;;) {
      skip_space();
      if (pos_ >= n_) return fail("unterminated array", n_);
      if (b_[pos_] == ']') {
        ++pos_;
        fit(a.items, array_sizes_[slot]);
        return true;
      }
      // Most arrays are short lists of numbers.
      if (a.items.empty()) a.items.reserve(array_sizes_[slot] != 0 ? array_sizes_[slot] : 4);
      if (!value(a.items.emplace_back(), depth + 1, slot)) return false;
    }
  }

  bool token(Value& out) {
    const std::size_t start = pos_;
    std::size_t p = word_end(b_, pos_, n_);
    bool ascii = true;
    if (p < n_ && kWordClass[b_[p]] == kHigh) {
      ascii = false;
      while (p < n_ && kWordClass[b_[p]] != kDelimiter) ++p;
    }
    pos_ = p;
    const std::string_view t(reinterpret_cast<const char*>(b_ + start), p - start);
    if (t.empty() || (!ascii && !base::is_utf8(t))) {
      pos_ += 1;
      return fail("unexpected byte", pos_);
    }
    if (ascii && number(t, out)) return true;
    if (t == "true") {
      out.v.emplace<bool>(true);
      return true;
    }
    if (t == "false") {
      out.v.emplace<bool>(false);
      return true;
    }
    if (t.find_first_of(".eE") != std::string_view::npos) {
      if (const auto f = parse_float(t)) {
        out.v.emplace<double>(*f);
        return true;
      }
      return fail("bad number", pos_);
    }
    if (const auto i = parse_int(t)) {
      out.v.emplace<std::int64_t>(*i);
      return true;
    }
    if (const auto f = parse_float(t)) {
      out.v.emplace<double>(*f);
      return true;
    }
    return fail("bad token", pos_);
  }

  // The common numbers, an optional sign, digits and at most one point, read without the
  // general conversions: an integer of up to 18 digits cannot overflow, and a decimal of up to 15
  // digits is a whole number below 2^53 divided by an exact power of ten, which one correctly
  // rounded division gives exactly as the general reader would. False leaves the rest to it.
  static bool number(std::string_view t, Value& out) {
    const char* s = t.data();
    const char* const e = s + t.size();
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    std::uint64_t m = 0;
    int digits = 0;
    int decimals = -1;
    for (; s < e; ++s) {
      const unsigned d = static_cast<unsigned char>(*s) - '0';
      if (d < 10) {
        m = m * 10 + d;
        ++digits;
        decimals += decimals >= 0;
      } else if (*s == '.' && decimals < 0) {
        decimals = 0;
      } else {
        return false;
      }
      if (digits > 18) return false;
    }
    if (digits == 0) return false;
    if (decimals < 0) {
      const auto i = static_cast<std::int64_t>(m);
      out.v.emplace<std::int64_t>(negative ? -i : i);
      return true;
    }
    if (digits > 15) return false;
    const double d = static_cast<double>(m) / kPow10[static_cast<std::size_t>(decimals)];
    out.v.emplace<double>(negative ? -d : d);
    return true;
  }

  const std::uint8_t* b_;
  std::size_t n_;
  std::size_t pos_;
  const char* error_ = "";
  std::size_t error_at_ = 0;
  std::vector<std::uint8_t> raw_;  // a string's bytes with its escapes removed
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kMaxGuess = 256;
  std::array<std::uint16_t, kSlots> dict_sizes_{};
  std::array<std::uint16_t, kSlots> array_sizes_{};
};

}  // namespace

std::string decode_string(std::span<const std::uint8_t> raw) {
  std::string out;
  decode_into(out, raw.data(), raw.size());
  return out;
}

std::string Parser::name() {
  Reader r(bytes, pos);
  std::string out;
  r.name(out);
  pos = r.pos();
  return out;
}

std::expected<Value, std::string> Parser::value(std::uint64_t depth) {
  Reader r(bytes, pos);
  Value out;
  const bool ok = r.value(out, depth);
  pos = r.pos();
  if (!ok) return r.error();
  return out;
}

namespace {

// ---- Writing ----

// Appends to a byte buffer through a cursor: room is made once for each piece (the buffer grows
// by doubling), then bytes are stored without further checks; the buffer is cut to what was
// written at the end.
class Out {
 public:
  explicit Out(std::vector<std::uint8_t>& v) : v_(v) {
    const std::size_t used = v_.size();
    v_.resize(used + 256);
    p_ = v_.data() + used;
    end_ = v_.data() + v_.size();
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { v_.resize(static_cast<std::size_t>(p_ - v_.data())); }

  // Room for `n` more bytes.
  std::uint8_t* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void advance(std::uint8_t* to) { p_ = to; }

  void put(std::string_view s) {
    std::uint8_t* o = room(s.size());
    std::memcpy(o, s.data(), s.size());
    p_ = o + s.size();
  }
  void byte(std::uint8_t b) { *room(1) = b, ++p_; }
  void tabs(std::size_t n) { p_ = put_tabs(room(n + 16), n); }

  // `n` tabs at `o`, which has room for `n` + 16 bytes: up to sixteen go in one fixed store.
  static std::uint8_t* put_tabs(std::uint8_t* o, std::size_t n) {
    static constexpr std::array<std::uint8_t, 16> kTabs = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    if (n <= 16) {
      std::memcpy(o, kTabs.data(), 16);
    } else {
      std::memset(o, '\t', n);
    }
    return o + n;
  }

 private:
  void grow(std::size_t n) {
    const auto at = static_cast<std::size_t>(p_ - v_.data());
    v_.resize(std::max(v_.size() * 2, at + n));
    p_ = v_.data() + at;
    end_ = v_.data() + v_.size();
  }

  std::vector<std::uint8_t>& v_;
  std::uint8_t* p_;
  std::uint8_t* end_;
};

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

constexpr std::array<bool, 256> make_escaped() {
  std::array<bool, 256> t{};
  t['('] = t[')'] = t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kEscaped = make_escaped();

std::uint8_t* put_unit(std::uint8_t* o, std::uint16_t u) {
  for (const std::uint8_t b : {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u & 0xFF)}) {
    if (kEscaped[b]) *o++ = '\\';
    *o++ = b;
  }
  return o;
}

void put_string(Out& out, std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  // An input byte gives at most three output bytes (an escaped ASCII character).
  std::uint8_t* o = out.room(3 * n + 4);
  *o++ = '(';
  *o++ = 0xFE;
  *o++ = 0xFF;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      *o++ = 0;
      if (kEscaped[b]) *o++ = '\\';
      *o++ = b;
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
      o = put_unit(o, static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      o = put_unit(o, static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      o = put_unit(o, static_cast<std::uint16_t>(cp));
    }
  }
  *o++ = ')';
  out.advance(o);
}

// Digits of `v` (below 10^20) at `o`, `width` of them at least (zeros in front).
char* put_digits(char* o, std::uint64_t v, int width = 1) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  while (n > 0) *o++ = buf[--n];
  return o;
}

// The general form: fixed notation with five decimals, trailing zeros removed, a zero before the
// point dropped.
std::size_t format_general(char* buf, std::size_t size, double v) {
  const auto r = std::to_chars(buf, buf + size, v, std::chars_format::fixed, 5);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  while (!s.empty() && s.back() == '0') s.remove_suffix(1);
  if (s == "0." || s == "-0.") {
    std::memcpy(buf, "0.0", 3);
    return 3;
  }
  if (s.starts_with("0.")) {
    std::memmove(buf, buf + 1, s.size() - 1);
    return s.size() - 1;
  }
  if (s.starts_with("-0.")) {
    std::memmove(buf + 1, buf + 2, s.size() - 2);
    return s.size() - 1;
  }
  return s.size();
}

// Numbers as Photoshop writes them: whole numbers with ".0", others rounded to five decimals
// without trailing zeros, ".5" rather than "0.5"; not-a-number and infinities as "0.0".
std::size_t format_float(char* buf, std::size_t size, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(buf, "0.0", 3);
    return 3;
  }
  const double a = std::fabs(v);
  char* o = buf;
  if (v == std::trunc(v) && a < 1e15) {
    if (std::signbit(v)) *o++ = '-';
    o = put_digits(o, static_cast<std::uint64_t>(a));
    *o++ = '.';
    *o++ = '0';
    return static_cast<std::size_t>(o - buf);
  }
  // Below a million, a × 10^5 is within 2e-5 of its exact value, so it rounds to the same whole
  // number unless it lies near a half, where the exact tie rule must decide.
  if (a < 1e6) {
    const double scaled = a * 1e5;
    const double frac = scaled - std::floor(scaled);
    if (std::fabs(frac - 0.5) > 1e-4) {
      const auto r = static_cast<std::uint64_t>(scaled + 0.5);
      if (r == 0) {
        std::memcpy(buf, "0.0", 3);
        return 3;
      }
      if (v < 0) *o++ = '-';
      const std::uint64_t whole = r / 100000;
      std::uint64_t decimals = r % 100000;
      if (whole != 0) o = put_digits(o, whole);
      *o++ = '.';
      if (decimals != 0) {
        int width = 5;
        while (decimals % 10 == 0) {
          decimals /= 10;
          --width;
        }
        o = put_digits(o, decimals, width);
      }
      return static_cast<std::size_t>(o - buf);
    }
  }
  return format_general(buf, size, v);
}

void put_float(Out& out, double v) {
  // Fixed notation of the largest double takes 309 digits and the five decimals.
  char buf[400];
  out.put(std::string_view(buf, format_float(buf, sizeof buf, v)));
}

void put_value(const Value& value, std::size_t depth, Out& out);

void put_dict(const Dict& d, std::size_t depth, Out& out) {
  out.put("<<\n");
  for (const Entry& e : d.entries) {
    const bool breaks = breaks_line(e.value);
    std::uint8_t* o = out.room(2 * depth + 4 + e.key.size() + 16);
    o = Out::put_tabs(o, depth + 1);
    *o++ = '/';
    std::memcpy(o, e.key.data(), e.key.size());
    o += e.key.size();
    if (breaks) {
      *o++ = '\n';
      o = Out::put_tabs(o, depth + 1);
    } else {
      *o++ = ' ';
    }
    out.advance(o);
    put_value(e.value, depth + 1, out);
    out.byte('\n');
  }
  out.tabs(depth);
  out.put(">>");
}

void put_array(const Array& a, std::size_t depth, Out& out) {
  if (holds_container(a)) {
    out.put("[\n");
    for (const Value& v : a.items) {
      out.tabs(depth);
      put_value(v, depth, out);
      out.byte('\n');
    }
    out.tabs(depth);
    out.byte(']');
  } else {
    out.byte('[');
    for (const Value& v : a.items) {
      out.byte(' ');
      put_value(v, depth, out);
    }
    out.put(" ]");
  }
}

void put_value(const Value& value, std::size_t depth, Out& out) {
  switch (value.v.index()) {
    case 0:
      put_dict(*std::get_if<Dict>(&value.v), depth, out);
      break;
    case 1:
      put_array(*std::get_if<Array>(&value.v), depth, out);
      break;
    case 2:
      put_string(out, std::get_if<String>(&value.v)->text);
      break;
    case 3: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, *std::get_if<std::int64_t>(&value.v));
      out.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      break;
    }
    case 4:
      put_float(out, *std::get_if<double>(&value.v));
      break;
    case 5:
      out.put(*std::get_if<bool>(&value.v) ? "true" : "false");
      break;
    default: {
      const std::string& name = std::get_if<Name>(&value.v)->text;
      std::uint8_t* o = out.room(name.size() + 1);
      *o++ = '/';
      std::memcpy(o, name.data(), name.size());
      out.advance(o + name.size());
      break;
    }
  }
}

}  // namespace

void write_value(const Value& value, std::size_t depth, std::vector<std::uint8_t>& out) {
  Out o(out);
  put_value(value, depth, o);
}

std::vector<std::uint8_t> write(const Value& value) {
  std::vector<std::uint8_t> out;
  out.reserve(4096);
  {
    Out o(out);
    o.put("\n\n");
    put_value(value, 0, o);
    o.byte('\n');
  }
  return out;
}

std::vector<std::uint8_t> write_bare(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  out.reserve(4096);
  {
    Out o(out);
    o.put("\n\n");
    for (const Entry& e : entries) {
      o.byte('/');
      o.put(e.key);
      o.put(breaks_line(e.value) ? std::string_view("\n\t") : std::string_view(" "));
      put_value(e.value, 1, o);
      o.byte('\n');
    }
  }
  return out;
}

}  // namespace ostrel::text::engine_data
