// The manifest reader's checks, parameter resolution and the parameter notation.
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/plugins/manifest.hpp"

namespace ostrel::plugins {
namespace {

using base::json::Value;

// The reader takes raw bytes, so the text is passed on unchecked and a case can hold bytes that
// are not UTF-8.
std::expected<Manifest, Error> parse(std::string_view text) {
  return Manifest::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// An unexpected success turns into the word "parsed", so that each case is one comparison of
// strings and a mismatch prints both sides.
std::string failure(std::string_view text) {
  auto m = parse(text);
  return m ? std::string("parsed") : m.error().display();
}

// The extra text has to start with its own comma. The fixed part is 36 characters long, so the
// extra text begins at column 37. That explains the columns expected below: the -1 of
// `,"overlap":-1` ends at column 49.
std::string with(std::string_view extra) {
  return std::string(R"({"id":"x","name":"X","kind":"filter")") + std::string(extra) + "}";
}

TEST(Manifest, TheSmallestManifestTakesEveryDefault) {
  // White space around the object and an unknown field with nested values must not disturb the
  // reader. The id uses each of the punctuation marks that are allowed.
  auto m = parse(R"( {"id":"blur.box_2-x","name":" Box Blur ","kind":"filter","extra":[1,{"a":2}]} )");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->id, "blur.box_2-x");
  // The spaces stay in the stored name.
  EXPECT_EQ(m->name, " Box Blur ");
  EXPECT_EQ(m->version, "");
  EXPECT_TRUE(m->params.empty());
  EXPECT_EQ(m->overlap, 0u);
  EXPECT_EQ(m->area, Area::Content);
  EXPECT_EQ(m->params_notation(), "{}");
}

TEST(Manifest, ReadingFailures) {
  // 65,590 bytes in all. The description is also far beyond its own limit, but the size of the
  // whole text is checked first and decides the message.
  const std::string big = with(R"(,"description":")" + std::string(65536, 'a') + "\"");
  // Errors found while reading the JSON carry a line and column; those from the rules for values
  // name the field or parameter instead. The author of 64 + 1 + 63 characters is refused although
  // it has only 128, because the é takes two bytes and the limit counts 129.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {big, "plug-in manifest: manifest is " + std::to_string(big.size()) + " bytes (limit 65536)"},
      {"{\"id\":\"\xff\"}", "plug-in manifest: manifest is not UTF-8"},
      {R"({"name":"X","kind":"filter"})", "plug-in manifest: manifest: missing field `id` at line 1 column 28"},
      {R"({"id":"a","id":"b","name":"X","kind":"filter"})",
       "plug-in manifest: manifest: duplicate field `id` at line 1 column 14"},
      {R"({"id":"x","name":"X","kind":"lens"})",
       "plug-in manifest: manifest: unknown variant `lens`, expected `filter` at line 1 column 34"},
      {R"({"id":"x","name":"X","kind":"filter"} x)", "plug-in manifest: manifest: trailing characters at line 1 column 39"},
      {"[1]", "plug-in manifest: manifest: invalid type: sequence, expected struct Manifest at line 1 column 3"},
      {with(R"(,"params":[])"),
       "plug-in manifest: manifest: invalid type: sequence, expected an object of parameter specs at line 1 column 48"},
      {with(R"(,"overlap":-1)"), "plug-in manifest: manifest: invalid value: integer `-1`, expected u32 at line 1 column 49"},
      {with(R"(,"params":{"r":{"type":"number","min":0,"max":1}})"),
       "plug-in manifest: manifest: missing field `default` at line 1 column 84"},
      {with(R"(,"params":{"r":{"type":"int","min":1.5}})"),
       "plug-in manifest: manifest: invalid type: floating point `1.5`, expected i64 at line 1 column 75"},
      {R"({"id":"a b","name":"X","kind":"filter"})",
       "plug-in manifest: invalid id \"a b\": use 1-64 characters from A-Z a-z 0-9 . _ -"},
      {R"({"id":"","name":"X","kind":"filter"})",
       "plug-in manifest: invalid id \"\": use 1-64 characters from A-Z a-z 0-9 . _ -"},
      {R"({"id":"a/b","name":"X","kind":"filter"})",
       "plug-in manifest: invalid id \"a/b\": use 1-64 characters from A-Z a-z 0-9 . _ -"},
      {with(R"(,"overlap":257)"), "plug-in manifest: `overlap` 257 exceeds 256"},
      {with(R"(,"version":")" + std::string(33, 'v') + "\""),
       "plug-in manifest: `version`, `description` or `author` is too long"},
      {with(R"(,"author":")" + std::string(64, 'a') + "\u00e9" + std::string(63, 'a') + "\""),
       "plug-in manifest: `version`, `description` or `author` is too long"},
      {with(R"(,"params":{"r":{"type":"number","min":2,"max":1,"default":0}})"),
       "plug-in manifest: parameter `r`: bad range"},
      {with(R"(,"params":{"n":{"type":"int","min":2,"max":1}})"), "plug-in manifest: parameter `n`: bad range"},
      {with(R"(,"params":{"m":{"type":"choice","options":["a|b"]}})"),
       "plug-in manifest: parameter `m`: choices must be 1-64 non-empty strings without | or \""},
      {with(R"(,"params":{"m":{"type":"choice","options":[]}})"),
       "plug-in manifest: parameter `m`: choices must be 1-64 non-empty strings without | or \""},
      {with(R"(,"params":{"m":{"type":"choice","options":[""]}})"),
       "plug-in manifest: parameter `m`: choices must be 1-64 non-empty strings without | or \""},
      {with(R"(,"params":{"m":{"type":"choice","options":["a","b"],"default":"c"}})"),
       "plug-in manifest: parameter `m`: default is not one of the options"},
  };
  // Only the start of the text is printed, as the first case alone is over 65,000 characters long.
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.error) << c.text.substr(0, 120);
  // The manifest with empty padding is 50 bytes, so 65,486 letters bring it to exactly 65,536, the
  // largest size accepted. The reader ignores the unknown field, so nothing but the size is
  // tested.
  const std::string fits = with(R"(,"padding":")" + std::string(65536 - with(R"(,"padding":"")").size(), 'a') + "\"");
  ASSERT_EQ(fits.size(), 65536u);
  EXPECT_TRUE(parse(fits));
}

