/*
 * Checks the engine data reader and writer against exact values, error texts and bytes. Most tests
 * go through parse, which reads one value from text, and written, which writes one value without
 * the framing that write adds. Fixed tables cover the known forms; random cases with fixed seeds
 * are compared with reference versions built on the standard conversions. One test reads sample
 * files from OSTREL_TESTDATA and compares what is written with stored sizes and digests.
 */
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/text/engine_data.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ostrel/base/utf8.hpp"
#include "sample_engine_data.hpp"

namespace {

using namespace ostrel::text::engine_data;
using namespace std::string_literals;

// Reads from the start of the text and returns the first value or the error message. Tests that
// set the cursor or pass bytes build a Parser themselves.
std::expected<Value, std::string> parse(std::string_view text) {
  Parser p(text);
  return p.value(0);
}

// Copies by range, so the zero bytes of UTF-16 strings stay in the result instead of ending it.
std::string as_text(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

// Gives the value alone, without the two leading line breaks and the closing one that write puts
// around a tree.
std::string written(const Value& v) {
  std::vector<std::uint8_t> out;
  write_value(v, 0, out);
  return as_text(out);
}

// Messages are compared whole, so the offset is part of what is fixed. A bad key is reported where
// it stands (3 in "<< 1"), a bad token at its end (4 for "null"). A backslash as the last byte
// counts the byte it would escape, so four bytes give offset 5.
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
    // Must stop here on success, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

// A cursor left at or past the end reads nothing and touches no byte beyond the text.
TEST(EngineData, ACursorAtOrPastTheEndReadsNothing) {
  const std::string text = "<< /A 1 >>" + std::string(40, ' ');
  for (const std::size_t at : {text.size(), text.size() + 1, text.size() + 100}) {
    Parser p(text);
    p.pos = at;
    const auto v = p.value(0);
    ASSERT_FALSE(v);
    // The text is 50 bytes long, and the error says 50 for the cursors 50, 51 and 150 alike: the
    // reported offset is held to the end of the text.
    EXPECT_EQ(v.error(), "unexpected end at byte " + std::to_string(text.size()));
    Parser q(text);
    q.pos = at;
    EXPECT_EQ(q.name(), "");
  }
}

// A point or an exponent makes a float. So does a whole number too large for 64 bits, which is why
// twenty nines read as 1e20 instead of failing.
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
  // Dropping the plus alone would leave "-5", a good number, so the reader has to refuse the
  // second sign itself.
  EXPECT_FALSE(parse("+-5"));
  // Only the first value counts.
  EXPECT_EQ(*parse("1 2"), Value::integer(1));
}

// A backslash only protects the next byte: \n is the letter n, not a line break. Bytes after the
// mark FE FF are big-endian UTF-16; without it each byte is one Latin-1 character, so E9 becomes
// the UTF-8 pair C3 A9. An opening parenthesis inside does not nest, and the first unescaped
// closing one ends the string.
TEST(EngineData, StringsTakeEscapesLiterallyAndDecodeUtf16OrLatin1) {
  EXPECT_EQ(*parse("( a\\)b )"), Value::string(" a)b "));
  EXPECT_EQ(*parse("(a\\nb\\\\)"), Value::string("anb\\"));
  // The length is passed because the literal holds a zero byte, which would otherwise cut the
  // string short.
  EXPECT_EQ(*parse(std::string("(\xfe\xff\x00\x41)", 6)), Value::string("A"));
  EXPECT_EQ(*parse("(\xe9)"), Value::string("\xc3\xa9"));
  EXPECT_EQ(*parse("(a(b)"), Value::string("a(b"));
  // A lone high surrogate becomes U+FFFD; an odd trailing byte is dropped; a mark alone is empty.
  EXPECT_EQ(*parse(std::string("(\xfe\xff\xd8\x00\x00\x41\x42)", 9)), Value::string("\xef\xbf\xbd"
                                                                                    "A"));
  EXPECT_EQ(*parse(std::string("(\xfe\xff)", 4)), Value::string(""));
  EXPECT_EQ(*parse(std::string("(\xfe\xff\x41)", 5)), Value::string(""));
}

// Entries form a list, not a map. get finds the first of two equal keys, set changes that first
// one and leaves the second alone, and a new key goes to the end. set on a value that is not a
// dictionary changes nothing.
TEST(EngineData, DictionariesKeepOrderAndDuplicates) {
  // A value may follow its key without a blank, as in /B/C, where the name C is the value of B.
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
  // Compares addresses: an empty path gives the value itself, not a copy. A step into something
  // that is not a dictionary, here the name under B, gives null.
  EXPECT_EQ(v->path({}), &*v);
  EXPECT_EQ(v->path({"B", "C"}), nullptr);
}

TEST(EngineData, NestingIsBoundedAt64Levels) {
  // The outermost bracket is level 0, so 65 brackets reach level 64 and still pass. The 66th, at
  // offset 65, is the one reported.
  const std::string ok = std::string(65, '[') + std::string(65, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(66, '[') + std::string(66, ']');
  const auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "nesting too deep at byte 65");
  // Hostile depth fails without exhausting the stack.
  EXPECT_FALSE(parse(std::string(1 << 20, '[')));
}

// Whole numbers below 1e15 keep one zero after the point. Others are rounded to five decimals and
// lose trailing zeros, so 2.000001 becomes "2." and 1e15 ends in a bare point. What rounds to
// nothing, and what is not finite, becomes "0.0".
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
      // Reading back must give a float even for "2.", so the point may not be lost. The values are
      // not compared, since rounding to five decimals may have changed them.
      const auto back = parse(text);
      ASSERT_TRUE(back && back->as_float()) << text;
    }
  }
}

