// The JSON text reader. Its messages and positions ("expected value at line 1 column 1") are the
// ones scripts and clients see, so they are produced here rather than by the JSON library.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "ostrel/base/utf8.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_keys.hpp"
#include "ostrel/base/memory_account.hpp"

namespace ostrel::base::json {
namespace {

struct Fail {
  std::string message;
  std::size_t pos;  // bytes consumed when the error was found
};

// Values are built where they will stay, each element and member put in its container before it is
// read, so that whatever a failure leaves is one tree that release() can take apart. A null `out`
// reads a value for its syntax alone and builds nothing.
class Parser {
 public:
  Parser(std::string_view text, Duplicates dup, int max_depth, const Keys* keys, ParseWatch* watch = nullptr,
         Bound* bound = nullptr)
      : s_(text), dup_(dup), max_depth_(max_depth), keys_(keys), watch_(watch), bound_(bound) {}

  Result<Value> run() {
    Value v;
    bool read = false;
    try {
      read = parse_value(&v, max_depth_, keys_, nullptr, {});
    } catch (const std::bad_alloc&) {
      release(v);
      throw;
    }
    if (read) {
      skip_ws();
      if (i_ < s_.size()) read = peek_error("trailing characters");
    }
    if (!read) {
      release(v);
      return std::unexpected(finish_error());
    }
    if (judged_) {
      release(v);
      return std::unexpected(Error());
    }
    return v;
  }

 private:
  std::string_view s_;
  Duplicates dup_;
  int max_depth_;
  const Keys* keys_;
  ParseWatch* watch_;
  Bound* bound_;
  bool judged_ = false;  // the watch has refused what was built: the rest is read for its syntax alone
  std::size_t built_ = 0;
  std::size_t i_ = 0;
  std::optional<Fail> fail_;

  // The elements and members are small blocks, which the allocator counts but never refuses: a
  // value of millions of them is weighed against the memory account as it grows, and refused once
  // the account has no room left for a large block, the caches asked as the allocator asks them.
  void weigh() {
    if (++built_ % 4096 != 0 || memory_account::room() != 0) return;
    if (!memory_account::take(memory_account::LARGE_BLOCK)) throw std::bad_alloc();
    memory_account::give_back(memory_account::LARGE_BLOCK);
  }

  // What a value about to be built takes, counted against the bound: false, the parse failed there,
  // once it passes. The counts are those of the JSON library's own blocks: a list's element and the
  // room its list keeps to grow, a member's node and its key, a text's characters, a container.
  static constexpr std::uint64_t ELEMENT_BYTES = 2 * sizeof(Value);
  static constexpr std::uint64_t MEMBER_BYTES = sizeof(Value) + sizeof(std::string) + 48;
  static constexpr std::uint64_t CONTAINER_BYTES = 64;
  bool charge(std::uint64_t bytes) {
    if (!bound_) return true;
    bound_->used += bytes;
    if (bound_->used <= bound_->bytes) return true;
    return error(fmt::format("more values than {} holds ({} MB of them)", bound_->what, bound_->bytes >> 20));
  }

  bool error(std::string_view msg) {
    fail_ = Fail{std::string(msg), i_};
    return false;
  }
  bool peek_error(std::string_view msg) {
    fail_ = Fail{std::string(msg), std::min(s_.size(), i_ + 1)};
    return false;
  }
  Error finish_error() const {
    std::size_t line = 1, col = 0;
    for (std::size_t k = 0; k < fail_->pos; ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return Error(fmt::format("{} at line {} column {}", fail_->message, line, col));
  }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }

  // `record` and `key`: the object and member the value is, for the watch (an array's elements).
  bool parse_value(Value* out, int depth, const Keys* keys, const Keys* record, std::string_view key) {
    skip_ws();
    int c = peek();
    switch (c) {
      case -1: return error("EOF while parsing a value");
      case 'n': ++i_; if (!ident("ull")) return false; if (out) *out = nullptr; return true;
      case 't': ++i_; if (!ident("rue")) return false; if (out) *out = true; return true;
      case 'f': ++i_; if (!ident("alse")) return false; if (out) *out = false; return true;
      case '-': ++i_; return parse_number(out, false);
      case '"': {
        ++i_;
        if (!out) return parse_string(nullptr);
        std::string str;
        if (!parse_string(&str)) return false;
        if (!charge(sizeof(std::string) + str.size())) return false;
        *out = std::move(str);
        return true;
      }
      case '[': return parse_array(out, depth, keys, record, key);
      case '{': return parse_object(out, depth, keys);
      default:
        if (c >= '0' && c <= '9') return parse_number(out, true);
        return peek_error("expected value");
    }
  }

