#include "ostrel/text/engine_data.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace ostrel::text::engine_data;
using namespace std::string_literals;

std::expected<Value, std::string> parse(std::string_view text) {
  Parser p(text);
  return p.value(0);
}

std::string as_text(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

std::string written(const Value& v) {
  std::vector<std::uint8_t> out;
  write_value(v, 0, out);
  return as_text(out);
}

TEST(EngineData, ReaderErrorsNameTheMessageAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "unexpected end at byte 0"},
      {"  ", "unexpected end at byte 2"},
      {"<< /A 1", "unterminated dictionary at byte 7"},
      {"<< 1", "expected key at byte 3"},
      {"<< /A 1 > >>", "expected key at byte 8"},
      {"[1 2", "unterminated array at byte 4"},
      {"(abc", "unterminated string at byte 4"},
      {"(ab\\", "unterminated string at byte 5"},
      {">", "unexpected byte at byte 1"},
      {"null", "bad token at byte 4"},
      {"1.2.3", "bad number at byte 5"},
      {"yes", "bad number at byte 3"},
      {std::string("\xff\xfe", 2), "unexpected byte at byte 3"},
  };
  for (const Case& c : cases) {
    const auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(EngineData, TokensReadAsIntegersFloatsAndBooleans) {
  EXPECT_EQ(*parse("12"), Value::integer(12));
  EXPECT_EQ(*parse("+5"), Value::integer(5));
  EXPECT_EQ(*parse("-7"), Value::integer(-7));
  for (const auto& [text, value] :
       std::initializer_list<std::pair<std::string_view, double>>{{"12.0", 12.0},
                                                                  {"1e3", 1000.0},
                                                                  {".5", 0.5},
                                                                  {"-.5", -0.5},
                                                                  {"5.", 5.0},
                                                                  {"99999999999999999999", 1e20}}) {
    const auto v = parse(text);
    ASSERT_TRUE(v) << text;
    ASSERT_TRUE(v->as_float()) << text;
    EXPECT_EQ(*v->as_float(), value) << text;
  }
  EXPECT_EQ(*parse("true"), Value::boolean(true));
  EXPECT_EQ(*parse("false"), Value::boolean(false));
  EXPECT_FALSE(parse("+-5"));
  // Only the first value counts.
  EXPECT_EQ(*parse("1 2"), Value::integer(1));
}

TEST(EngineData, StringsTakeEscapesLiterallyAndDecodeUtf16OrLatin1) {
  EXPECT_EQ(*parse("( a\\)b )"), Value::string(" a)b "));
  EXPECT_EQ(*parse("(a\\nb\\\\)"), Value::string("anb\\"));
  EXPECT_EQ(*parse(std::string("(\xfe\xff\x00\x41)", 6)), Value::string("A"));
  EXPECT_EQ(*parse("(\xe9)"), Value::string("\xc3\xa9"));
  EXPECT_EQ(*parse("(a(b)"), Value::string("a(b"));
  // A lone high surrogate becomes U+FFFD; an odd trailing byte is dropped; a mark alone is empty.
  EXPECT_EQ(*parse(std::string("(\xfe\xff\xd8\x00\x00\x41\x42)", 9)), Value::string("\xef\xbf\xbd"
                                                                                    "A"));
  EXPECT_EQ(*parse(std::string("(\xfe\xff)", 4)), Value::string(""));
  EXPECT_EQ(*parse(std::string("(\xfe\xff\x41)", 5)), Value::string(""));
}

TEST(EngineData, DictionariesKeepOrderAndDuplicates) {
  const auto v = parse("<< /A 1 /A 2 /B/C /D(x) /E[1 2] >>");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->dict()->entries.size(), 5u);
  EXPECT_EQ(*v->get("A"), Value::integer(1));
  EXPECT_EQ(*v->get("B"), Value(Name{"C"}));
  EXPECT_EQ(*v->get("D"), Value::string("x"));
  Value changed = *v;
  changed.set("A", Value::integer(3));
  EXPECT_EQ(changed.dict()->entries[0].value, Value::integer(3));
  EXPECT_EQ(changed.dict()->entries[1].value, Value::integer(2));
  changed.set("Z", Value::boolean(true));
  EXPECT_EQ(changed.dict()->entries.back().key, "Z");
  Value scalar = Value::integer(1);
  scalar.set("A", Value::integer(2));
  EXPECT_EQ(scalar, Value::integer(1));
  EXPECT_EQ(v->path({}), &*v);
  EXPECT_EQ(v->path({"B", "C"}), nullptr);
}