// Pins the layout to the byte: a scalar or plain array stays on its key's line, while a dictionary
// starts on the next line, indented by tabs. A default Value counts as an empty dictionary, so set
// can fill it directly.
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
  // Keys lose their tab here, but the nested dictionary under B stays indented by one.
  EXPECT_EQ(bare, "\n\n/A 1\n/B\n\t<<\n\t\t/C (\xfe\xff\x00x)\n\t>>\n/D [ .5 1.0 ]\n"s);
}

// Escaping works on the encoded bytes, not on characters. U+2829 is stored as 28 29, so both of
// its halves need a backslash or the string would end inside the character.
TEST(EngineData, StringsEscapeEveryParenthesisAndBackslashByte) {
  // U+2829 has both bytes of a parenthesis; U+5C00 has a backslash byte; U+1F600 is a surrogate pair.
  const std::string text = "a(b)c\\ \xe2\xa0\xa9 \xe5\xb0\x80 \xf0\x9f\x98\x80";
  const std::string out = written(Value::string(text));
  // In the plain "(b)" zero bytes stand between the characters, so this unbroken run can come only
  // from U+2829.
  EXPECT_NE(out.find("\\(\\)"), std::string::npos);
  EXPECT_NE(out.find(std::string("\\\x00", 2)), std::string::npos);
  const auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Value::string(text));
  // An empty string still carries the byte order mark.
  EXPECT_EQ(written(Value::string("")), "(\xfe\xff)");
}

TEST(EngineData, RoundTripKeepsTheTree) {
  const std::string text =
      "<< /EngineDict << /Editor << /Text (\xfe\xff\x00H\x00i\x00\r) >> /Run [ << /L 1 >> << /L 2.5 >> ] >> "
      "/Names [ /a /b ] /Flags [ true false ] /Neg -12 >>"s;
  const auto v = parse(text);
  ASSERT_TRUE(v) << v.error();
  const auto bytes = write(*v);
  // Braces are needed: with parentheses this line would declare a function. It also exercises the
  // constructor that takes bytes.
  Parser again{std::span<const std::uint8_t>(bytes)};
  const auto back = again.value(0);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *v);
  // Writing the tree read back must give the same bytes, so the writer's own output is a stable
  // form.
  EXPECT_EQ(write(*back), bytes);
  EXPECT_EQ(*v->path({"EngineDict", "Editor", "Text"}), Value::string("Hi\r"));
}

// The checks ask whether a number is present, not whether it is zero. A string is not converted
// even when it spells one, and a boolean does not count as 0 or 1.
TEST(EngineData, AsF64TakesFiniteNumbersOnly) {
  EXPECT_EQ(Value::integer(3).as_f64(), 3.0);
  EXPECT_EQ(Value::real(2.5).as_f64(), 2.5);
  EXPECT_FALSE(Value::real(std::numeric_limits<double>::infinity()).as_f64());
  EXPECT_FALSE(Value::string("1").as_f64());
  EXPECT_FALSE(Value::boolean(true).as_f64());
}