  bool ident(std::string_view rest) {
    for (char want : rest) {
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      char got = s_[i_++];
      if (got != want) return error("expected ident");
    }
    return true;
  }

  // What comes after an opening bracket or a member of a list or object.
  enum class Next { End, Member, Failed };

  // Consumes the closing bracket or the separator before the next member; `first` is true before
  // the first member.
  Next next_member(char close, bool& first, std::string_view eof_text, std::string_view expected_text) {
    skip_ws();
    int c = peek();
    if (c == close) {
      ++i_;
      return Next::End;
    }
    if (!first) {
      if (c == ',') {
        ++i_;
        skip_ws();
        c = peek();
      } else {
        peek_error(c == -1 ? eof_text : expected_text);
        return Next::Failed;
      }
    } else if (c == -1) {
      peek_error(eof_text);
      return Next::Failed;
    }
    first = false;
    if (c == close) {
      peek_error("trailing comma");
      return Next::Failed;
    }
    if (c == -1) {
      peek_error("EOF while parsing a value");
      return Next::Failed;
    }
    return Next::Member;
  }

  bool parse_array(Value* out, int depth, const Keys* keys, const Keys* record, std::string_view key) {
    if (depth - 1 == 0) return peek_error("recursion limit exceeded");
    ++i_;
    if (out && !charge(CONTAINER_BYTES)) return false;
    if (out) *out = Value::array();
    // A record read from the array of its values keeps them all.
    const Keys* elements = keys ? keys->elements : nullptr;
    bool first = true;
    for (std::size_t index = 0;; ++index) {
      if (judged_) out = nullptr;
      switch (next_member(']', first, "EOF while parsing a list", "expected `,` or `]`")) {
        case Next::End: return true;
        case Next::Failed: return false;
        case Next::Member: break;
      }
      Value* e = nullptr;
      if (out) {
        if (!charge(ELEMENT_BYTES)) return false;
        weigh();
        out->push_back(Value());
        e = &out->back();
      }
      if (!parse_value(e, depth - 1, elements, nullptr, {})) return false;
      if (e && watch_ && !judged_ && !watch_->element(record, key, index, *e)) judged_ = true;
    }
  }

  bool parse_object(Value* out, int depth, const Keys* keys) {
    if (depth - 1 == 0) return peek_error("recursion limit exceeded");
    ++i_;
    if (out && !charge(CONTAINER_BYTES)) return false;
    if (out) *out = Value::object();
    bool first = true;
    for (;;) {
      if (judged_) out = nullptr;
      switch (next_member('}', first, "EOF while parsing an object", "expected `,` or `}`")) {
        case Next::End: return true;
        case Next::Failed: return false;
        case Next::Member: break;
      }
      int c = peek();
      if (c != '"') return peek_error("key must be a string");
      ++i_;
      std::string key;
      if (!parse_string(out ? &key : nullptr)) return false;
      // A member the reader does not know is read for its syntax and dropped, whatever it holds; a
      // key repeated among those is not looked for either.
      const Keys* below = nullptr;
      const bool kept = out && (!keys || !keys->record || keys->member(key, below));
      if (kept && dup_ == Duplicates::Refuse && out->contains(key))
        return error(fmt::format("duplicate field `{}`", key));
      skip_ws();
      c = peek();
      if (c == -1) return peek_error("EOF while parsing an object");
      if (c != ':') return peek_error("expected `:`");
      ++i_;
      Value* slot = nullptr;
      if (kept) {
        if (!charge(MEMBER_BYTES + key.size())) return false;
        weigh();
        slot = &(*out)[key];
        // A repeated key's last value wins.
        release(*slot);
      }
      if (!parse_value(slot, depth - 1, below, keys, key)) return false;
    }
  }

  // Four hex digits of a \u escape.
  bool hex4(unsigned& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      char c = s_[i_++];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return error("invalid escape");
      out = out * 16 + d;
    }
    return true;
  }

  bool parse_string(std::string* out) {
    std::size_t run = i_;
    for (;;) {
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      std::string_view chunk = s_.substr(run, i_ - run);
      if (!is_utf8(chunk)) {
        ++i_;
        return error("invalid unicode code point");
      }
      if (out) out->append(chunk);
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      char e = s_[i_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned n;
          if (!hex4(n)) return false;
          if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
          if (n >= 0xD800 && n <= 0xDBFF) {
            if (i_ >= s_.size()) return error("EOF while parsing a string");
            if (s_[i_] != '\\') {
              ++i_;
              return error("unexpected end of hex escape");
            }
            ++i_;
            if (i_ >= s_.size()) return error("EOF while parsing a string");
            if (s_[i_] != 'u') {
              ++i_;
              return error("unexpected end of hex escape");
            }
            ++i_;
            unsigned n2;
            if (!hex4(n2)) return false;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
            n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
          }
          if (out) append_utf8(*out, n);
          break;
        }
        default: return error("invalid escape");
      }
      if (plain && out) *out += plain;
      run = i_;
    }
  }

