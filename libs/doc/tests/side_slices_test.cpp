/*
 * Checks how a canvas is split into slices and how the stored slices are saved. auto_slices fills
 * the space the stored rectangles leave free, base_name turns a document name into a stem for
 * generated names, and resolve combines both into a numbered list in reading order. The first is
 * tested by a table and by pseudo-random layouts counted pixel by pixel. The rest pins the JSON
 * form of Slices: key order, defaults, array forms and error wording.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/doc/slices/auto_slices.hpp"
#include "ostrel/doc/slices/json.hpp"
#include "ostrel/doc/slices/resolve.hpp"
#include "ostrel/doc/slices/slice.hpp"

namespace ostrel::doc::slices {
namespace {

namespace json = base::json;
using geom::Rect;

// Keeps the wording and cuts the position, so a reformatted input text does not change the
// expected message.
std::string read_error(std::string_view text) {
  auto r = json::read_text<Slices>(text);
  if (r) return "ok";
  const std::string& m = r.error().message();
  return m.substr(0, m.find(" at line "));
}

// Leaves origin and kind at their defaults, User and Image; tests that need others change them on
// the list afterwards.
Slice user_slice(std::uint32_t id, Rect rect, std::string name = "") {
  Slice s;
  s.id = id;
  s.rect = rect;
  s.name = std::move(name);
  return s;
}

// What one resolved entry should be; an auto slice ("auto", "image") unless given.
struct Want {
  std::uint64_t number;
  std::string name;
  Rect rect;
  // Empty for an auto slice; a stored one carries the id it was saved with, which is unrelated to
  // number.
  std::optional<std::uint32_t> id;
  SliceOrigin origin = SliceOrigin::Auto;
  SliceKind kind = SliceKind::Image;
};

void expect_resolved(const std::vector<ResolvedSlice>& got, const std::vector<Want>& want) {
  // Must stop here on a mismatch, since the loop indexes got by the size of want. The assertion
  // returns from this helper alone; the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& w = want[i];
    // ResolvedSlice takes name, id, number, rect, while Want lists number, name, rect, id, so the
    // values are reordered here.
    EXPECT_EQ(got[i], (ResolvedSlice{w.name, w.id, w.number, w.rect, w.origin, w.kind})) << "entry " << i;
  }
}

TEST(AutoSlices, TileTheCanvasAroundTheStoredSlices) {
  struct Case {
    const char* what;
    Rect canvas;
    std::vector<Rect> stored;
    std::vector<Rect> want;
  };
  // Rectangles are x0, y0, x1, y1 with the far edges excluded. Results run top to bottom, then
  // left to right. For one slice at 10..30, its edges cut the canvas into rows at y 10 and 30; the
  // middle row leaves 0..10 and 30..100 free. In the merging case, x 0..40 is free in all three
  // rows and becomes one tall slice. The two 60..100 pieces stay apart because the row between
  // them is free just from 60 to 80.
  const Case cases[] = {
      {"nothing stored", {0, 0, 100, 100}, {}, {{0, 0, 100, 100}}},
      {"one slice inside",
       {0, 0, 100, 100},
       {{10, 10, 30, 30}},
       {{0, 0, 100, 10}, {0, 10, 10, 30}, {30, 10, 100, 30}, {0, 30, 100, 100}}},
      {"rows of equal width merge downwards",
       {0, 0, 100, 100},
       {{40, 0, 60, 100}, {80, 20, 100, 40}},
       {{0, 0, 40, 100}, {60, 0, 100, 20}, {60, 20, 80, 40}, {60, 40, 100, 100}}},
      {"whole canvas stored", {0, 0, 100, 100}, {{0, 0, 100, 100}}, {}},
      {"stored slice larger than the canvas", {0, 0, 100, 100}, {{-5, -5, 200, 200}}, {}},
      {"slice off the canvas adds no edges", {0, 0, 100, 100}, {{200, 0, 300, 50}}, {{0, 0, 100, 100}}},
      {"slice poking over the top left corner",
       {0, 0, 100, 100},
       {{-20, -20, 10, 10}},
       {{10, 0, 100, 10}, {0, 10, 100, 100}}},
      {"canvas away from the origin",
       {10, 20, 50, 60},
       {{20, 30, 30, 40}},
       {{10, 20, 50, 30}, {10, 30, 20, 40}, {30, 30, 50, 40}, {10, 40, 50, 60}}},
      {"empty canvas", {0, 0, 0, 100}, {}, {}},
      {"empty canvas with slices", {0, 0, 100, 0}, {{0, 0, 10, 10}}, {}},
      {"two slices side by side",
       {0, 0, 90, 30},
       {{0, 10, 30, 20}, {30, 10, 60, 20}},
       {{0, 0, 90, 10}, {60, 10, 90, 20}, {0, 20, 90, 30}}},
  };
  for (const auto& c : cases) EXPECT_EQ(auto_slices(c.canvas, c.stored), c.want) << c.what;
}

// Any set of stored rectangles: the auto slices overlap nothing and fill the rest of the canvas.
TEST(AutoSlices, CoverTheUncoveredCanvasExactlyOnce) {
  // A fixed seed repeats the same layouts on each run, so the round number in a failure message is
  // enough to find the case again.
  std::uint32_t seed = 12345;
  auto next = [&](std::int32_t lo, std::int32_t hi) {
    // Unsigned arithmetic wraps by definition, which the generator relies on. The low 8 bits are
    // shifted out below because in a generator of this kind they repeat after short cycles.
    seed = seed * 1664525u + 1013904223u;
    // Both ends are included: next(0, 5) takes the remainder by 6 and gives 0 to 5.
    return lo + static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
  };
  // The literals 40 and 30 return in the hit counter's size, its index and the failure message;
  // change them together.
  const Rect canvas{0, 0, 40, 30};
  for (int round = 0; round < 200; ++round) {
    std::vector<Rect> stored;
    const int n = next(0, 5);
    for (int i = 0; i < n; ++i) {
      // Stored slices do not overlap one another in practice; keep them apart so coverage is exact.
      Rect r;
      for (int attempt = 0; attempt < 20; ++attempt) {
        // Starts reach from 10 before the canvas to 5 past its far edges, so some rectangles poke
        // over a side and others miss the canvas altogether.
        const std::int32_t x = next(-10, 45), y = next(-10, 35);
        // Braced values are evaluated left to right, so width is drawn before height on every
        // compiler and the sequence stays the same.
        r = {x, y, x + next(1, 20), y + next(1, 20)};
        bool clash = false;
        for (const auto& s : stored) clash = clash || !s.intersect(r).is_empty();
        if (!clash) break;
        // Clears the rejected rectangle. If the 20th attempt also clashes, r is left empty and the
        // slot is dropped, so a round may hold fewer than n slices.
        r = {};
      }
      if (!r.is_empty()) stored.push_back(r);
    }
    const auto slices = auto_slices(canvas, stored);
    std::vector<int> hits(40 * 30, 0);
    auto mark = [&](const Rect& r) {
      // Stored rectangles may stick out, and without the clip a negative x or y would index
      // outside hits.
      const Rect c = r.intersect(canvas);
      for (std::int32_t y = c.y0; y < c.y1; ++y)
        for (std::int32_t x = c.x0; x < c.x1; ++x) ++hits[static_cast<std::size_t>(y * 40 + x)];
    };
    for (const auto& s : stored) mark(s);
    for (const auto& s : slices) {
      EXPECT_FALSE(s.is_empty());
      // Being equal to its own intersection with the canvas means that the slice lies wholly
      // inside it.
      EXPECT_EQ(s.intersect(canvas), s) << "auto slice leaves the canvas in round " << round;
      mark(s);
    }
    for (std::size_t i = 0; i < hits.size(); ++i) {
      // 0 would be a gap and 2 an overlap. The index turns back into a position: 85 is x 5, y 2.
      // Stopping at the first bad pixel avoids up to 1200 messages for one bad layout.
      ASSERT_EQ(hits[i], 1) << "pixel " << i % 40 << "," << i / 40 << " in round " << round;
    }
  }
}

TEST(SliceBaseName, KeepsLettersNumbersAndHyphens) {
  struct Case {
    const char* name;
    const char* want;
  };
  // The part from the last dot on is cut first, then each character other than a letter, number or
  // hyphen becomes one underscore. "a b_c.d.png" loses ".png" and turns into "a_b_c_d"; "price:
  // $5!" gets three underscores for the colon, space and dollar sign. Characters are counted, not
  // bytes, so an emoji gives a single underscore. An empty stem, as in ".psd", becomes "Untitled".
  // Letters and numbers of other scripts are kept.
  const Case cases[] = {
      {"photo.jpg", "photo"},
      {"", "Untitled"},
      {".psd", "Untitled"},
      {"Untitled-1", "Untitled-1"},
      {"a b_c.d.png", "a_b_c_d"},
      {"My Photo.final.psd", "My_Photo_final"},
      {"写真の夏.png", "写真の夏"},
      {"Ünïcödé ½ Ⅻ ٣.tif", "Ünïcödé_½_Ⅻ_٣"},
      {"price: $5!", "price___5_"},
      {"a\xff"
       "b",
       "a_b"},  // a stray byte counts as one character
      {"emoji 😀.png", "emoji__"},
      {"no_dot", "no_dot"},
      {"trailing.", "trailing"},
  };
  for (const auto& c : cases) EXPECT_EQ(base_name(c.name), c.want) << c.name;
}

TEST(SliceResolve, CanvasWithoutStoredSlicesIsOneAutoSliceNamedAfterTheDocument) {
  // A lone entry gets the bare stem without a number.
  expect_resolved(resolve("photo.jpg", {100, 100}, {}), {{1, "photo", {0, 0, 100, 100}}});
}

TEST(SliceResolve, NumbersAndNamesInReadingOrder) {
  Slices s;
  s.list.push_back(user_slice(7, {10, 10, 30, 30}));
  // Entries are ordered by top edge, then left edge, and numbered from 1 with stored and auto
  // slices mixed. The stored slice at (10, 10) comes after the auto slice at (0, 10) and before
  // the one at (30, 10), so it is number 3 whatever its id. Having no name of its own, it gets a
  // generated one.
  expect_resolved(resolve("photo.jpg", {100, 100}, s),
                  {{1, "photo_01", {0, 0, 100, 10}},
                   {2, "photo_02", {0, 10, 10, 30}},
                   {3, "photo_03", {10, 10, 30, 30}, 7, SliceOrigin::User},
                   {4, "photo_04", {30, 10, 100, 30}},
                   {5, "photo_05", {0, 30, 100, 100}}});
}

TEST(SliceResolve, ClipsStoredSlicesAndDropsThoseOffTheCanvas) {
  Slices s;
  s.list.push_back(user_slice(1, {-20, -20, 10, 10}, "Logo"));
  s.list.push_back(user_slice(2, {200, 0, 260, 50}, "Gone"));
  // The first slice is clipped from (-20, -20) to start at (0, 0). Its own name still uses up
  // number 1, so generated names begin at _02, while the slice off the canvas takes no number.
  expect_resolved(resolve("My Photo.final.psd", {100, 100}, s),
                  {{1, "Logo", {0, 0, 10, 10}, 1, SliceOrigin::User},
                   {2, "My_Photo_final_02", {10, 0, 100, 10}},
                   {3, "My_Photo_final_03", {0, 10, 100, 100}}});
}

TEST(SliceResolve, SingleStoredSliceOverTheCanvasTakesTheStem) {
  Slices s;
  s.list.push_back(user_slice(3, {0, 0, 100, 100}));
  s.list[0].origin = SliceOrigin::Layer;
  s.list[0].layer = LayerId{42};
  s.list[0].kind = SliceKind::Table;
  // The bare stem depends on there being one entry, not on its being an auto slice; origin and
  // kind come through from the stored slice.
  expect_resolved(resolve("photo.jpg", {100, 100}, s),
                  {{1, "photo", {0, 0, 100, 100}, 3, SliceOrigin::Layer, SliceKind::Table}});
}

TEST(SliceResolve, EmptyCanvasResolvesToNothing) {
  Slices s;
  s.list.push_back(user_slice(1, {0, 0, 10, 10}, "a"));
  EXPECT_TRUE(resolve("photo.jpg", {0, 100}, s).empty());
  EXPECT_TRUE(resolve("photo.jpg", {100, 0}, {}).empty());
}

TEST(SliceResolve, NumbersFromTenOnKeepTheirNaturalWidth) {
  // 123 one-pixel columns stored side by side: no auto slices remain.
  Slices s;
  for (std::int32_t x = 0; x < 123; ++x)
    s.list.push_back(user_slice(static_cast<std::uint32_t>(x), {x, 0, x + 1, 1}));
  // Numbers are padded to two digits and grow beyond that: index 8 is _09, index 99 is _100. The
  // ids start at 0 and so are one less than the numbers.
  const auto r = resolve("photo", {123, 1}, s);
  ASSERT_EQ(r.size(), 123u);
  EXPECT_EQ(r[0].name, "photo_01");
  EXPECT_EQ(r[8].name, "photo_09");
  EXPECT_EQ(r[9].name, "photo_10");
  EXPECT_EQ(r[99].name, "photo_100");
  EXPECT_EQ(r[122].name, "photo_123");
}

TEST(SliceResolve, EqualCornersKeepStoredBeforeAutoAndListOrder) {
  // Two stored slices share their top-left corner (overlapping slices are not refused); the later
  // one in the list stays second. A repeated id resolves to the first slice that carries it.
  Slices s;
  s.list.push_back(user_slice(5, {0, 0, 50, 50}, "first"));
  s.list.push_back(user_slice(9, {0, 0, 20, 20}, "second"));
  s.list.push_back(user_slice(5, {50, 0, 100, 50}, ""));
  // Must not show in the result: entry 3 keeps its own rectangle, but takes its name and kind from
  // the first slice with id 5.
  s.list[2].kind = SliceKind::NoImage;
  expect_resolved(resolve("x.png", {100, 100}, s), {{1, "first", {0, 0, 50, 50}, 5, SliceOrigin::User},
                                                    {2, "second", {0, 0, 20, 20}, 9, SliceOrigin::User},
                                                    {3, "first", {50, 0, 100, 50}, 5, SliceOrigin::User},
                                                    {4, "x_04", {0, 50, 100, 100}}});
}

TEST(SliceResolve, HugeCanvasIsClampedToTheLargestCoordinate) {
  const auto r = resolve("big", {4000000000u, 10}, {});
  ASSERT_EQ(r.size(), 1u);
  // The size is unsigned and the coordinates are signed 32-bit, so the width stops at 2147483647.
  // A plain conversion of 4000000000 would wrap to -294967296 and make the canvas empty.
  EXPECT_EQ(r[0].rect, (Rect{0, 0, 2147483647, 10}));
}

// Sets all fields to something other than their defaults, several at the limits of their type, so
// that a field dropped or narrowed on the way through JSON shows up.
Slice full_slice() {
  Slice s;
  s.id = 4;
  s.groupId = 2;
  s.origin = SliceOrigin::Layer;
  s.layer = LayerId{18446744073709551615ull};
  s.name = "Button";
  s.rect = {-1, 2, 30, 40};
  s.kind = SliceKind::NoImage;
  s.url = "https://example.com/";
  s.target = "_blank";
  s.message = "hi";
  s.alt = "alt";
  s.cellTextIsHtml = true;
  s.cellText = "<b>x</b>";
  s.horizontalAlign = 1;
  s.verticalAlign = 4294967295u;
  s.background = std::array<std::uint8_t, 4>{255, 0, 128, 7};
  // The smallest 32-bit value is built by subtraction because the literal 2147483648 does not fit
  // an int.
  s.outsets = {-2147483647 - 1, 0, 3, 2147483647};
  return s;
}

TEST(SlicesJson, WritesEveryKeyInOrder) {
  Slices s{"Set", {full_slice(), Slice{}}};
  // The layer must be handled as an integer throughout, since a double would round
  // 18446744073709551615 up by one. The default slice beside the full one shows that unset layer
  // and background are written as null.
  EXPECT_EQ(
      json::text_of(s),
      R"({"groupName":"Set","list":[)"
      R"({"id":4,"groupId":2,"origin":"layer","layer":18446744073709551615,"name":"Button",)"
      R"("rect":{"x0":-1,"y0":2,"x1":30,"y1":40},"kind":"noImage","url":"https://example.com/",)"
      R"("target":"_blank","message":"hi","alt":"alt","cellTextIsHtml":true,"cellText":"<b>x</b>",)"
      R"("horizontalAlign":1,"verticalAlign":4294967295,"background":[255,0,128,7],)"
      R"("outsets":[-2147483648,0,3,2147483647]},)"
      R"({"id":0,"groupId":0,"origin":"user","layer":null,"name":"","rect":{"x0":0,"y0":0,"x1":0,"y1":0},)"
      R"("kind":"image","url":"","target":"","message":"","alt":"","cellTextIsHtml":false,"cellText":"",)"
      R"("horizontalAlign":0,"verticalAlign":0,"background":null,"outsets":[0,0,0,0]}]})");
  EXPECT_EQ(json::text_of(Slices{}), R"({"groupName":"","list":[]})");
}

TEST(SlicesJson, RoundTripsThroughPrettyText) {
  Slices s{"Set", {full_slice(), user_slice(1, {0, 0, 5, 5}, "a"), Slice{}}};
  auto back = json::read_text<Slices>(json::text_of(s, json::Layout::Pretty));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  // None of the written values is a float, so the walk has nothing to object to.
  json::FloatWalk w;
  json::walk(w, s);
  EXPECT_FALSE(w.failed());
}

TEST(SlicesJson, MissingKeysTakeTheDefaults) {
  auto empty = json::read_text<Slices>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Slices{});

  auto s = json::read_text<Slices>(R"({"list": [{}, {"name": "n", "comment": 1}], "extra": true})");
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(s->list.size(), 2u);
  EXPECT_EQ(s->list[0], Slice{});
  EXPECT_EQ(s->list[0].origin, SliceOrigin::User);
  EXPECT_EQ(s->list[1].name, "n");

  // The array forms, with trailing values left off.
  auto arr = json::read_text<Slices>(R"(["G", [[3, 1, "auto", 9, "x", [0, 0, 2, 2]]]])");
  ASSERT_TRUE(arr) << arr.error().message();
  Slice want;
  want.id = 3;
  want.groupId = 1;
  want.origin = SliceOrigin::Auto;
  want.layer = LayerId{9};
  want.name = "x";
  want.rect = {0, 0, 2, 2};
  EXPECT_EQ(*arr, (Slices{"G", {want}}));

  // Nothing is checked across fields or slices.
  auto odd = json::read_text<Slices>(
      R"({"list": [{"id": 1, "origin": "user", "layer": 5, "rect": {"x0": 9, "y0": 9, "x1": 1, "y1": 1}}, {"id": 1}]})");
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_EQ(odd->list[0].layer, LayerId{5});
}

TEST(SlicesJson, ReadingErrors) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // A slice's own keys may be absent, but a rectangle that is given needs all four, hence missing
  // `y1`. A number outside the field's range is an invalid value (256 for u8, 2147483648 for i32),
  // whereas 1.5 for an integer is an invalid type. The last row fills all 17 fields of a slice and
  // adds one more.
  const Case cases[] = {
      {R"(7)", "invalid type: integer `7`, expected struct Slices"},
      {R"({"list": [1]})", "invalid type: integer `1`, expected struct Slice"},
      {R"({"list": {}})", "invalid type: map, expected a sequence"},
      {R"({"groupName": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"list": [{"origin": "User"}]})",
       "unknown variant `User`, expected one of `auto`, `layer`, `user`"},
      {R"({"list": [{"kind": "noimage"}]})",
       "unknown variant `noimage`, expected one of `image`, `noImage`, `table`"},
      {R"({"list": [{"id": -1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"list": [{"groupId": 4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"list": [{"horizontalAlign": 1.5}]})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"list": [{"layer": -3}]})", "invalid value: integer `-3`, expected u64"},
      {R"({"list": [{"background": [1, 2, 3]}]})", "invalid length 3, expected an array of length 4"},
      {R"({"list": [{"background": [1, 2, 3, 4, 5]}]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"list": [{"background": [1, 2, 3, 256]}]})", "invalid value: integer `256`, expected u8"},
      {R"({"list": [{"outsets": [1, 2]}]})", "invalid length 2, expected an array of length 4"},
      {R"({"list": [{"outsets": [0, 0, 0, 2147483648]}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"list": [{"rect": {"x0": 0, "y0": 0, "x1": 1}}]})", "missing field `y1`"},
      {R"({"list": [{"cellTextIsHtml": "yes"}]})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"list": [{"name": "a", "name": "b"}]})", "duplicate field `name`"},
      {R"({"groupName": "a", "groupName": "b"})", "duplicate field `groupName`"},
      {R"(["g", [], 1])", "invalid length 3, expected fewer elements in array"},
      {R"({"list": [[0, 0, "user", null, "", {"x0": 0, "y0": 0, "x1": 0, "y1": 0}, "image", "", "", "", "", false, "", 0, 0, null, [0, 0, 0, 0], 1]]})",
       "invalid length 18, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expect) << c.text;
}

}  // namespace
}  // namespace ostrel::doc::slices
