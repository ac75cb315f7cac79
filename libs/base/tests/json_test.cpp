/*
 * Exercises the JSON layer from text to typed values and back. Small record types are described by
 * Record and EnumNames specializations, and the tests send them through two routes: parse to a
 * runtime Value followed by read, or read_text straight from text. Writing is checked the same
 * way, with text_of on a record and to_text on a Value, because the two differ in key order and
 * float digits. The remaining tests fix the parser's error positions, number kinds, nesting and
 * memory limits, and the readers for tagged values. Error messages are compared as whole strings,
 * so a change of wording or column fails here.
 */
#include "ostrel/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::base::json {
namespace {

enum class Mode { Bitmap, Grayscale, Rgb };
}  // namespace
}  // namespace ostrel::base::json

// A specialization must stand in a namespace that encloses its template. EnumNames belongs to
// ostrel::base, so the json namespace is closed first and the qualified name is used. The names
// follow the enumerators' order: Rgb has value 2 and takes names[2].
template <>
struct ostrel::base::EnumNames<ostrel::base::json::Mode> {
  static constexpr std::array<std::string_view, 3> names{"Bitmap", "Grayscale", "Rgb"};
};

namespace ostrel::base::json {
namespace {

// Covers a named enum, a boolean, a float, an optional and a list in one record. The initializers
// do not make a key optional: a text without `mode` is refused although the member starts as
// Bitmap.
struct Sample {
  Mode mode = Mode::Bitmap;
  bool alpha = false;
  float level = 0;
  // May be absent or null in the text without a Presence argument; both leave it empty.
  std::optional<std::int32_t> count;
  std::vector<float> stops;
};

struct Knot {
  double x = 0, y = 0;
};
// Nests records in a list, so that a failure path has to carry a field, an index and an inner
// field.
struct Shape {
  std::vector<Knot> knots;
  std::string name = "untitled";
};

}  // namespace

template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order here is part of the format: it is the order of keys in written text and the meaning
  // of positions when a record is read from an array. In ["Rgb", true, 0.5, null] the third
  // element is `level`, and `stops` may be left off the end because it is marked
  // Presence::Default.
  static constexpr auto fields = field_list(field("mode", &Sample::mode), field("alpha", &Sample::alpha),
                                                 field("level", &Sample::level), field("count", &Sample::count),
                                                 field("stops", &Sample::stops, Presence::Default));
};
template <>
struct Record<Knot> {
  static constexpr std::string_view name = "Knot";
  static constexpr auto fields = field_list(field("x", &Knot::x), field("y", &Knot::y));
};
template <>
struct Record<Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr auto fields =
      field_list(field("knots", &Shape::knots), field("name", &Shape::name, Presence::Default));
};