TEST(Manifest, NamesAndLimits) {
  // A name must show something: white space, a joiner on its own or the blank U+3164 is not
  // enough. Its limit of 64 counts code points, unlike the byte limit on the author.
  const struct {
    std::string name;
    bool ok;
  } names[] = {
      {std::string(64, 'n'), true},
      {std::string(65, 'n'), false},
      {"\u00e9" + std::string(63, 'n'), true},  // code points, not bytes
      {"a\u00adb", false},                       // soft hyphen: a format character
      {"a\u200db", true},                        // the zero-width joiner may join
      {"\u200d", false},
      {"\u3164", false},
      {"   ", false},
      {"", false},
      {"\u2003Tab\u2003", true},  // white space trimmed for the check only
  };
  for (const auto& n : names) {
    // The three characters "X" with their quotes are replaced by the name. It is inserted as it
    // stands, so a name in the table must not need JSON escaping.
    auto m = parse(with("").replace(with("").find("\"X\""), 3, "\"" + n.name + "\""));
    EXPECT_EQ(static_cast<bool>(m), n.ok) << n.name;
  }
  // Each of these fields is at its longest or largest at once. One more in overlap, version or
  // author is refused in ReadingFailures.
  EXPECT_TRUE(parse(with(R"(,"overlap":256,"version":")" + std::string(32, 'v') + "\",\"description\":\"" +
                         std::string(1024, 'd') + "\",\"author\":\"" + std::string(128, 'a') + "\"")));

  std::string params;
  for (int i = 0; i < 65; ++i) params += (i ? "," : "") + std::string("\"p") + std::to_string(i) + "\":{\"type\":\"bool\"}";
  const std::string sixty_five = with(",\"params\":{" + params + "}");
  EXPECT_NE(failure(sixty_five).find("too many parameters (limit 64)"), std::string::npos) << failure(sixty_five);
  // The list is cut in front of the last entry, which leaves p0 to p63, exactly the limit of 64.
  const std::string sixty_four = with(",\"params\":{" + params.substr(0, params.rfind(",\"p64\"")) + "}");
  EXPECT_TRUE(parse(sixty_four));

  // A leading underscore, the words id and layer, a hyphen and the empty name are refused. The
  // reserved words are compared with their case, so Layer passes below, and a leading digit is
  // allowed.
  for (const char* bad : {"_x", "id", "layer", "a-b", ""})
    EXPECT_EQ(failure(with(R"(,"params":{")" + std::string(bad) + R"(":{"type":"bool"}})")),
              "plug-in manifest: invalid parameter name \"" + std::string(bad) + "\"");
  for (const char* good : {"Layer", "x_1", "1x"})
    EXPECT_TRUE(parse(with(R"(,"params":{")" + std::string(good) + R"(":{"type":"bool"}})"))) << good;
}

