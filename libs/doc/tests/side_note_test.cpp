/*
 * Pins the JSON form of a list of Note records: seven keys per note in a fixed order, defaults for
 * absent ones, error wording, and paths to non-finite floats. The document root is the list
 * itself, so texts start with a bracket and walk paths start with an index. Text is produced by
 * json::text_of and parsed by json::read_text, and most checks compare whole notes with ==. The
 * walk test is one sequence on a single list, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ostrel/doc/analysis/json.hpp"
#include "ostrel/doc/analysis/note.hpp"

namespace ostrel::doc::analysis {
namespace {

namespace json = base::json;
using color::Color;
using color::ColorMode;
using Notes = std::vector<Note>;

// Drops the position part of the message so that the table holds wording alone; a text that reads
// gives "ok".
std::string read_error(std::string_view text) {
  auto r = json::read_text<Notes>(text);
  if (r) return "ok";
  const std::string& m = r.error().message();
  return m.substr(0, m.find(" at line "));
}

Note sample() {
  // Filled by position: author, color, text, position, popup, open, modified. Changing the order
  // of the fields in Note would shift these values, here and in the other brace-initialised notes
  // below.
  return Note{"Ann",
              Color{ColorMode::Lab, {0.5f, 0.25f, 0.75f, 0}, 0.5f},
              "Fix\nthis",
              {12.5, -3},
              {10, 20, 210.5, 120},
              true,
              "D:20240131235959Z"};
}

TEST(NoteJson, EmptyListAndEmptyNote) {
  EXPECT_EQ(json::text_of(Notes{}), "[]");
  auto empty = json::read_text<Notes>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto r = json::read_text<Notes>("[{}]");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  const Note& n = (*r)[0];
  EXPECT_EQ(n, Note{});
  // Spelled out because comparing with Note{} alone would still pass if the default colour
  // changed.
  EXPECT_EQ(n.color, (Color{ColorMode::Rgb, {1.0f, 1.0f, 0.51f, 0.0f}, 1.0f}));
  EXPECT_FALSE(n.open);
  EXPECT_EQ(json::text_of(n),
            R"({"author":"","color":{"mode":"Rgb","c":[1.0,1.0,0.51,0.0],"alpha":1.0},"text":"",)"
            R"("position":[0.0,0.0],"popup":[0.0,0.0,0.0,0.0],"open":false,"modified":""})");
}

TEST(NoteJson, WritesSevenKeysInOrderAndReadsThemBack) {
  const Notes notes{sample(), Note{}, Note{"Bo", Note::default_color(), "", {1, 2}, {0, 0, 1, 1}, false, ""}};
  // Within a raw string, \n is a backslash and an n, so this expects the writer to escape the line
  // break in the text rather than emit it.
  EXPECT_EQ(json::text_of(Notes{sample()}, json::Layout::Pretty), R"([
  {
    "author": "Ann",
    "color": {
      "mode": "Lab",
      "c": [
        0.5,
        0.25,
        0.75,
        0.0
      ],
      "alpha": 0.5
    },
    "text": "Fix\nthis",
    "position": [
      12.5,
      -3.0
    ],
    "popup": [
      10.0,
      20.0,
      210.5,
      120.0
    ],
    "open": true,
    "modified": "D:20240131235959Z"
  }
])");
  auto back = json::read_text<Notes>(json::text_of(notes, json::Layout::Pretty));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, notes);
}

TEST(NoteJson, ReadsKeysInAnyOrderIgnoringUnknownOnes) {
  // Three spellings of a note: an object with keys out of order and an unknown "stamp", an array
  // holding just the leading author, and an array with all seven values. Whatever is left off
  // takes its default.
  auto r = json::read_text<Notes>(
      R"([{"open": true, "stamp": 3, "text": "t", "position": [1, 2]}, ["only author"], ["a", {"mode": "Grayscale", "c": [0.5, 0, 0, 0], "alpha": 1}, "t", [3, 4], [1, 2, 3, 4], true, "D:20200101000000Z"]])");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  Note first;
  first.open = true;
  first.text = "t";
  first.position = {1, 2};
  EXPECT_EQ((*r)[0], first);
  Note second;
  second.author = "only author";
  EXPECT_EQ((*r)[1], second);
  EXPECT_EQ((*r)[2], (Note{"a",
                           Color{ColorMode::Grayscale, {0.5f, 0, 0, 0}, 1},
                           "t",
                           {3, 4},
                           {1, 2, 3, 4},
                           true,
                           "D:20200101000000Z"}));
}

TEST(NoteJson, ReadingErrors) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // An absent colour is filled in, but one that is given must be complete, hence the missing field
  // `c`. Variant names are case-sensitive: "RGB" is refused though "Rgb" reads. Too few and too
  // many elements give different messages: a popup of 3 reports the wanted length 4, a popup of 5
  // expects fewer elements.
  const Case cases[] = {
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([1])", "invalid type: integer `1`, expected struct Note"},
      {R"(["text"])", "invalid type: string \"text\", expected struct Note"},
      {R"([{"text": "a", "text": "b"}])", "duplicate field `text`"},
      {R"([["a", {"mode": "Rgb", "c": [0, 0, 0, 0], "alpha": 1}, "", [0, 0], [0, 0, 0, 0], false, "", 8]])",
       "invalid length 8, expected fewer elements in array"},
      {R"([{"position": [1, 2, 3]}])", "invalid length 3, expected fewer elements in array"},
      {R"([{"position": [1]}])", "invalid length 1, expected an array of length 2"},
      {R"([{"popup": [1, 2, 3]}])", "invalid length 3, expected an array of length 4"},
      {R"([{"popup": [1, 2, 3, 4, 5]}])", "invalid length 5, expected fewer elements in array"},
      {R"([{"popup": {"x0": 0}}])", "invalid type: map, expected an array of length 4"},
      {R"([{"open": "yes"}])", "invalid type: string \"yes\", expected a boolean"},
      {R"([{"author": 5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"modified": null}])", "invalid type: null, expected a string"},
      {R"([{"color": {"mode": "Rgb", "alpha": 1}}])", "missing field `c`"},
      {R"([{"color": {"mode": "RGB", "c": [0, 0, 0, 0], "alpha": 1}}])",
       "unknown variant `RGB`, expected one of `Bitmap`, `Grayscale`, `Indexed`, `Rgb`, `Cmyk`, `Lab`, "
       "`Multichannel`, `Duotone`"},
      {R"([{"position": ["1", 2]}])", "invalid type: string \"1\", expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expect) << c.text;
}

TEST(NoteJson, WalkNamesTheFirstNonFiniteFloat) {
  auto walk_of = [](const Notes& n) {
    json::FloatWalk w;
    json::walk(w, n);
    return w.failed() ? w.failure_path() : std::string("ok");
  };
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  Notes notes{sample(), sample()};
  EXPECT_EQ(walk_of(notes), "ok");
  // Bad floats pile up from here without being reset, each placed earlier in writing order than
  // the last: popup, position, colour, then the first note. Every new path therefore shows that
  // the earliest one wins over those still present.
  notes[1].popup[3] = nan;
  EXPECT_EQ(walk_of(notes), "[1].popup[3]");
  notes[1].position.y = nan;
  EXPECT_EQ(walk_of(notes), "[1].position[1]");
  notes[1].color.alpha = inf;
  EXPECT_EQ(walk_of(notes), "[1].color.alpha");
  // Negative infinity counts as non-finite too, and a fault in note 0 hides all of those in note
  // 1.
  notes[0].color.c[0] = -inf;
  EXPECT_EQ(walk_of(notes), "[0].color.c[0]");
}

}  // namespace
}  // namespace ostrel::doc::analysis
