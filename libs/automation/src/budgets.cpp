/*
 * Turns JSON values into text under a byte limit, stopping at the first piece that does not fit
 * instead of building the whole text and measuring it. The encoder walks the value and hands each
 * piece to LimitedWriter; a refusal comes back as text, is thrown as Refused to leave the
 * recursion, and becomes an ordinary error in encode_with_limit. Single replies and the running
 * budget of a batch both rest on that function, and previews have their own check on dimensions.
 */
#include "ostrel/automation/budgets.hpp"

#include <algorithm>
#include <new>

#include <fmt/core.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;

// Thrown by the encoder at the first write the sink refuses; caught in encode_with_limit.
struct Refused {
  std::string text;
};

// Writes compact JSON by recursion, one call deep for each level of nesting. It keeps only a
// reference to the sink, which must outlive it.
class BoundedEncoder {
 public:
  explicit BoundedEncoder(LimitedWriter& sink) : sink_(sink) {}

  void value(const Value& v) {
    switch (v.type()) {
      // JSON has no form for binary or discarded values, so they are written as null.
      case Value::value_t::null:
      case Value::value_t::discarded:
      case Value::value_t::binary: put("null"); break;
      case Value::value_t::boolean: put(v.get<bool>() ? "true" : "false"); break;
      case Value::value_t::number_unsigned: put(std::to_string(v.get<std::uint64_t>())); break;
      case Value::value_t::number_integer: put(std::to_string(v.get<std::int64_t>())); break;
      case Value::value_t::number_float: put(base::format_json_number(v.get<double>())); break;
      case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
      case Value::value_t::array: {
        put("[");
        bool first = true;
        for (const Value& e : v) {
          if (!first) put(",");
          first = false;
          value(e);
        }
        put("]");
        break;
      }
      case Value::value_t::object: {
        put("{");
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) put(",");
          first = false;
          string(it.key());
          put(":");
          value(it.value());
        }
        put("}");
        break;
      }
    }
  }

 private:
  void put(std::string_view bytes) {
    if (std::string refusal = sink_.write(bytes); !refusal.empty()) throw Refused{std::move(refusal)};
  }

  // Escapes are written in runs, so a long plain string costs one write.
  void string(std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    put("\"");
    // Start of the bytes not yet written. For a"b, the quote at index 1 first sends out a, then
    // its escape, and run becomes 2; the last put sends b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Bytes from 0x80 up pass unchanged, so UTF-8 text is not escaped.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      put(s.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        default: {
          const char escaped[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
          put(std::string_view(escaped, sizeof escaped));
        }
      }
    }
    put(s.substr(run));
    put("\"");
  }

  LimitedWriter& sink_;
};

}  // namespace

// Takes all the bytes or none, and returns an empty string on success, otherwise the reason.
std::string LimitedWriter::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The min keeps the unsigned subtraction from wrapping. With a limit of 10 and 7 bytes held the
  // room is 3, so a write of 4 is refused.
  const std::uint64_t room = limit_ - std::min<std::uint64_t>(limit_, buffer_.size());
  if (bytes.size() > room) return fmt::format("response exceeds {} bytes", limit_);
  if (buffer_.capacity() - buffer_.size() < bytes.size()) {
    const std::size_t grown = std::max({buffer_.capacity() * 2, buffer_.size() + bytes.size(), std::size_t{8}});
    try {
      // Capacity doubles but is capped at the limit: from 16 it goes to 32, or to 20 under a limit
      // of 20. The cap still leaves enough, as the bytes were found to fit above.
      buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(grown, limit_)));
    } catch (const std::bad_alloc&) {
      return fmt::format("response allocation failed: not enough memory for {} bytes",
                         std::min<std::uint64_t>(grown, limit_));
    }
  }
  buffer_.append(bytes);
  return {};
}

AutomationResult<std::string> encode_with_limit(const Value& value, std::uint64_t limit) {
  LimitedWriter sink(limit);
  try {
    BoundedEncoder(sink).value(value);
  } catch (const Refused& refused) {
    return fail(AutomationError::message(fmt::format("response encoding failed: {}", refused.text)));
  } catch (const std::bad_alloc&) {
    // For allocations outside the sink's growth, which reports its own as a refusal.
    return fail(AutomationError::message("response encoding failed: not enough memory"));
  }
  return std::move(sink.buffer());
}

std::string reply_line(const Value& reply) {
  if (auto text = encode_with_limit(reply, REPLY_LIMIT)) return std::move(*text);
  // A reply too big to send is replaced by a short error under the same id, since the client's
  // exchange skips lines whose id it does not know.
  Value fallback = Value::object();
  const auto id = reply.is_object() ? reply.find("id") : reply.end();
  fallback["id"] = reply.is_object() && id != reply.end() ? *id : Value();
  fallback["ok"] = false;
  fallback["error"] = fmt::format("response exceeds {} bytes; operation may have completed", REPLY_LIMIT + 1);
  if (auto text = encode_with_limit(fallback, REPLY_LIMIT)) return std::move(*text);
  // Reached when even the fallback is refused, for instance because the copied id is itself huge.
  return R"({"id":null,"ok":false,"error":"response budget exceeded"})";
}

AutomationResult<void> check_preview(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  if (width == 0 || height == 0)
    return fail(AutomationError::message("automation preview requires nonzero document dimensions"));
  // Multiplied in 64 bits: 70000 by 70000 is 4,900,000,000, which would wrap in 32.
  if (std::uint64_t{width} * height > PREVIEW_SOURCE_PIXELS)
    return fail(AutomationError::message(fmt::format("automation preview source exceeds {} pixels", PREVIEW_SOURCE_PIXELS)));
  // A side of 0 asks for the document's own longer side, so 3000 by 2000 is judged as 3000.
  const std::uint32_t wanted = side != 0 ? side : std::max(width, height);
  if (wanted > PREVIEW_SIDE)
    return fail(AutomationError::message(fmt::format("automation preview side exceeds {} pixels", PREVIEW_SIDE)));
  return {};
}

// Takes the reply's size plus one byte from the budget. With 100 left the limit is 99; a text of
// 90 bytes with 6 quotes counts as 96 when escapes are charged, and 3 remain. A refusal leaves the
// budget as it was.
AutomationResult<void> BatchReplyBudget::charge(const Value& step_reply) {
  const std::uint64_t limit = remaining_ == 0 ? 0 : remaining_ - 1;
  auto text = encode_with_limit(step_reply, limit);
  if (!text) return fail(std::move(text.error()));
  std::uint64_t size = text->size();
  // Each quote or backslash takes one more byte when the text is placed inside a JSON string.
  if (escapes_) size += static_cast<std::uint64_t>(std::ranges::count_if(*text, [](char c) { return c == '"' || c == '\\'; }));
  if (size > limit) return fail(AutomationError::message(fmt::format("response exceeds {} bytes once escaped", limit)));
  remaining_ -= size + 1;
  return {};
}

}  // namespace ostrel::automation
