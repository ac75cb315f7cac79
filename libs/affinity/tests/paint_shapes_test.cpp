/*
 * Checks how fields of a parsed document stream become colours, gradients, strokes and outlines.
 * Helper functions describe objects through the fixture builder, reader_of turns them into bytes
 * and parses these into a Reader, and the tests then call the paint, shapes and geometry functions
 * on it. Object 0 is the root, so the first object defined under it is passed as index 1, whatever
 * id the builder wrote for it (100 in these tests). A Reader gathers warnings from call to call,
 * so a comparison with its warning list covers every earlier read through the same Reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixture.hpp"
#include "geometry.hpp"
#include "paint.hpp"
#include "shapes.hpp"

namespace ostrel::affinity {
namespace {

using fixture::Buf;
using fixture::Fields;

// A reader over a stream whose root holds the fields `body` writes (object 0).
Reader reader_of(const Fields::Body& body) {
  Reader r;
  auto s = stream::parse(fixture::stream(tag("Root"), body));
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a good result.
  EXPECT_TRUE(s) << s.error().display();
  r.stream = std::move(*s);
  return r;
}

// Gives a body that writes one colour object under 'Colr'. It holds copies of the class and the
// values, because the body runs after this function has returned.
Fields::Body colour(Tag cls, std::vector<double> values) {
  return [cls, values](Fields& f) { f.def(tag("Colr"), 100, cls, [&](Fields& c) { c.f32s(tag("_col"), values); }); };
}

TEST(Paint, ColoursOfEachModel) {
  const auto read = [](Tag cls, std::vector<double> v) {
    Reader r = reader_of(colour(cls, std::move(v)));
    return paint::color(r, *r.stream.obj(0, tag("Colr")));
  };
  // Hue 0.5 at full saturation and half lightness is cyan, 0, 1, 1. The alpha of 2 is clamped to
  // 1.
  EXPECT_EQ(read(tag("HSLA"), {0.5, 1, 0.5, 2}), (paint::Color{paint::ColorModel::Rgb, 0, 1, 1, 1, 0}));
  // Only the alpha is clamped in RGB, here from -1 to 0; the green of 1.5 passes through
  // unchanged.
  EXPECT_EQ(read(tag("RGBA"), {0.25, 1.5, 0.375, -1}), (paint::Color{paint::ColorModel::Rgb, 0.25, 1.5, 0.375, 0, 0}));
  EXPECT_EQ(read(tag("CMYK"), {0.125, 0.25, 0.375, 0.5, 0.75}),
            (paint::Color{paint::ColorModel::Cmyk, 0.125, 0.25, 0.375, 0.5, 0.75}));
  // A grey has a single channel, so its alpha sits in the second slot and the remaining slots stay
  // 0.
  EXPECT_EQ(read(tag("GRAY"), {0.25, 1}), (paint::Color{paint::ColorModel::Grey, 0.25, 1, 0, 0, 0}));
  EXPECT_FALSE(read(tag("RGBA"), {1, 2, 3}));  // too few values
  // One NaN channel makes the whole colour unusable; it is not replaced by a number.
  EXPECT_FALSE(read(tag("RGBA"), {1, 2, NAN, 3}));
  Reader r = reader_of([](Fields& f) {
    // Four little-endian 16-bit words. 0xFFFF gives lightness 100; 0x8000 gives 32768 / 65535 ×
    // 255 - 128, about -0.498; 0 gives -128; and the last 0xFFFF is an alpha of 1. The middle word
    // would come out near -127.5 if its bytes were swapped.
    f.def(tag("Colr"), 100, tag("LABA"), [](Fields& c) { c.bytes(tag("_col"), {0xFF, 0xFF, 0x00, 0x80, 0, 0, 0xFF, 0xFF}); });
    f.def(tag("Odd "), 101, tag("XYZA"), {});
    f.def(tag("Reg "), 102, tag("RegC"), {});
  });
  const auto lab = paint::color(r, *r.stream.obj(0, tag("Colr")));
  ASSERT_TRUE(lab);
  EXPECT_DOUBLE_EQ(lab->c0, 100);
  EXPECT_NEAR(lab->c1, -0.498, 0.001);
  EXPECT_DOUBLE_EQ(lab->c2, -128);
  EXPECT_DOUBLE_EQ(lab->c3, 1);
  EXPECT_FALSE(paint::color(r, *r.stream.obj(0, tag("Odd "))));
  EXPECT_EQ(r.warning_list(), std::vector<std::string>{"colours in an unknown model"});
  // This class needs no values: an object without fields reads as full ink in all four CMYK
  // channels, with alpha 1.
  EXPECT_EQ(paint::color(r, *r.stream.obj(0, tag("Reg "))), (paint::Color{paint::ColorModel::Cmyk, 1, 1, 1, 1, 1}));
}

TEST(Paint, HueWrapsAroundTheCircle) {
  // Compares with a tolerance, since the hue arithmetic need not give exactly the same doubles
  // along both paths.
  const auto close = [](std::array<double, 3> a, std::array<double, 3> b) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
  };
  // A quarter turn backwards is the same hue as three quarters forwards, and a full turn (1.0) is
  // red again, as 0 is. With no saturation the hue is irrelevant and all channels equal the
  // lightness.
  close(paint::hsl(-0.25, 1, 0.5), paint::hsl(0.75, 1, 0.5));
  close(paint::hsl(1.0, 1, 0.5), {1, 0, 0});
  close(paint::hsl(0.0, 0, 0.3), {0.3, 0.3, 0.3});
}

TEST(Paint, SpotColoursEndOnLoops) {
  Reader r = reader_of([](Fields& f) {
    f.def(tag("Spot"), 100, tag("Pant"), [](Fields& c) {
      c.def(tag("srgb"), 101, tag("RGBA"), [](Fields& k) { k.f32s(tag("_col"), {1, 0, 0, 1}); });
    });
    // The object names itself as its base. The reference is valid in the stream, so it is the
    // colour reader that has to end the chain.
    f.def(tag("Loop"), 102, tag("Pant"), [](Fields& c) { c.ref(tag("base"), 102); });
  });
  EXPECT_EQ(paint::color(r, *r.stream.obj(0, tag("Spot"))), (paint::Color{paint::ColorModel::Rgb, 1, 0, 0, 1, 0}));
  EXPECT_FALSE(paint::color(r, *r.stream.obj(0, tag("Loop"))));
  ASSERT_EQ(r.warnings.count("spot colours (imported as their RGB equivalent)"), 1u);
  // The first 1 is the 'Spot' colour. The loop adds the other 1 and MAX_COLOR_DEPTH, because each
  // step through 'base' warns again, from depth 0 up to and including the limit.
  EXPECT_EQ(r.warnings.at("spot colours (imported as their RGB equivalent)"), 1u + 1u + paint::MAX_COLOR_DEPTH);
}

// A fill object with a gradient of `n` stops: colour i red i/n, positions as given.
Fields::Body gradient(int n, const std::vector<std::vector<double>>& positions, std::uint16_t type = 0,
                      Tag second = tag("RGBA")) {
  // The outer capture copies everything, since the body outlives the call to gradient.
  return [=](Fields& f) {
    f.def(tag("Fill"), 100, tag("FilG"), [&](Fields& g) {
      g.pair(tag("Type"), type, 0);
      g.def(tag("Grad"), 101, tag("Grad"), [&](Fields& gr) {
        std::vector<Fields::Element> cols;
        // Ids start at 200 to keep clear of 100 and 101, as defining an id twice makes the parse
        // fail. Only colour 1 takes the class `second`, so a test can spoil a single stop in the
        // middle.
        for (int i = 0; i < n; ++i)
          cols.push_back({static_cast<std::uint32_t>(200 + i), i == 1 ? second : tag("RGBA"),
                          [i, n](Fields& c) { c.f32s(tag("_col"), {double(i) / n, 0, 0, 1}); }});
        gr.objs(tag("Cols"), cols);
        std::vector<std::vector<double>> lists;
        // An entry left short is filled up: position 0 if it is empty, midpoint 0.5 if it has no
        // second number.
        for (const auto& p : positions) lists.push_back({p.empty() ? 0 : p[0], p.size() > 1 ? p[1] : 0.5});
        gr.floats_array(tag("Posn"), lists);
      });
    });
  };
}

TEST(Paint, GradientStops) {
  {
    // Three colours but two positions: the stops are as many as the shorter list, so the third
    // colour is dropped. Positions -0.5 and 1.5 are clamped to 0 and 1, and the midpoint 2 to 1.
    Reader r = reader_of(gradient(3, {{-0.5, 0.5}, {1.5, 2}}));
    const auto p = paint::descriptor(r, *r.stream.obj(0, tag("Fill")), {});
    ASSERT_TRUE(p);
    const auto* g = std::get_if<paint::Gradient>(&*p);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->stops.size(), 2u);
    EXPECT_EQ(g->stops[0].position, 0);
    EXPECT_EQ(g->stops[1].position, 1);
    EXPECT_EQ(g->stops[0].midpoint, 0.5);
    EXPECT_EQ(g->stops[1].midpoint, 1);
  }
  {
    // An unknown colour in the middle loses the whole gradient; the unknown kind warned first.
    Reader r = reader_of(gradient(3, {{0, 0.5}, {0.5, 0.5}, {1, 0.5}}, 7, tag("XYZA")));
    EXPECT_FALSE(paint::descriptor(r, *r.stream.obj(0, tag("Fill")), {}));
    // The colour warning is listed first although it was raised second, so this list does not
    // follow the order in which warnings occur.
    EXPECT_EQ(r.warning_list(), (std::vector<std::string>{"colours in an unknown model",
                                                          "gradients of an unknown kind (imported as linear)"}));
  }
  {
    // Both lists have 2000 entries, so the 1024 stops left show a cap and not a mismatch of
    // lengths.
    std::vector<std::vector<double>> many(2000, {0.5, 0.5});
    Reader r = reader_of(gradient(2000, many));
    const auto p = paint::descriptor(r, *r.stream.obj(0, tag("Fill")), {});
    EXPECT_EQ(std::get<paint::Gradient>(*p).stops.size(), 1024u);
  }
}

TEST(Paint, FillsOfBitmapsAndTheActiveEntry) {
  Reader r = reader_of([](Fields& f) {
    f.def(tag("Obj "), 100, tag("ShpN"), [](Fields& o) {
      o.objs(tag("BFFl"), {{101, tag("FilS"), [](Fields& s) {
                              s.def(tag("Colr"), 102, tag("RGBA"), [](Fields& c) { c.f32s(tag("_col"), {1, 0, 0, 1}); });
                            }},
                           {103, tag("FilB"), {}}});
      // Selects the active entry counting from 0, so 1 is the bitmap. If the index were ignored,
      // the red fill before it would be returned and the result would not be empty.
      o.u32(tag("BFCr"), 1);
    });
  });
  EXPECT_TRUE(paint::fills(r, 1, {}).empty());
  EXPECT_EQ(r.warning_list(), std::vector<std::string>{"bitmap and pattern fills (left empty)"});
}

// An object with a line style and definition: weight, dash pattern, Data bytes.
Reader stroked(double weight, std::vector<double> dashes, Buf data, std::optional<bool> scales = std::nullopt) {
  return reader_of([=](Fields& f) {
    f.def(tag("Obj "), 100, tag("PCrv"), [&](Fields& o) {
      o.def(tag("PFil"), 101, tag("FilS"), [](Fields& s) {
        s.def(tag("Colr"), 102, tag("RGBA"), [](Fields& c) { c.f32s(tag("_col"), {0, 0, 1, 1}); });
      });
      o.def(tag("LSty"), 103, tag("LSty"), [&](Fields& st) {
        st.f64(tag("Wght"), weight);
        // Empty or unset arguments leave the field out altogether, so the tests also cover what
        // the reader assumes when a field is absent.
        if (!dashes.empty()) st.float_array(tag("Patn"), dashes);
        if (!data.empty()) st.bytes(tag("Data"), data);
        if (scales) st.boolean(tag("LDSc"), *scales);
      });
    });
  });
}

TEST(Paint, StrokesWidthsDashesCapsAndJoins) {
  struct Case {
    std::vector<double> pattern;
    std::optional<std::vector<double>> dashes;  // at width 3
  };
  // Dashes are stored in multiples of the width: 4 and 2 at width 3 become 12 and 6. Trailing
  // zeros are dropped, which lets {5, 0, 0} end as a single dash of 15. A pattern of zeros or one
  // with a negative entry gives a stroke without dashes, not a missing stroke.
  const Case cases[] = {
      {{4, 2, 0, 0}, std::vector<double>{12, 6}}, {{5, 0, 0}, std::vector<double>{15}}, {{0, 0}, std::nullopt},
      {{-1, 2}, std::nullopt},
  };
  for (const Case& c : cases) {
    Reader r = stroked(3, c.pattern, {});
    const auto s = paint::stroke(r, 1, {});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].dashes, c.dashes);
  }
  const model::Affine scale3{3, 0, 0, 3, 0, 0};
  Reader r = stroked(2, {}, {});
  // Without 'LDSc' the width follows the transform, 2 × 3 = 6. When the field is false, the width
  // stays 2.
  EXPECT_DOUBLE_EQ(paint::stroke(r, 1, scale3)[0].width, 6);
  r = stroked(2, {}, {}, false);
  EXPECT_DOUBLE_EQ(paint::stroke(r, 1, scale3)[0].width, 2);
  // Just the eight bytes of the double 0.5, with nothing after them: cap and join then come out as
  // 1.
  Buf half(8);
  const double h = 0.5;
  std::memcpy(half.data(), &h, 8);
  r = stroked(1, {}, half);
  const auto s = paint::stroke(r, 1, {});
  EXPECT_EQ(s[0].miter_limit, 4);
  EXPECT_EQ(s[0].cap, 1);
  EXPECT_EQ(s[0].join, 1);
  Buf butt = half;
  // The byte right after the double sets the cap, 0 here and 2 in the next case.
  butt.insert(butt.end(), {0, 1});
  r = stroked(1, {}, butt);
  EXPECT_EQ(paint::stroke(r, 1, {})[0].cap, 0);
  EXPECT_EQ(paint::stroke(r, 1, {})[0].join, 1);
  Buf square = half;
  square.insert(square.end(), {2, 2});
  r = stroked(1, {}, square);
  EXPECT_EQ(paint::stroke(r, 1, {})[0].cap, 2);
  // A line of zero width yields no stroke at all, even though the object still has a line colour.
  r = stroked(0, {}, {});
  EXPECT_TRUE(paint::stroke(r, 1, {}).empty());
}

// A shape object of class `cls` with the parameters `params`, read in the box 0, 0, 100, 40.
shapes::Outline shape_of(Tag cls, const Fields::Body& params, Reader* out = nullptr,
                         const model::Affine& transform = {}) {
  Reader r = reader_of([&](Fields& f) { f.def(tag("Shp "), 100, cls, params); });
  auto o = shapes::shape(r, *r.stream.obj(0, tag("Shp ")), {0, 0, 100, 40}, transform);
  EXPECT_TRUE(o);
  // The Reader is handed over only after shape() has run, because the caller wants the warnings
  // collected during that call.
  if (out) *out = std::move(r);
  return *o;
}

// Counts the start of each subpath and the end of each segment. An edge that merely closes the
// path adds nothing, so a square with three segments has 4 points.
std::size_t points(const shapes::Outline& o) {
  std::size_t n = 0;
  for (const auto& s : o.path) n += s.segments.size() + 1;
  return n;
}

TEST(Shapes, CountsAreRoundedAndClamped) {
  struct Case {
    Tag cls;
    Tag param;
    double value;
    std::size_t points;
  };
  // A star has two points per tip: 4.5 rounds to 5 tips and 10 points, 2 is raised to 3 tips, and
  // 20000 is cut to 10000. 'ShDS' has four points per count, held between 4 (16 points) and 32
  // (128 points).
  const Case cases[] = {
      {tag("ShSt"), tag("Pnts"), 4.5, 10},   {tag("ShSt"), tag("Pnts"), 2, 6},
      {tag("ShSt"), tag("Pnts"), 20000, 20000}, {tag("ShDS"), tag("Pnts"), 6, 24},
      {tag("ShDS"), tag("Pnts"), 3, 16},     {tag("ShDS"), tag("Pnts"), 40, 128},
      {tag("ShCl"), tag("Bubl"), 500, 513},  // 512 points and the start
  };
  for (const Case& c : cases) {
    const auto o = shape_of(c.cls, [&](Fields& f) { f.f64(c.param, c.value); });
    EXPECT_EQ(points(o), c.points) << c.value;
  }
  // Two 'Side' fields: the last counts.
  const auto polygon = shape_of(tag("ShPy"), [](Fields& f) {
    f.f64(tag("Side"), 8);
    f.f64(tag("Side"), 4);
  });
  // Taking the first 'Side' field would give 8. Stream::f64 does look at the first field with a
  // tag, so it is no substitute here.
  EXPECT_EQ(points(polygon), 4u);
}

TEST(Shapes, RectangleCorners) {
  // Radii 0.5 × min(100, 40) = 20 fill the 40-unit sides exactly.
  const auto rounded = shape_of(tag("ShRR"), [](Fields& f) {
    f.pair_array(tag("CTyp"), 0, {0});
    f.floats(tag("ShCR"), {0.5, 0.5});
  });
  ASSERT_EQ(rounded.path.size(), 1u);
  const auto& s = rounded.path[0];
  EXPECT_EQ(s.start, (model::Point{20, 0}));
  // The first segment is the top edge and the second the corner that ends at 100, 20. The upright
  // sides have length 40 - 20 - 20 = 0 but still count, making four corners and four edges.
  EXPECT_EQ(s.segments[1][2], (model::Point{100, 20}));
  EXPECT_EQ(s.segments.size(), 8u);
  // Sizes without corner types: the plain rectangle.
  const auto plain = shape_of(tag("ShRR"), [](Fields& f) { f.floats(tag("ShCR"), {0.5, 0.5}); });
  EXPECT_EQ(plain.path[0].segments.size(), 3u);
}

TEST(Shapes, CogsPiesSegmentsAndTheUnknown) {
  // A hole of size 0 adds no second subpath. With the field absent there is a hole, and even-odd
  // filling is what keeps it open.
  EXPECT_EQ(shape_of(tag("ShCg"), [](Fields& f) { f.f64(tag("Hole"), 0); }).path.size(), 1u);
  const auto cog = shape_of(tag("ShCg"), {});
  EXPECT_EQ(cog.path.size(), 2u);
  EXPECT_TRUE(cog.even_odd);
  // A full pie: the arc in four quarters and the line to the centre.
  const auto pie = shape_of(tag("ShPi"), {});
  EXPECT_EQ(pie.path[0].segments.size(), 5u);
  EXPECT_EQ(pie.path[0].segments.back()[2], (model::Point{50, 20}));
  // Start 1, end 0.5: the sweep is 2π − 0.5, in four segments.
  const auto back = shape_of(tag("ShPi"), [](Fields& f) {
    f.f64(tag("AngS"), 1);
    f.f64(tag("AngE"), 0.5);
  });
  // The sweep is about 5.78 radians, more than three quarter turns (4.71), so it takes four arcs;
  // the line to the centre is the fifth.
  EXPECT_EQ(back.path[0].segments.size(), 5u);
  // A segment whose end lies before its start wraps round.
  const auto seg = shape_of(tag("ShSg"), [](Fields& f) {
    f.f64(tag("Pos0"), 0.75);
    f.f64(tag("Pos1"), 0.25);
  });
  EXPECT_EQ(seg.path[0].segments.size(), 2u + 1u);  // a half turn in two arcs, and the closing edge
  Reader r;
  const auto odd = shape_of(tag("ShZZ"), {}, &r);
  // The four segments are the quarter arcs of the ellipse that stands in for an unknown class.
  EXPECT_EQ(odd.path[0].segments.size(), 4u);
  EXPECT_EQ(r.warning_list(), std::vector<std::string>{"an unrecognized parametric shape (imported as its bounding ellipse)"});
}

TEST(Shapes, CalloutOfAnInvertedBoxStaysDefined) {
  Reader r = reader_of([](Fields& f) { f.def(tag("Shp "), 100, tag("ShCR"), {}); });
  // The box runs from 100 back to 0, so its width is negative. With NaN edges the test asks just
  // that a result comes back and says nothing about its points.
  const auto o = shapes::shape(r, 1, {100, 0, 0, 40}, {});
  ASSERT_TRUE(o);
  const auto nan = shapes::shape(r, 1, {NAN, 0, NAN, 40}, {});
  ASSERT_TRUE(nan);
  EXPECT_EQ(o->path[0].segments.size(), 10u);
}

// A curve object with the given subpaths of (x, y, type) node elements, corners as (index, radius).
Reader curve(const std::vector<std::pair<bool, std::vector<std::array<double, 3>>>>& subpaths, std::uint64_t declared,
             const std::vector<std::pair<std::int32_t, double>>& corners = {}, bool has_corners = false) {
  return reader_of([=](Fields& f) {
    f.def(tag("Crv "), 100, tag("PCrv"), [&](Fields& c) {
      c.def(tag("Crvs"), 101, tag("CrvS"), [&](Fields& cs) {
        cs.def(tag("Data"), 102, tag("CrvD"), [&](Fields& d) {
          d.u32(tag("Vers"), 0);
          d.u32(tag("Cnt "), static_cast<std::uint32_t>(declared));
          for (const auto& [closed, nodes] : subpaths) {
            // 'Clsd' and 'Node' repeat under the same tags for every subpath, so their order is
            // what ties a flag to its nodes.
            d.boolean(tag("Clsd"), closed);
            std::vector<Buf> items;
            for (const auto& n : nodes) {
              Buf e;
              fixture::putf64(e, n[0]);
              fixture::putf64(e, n[1]);
              fixture::put8(e, 0);
              fixture::put8(e, static_cast<std::uint8_t>(n[2]));
              items.push_back(std::move(e));
            }
            // A node element has 18 bytes: two doubles, a zero byte and the type byte. Type 0 is
            // an anchor, 1 and 2 are control elements.
            d.bytes_array(tag("Node"), 18, items);
          }
        });
        if (has_corners)
          cs.def(tag("CnrD"), 103, tag("Cnrs"), [&](Fields& k) {
            k.u32(tag("Vers"), 0);
            std::vector<std::int32_t> indices;
            for (const auto& c : corners) indices.push_back(c.first);
            k.int_array(tag("Idx "), indices);
            // The radii go in the same order as the indices above, since the two arrays are
            // matched by position.
            k.float_array(tag("Rad "), [&] {
              std::vector<double> v;
              for (const auto& c : corners) v.push_back(c.second);
              return v;
            }());
          });
      });
    });
  });
}

TEST(Geometry, CurvesAndTheirCorners) {
  using Nodes = std::vector<std::array<double, 3>>;
  const Nodes square{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}, {0, 0, 0}};
  // Fewer subpaths stored than declared: no outline.
  Reader r = curve({{true, square}}, 2);
  EXPECT_FALSE(geometry::outline(r, 1, tag("PCrv"), {}));
  // The repeated last anchor merges into the first, which alone is rounded.
  r = curve({{true, square}}, 1, {{0, 10}}, true);
  auto o = geometry::outline(r, 1, tag("PCrv"), {});
  ASSERT_TRUE(o);
  const auto& s = o->path[0];
  EXPECT_NEAR(s.start.x, 0, 1e-9);
  // At a right angle the rounding begins one radius before the corner and ends one radius after
  // it. The path therefore starts at 0, 10 on the closing edge and its first segment ends at 10,
  // 0.
  EXPECT_NEAR(s.start.y, 10, 1e-9);
  EXPECT_NEAR(s.segments[0][2].x, 10, 1e-9);
  EXPECT_NEAR(s.segments[0][2].y, 0, 1e-9);
  EXPECT_EQ(s.segments.size(), 1u + 3u + 1u);  // the corner, three sharp corners, the closing edge
  // An element of an unknown type loses the whole curve.
  r = curve({{false, {{0, 0, 0}, {1, 1, 3}}}}, 1);
  EXPECT_FALSE(geometry::outline(r, 1, tag("PCrv"), {}));
  // Collinear anchors stay sharp; an open curve's ends too.
  r = curve({{false, {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}}}, 1, {{0, 10}, {1, 10}, {2, 10}}, true);
  o = geometry::outline(r, 1, tag("PCrv"), {});
  ASSERT_TRUE(o);
  // Two segments for three anchors: a rounded corner would have added another.
  EXPECT_EQ(o->path[0].segments.size(), 2u);
  // Two subpaths with corners: the warning, and even-odd filling.
  r = curve({{true, square}, {true, square}}, 2, {{0, 5}}, true);
  o = geometry::outline(r, 1, tag("PCrv"), {});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->even_odd);
  EXPECT_EQ(r.warning_list(),
            std::vector<std::string>{"rounded corners on curves with several subpaths (only the first is rounded)"});
  // One anchor: a start and no segments; control elements alone: skipped.
  r = curve({{false, {{5, 5, 0}}}, {false, {{1, 1, 1}, {2, 2, 2}}}}, 2);
  o = geometry::outline(r, 1, tag("PCrv"), {});
  ASSERT_EQ(o->path.size(), 1u);
  EXPECT_TRUE(o->path[0].segments.empty());
}

TEST(Geometry, CompoundsUniteTheirChildrenAndStopAtLoops) {
  Reader r = reader_of([](Fields& f) {
    f.def(tag("Cmp "), 100, tag("Comp"), [](Fields& c) {
      c.objs(tag("Chld"), {{101, tag("ShpN"),
                            [](Fields& s) {
                              s.def(tag("Shpe"), 102, tag("ShpE"), {});
                              s.floats(tag("ShpB"), {0, 0, 10, 10});
                              s.pair(tag("ComO"), 1, 0);
                            }},
                           {100}});  // the compound itself: left out
    });
  });
  // The child list leads back to the compound being read, so this call returns only because that
  // entry is skipped. One subpath is left, from the single shape.
  const auto o = geometry::outline(r, 1, tag("Comp"), {});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->even_odd);
  EXPECT_EQ(o->path.size(), 1u);
  EXPECT_EQ(r.warning_list(), std::vector<std::string>{"compound shapes that intersect or exclude (imported as add)"});
}

TEST(Geometry, DeepCompoundsEndWithAWarning) {
  // 130 compounds, each the only child of the one before.
  std::function<void(Fields&, int)> nest = [&](Fields& f, int level) {
    f.objs(tag("Chld"), {{static_cast<std::uint32_t>(200 + level), tag("Comp"), [&, level](Fields& c) {
                            if (level < 130) nest(c, level + 1);
                          }}});
  };
  Reader r = reader_of([&](Fields& f) { f.def(tag("Cmp "), 100, tag("Comp"), [&](Fields& c) { nest(c, 1); }); });
  // Going past the limit costs only the levels below it: the compound still gives an outline, and
  // there is one warning text.
  EXPECT_TRUE(geometry::outline(r, 1, tag("Comp"), {}));
  EXPECT_EQ(r.warning_list(), std::vector<std::string>{"compound shapes nested deeper than 128 levels (left out)"});
}

}  // namespace
}  // namespace ostrel::affinity
