/*
 * Pins the size limits on automation output at their exact edges: a value that just fits passes
 * and one byte more gives a fixed error text. The tests go from the raw writer, through the
 * encoder that reports its refusals, to whole reply lines and a budget shared by a batch. Preview
 * limits are checked apart, on dimensions alone.
 */
#include "ostrel/automation/budgets.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;

// A reply object whose compact text is exactly `size` bytes.
Value reply_of_size(std::size_t size, Value id) {
  Value reply{{"id", id}, {"ok", true}, {"result", ""}};
  const std::size_t bare = base::json::to_text(reply, base::json::Layout::Compact).size();
  // Each 'x' is one byte in JSON, with no escape, so the padding adds exactly what is missing.
  // `size` must be at least `bare`, or the unsigned subtraction wraps.
  reply["result"] = std::string(size - bare, 'x');
  return reply;
}

TEST(Budgets, LimitedWriterTakesAllOrNothing) {
  LimitedWriter none(0);
  EXPECT_EQ(none.write(""), "");
  EXPECT_EQ(none.write("a"), "response exceeds 0 bytes");
  LimitedWriter four(4);
  EXPECT_EQ(four.write("abc"), "");
  EXPECT_EQ(four.write("de"), "response exceeds 4 bytes");
  EXPECT_EQ(four.buffer(), "abc");
  // The refused "de" used up nothing: 3 bytes are held, so one more still fits in 4.
  EXPECT_EQ(four.write("d"), "");
}

TEST(Budgets, EncodingMatchesTheJsonWriter) {
  const Value value = base::json::parse(R"({"b":[1,-2,0.5,1e300,true,null],"a":"q\"\\\n\u0001é"})").value();
  EXPECT_EQ(encode_with_limit(value, 1000).value(), base::json::to_text(value, base::json::Layout::Compact));
  EXPECT_EQ(encode_with_limit(value, 5).error(),
            AutomationError::message("response encoding failed: response exceeds 5 bytes"));
}

TEST(Budgets, ReplyLineFallsBackUnderTheCap) {
  const Value fits = reply_of_size(REPLY_LIMIT, 7);
  EXPECT_EQ(reply_line(fits).size(), REPLY_LIMIT);
  EXPECT_EQ(reply_line(reply_of_size(REPLY_LIMIT + 1, 7)),
            R"({"error":"response exceeds 8388608 bytes; operation may have completed","id":7,"ok":false})");
  // An array has no id to carry over, so the fallback answers with null.
  EXPECT_EQ(reply_line(Value::array({std::string(REPLY_LIMIT, 'x')})),
            R"({"error":"response exceeds 8388608 bytes; operation may have completed","id":null,"ok":false})");
  // Here the id alone fills the limit, so an error that repeated it would be too long as well; the
  // last resort drops it.
  const std::string last_resort = reply_line(Value{{"id", std::string(REPLY_LIMIT, 'i')}, {"ok", true}});
  EXPECT_EQ(last_resort, R"({"id":null,"ok":false,"error":"response budget exceeded"})");
  EXPECT_EQ(last_resort.size(), 57u);
}

TEST(Budgets, Previews) {
  struct Case {
    std::uint32_t width, height, side;
    const char* error;
  };
  // 8192 x 8192 is exactly 67108864 pixels and passes; one more column does not. The first case
  // also has too large a side, which shows that the dimensions are checked first.
  const Case cases[] = {
      {0, 500, 4000, "automation preview requires nonzero document dimensions"},
      {8192, 8192, 0, "automation preview side exceeds 2048 pixels"},
      {8192, 8192, 256, nullptr},
      {8193, 8192, 256, "automation preview source exceeds 67108864 pixels"},
      {4000, 3000, 2048, nullptr},
      {4000, 3000, 0, "automation preview side exceeds 2048 pixels"},
  };
  for (const Case& c : cases) {
    const auto result = check_preview(c.width, c.height, c.side);
    if (c.error) {
      EXPECT_EQ(result.error(), AutomationError::message(c.error)) << c.width << "x" << c.height;
    } else {
      EXPECT_TRUE(result) << c.width << "x" << c.height;
    }
  }
}

TEST(Budgets, BatchBudgetCountsEscapesWhenAsked) {
  const Value reply{{"ok", true}, {"result", "ab"}};  // {"ok":true,"result":"ab"}: 25 bytes, 6 quotes
  BatchReplyBudget plain(26, false);
  EXPECT_TRUE(plain.charge(reply));
  // One byte is charged beyond the reply's 25, which uses up all 26.
  EXPECT_EQ(plain.remaining(), 0u);
  BatchReplyBudget escaped(32, true);
  EXPECT_TRUE(escaped.charge(reply));
  BatchReplyBudget short_of_escapes(31, true);
  // With escapes the reply needs 25 + 6 = 31 bytes, and the extra byte leaves only 30 of the 31.
  EXPECT_EQ(short_of_escapes.charge(reply).error(), AutomationError::message("response exceeds 30 bytes once escaped"));
  BatchReplyBudget empty(0, false);
  EXPECT_EQ(empty.charge(reply).error(),
            AutomationError::message("response encoding failed: response exceeds 0 bytes"));
}

}  // namespace
}  // namespace ostrel::automation