TEST(EngineData, NestingIsBoundedAt64Levels) {
  const std::string ok = std::string(65, '[') + std::string(65, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(66, '[') + std::string(66, ']');
  const auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "nesting too deep at byte 65");
  // Hostile depth fails without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1 << 20, '[')));
}

TEST(EngineData, FloatsAreWrittenInPhotoshopsForm) {
  const std::pair<double, std::string_view> cases[] = {
      {0.1, ".1"},
      {-0.1, "-.1"},
      {3.0, "3.0"},
      {1.5, "1.5"},
      {0.25, ".25"},
      {-0.5, "-.5"},
      {12.0, "12.0"},
      {-3.0, "-3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.234567, "1.23457"},
      {0.000001, "0.0"},
      {2.000001, "2."},
      {1e15, "1000000000000000."},
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {std::numeric_limits<double>::infinity(), "0.0"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(written(Value::real(v)), text) << v;
    if (std::isfinite(v)) {
      const auto back = parse(text);
      ASSERT_TRUE(back && back->as_float()) << text;
    }
  }
}

TEST(EngineData, WriteLaysOutDictionariesAndArraysLikePhotoshop) {
  Value inner;
  inner.set("C", Value::string("x"));
  Value root;
  root.set("A", Value::integer(1));
  root.set("B", inner);
  root.set("D", Value(Array{{Value::real(0.5), Value::real(1.0)}}));
  const std::string expected =
      "\n\n<<\n\t/A 1\n\t/B\n\t<<\n\t\t/C (\xfe\xff\x00x)\n\t>>\n\t/D [ .5 1.0 ]\n>>\n"s;
  EXPECT_EQ(as_text(write(root)), expected);
  EXPECT_EQ(as_text(write(Value())), "\n\n<<\n>>\n");
  EXPECT_EQ(as_text(write_bare({})), "\n\n");
  EXPECT_EQ(written(Value(Array{})), "[ ]");
  // An array of dictionaries goes one element a line.
  Array list{{inner}};
  EXPECT_EQ(written(Value(list)), "[\n<<\n\t/C (\xfe\xff\x00x)\n>>\n]"s);
  // write_bare is write without the outer brackets and indentation of keys.
  const std::string bare = as_text(write_bare(root.dict()->entries));
  EXPECT_EQ(bare, "\n\n/A 1\n/B\n\t<<\n\t\t/C (\xfe\xff\x00x)\n\t>>\n/D [ .5 1.0 ]\n"s);
}

TEST(EngineData, StringsEscapeEveryParenthesisAndBackslashByte) {
  // U+2829 has both bytes of a parenthesis; U+5C00 has a backslash byte; U+1F600 is a surrogate pair.
  const std::string text = "a(b)c\\ \xe2\xa0\xa9 \xe5\xb0\x80 \xf0\x9f\x98\x80";
  const std::string out = written(Value::string(text));
  EXPECT_NE(out.find("\\(\\)"), std::string::npos);
  EXPECT_NE(out.find(std::string("\\\x00", 2)), std::string::npos);
  const auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Value::string(text));
  EXPECT_EQ(written(Value::string("")), "(\xfe\xff)");
}

TEST(EngineData, RoundTripKeepsTheTree) {
  const std::string text =
      "<< /EngineDict << /Editor << /Text (\xfe\xff\x00H\x00i\x00\r) >> /Run [ << /L 1 >> << /L 2.5 >> ] >> "
      "/Names [ /a /b ] /Flags [ true false ] /Neg -12 >>"s;
  const auto v = parse(text);
  ASSERT_TRUE(v) << v.error();
  const auto bytes = write(*v);
  Parser again{std::span<const std::uint8_t>(bytes)};
  const auto back = again.value(0);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *v);
  EXPECT_EQ(write(*back), bytes);
  EXPECT_EQ(*v->path({"EngineDict", "Editor", "Text"}), Value::string("Hi\r"));
}

TEST(EngineData, AsF64TakesFiniteNumbersOnly) {
  EXPECT_EQ(Value::integer(3).as_f64(), 3.0);
  EXPECT_EQ(Value::real(2.5).as_f64(), 2.5);
  EXPECT_FALSE(Value::real(std::numeric_limits<double>::infinity()).as_f64());
  EXPECT_FALSE(Value::string("1").as_f64());
  EXPECT_FALSE(Value::boolean(true).as_f64());
}

}  // namespace