// One parameter of each type, in an order that is not alphabetic. The notation keeps this order
// while the resolved object comes out sorted by name, so the tests can tell the two apart. The
// count and the switch leave out fields to bring in their defaults.
Manifest four_params() {
  auto m = parse(with(R"(,"params":{"radius":{"type":"number","min":0,"max":100,"default":5},)"
                      R"("count":{"type":"int","default":3},"invert":{"type":"bool"},)"
                      R"("mode":{"type":"choice","options":["hard","soft"],"default":"soft"}})"));
  EXPECT_TRUE(m) << m.error().display();
  return *m;
}

TEST(Manifest, NotationKeepsTheWrittenOrder) {
  // The default of a choice is written first, so "soft|hard" comes from the options hard, soft
  // with soft as default.
  EXPECT_EQ(four_params().params_notation(), R"({"radius":0..100=5,"count":int=3,"invert":bool=false,"mode":"soft|hard"})");
  // Parameters that share a name are both kept, and so are equal options. The small default has to
  // be written in plain decimals, without an exponent.
  auto m = parse(with(R"(,"params":{"s":{"type":"number","min":-3,"max":0.5,"default":0.0000001},)"
                      R"("s":{"type":"choice","options":["a","a"]},"i":{"type":"int"}})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->params_notation(), R"({"s":-3..0.5=0.0000001,"s":"a|a","i":int=0})");
  // The index is 2 because both entries named s are in the list. An int without a range gets
  // -1,000,000 to 1,000,000.
  const auto& i = std::get<IntParam>(m->params[2].second);
  EXPECT_EQ(std::tie(i.min, i.max, i.default_value), std::make_tuple(-1'000'000, 1'000'000, 0));
}

TEST(Manifest, ResolvingParameters) {
  const Manifest m = four_params();
  // Numbers out of range are clamped, not refused: 1e9 becomes 100.0 and -1 becomes 0.0. For an
  // int, halves round away from zero, 2.5 to 3 and -2.5 to -3. 1e300 fits no 64-bit integer, so it
  // has to be clamped while it is still a floating-point number.
  const struct {
    const char* given;
    const char* resolved;
  } cases[] = {
      {"null", R"({"count":3,"invert":false,"mode":"soft","radius":5.0})"},
      {R"({"radius":1e9,"count":2.5,"invert":true,"mode":"hard","other":1})",
       R"({"count":3,"invert":true,"mode":"hard","radius":100.0})"},
      {R"({"count":-2.5,"radius":-1})", R"({"count":-3,"invert":false,"mode":"soft","radius":0.0})"},
      {R"({"count":1e300})", R"({"count":1000000,"invert":false,"mode":"soft","radius":5.0})"},
  };
  for (const auto& c : cases) {
    auto r = m.resolve_params(Value::parse(c.given));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(base::json::to_text(*r, base::json::Layout::Compact), c.resolved) << c.given;
  }
  // A value of the wrong type is an error and is never converted, so "5" is no number and 1 is not
  // true. Choices are compared with their case.
  const struct {
    const char* given;
    const char* error;
  } refused[] = {
      {"[]", "plug-in parameters: plug-in parameters must be a JSON object"},
      {R"({"radius":"5"})", "plug-in parameters: `radius` must be a number"},
      {R"({"count":true})", "plug-in parameters: `count` must be a number"},
      {R"({"invert":1})", "plug-in parameters: `invert` must be true or false"},
      {R"({"mode":1})", "plug-in parameters: `mode` must be a string"},
      {R"({"mode":"Soft"})", "plug-in parameters: `mode` must be one of hard, soft"},
  };
  for (const auto& c : refused) EXPECT_EQ(m.resolve_params(Value::parse(c.given)).error().display(), c.error);

  // A default outside its range passes the reader and is clamped on resolving, 7 to 1.0. Of two
  // parameters with the same name the later one decides the value, here z.
  auto odd = parse(with(R"(,"params":{"r":{"type":"number","min":0,"max":1,"default":7},)"
                        R"("c":{"type":"choice","options":["x","y"]},"c":{"type":"choice","options":["z"]}})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(base::json::to_text(*odd->resolve_params(Value()), base::json::Layout::Compact), R"({"c":"z","r":1.0})");
}

// A call names only what the manifest declares: whatever resolving accepts of those names passes,
// a slip is refused with the nearest declared name, and resolving itself still drops what is not
// declared (the parameters stored with a smart filter by another version of the plug-in).
TEST(Manifest, CallsNameOnlyDeclaredParameters) {
  const Manifest m = four_params();
  // The name is declared twice with different types. The message for `cc` must still list it once.
  const auto twice = parse(with(R"(,"params":{"c":{"type":"choice","options":["x"]},"c":{"type":"int"}})"));
  const auto none = parse(with(""));
  ASSERT_TRUE(twice && none);
  // Only names are judged here, so a null for a declared number passes. A suggestion is made for
  // swapped letters or a different case, but not for `strength`, which is close to none of the
  // names.
  const struct {
    const Manifest* manifest;
    const char* given;
    const char* error;  // empty: accepted
  } cases[] = {
      {&m, "null", ""},
      {&m, "{}", ""},
      {&m, "[]", ""},  // resolving refuses it, in its words
      {&m, R"({"radius":1e9,"count":2.5,"invert":true,"mode":"hard"})", ""},
      {&m, R"({"radius":null})", ""},
      {&*twice, R"({"c":4})", ""},
      {&*none, "{}", ""},
      {&m, R"({"raduis":5})",
       "plug-in parameters: unknown parameter `raduis`; it takes radius, count, invert, mode; did you mean `radius`?"},
      {&m, R"({"radius":5,"Mode":"hard"})",
       "plug-in parameters: unknown parameter `Mode`; it takes radius, count, invert, mode; did you mean `mode`?"},
      {&m, R"({"strength":null})", "plug-in parameters: unknown parameter `strength`; it takes radius, count, invert, mode"},
      {&m, R"({"_image":{}})", "plug-in parameters: unknown parameter `_image`; it takes radius, count, invert, mode"},
      {&*twice, R"({"cc":1})", "plug-in parameters: unknown parameter `cc`; it takes c; did you mean `c`?"},
      {&*none, R"({"radius":5})", "plug-in parameters: unknown parameter `radius`; the plug-in takes no parameters"},
  };
  for (const auto& c : cases) {
    const auto checked = c.manifest->check_names(Value::parse(c.given));
    EXPECT_EQ(checked ? std::string() : checked.error().display(), c.error) << c.given;
  }
  // The misspelt 7 has no effect: radius keeps its default of 5.0.
  EXPECT_EQ(base::json::to_text(*m.resolve_params(Value::parse(R"({"raduis":7})")), base::json::Layout::Compact),
            R"({"count":3,"invert":false,"mode":"soft","radius":5.0})");
}

}  // namespace
}  // namespace ostrel::plugins
