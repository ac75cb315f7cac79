// Layer comp records, saved-path and pattern records.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/format/manifest/json.hpp"

namespace {

namespace json = ostrel::base::json;
namespace m = ostrel::format::manifest;

// Parses the text and reads the value as T. Syntax errors and record errors come back through the
// same Result, so a test can hand over raw text and look at one error channel.
template <class T>
json::Result<T> from(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return json::read<T>(*v);
}

// Returns the message of a failed read. A read that succeeds gives "<read>", so an input accepted
// by mistake shows up as a plain text mismatch instead of an access to an error that is not there.
template <class T>
std::string error_of(std::string_view text) {
  auto r = from<T>(text);
  return r ? std::string("<read>") : r.error().message();
}

// Spliced into the expected output as well as the input of the pattern test, so its key order and
// lack of spaces must match the compact writer.
const std::string kSurface =
    R"({"format":{"mode":"Rgb","sample":"U8","alpha":true},"default":"00000000","tiles":[]})";
// The compact text of a default EffectsM.
const std::string kEffects = R"({"enabled":true,"items":[],"psd_raw":null,"reference":null})";

TEST(ManifestComp, MinimalCompAndState) {
  auto c = from<m::LayerCompM>(
      R"({"id":3,"name":"Day","apply_visibility":true,"apply_position":false,"apply_appearance":true})");
  ASSERT_TRUE(c) << c.error().message();
  // Neither key is in the input. They read as an empty text and an empty list, and the writer
  // below still spells both out.
  EXPECT_EQ(c->comment, "");
  EXPECT_TRUE(c->states.empty());
  EXPECT_EQ(json::text_of(*c),
            R"({"id":3,"name":"Day","comment":"","apply_visibility":true,"apply_position":false,)"
            R"("apply_appearance":true,"states":[]})");

  auto s = from<m::CompStateM>(R"({"layer":12})");
  ASSERT_TRUE(s) << s.error().message();
  // These three are optionals, so the checks ask whether a value is present, not whether it is
  // true. Absent keys come back out as null.
  EXPECT_FALSE(s->visible);
  EXPECT_FALSE(s->position);
  EXPECT_FALSE(s->appearance);
  EXPECT_EQ(json::text_of(*s), R"({"layer":12,"visible":null,"position":null,"appearance":null})");
}

TEST(ManifestComp, FullStateRoundTrip) {
  m::LayerCompM comp{7, "Night", "dark", false, true, true, {}};
  // Here visible holds a false, which must stay distinct from the empty optional that is written
  // as null.
  comp.states.push_back(
      m::CompStateM{4, false, std::array<std::int32_t, 2>{-12, 40},
                    m::CompAppearanceM{ostrel::color::blend::BlendMode::Screen, 0.25f, 1.0f, m::EffectsM{}}});
  const std::string text = json::text_of(comp);
  EXPECT_NE(text.find(R"("position":[-12,40])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("appearance":{"blend":"Screen","opacity":0.25,"fill_opacity":1.0,"effects":)" +
                      kEffects + "}"),
            std::string::npos)
      << text;
  // Compares the Result with a plain comp, so a failed read counts as unequal and needs no
  // separate check.
  EXPECT_EQ(from<m::LayerCompM>(text), comp);
}

TEST(ManifestComp, Errors) {
  EXPECT_EQ(error_of<m::LayerCompM>(R"({"id":1,"name":"a","apply_visibility":true,"apply_appearance":true})"),
            "missing field `apply_position`");
  EXPECT_EQ(error_of<m::CompAppearanceM>(R"({"blend":"Normal","opacity":1,"fill_opacity":1})"),
            "missing field `effects`");
  EXPECT_EQ(error_of<m::CompStateM>(R"({"layer":1,"position":[1]})"),
            "invalid length 1, expected an array of length 2");
  // One above the largest i32, 2147483647.
  EXPECT_EQ(error_of<m::CompStateM>(R"({"layer":1,"position":[1,2147483648]})"),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(error_of<m::CompStateM>("5"), "invalid type: integer `5`, expected struct CompStateM");
  // The state is in array form: layer 1, visible true, no position, then an appearance with only a
  // blend. Three of its fields are missing, and the message names the first in field order,
  // without the path to it.
  EXPECT_EQ(
      error_of<m::LayerCompM>(R"({"id":1,"name":"a","apply_visibility":true,"apply_position":true,)"
                              R"("apply_appearance":true,"states":[[1,true,null,{"blend":"Normal"}]]})"),
      "missing field `opacity`");
  // The array form: six values suffice, two do not.
  auto six = from<m::LayerCompM>(R"([1,"a","",true,false,true])");
  ASSERT_TRUE(six) << six.error().message();
  EXPECT_TRUE(six->states.empty());
  // The count in the message covers all seven fields, including the trailing states that may be
  // left out.
  EXPECT_EQ(error_of<m::LayerCompM>(R"([1,"a"])"),
            "invalid length 2, expected struct LayerCompM with 7 elements");
  // The missing fourth value is effects, which has no default in the array form either.
  EXPECT_EQ(error_of<m::CompAppearanceM>(R"(["Normal",1,1])"),
            "invalid length 3, expected struct CompAppearanceM with 4 elements");
}

TEST(ManifestNamedPath, DefaultsAndErrors) {
  const std::string path =
      R"({"subpaths":[{"closed":true,"knots":[{"anchor":{"x":1,"y":2},)"
      R"("in_ctrl":{"x":1,"y":2},"out_ctrl":{"x":1,"y":2},"smooth":false}],"op":"Combine"}],)"
      R"("fill_rule":"EvenOdd","inverted":false})";
  auto p = from<m::NamedPathM>(R"({"name":"Path 1","path":)" + path + "}");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_FALSE(p->psd_raw);
  EXPECT_EQ(p->path.fill_rule, ostrel::doc::vector::FillRule::EvenOdd);
  const std::string text = json::text_of(*p);
  // An absent psd_raw is still written, as null and as the last key.
  EXPECT_TRUE(text.ends_with(R"(,"psd_raw":null})")) << text;
  EXPECT_EQ(from<m::NamedPathM>(text), *p);
  EXPECT_EQ(error_of<m::NamedPathM>(R"({"name":"Path 1"})"), "missing field `path`");
  // An empty array is taken as the array form with no values, hence a length error and not a type
  // error.
  EXPECT_EQ(error_of<m::NamedPathM>("[]"), "invalid length 0, expected struct NamedPathM with 3 elements");
  EXPECT_EQ(error_of<m::NamedPathM>(R"("p")"), "invalid type: string \"p\", expected struct NamedPathM");
}

TEST(ManifestPattern, EveryKeyRequired) {
  // Empty strings are accepted for id and name: the keys must be there, but their text may be
  // empty.
  auto p = from<m::PatternM>(R"({"id":"","name":"","width":16,"height":8,"surface":)" + kSurface + "}");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->name, "");
  // No field is defaulted, so the output equals the input character for character.
  EXPECT_EQ(json::text_of(*p), R"({"id":"","name":"","width":16,"height":8,"surface":)" + kSurface + "}");
  EXPECT_EQ(error_of<m::PatternM>(R"({"id":"a","name":"b","width":1,"height":1})"),
            "missing field `surface`");
  EXPECT_EQ(
      error_of<m::PatternM>(R"({"id":"a","name":"b","width":-1,"height":1,"surface":)" + kSurface + "}"),
      "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of<m::PatternM>(R"(["a","b",1,1])"),
            "invalid length 4, expected struct PatternM with 5 elements");
}

}  // namespace
