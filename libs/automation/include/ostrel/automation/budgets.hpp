#pragma once
// Byte budgets of replies and pixel budgets of previews. A reply is measured while it is encoded and
// encoding stops at the first piece that would pass the cap, so an oversized reply never costs more
// memory than the cap; the client gets a short error in its place.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/automation/error.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::automation {

// One JSON-lines reply: 2^23 − 1 bytes of JSON, so that with its line feed it fills 8 MiB at most.
inline constexpr std::uint64_t REPLY_LIMIT = 8'388'607;
// The step replies of one batch together: 7 MiB less 4 KiB.
inline constexpr std::uint64_t BATCH_REPLY_BUDGET = 7'335'936;
// A preview rendered for a confined session.
inline constexpr std::uint64_t PREVIEW_SOURCE_PIXELS = 67'108'864;
inline constexpr std::uint32_t PREVIEW_SIDE = 2048;
inline constexpr std::uint64_t PREVIEW_PNG_BYTES = 5'242'880;

// A byte sink that takes a whole write or none of it, and never holds more than its limit.
class LimitedWriter {
 public:
  explicit LimitedWriter(std::uint64_t limit) : limit_(limit) {}
  // Empty, or why nothing was taken: "response exceeds {limit} bytes" or "response allocation
  // failed: {}".
  std::string write(std::string_view bytes);
  std::string& buffer() noexcept { return buffer_; }
  std::uint64_t limit() const noexcept { return limit_; }

 private:
  std::string buffer_;
  std::uint64_t limit_;
};

// The compact JSON text of the value, at most `limit` bytes; otherwise "response encoding failed:
// {}".
AutomationResult<std::string> encode_with_limit(const base::json::Value& value, std::uint64_t limit);

// The line written for a reply: its compact text, or, over REPLY_LIMIT, the fallback
// {"error":"response exceeds 8388608 bytes; operation may have completed","id":…,"ok":false}, or
// the fixed last resort. Without the line feed.
std::string reply_line(const base::json::Value& reply);

// Whether a confined session may render a preview of this document at this side (0: full size).
AutomationResult<void> check_preview(std::uint32_t width, std::uint32_t height, std::uint32_t side);

// The bytes left for the step replies of one batch.
class BatchReplyBudget {
 public:
  // `count_escapes`: every double quote and backslash costs two bytes, as it will once the batch
  // result travels as text inside another JSON document.
  BatchReplyBudget(std::uint64_t remaining, bool count_escapes) : remaining_(remaining), escapes_(count_escapes) {}
  AutomationResult<void> charge(const base::json::Value& step_reply);
  std::uint64_t remaining() const noexcept { return remaining_; }

 private:
  std::uint64_t remaining_;
  bool escapes_;
};

}  // namespace ostrel::automation