// 64-bit FNV-1a: XOR first, then multiply, with unsigned arithmetic wrapping on overflow. Changing
// that order would invalidate the stored digests.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

// Containers are sized from the last one of their kind; a guess from a large one must not make
// every small one after it as large (hostile text would multiply the memory it takes).
TEST(EngineData, SmallContainersAfterALargeOneStaySmall) {
  // One dictionary of 200 arrays with 100 items each comes first, followed by 50 dictionaries that
  // hold a single one-item array, so the outer array has 51 items.
  std::string text = "[ <<";
  std::string ones;
  for (int i = 0; i < 100; ++i) ones += " 1";
  for (int i = 0; i < 200; ++i) text += " /k" + std::to_string(i) + " [" + ones + " ]";
  text += " >>";
  for (int i = 0; i < 50; ++i) text += " << /a [ 1 ] >>";
  text += " ]";
  const auto v = parse(text);
  ASSERT_TRUE(v) << v.error();
  const auto& items = v->array()->items;
  ASSERT_EQ(items.size(), 51u);
  EXPECT_EQ(items[0].dict()->entries.size(), 200u);
  for (std::size_t i = 1; i < items.size(); ++i) {
    const auto& entries = items[i].dict()->entries;
    ASSERT_EQ(entries.size(), 1u);
    // A guess carried over from the large containers would show up here as a capacity near 200,
    // and near 100 for the inner arrays.
    EXPECT_LE(entries.capacity(), 10u);
    EXPECT_LE(entries[0].value.array()->items.capacity(), 10u);
  }
}

// The type layers and document text blocks of the sample files read, and write out byte for byte
// as they always have (the digests were taken from the first, plain reader and writer); what is
// written reads back as the same tree.
TEST(EngineData, SampleFilesWriteTheSameBytesAsBefore) {
  // name is the sample's name as sample_engine_data reports it, written the output size in bytes,
  // and digest its fnv1a.
  struct Case {
    const char* name;
    std::size_t written;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"psb/text.psb#1", 10280, 0xf1e9c90acf4ed04aull},
      {"psb/text.psb#Txt2", 26599, 0xdd73ac0f3213017full},
      {"psd/fill_opacity.psd#0", 8535, 0xa104f8d317b44450ull},
      {"psd/fill_opacity.psd#Txt2", 17590, 0x62c253e875fda0c8ull},
      {"psd/layer_type.psd#0", 8535, 0xa104f8d317b44450ull},
      {"psd/layer_type.psd#Txt2", 17590, 0x62c253e875fda0c8ull},
      {"psd/no_max_compat.psd#0", 8669, 0xacad2804d7d98149ull},
      {"psd/no_max_compat.psd#1", 9647, 0x21e048b5810070c2ull},
      {"psd/no_max_compat.psd#2", 8670, 0x8bb7f016eccf8890ull},
      {"psd/no_max_compat.psd#Txt2", 54587, 0xab561da4673b95fbull},
      {"psd/text_layers.psd#1", 10312, 0x745b468f06e3980aull},
      {"psd/text_layers.psd#Txt2", 44470, 0x0085bae6c309c3a3ull},
      {"psd/text_on_path.psd#1", 8146, 0xd7157eb6fe06890dull},
      {"psd/text_on_path.psd#Txt2", 16836, 0xb8ffbc50d3cbf788ull},
      {"psd/text_paragraph_box.psd#1", 9368, 0x52f10360e11d3e12ull},
      {"psd/text_paragraph_box.psd#Txt2", 27540, 0xd2b9e566e6c795ffull},
      {"psd/text_warp_arc.psd#1", 9174, 0xbe6f8a30d8795f84ull},
      {"psd/text_warp_arc.psd#Txt2", 21743, 0x675957488db7bad5ull},
  };
  const auto samples = ostrel::text::testing::sample_engine_data(OSTREL_TESTDATA);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it =
        std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.name == c.name; });
    ASSERT_NE(it, samples.end());
    Parser p{std::span<const std::uint8_t>(it->text)};
    const auto v = p.value(0);
    ASSERT_TRUE(v) << v.error();
    // Samples whose name ends in #Txt2 are written without outer brackets, the others through
    // write; the stored sizes and digests depend on that choice.
    const bool bare = std::string_view(c.name).ends_with("#Txt2");
    const auto out = bare ? write_bare(v->dict()->entries) : write(*v);
    EXPECT_EQ(out.size(), c.written);
    EXPECT_EQ(fnv1a(out), c.digest);
    std::vector<std::uint8_t> again = out;
    // Bare output is a run of keys and values, which does not read as one value, so the brackets
    // are put back before parsing.
    if (bare) {
      again.insert(again.begin(), {'<', '<'});
      again.insert(again.end(), {'>', '>'});
    }
    Parser back{std::span<const std::uint8_t>(again)};
    const auto tree = back.value(0);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(*tree, *v);
  }
}

