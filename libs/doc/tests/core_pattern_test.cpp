#include "ostrel/doc/pattern.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ostrel::doc {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using namespace std::string_literals;

// Red at (0, 0), half-transparent blue at (1, 1), the rest transparent black.
raster::Surface dots_surface(PixelFormat f = {ColorMode::Rgb, SampleType::U8, true}) {
  raster::Surface s(f);
  const float red[] = {1, 0, 0, 1}, blue[] = {0, 0, 1, 0.5f};
  s.write_pixel(0, 0, red);
  s.write_pixel(1, 1, blue);
  return s;
}

Pattern named(std::string name, std::string id = "") {
  Pattern p;
  p.name = std::move(name);
  p.id = std::move(id);
  return p;
}

TEST(CorePattern, ContentIdIsAFixedFunctionOfItsInputs) {
  const Pattern p("Dots", dots_surface(), 2, 2);
  // Worked out independently from the hash rule.
  EXPECT_EQ(p.id, "8c40d5fc-b488-7558-3dae-9666231fcf75");
  EXPECT_EQ(p.name, "Dots");
  EXPECT_EQ(p.width, 2u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ(Pattern("Dots", dots_surface(), 2, 2).id, p.id);
  EXPECT_EQ(Pattern::content_id("Dots", dots_surface(), 2, 2), p.id);
  // Tiles outside the rectangle do not count.
  raster::Surface far = dots_surface();
  const float white[] = {1, 1, 1, 1};
  far.write_pixel(600, -5, white);
  EXPECT_EQ(Pattern("Dots", far, 2, 2).id, p.id);
}

TEST(CorePattern, EveryInputChangesTheId) {
  const std::string id = Pattern("Dots", dots_surface(), 2, 2).id;
  struct Case {
    const char* what;
    std::function<Pattern()> make;
  };
  const Case cases[] = {
      {"name", [] { return Pattern("dots", dots_surface(), 2, 2); }},
      {"width", [] { return Pattern("Dots", dots_surface(), 3, 2); }},
      {"height", [] { return Pattern("Dots", dots_surface(), 2, 1); }},
      {"pixel",
       [] {
         raster::Surface s = dots_surface();
         const float v[] = {0, 1, 0, 1};
         s.write_pixel(1, 0, v);
         return Pattern("Dots", s, 2, 2);
       }},
      {"alpha flag",
       [] {
         return Pattern("Dots", dots_surface({ColorMode::Rgb, SampleType::U8, false}), 2, 2);
       }},
      {"mode",
       [] {
         return Pattern("Dots", dots_surface({ColorMode::Lab, SampleType::U8, true}), 2, 2);
       }},
  };
  for (const auto& c : cases) {
    const std::string other = c.make().id;
    EXPECT_NE(other, id) << c.what;
    EXPECT_EQ(other.size(), 36u) << c.what;
  }
  // Float samples equal to the 8-bit ones differ only in the format text: the first three groups,
  // which hash name, size and samples, stay; the last two change.
  auto opaque = [](SampleType t) {
    raster::Surface s(PixelFormat{ColorMode::Rgb, t, true});
    const float red[] = {1, 0, 0, 1};
    s.write_pixel(1, 0, red);
    return Pattern("Red", s, 2, 2).id;
  };
  const std::string narrow = opaque(SampleType::U8), wide = opaque(SampleType::F32);
  EXPECT_EQ(wide.substr(0, 18), narrow.substr(0, 18));
  EXPECT_NE(wide.substr(19), narrow.substr(19));
}

TEST(CorePattern, EmptyPatternStillHashesNameAndFormat) {
  const Pattern a("Empty", raster::Surface(), 0, 0);
  const Pattern b("Empty", raster::Surface(PixelFormat{ColorMode::Grayscale}), 0, 0);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.id.substr(0, 18), b.id.substr(0, 18));
  EXPECT_NE(a.id, b.id);
  for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(a.id[at], '-');
}

TEST(CorePattern, DisplayName) {
  const std::pair<std::string, std::string> cases[] = {
      {"$$$/Presets/Patterns/Bubbles=Bubbles", "Bubbles"},
      {"$$$/Presets/Patterns/Bubbles", "$$$/Presets/Patterns/Bubbles"},
      {"$$$/Presets/Patterns/Bubbles=", ""},
      {"$$$/a=b=c", "b=c"},
      {"$$$/", "$$$/"},
      {"$$$/=x", "x"},
      {"$$=x", "$$=x"},
      {"Tile=Blue", "Tile=Blue"},
      {"Word\0\0"s, "Word"},
      {"\0\0\0"s, ""},
      {"$$$/p=Name\0"s, "Name"},
      {"In\0side"s, "In\0side"s},
      {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(Pattern::display_name(name), want) << name;
}

TEST(CorePattern, FindOrder) {
  const std::vector<Pattern> list = {named("$$$/Presets/Bubbles=BUBBLES", "a"), named("Grid", "b"),
                                     named("Bubbles", "c"), named("Grid", "d"), named("Éclair", "e")};
  struct Case {
    std::string id;
    std::string name;
    const char* want_id;  // nullptr: none found
  };
  const Case cases[] = {
      {"", "", nullptr},       {"zz", "", nullptr},
      {"c", "", "c"},          {"c", "Grid", "c"},  // the id wins over a name of an earlier pattern
      {"zz", "Grid", "b"},                          // an unknown id falls back to the name; the first wins
      {"", "Bubbles", "c"},                         // an exact name beats an earlier display-name match
      {"", "bubbles", "a"},                         // display name, ASCII case folded
      {"", "$$$/x=grid", "b"},                      // the key's display name is compared too
      {"", "GRID\0"s, "b"},    {"", "éclair", nullptr},  // only A to Z fold: the accented capital stays
      {"", "ÉCLAIR", "e"},     {"", "Grids", nullptr},
  };
  for (const auto& c : cases) {
    const Pattern* p = Pattern::find(list, c.id, c.name);
    if (!c.want_id) {
      EXPECT_EQ(p, nullptr) << c.id << "/" << c.name;
    } else {
      ASSERT_NE(p, nullptr) << c.id << "/" << c.name;
      EXPECT_EQ(p->id, c.want_id) << c.id << "/" << c.name;
    }
  }
  EXPECT_EQ(Pattern::find({}, "a", "Grid"), nullptr);
}

TEST(CorePattern, CopiesShareTilesAndCompareByValue) {
  const Pattern a("Dots", dots_surface(), 2, 2);
  Pattern b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.surface.tiles().begin()->second, b.surface.tiles().begin()->second);
  const float v[] = {0, 0, 0, 0};
  b.surface.write_pixel(0, 0, v);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.surface.rgba(0, 0)[0], 1.0f);

  Pattern renamed = a;
  renamed.name = "Dots2";
  EXPECT_NE(a, renamed);
  const std::vector<Pattern> l1{a, a}, l2{a, renamed}, l3{a};
  EXPECT_EQ(l1, l1);
  EXPECT_NE(l1, l2);
  EXPECT_NE(l1, l3);
}

}  // namespace
}  // namespace ostrel::doc