  bool digits() {
    bool any = false;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      ++i_;
      any = true;
    }
    return any;
  }

  // The sign has been consumed; the number text runs from `start`.
  bool parse_number(Value* out, bool positive) {
    std::size_t start = positive ? i_ : i_ - 1;
    int c = peek();
    if (c == '0') {
      ++i_;
      int n = peek();
      if (n >= '0' && n <= '9') return peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
      digits();
    } else {
      if (c != -1) ++i_;
      return error("invalid number");
    }
    bool is_float = false;
    if (peek() == '.') {
      ++i_;
      is_float = true;
      if (!digits()) return peek() == -1 ? peek_error("EOF while parsing a value") : peek_error("invalid number");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      is_float = true;
      if (peek() == '+' || peek() == '-') ++i_;
      int d = peek();
      if (!(d >= '0' && d <= '9')) {
        if (d != -1) ++i_;
        return error("invalid number");
      }
      digits();
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    if (!is_float) {
      if (positive) {
        std::uint64_t u;
        auto r = std::from_chars(b, e, u);
        if (r.ec == std::errc() && r.ptr == e) {
          if (out) *out = u;
          return true;
        }
      } else {
        std::int64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e && v != 0) {
          if (out) *out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      bool huge = false;
      std::string_view t(b, static_cast<std::size_t>(e - b));
      auto epos = t.find_first_of("eE");
      // An out-of-range result with a non-negative exponent, or with no exponent, overflowed.
      if (epos == std::string_view::npos || t[epos + 1] != '-') huge = true;
      if (huge) return error("number out of range");
      d = positive ? 0.0 : -0.0;
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
      return error("number out of range");
    }
    if (out) *out = d;
    return true;
  }
};

}  // namespace

bool Keys::member(std::string_view key, const Keys*& below) const {
  const auto it = std::ranges::lower_bound(members, key, {}, &Keys::Member::key);
  if (it == members.end() || it->key != key) return false;
  below = it->keys;
  return true;
}

void KeyTree::finish(Keys& keys) {
  auto& members = keys.members;
  std::ranges::stable_sort(members, {}, &Keys::Member::key);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (kept > 0 && members[kept - 1].key == members[i].key) {
      if (members[kept - 1].keys != members[i].keys) members[kept - 1].keys = nullptr;
      continue;
    }
    members[kept++] = members[i];
  }
  members.resize(kept);
}

void release(Value& v) noexcept {
  if (v.is_array()) {
    auto& elements = v.get_ref<Value::array_t&>();
    while (!elements.empty()) {
      release(elements.back());
      elements.pop_back();
    }
  } else if (v.is_object()) {
    auto& members = v.get_ref<Value::object_t&>();
    while (!members.empty()) {
      release(members.begin()->second);
      members.erase(members.begin());
    }
  }
  v = nullptr;
}

Result<Value> parse(std::string_view text, Duplicates duplicates, int max_depth) {
  return Parser(text, duplicates, max_depth, nullptr).run();
}

Result<Value> parse(std::string_view text, const Keys& keys, Duplicates duplicates, int max_depth) {
  return Parser(text, duplicates, max_depth, &keys).run();
}

Result<Value> parse(std::string_view text, const Keys& keys, ParseWatch& watch, Duplicates duplicates,
                    int max_depth) {
  return Parser(text, duplicates, max_depth, &keys, &watch).run();
}

Result<Value> parse(std::string_view text, Bound& bound, Duplicates duplicates, int max_depth) {
  return Parser(text, duplicates, max_depth, nullptr, nullptr, &bound).run();
}

Result<Value> parse(std::string_view text, Bound&& bound, Duplicates duplicates, int max_depth) {
  return parse(text, bound, duplicates, max_depth);
}

Result<void> detail::parse_then(std::string_view text, Duplicates duplicates, FunctionRef<void(const Value&)> f) {
  auto v = parse(text, duplicates);
  if (!v) return std::unexpected(std::move(v.error()));
  f(*v);
  return {};
}

}  // namespace ostrel::base::json