// Numbers of the common forms take a short road; they must read exactly as the standard
// conversions read them, down to the last bit and the sign of zero.
TEST(EngineData, NumbersReadExactlyAsTheStandardConversions) {
  // The reference reading. from_chars refuses a leading plus, so it is removed first. Text without
  // a point is tried as a 64-bit integer and falls through to double on overflow:
  // 9223372036854775807 stays an integer, 9223372036854775808 becomes a float.
  const auto expected = [](const std::string& t) -> Value {
    std::string_view s = t;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.find('.') == std::string_view::npos) {
      std::int64_t i = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), i);
      if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return Value::integer(i);
    }
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return Value::real(d);
  };
  // Kinds are compared before values, so an integer in place of an equal float fails. Floats are
  // compared by their bits because == treats 0.0 and -0.0 as equal. A failed ASSERT leaves only
  // this lambda, and the loops go on.
  const auto check = [&](const std::string& t) {
    const auto v = parse(t);
    ASSERT_TRUE(v) << t;
    const Value want = expected(t);
    ASSERT_EQ(v->v.index(), want.v.index()) << t;
    if (const double* d = v->as_float()) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*d), std::bit_cast<std::uint64_t>(*want.as_float())) << t;
    } else {
      EXPECT_EQ(*v, want) << t;
    }
  };
  // The digit counts reach up to and past what a double or a 64-bit integer holds exactly.
  // 4503599627370497.5 lies halfway between two doubles and must round to the even one,
  // 4503599627370498.
  for (const char* t : {"0",
                        "-0",
                        "+0",
                        "0.0",
                        "-0.0",
                        "-.0",
                        "5.",
                        "-5.",
                        ".5",
                        "+.5",
                        "007",
                        "0.1",
                        "0.3",
                        "123456789012345678",
                        "-123456789012345678",
                        "1234567890123456789",
                        "9223372036854775807",
                        "-9223372036854775808",
                        "9223372036854775808",
                        "123456789012345.",
                        ".123456789012345",
                        "1234567890123456.",
                        "0.1234567890123456",
                        "999999999999999.9",
                        "4503599627370497.5"})
    check(t);
  // The generator's sequence is set by the standard, so a failing case comes back on the next run.
  // Plain remainders keep it so, as the library's distributions may differ between
  // implementations.
  std::mt19937_64 rng(34);
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    const auto sign = rng() % 4;
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    const int digits = 1 + static_cast<int>(rng() % 20);
    // Runs from 0 to digits + 1. For the three digits 123, 0 gives ".123", 1 gives "1.23", 3 gives
    // "123." and 4 leaves the point out.
    const int point = static_cast<int>(rng() % (digits + 2));
    for (int i = 0; i < digits; ++i) {
      if (i == point) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) t += '.';
    check(t);
  }
}