namespace {

// Takes the route through a Value, so the messages carry no line and column. The text must be
// valid JSON, since the point is to see what read says about a well-formed value of the wrong
// shape.
std::string read_error(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = read<Sample>(*v);
  return r ? std::string("ok") : r.error().message();
}

TEST(JsonRecord, ReadingRulesAndErrorTexts) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // The first four cases are accepted: keys in a different order, an unknown key, the positional
  // form, and an enum written as a map with a null payload. Among the refusals, "invalid type"
  // means the wrong kind of value, and "invalid value" one of the right kind that does not fit. So
  // 1.0 is the wrong type for an i32 even though it is whole, while 3000000000 is an integer past
  // the i32 maximum of 2147483647. Length errors count all 5 fields, including those that may be
  // omitted.
  const Case cases[] = {
      {R"({"mode":"Rgb","alpha":true,"level":0.5,"count":3,"stops":[1]})", "ok"},
      {R"({"level":1,"alpha":false,"mode":"Rgb","extra":{"x":[1]}})", "ok"},
      {R"(["Rgb", true, 0.5, null])", "ok"},
      {R"({"mode":{"Rgb":null},"alpha":true,"level":0})", "ok"},
      {R"({"mode":"Rgb","alpha":true})", "missing field `level`"},
      {R"({"alpha":true,"level":0})", "missing field `mode`"},
      {R"({"mode":"rgb","alpha":true,"level":0})",
       "unknown variant `rgb`, expected one of `Bitmap`, `Grayscale`, `Rgb`"},
      {R"({"mode":{"Cmyk":null},"alpha":true,"level":0})",
       "unknown variant `Cmyk`, expected one of `Bitmap`, `Grayscale`, `Rgb`"},
      {R"({"mode":{"Rgb":1},"alpha":true,"level":0})", "invalid type: integer `1`, expected unit"},
      {R"({"mode":{"Rgb":null,"Bitmap":null},"alpha":true,"level":0})",
       "invalid value: map, expected map with a single key"},
      {R"({"mode":3,"alpha":true,"level":0})", "invalid type: integer `3`, expected string or map"},
      {R"({"mode":"Rgb","alpha":0,"level":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"mode":"Rgb","alpha":null,"level":0})", "invalid type: null, expected a boolean"},
      {R"({"mode":"Rgb","alpha":true,"level":"x"})", "invalid type: string \"x\", expected f32"},
      {R"({"mode":"Rgb","alpha":true,"level":[]})", "invalid type: sequence, expected f32"},
      {R"({"mode":"Rgb","alpha":true,"level":{}})", "invalid type: map, expected f32"},
      {R"({"mode":"Rgb","alpha":true,"level":0,"count":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"mode":"Rgb","alpha":true,"level":0,"count":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"mode":"Rgb","alpha":true,"level":0,"count":3000000000})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"mode":"Rgb","alpha":true,"level":0,"stops":{}})", "invalid type: map, expected a sequence"},
      {R"(["Rgb", true])", "invalid length 2, expected struct Sample with 5 elements"},
      {R"(["Rgb", true, 0, null, [], 7])", "invalid length 6, expected fewer elements in array"},
      {R"("Rgb")", "invalid type: string \"Rgb\", expected struct Sample"},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample"},
      {R"(-4)", "invalid type: integer `-4`, expected struct Sample"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expect) << c.text;
}

TEST(JsonRecord, ReadsValuesAndDefaults) {
  auto r = read<Sample>(*parse(R"({"level":0.25,"alpha":true,"mode":"Grayscale"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mode, Mode::Grayscale);
  EXPECT_TRUE(r->alpha);
  EXPECT_EQ(r->level, 0.25f);
  EXPECT_FALSE(r->count);
  EXPECT_TRUE(r->stops.empty());
  // An integer reads as a float.
  auto i = read<float>(Value(3));
  ASSERT_TRUE(i);
  EXPECT_EQ(*i, 3.0f);
}

TEST(JsonRecord, DuplicateKeysAreRefusedWhenReadFromText) {
  auto r = read_text<Sample>(R"({"mode":"Rgb","alpha":true,"alpha":false,"level":0})");
  ASSERT_FALSE(r);
  // Column 34 is the closing quote of the second "alpha", so the repeat is refused at the key,
  // before its value is read.
  EXPECT_EQ(r.error().message(), "duplicate field `alpha` at line 1 column 34");
  // A runtime value keeps the last of repeated keys.
  auto v = parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
}

TEST(JsonRecord, WritesInDeclarationOrderWithShortestFloats) {
  Sample s{Mode::Rgb, true, 0.1f, std::nullopt, {1.0f, 0.5f}};
  // The float is printed with the fewest digits that identify it as a 32-bit value, hence 0.1.
  // Whole floats keep a ".0", and the empty optional is written as null rather than left out.
  EXPECT_EQ(text_of(s), R"({"mode":"Rgb","alpha":true,"level":0.1,"count":null,"stops":[1.0,0.5]})");
  EXPECT_EQ(text_of(s, Layout::Pretty),
            "{\n  \"mode\": \"Rgb\",\n  \"alpha\": true,\n  \"level\": 0.1,\n  \"count\": null,\n  \"stops\": [\n"
            "    1.0,\n    0.5\n  ]\n}");
  // A runtime value sorts keys and widens 32-bit floats.
  Value v = value_of(s);
  // Once stored as a double, 0.1f needs more digits to be identified, giving 0.10000000149011612.
  // The stops 1.0 and 0.5 are exact in both widths and print the same.
  EXPECT_EQ(to_text(v, Layout::Compact),
            R"({"alpha":true,"count":null,"level":0.10000000149011612,"mode":"Rgb","stops":[1.0,0.5]})");
  // Round trip through text.
  auto back = read_text<Sample>(text_of(s));
  ASSERT_TRUE(back);
  // Exact equality is intended: the short text 0.1 must lead back to the same 32-bit float.
  EXPECT_EQ(back->level, 0.1f);
  EXPECT_EQ(back->stops, s.stops);
}

TEST(JsonRecord, EmptyContainersPrintCompactlyInPrettyText) {
  Value v = Value::object();
  v["a"] = Value::array();
  v["b"] = Value::object();
  EXPECT_EQ(to_text(v, Layout::Pretty), "{\n  \"a\": [],\n  \"b\": {}\n}");
  EXPECT_EQ(to_text(Value::object(), Layout::Pretty), "{}");
}

TEST(JsonRecord, FloatWalkNamesTheFirstNonFiniteValue) {
  Shape sh{{{1, 2}, {3, 4}, {5, std::nan("")}}, "s"};
  FloatWalk w;
  walk(w, sh);
  ASSERT_TRUE(w.failed());
  // Indexes count from zero, so the third knot is [2]. Its x is finite, which leaves y as the
  // first value to fail.
  EXPECT_EQ(w.failure_path(), "knots[2].y");

  Shape ok{{{1, 2}}, "s"};
  FloatWalk w2;
  walk(w2, ok);
  EXPECT_FALSE(w2.failed());
  // Non-finite values are written as null.
  EXPECT_EQ(text_of(sh), R"({"knots":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0},{"x":5.0,"y":null}],"name":"s"})");
}

TEST(JsonRecord, ContainersOfFixedSize) {
  using A4 = std::array<float, 4>;
  // Too few and too many elements are worded differently: the short array is told the length it
  // needs, the long one just that fewer were expected.
  EXPECT_EQ(read<A4>(*parse("[1,2,3]")).error().message(), "invalid length 3, expected an array of length 4");
  EXPECT_EQ(read<A4>(*parse("[1,2,3,4,5]")).error().message(), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read<A4>(*parse("1")).error().message(), "invalid type: integer `1`, expected an array of length 4");
  using P = std::pair<float, std::string>;
  auto p = read<P>(*parse(R"([0.5,"x"])"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->second, "x");
  EXPECT_EQ(read<P>(*parse("[0.5]")).error().message(), "invalid length 1, expected a tuple of size 2");
  // -1 is an integer, so the kind is right and the range is what fails: "invalid value", not
  // "invalid type".
  EXPECT_EQ(read<std::uint8_t>(Value(-1)).error().message(), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(read<std::string>(Value(1)).error().message(), "invalid type: integer `1`, expected a string");
}

TEST(JsonText, SyntaxErrorsNameThePosition) {
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\q\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\n\n  ]", "expected value at line 3 column 3"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // Must stop the test on an unexpected success, because the next line asks for an error.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.expect) << c.text;
  }
}

TEST(JsonText, ValuesAndNumbers) {
  // The raw string passes the backslashes on, so the parser itself decodes the escapes. The
  // numbers sit on the edges between kinds: 18446744073709551615 is the largest unsigned 64-bit
  // value, and one more turns into a float. -0 becomes a float because an integer could not keep
  // its sign, and 1e-400 underflows to zero, unlike 1e400, which is refused.
  auto v = parse(R"( {"u": 18446744073709551615, "n": -5, "f": 1.5e3, "big": 18446744073709551616,
                      "s": "a\u00e9\ud83d\ude00\n", "z": -0, "tiny": 1e-400} )");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["n"].is_number_integer());
  EXPECT_EQ((*v)["f"].get<double>(), 1500.0);
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_EQ((*v)["s"].get<std::string>(), "a\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_TRUE((*v)["z"].is_number_float());
  EXPECT_EQ((*v)["tiny"].get<double>(), 0.0);
  EXPECT_EQ(to_text(*v, Layout::Compact),
            R"({"big":1.8446744073709552e19,"f":1500.0,"n":-5,"s":"aé😀\n","tiny":0.0,"u":18446744073709551615,"z":-0.0})");
}

TEST(JsonText, DeepNestingIsRefused) {
  std::string deep(200, '[');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  // The 128th open bracket is the one refused, so 127 levels are the deepest that parse; the text
  // below sits exactly on that limit.
  EXPECT_EQ(r.error().message(), "recursion limit exceeded at line 1 column 128");
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
}

// A text read within a bound builds what fits it and is refused where its values pass it, whatever
// shape they take (numbers, objects, texts, members); parses that share a bound count together.
TEST(JsonText, ABoundRefusesValuesPastItWhereTheyPassIt) {
  // Builds {"steps":[...]} with n copies of the element. The prefix is 10 characters long, which
  // the columns expected below depend on.
  const auto list = [](std::size_t n, std::string_view element) {
    std::string text = "{\"steps\":[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + std::string(element);
    return text + "]}";
  };
  constexpr std::uint64_t KB = 1024;
  const std::string within = list(10, "[1,{\"a\":\"b\"}]");
  EXPECT_EQ(parse(within, Bound{64 * KB, "a test file"}), parse(within));
  struct Case {
    std::string text;
    std::string refusal;
  };
  // The columns follow from the sizes. With "1" the comma after element 2040 is at 10 + 2 * 2040 =
  // 4090, and 2040 * 32 is 65280 bytes. With "{}" the comma after element 680 is at 10 + 3 * 680 =
  // 2050, and 680 * 96 is again 65280. That is 256 short of the 65536 allowed, with the enclosing
  // object and list still to count. A long string is refused at its closing quote, a long key at
  // the colon after it. The 64 KB bound is said in whole megabytes, hence 0 MB.
  const Case cases[] = {
      // Each element of a list takes its value and the room its list keeps to grow (32 bytes), an
      // object or a list 64 more.
      {list(100000, "1"), "more values than a test file holds (0 MB of them) at line 1 column 4090"},
      {list(100000, "{}"), "more values than a test file holds (0 MB of them) at line 1 column 2050"},
      {"[\"" + std::string(100 * KB, 'x') + "\"]", "more values than a test file holds (0 MB of them) at line 1 column "
                                                   "102403"},
      {"{\"" + std::string(100 * KB, 'k') + "\":1}", "more values than a test file holds (0 MB of them) at line 1 column "
                                                     "102404"},
  };
  for (const Case& c : cases) {
    // A new Bound for each case keeps the count of one from weighing on the next.
    const auto r = parse(c.text, Bound{64 * KB, "a test file"});
    ASSERT_FALSE(r) << c.refusal;
    EXPECT_EQ(r.error().message(), c.refusal);
  }
  // One named Bound is passed to all the parses, so its count carries over. Four lists of 500
  // elements take 4 * 500 * 32 = 64000 bytes of 65536, and the fifth passes the limit.
  Bound shared{64 * KB, "a test file"};
  for (int line = 0; line < 4; ++line) EXPECT_TRUE(parse(list(500, "1"), shared)) << line;
  EXPECT_FALSE(parse(list(500, "1"), shared));
}

TEST(JsonText, InvalidUtf8InStringsIsRefused) {
  auto r = parse("\"a\xff\"");
  ASSERT_FALSE(r);
  // Byte 0xff cannot occur in UTF-8. The column is that of the closing quote, not of the bad byte
  // at column 3.
  EXPECT_EQ(r.error().message(), "invalid unicode code point at line 1 column 4");
}

TEST(JsonText, EscapesControlCharactersOnly) {
  // Besides the quote and the backslash, just the byte 0x01 is escaped here; 0x7f, the two bytes
  // of é and the slash go out as they are.
  Value v = std::string("q\"\\\x01\x7f\xc3\xa9/");
  EXPECT_EQ(to_text(v, Layout::Compact), "\"q\\\"\\\\\\u0001\x7f\xc3\xa9/\"");
  EXPECT_EQ(describe(Value(std::string("a\"b\n"))), "string \"a\\\"b\\n\"");
}

}  // namespace
}  // namespace ostrel::base::json

namespace ostrel::base::json {
namespace {

TEST(JsonTagged, ExternallyTaggedForms) {
  static constexpr std::array<std::string_view, 3> names{"Solid", "Gradient", "Pattern"};
  Value doc = *parse(R"({"Gradient": {"a": 1}})");
  auto t = read_externally_tagged(doc, names);
  ASSERT_TRUE(t);
  // The index is the position in names, so callers must keep that array in the order of their
  // alternatives.
  EXPECT_EQ(t->index, 1u);
  EXPECT_EQ((*t->payload)["a"], 1);
  auto bare = read_externally_tagged(*parse(R"("Pattern")"), names);
  ASSERT_TRUE(bare);
  // A bare name has no payload, which callers see as a null pointer and must check before
  // dereferencing.
  EXPECT_EQ(bare->payload, nullptr);
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {R"("Hatch")", "unknown variant `Hatch`, expected one of `Solid`, `Gradient`, `Pattern`"},
      {R"({"Solid": 1, "Pattern": 2})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(4)", "invalid type: integer `4`, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_externally_tagged(*parse(c.text), names).error().message(), c.expect);
}

TEST(JsonTagged, InternallyTaggedForms) {
  static constexpr std::array<std::string_view, 2> names{"rect", "line"};
  // The tag may stand at any place among the keys, may be an index into names instead of a name,
  // and is the first element when the value is an array. An empty array therefore reports the
  // missing tag, just as an object without the key does.
  auto read = [&](const char* text) { return read_internally_tagged(*parse(text), "kind", names, "Shape"); };
  EXPECT_EQ(*read(R"({"x": 1, "kind": "line"})"), 1u);
  EXPECT_EQ(*read(R"({"kind": 0})"), 0u);
  EXPECT_EQ(*read(R"(["line", 1, 2])"), 1u);
  EXPECT_EQ(read(R"({"x": 1})").error().message(), "missing field `kind`");
  EXPECT_EQ(read(R"([])").error().message(), "missing field `kind`");
  EXPECT_EQ(read(R"({"kind": "circle"})").error().message(), "unknown variant `circle`, expected `rect` or `line`");
  EXPECT_EQ(read(R"({"kind": 2})").error().message(), "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(read(R"({"kind": true})").error().message(), "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(read(R"("rect")").error().message(), "invalid type: string \"rect\", expected internally tagged enum Shape");
}

TEST(JsonTagged, RecordAfterATag) {
  // The last argument is the number of leading elements to skip, here the tag, so x is read from
  // the second element and y from the third.
  auto r = read_record<Knot>(*parse(R"(["pt", 1, 2])"), "variant Mark::Pt", 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->y, 2.0);
  // Lengths are counted after the skipped tag: the array has two elements, but one is left for the
  // two fields.
  EXPECT_EQ(read_record<Knot>(*parse(R"(["pt", 1])"), "variant Mark::Pt", 1).error().message(),
            "invalid length 1, expected struct variant Mark::Pt with 2 elements");
  // In the object form nothing is skipped by position; `kind` is passed over as an unknown key.
  EXPECT_EQ(read_record<Knot>(*parse(R"({"kind": "pt", "x": 1})"), "variant Mark::Pt").error().message(),
            "missing field `y`");
}

}  // namespace
}  // namespace ostrel::base::json
