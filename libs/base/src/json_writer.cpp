// The two writers: JSON text, and the runtime value.

#include <cmath>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/base/json_quote.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::base::json {

// Turns calls for values, keys and containers into JSON text or into a runtime value. TextWriter
// appends to a string and keeps one flag per open container to place commas and line breaks;
// ValueWriter keeps a stack of pointers to the open containers and puts each value in the top one.
// An existing value goes through replay(), which makes the same calls a caller would. In both
// writers a key must come just before its value, and each begin needs its end.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
}

namespace {

// Streams a runtime value into a writer, object members in key order.
void replay(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: w.boolean(v.get<bool>()); break;
    case Value::value_t::number_unsigned: w.u64(v.get<std::uint64_t>()); break;
    case Value::value_t::number_integer: w.i64(v.get<std::int64_t>()); break;
    case Value::value_t::number_float: w.f64(v.get<double>()); break;
    case Value::value_t::string: w.string(v.get_ref<const std::string&>()); break;
    case Value::value_t::array:
      w.begin_array();
      for (const auto& e : v) replay(w, e);
      w.end_array();
      break;
    case Value::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        replay(w, it.value());
      }
      w.end_object();
      break;
    // Null lands here, and so does any kind without a case above, such as binary.
    default: w.null(); break;
  }
}

// Whether a value holds a non-finite float anywhere.
bool has_non_finite(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_float: return !std::isfinite(v.get<double>());
    case Value::value_t::array:
    case Value::value_t::object:
      for (const auto& e : v) {
        if (has_non_finite(e)) return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace

// ---- text ----

void TextWriter::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Called before every key, value and opening bracket. The separator of an object member is written
// ahead of its key, so the value after the key only clears the flag. A value outside any container
// gets no separator.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  if (layout_ == Layout::Pretty) newline(filled_.size());
}

void TextWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  // Pushed after before_value(), which must mark the parent's flag and not this one.
  filled_.push_back(false);
}

void TextWriter::close(char bracket) {
  if (filled_.empty()) panic("JSON text writer: closing what was not opened");
  const bool filled = filled_.back();
  filled_.pop_back();
  // The level is already popped, so the bracket lines up with its parent: pretty [1] breaks to
  // depth 1 before the 1 and to depth 0 before the bracket. An empty container stays on one line.
  if (filled && layout_ == Layout::Pretty) newline(filled_.size());
  out_ += bracket;
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::i64(std::int64_t x) {
  before_value();
  out_ += std::to_string(x);
}

void TextWriter::u64(std::uint64_t x) {
  before_value();
  out_ += std::to_string(x);
}

void TextWriter::f64(double x) {
  before_value();
  out_ += format_json_number(x);
}

void TextWriter::f32(float x) {
  before_value();
  // A plain cast would turn 0.1f into 0.10000000149011612.
  out_ += format_json_number(shortest_f32_as_f64(x));
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void TextWriter::begin_array() { open('['); }
void TextWriter::end_array() { close(']'); }
void TextWriter::begin_object() { open('{'); }
void TextWriter::end_object() { close('}'); }

void TextWriter::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void TextWriter::value(const Value& v) { replay(*this, v); }

std::string shown(const Value& v) {
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  // Invalid UTF-8 is replaced here; the default handler would throw.
  std::string text = v.dump(-1, ' ', false, Value::error_handler_t::replace);
  constexpr std::size_t LONGEST = 40;
  if (text.size() > LONGEST) {
    // The cut moves back while it stands on a UTF-8 continuation byte. With a three-byte character
    // starting at byte 39, byte 40 is a continuation, so the cut falls to 39 and the character is
    // dropped whole.
    std::size_t cut = LONGEST;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "\xE2\x80\xA6";
  }
  return text;
}

std::string to_text(const Value& v, Layout layout) {
  TextWriter w(layout);
  w.value(v);
  return w.take();
}

// ---- runtime value ----

Value& ValueWriter::put(Value x) {
  // With nothing open the value becomes the root, replacing an earlier one.
  if (open_.empty()) {
    root_ = std::move(x);
    return root_;
  }
  // Only the innermost container grows, so the pointers to the outer ones in `open_` stay valid
  // until they are closed.
  Value& top = *open_.back();
  if (top.is_array()) {
    top.push_back(std::move(x));
    return top.back();
  }
  // A repeated key overwrites the earlier value. The key is used up here, so keys of a nested
  // object may replace `key_` freely.
  Value& slot = top[key_];
  slot = std::move(x);
  return slot;
}

void ValueWriter::null() { put(Value()); }
void ValueWriter::boolean(bool b) { put(b); }
void ValueWriter::i64(std::int64_t x) { put(x); }
void ValueWriter::u64(std::uint64_t x) { put(x); }
// NaN and the infinities have no JSON form and are stored as null.
void ValueWriter::f64(double x) { put(std::isfinite(x) ? Value(x) : Value()); }
void ValueWriter::f32(float x) { f64(static_cast<double>(x)); }
void ValueWriter::string(std::string_view s) { put(std::string(s)); }

void ValueWriter::begin_array() { open_.push_back(&put(Value::array())); }
void ValueWriter::begin_object() { open_.push_back(&put(Value::object())); }

void ValueWriter::end_array() {
  if (open_.empty()) panic("JSON value writer: closing what was not opened");
  open_.pop_back();
}
void ValueWriter::end_object() { end_array(); }

void ValueWriter::key(std::string_view k) { key_.assign(k); }

void ValueWriter::value(const Value& v) {
  // Replaying sends each float through f64(), which makes the non-finite ones null; any other
  // value can be put whole.
  if (has_non_finite(v)) {
    replay(*this, v);
  } else {
    put(v);
  }
}

}  // namespace ostrel::base::json