// The writer's number form is fixed notation with five decimals, trailing zeros dropped and the
// zero before the point left out; it must hold for every double, ties between two five-decimal
// neighbours included (those are decided by the exact value, half to even).
TEST(EngineData, FloatsAreWrittenAsTheirExactFiveDecimalRounding) {
  // The reference form, built from to_chars, whose fixed notation rounds the exact value of the
  // double.
  const auto expected = [](double v) -> std::string {
    if (!std::isfinite(v)) return "0.0";
    // The largest double has 309 digits before the point; with sign, point and five decimals that
    // is 316 characters.
    char buf[400];
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
      const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
      return std::string(buf, r.ptr);
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
    // Five decimals always include a point, so dropping zeros stops there at the latest and never
    // eats into the whole part.
    std::string s(buf, r.ptr);
    while (s.back() == '0') s.pop_back();
    // -0.000001 rounds to "-0." and loses its sign here, while -0.0 itself is whole, took the
    // branch above and stays "-0.0".
    if (s == "0." || s == "-0.") return "0.0";
    if (s.starts_with("0.")) return s.substr(1);
    if (s.starts_with("-0.")) return "-" + s.substr(2);
    return s;
  };
  // 0.015625 and 0.046875 are exact in binary and fall halfway between two five-decimal values;
  // the even last digit wins, giving ".01562" and ".04688". 0.000015 only looks like a tie, since
  // its double is not exactly that number.
  std::vector<double> values = {
      0.000005,     0.000015,      -0.000015, 0.015625,      0.046875, 2.5e-6, 7.5e-6,
      999999.99999, 999999.999995, 1e6 + 0.5, 123456.000005, 1e15,     -1e15,  1e300,
      -1e300,       5e-324,        0.1 + 0.2, 1.0 / 3,       2.0 / 3,  -0.0,   0.0};
  std::mt19937_64 rng(15);
  for (int n = 0; n < 20000; ++n) {
    const double scale = std::pow(10.0, static_cast<double>(rng() % 13) - 6);
    // The remainder becomes a double before the subtraction, as an unsigned difference would wrap
    // instead of going negative.
    values.push_back((static_cast<double>(rng() % 2000001) - 1000000) / 1000.0 * scale);
    // Multiples of 2^-k: the exact ties of five decimals lie among them.
    values.push_back(std::ldexp(static_cast<double>(rng() % (1u << 24)), -static_cast<int>(rng() % 30)));
    // Raw bit patterns also bring in NaN, infinities, subnormals and huge magnitudes.
    values.push_back(std::bit_cast<double>(rng()));
  }
  for (const double v : values) EXPECT_EQ(written(Value::real(v)), expected(v)) << std::hexfloat << v;
}

// Strings: any Unicode text, the characters whose UTF-16 bytes need escapes included, comes back
// unchanged; UTF-16 and ISO 8859-1 bytes decode as the standard decoders would.
TEST(EngineData, StringsOfAnyTextSurviveAndDecodeAsUtf16OrLatin1) {
  std::mt19937_64 rng(101);
  // The surrogates D800 to DFFF are left out because they are not characters. The last three
  // ranges crowd in the bytes 28, 29 and 5C, which need escapes.
  const char32_t ranges[][2] = {{0x20, 0x7E},        {0x80, 0x7FF},    {0x800, 0xD7FF},  {0xE000, 0xFFFF},
                                {0x10000, 0x10FFFF}, {0x2800, 0x29FF}, {0x5C00, 0x5CFF}, {0x28, 0x29}};
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    const int length = static_cast<int>(rng() % 40);
    for (int i = 0; i < length; ++i) {
      const auto& r = ranges[rng() % std::size(ranges)];
      ostrel::base::append_utf8(text, static_cast<char32_t>(r[0] + rng() % (r[1] - r[0] + 1)));
    }
    const auto back = parse(written(Value::string(text)));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, Value::string(text));
  }
  for (int n = 0; n < 2000; ++n) {
    std::vector<std::uint8_t> raw;
    const bool utf16 = rng() % 2 == 0;
    if (utf16) raw = {0xFE, 0xFF};
    const int length = static_cast<int>(rng() % 24);
    for (int i = 0; i < length; ++i) {
      const auto pick = rng() % 4;
      // A quarter of the bytes are D8 to DF and a quarter zero, so surrogates, paired and alone,
      // turn up often.
      raw.push_back(static_cast<std::uint8_t>(pick == 0 ? 0xD8 + rng() % 8 : pick == 1 ? 0 : rng()));
    }
    std::string want;
    if (utf16) {
      std::vector<std::uint16_t> units;
      // Stops before an odd last byte, which is dropped.
      for (std::size_t i = 2; i + 1 < raw.size(); i += 2)
        units.push_back(static_cast<std::uint16_t>(raw[i] << 8 | raw[i + 1]));
      for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
          // Joins a pair and consumes its second unit: D83D DE00 gives 10000 + F400 + 200 = 1F600
          // in hex. A surrogate without its partner falls to the next branch, and the unit after
          // it is examined on its own.
          c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
          c = 0xFFFD;
        }
        ostrel::base::append_utf8(want, c);
      }
    } else {
      // A Latin-1 byte equals its code point, so it is appended directly.
      for (const std::uint8_t b : raw) ostrel::base::append_utf8(want, b);
    }
    EXPECT_EQ(decode_string(raw), want);
  }
}

}  // namespace
