// SVG drawings opened as layered documents: what becomes shape, group and pixel layers, their
// names, masks, fills and strokes, and the warnings of what was approximated.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "helpers.hpp"
#include "ostrel/io/svg.hpp"

namespace ostrel::io::svg {
namespace {

using test::Bytes;
using test::bytes_of;

// Wraps the body in a root element that declares both the SVG and the xlink namespace, so a body
// may use either href or xlink:href. Both arguments are pasted in as they are, without escaping.
// The default size is what the tests rely on when they expect a document 100 wide.
std::string svg(std::string_view body, std::string_view size = "width='100' height='100'") {
  return fmt::format(
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' {}>{}</svg>", size,
      body);
}

// Imports text that is expected to be accepted. A failure is recorded without stopping the test:
// the caller then gets a 1 × 1 document with no layers and no warnings, so callers that index the
// layers check their count or outline first. Input meant to be refused has to call the importer
// directly.
ImportResult open(std::string_view text, std::uint32_t depth = 100) {
  auto r = import_svg_with_group_depth("d.svg", bytes_of(text), depth);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? std::move(*r)
           : ImportResult{doc::Document("", 1, 1, color::ColorMode::Rgb, color::SampleType::U8), {}};
}

// The layer tree in one line, bottom first: a shape layer is its name, a pixel layer its name and
// "#", a group its name and its children in brackets; "~" marks a vector mask, "@n" an opacity.
std::string outline(const std::vector<doc::Layer>& layers) {
  std::string out;
  for (const doc::Layer& l : layers) {
    if (!out.empty()) out += "; ";
    out += l.name.str();
    if (l.vector_mask) out += "~";
    // Only an opacity below 1 is written, in its shortest form, so half opacity reads "@0.5".
    // Blend modes leave no mark at all: a multiply group looks like a plain one here.
    if (l.opacity < 1) out += fmt::format("@{}", l.opacity);
    if (const auto* g = l.content.group())
      out += "[" + outline(g->children) + "]";
    else if (l.content.raster())
      out += "#";
    else if (!l.content.shape())
      out += "?";
  }
  return out;
}

// The layer must hold a shape: the expectation only records a failure, and the dereference below
// happens regardless. Callers keep the ImportResult in a local variable for as long as they use
// the returned reference.
const doc::vector::ShapeLayer& shape_of(const doc::Layer& l) {
  EXPECT_TRUE(l.content.shape()) << l.name.str();
  return *l.content.shape();
}

TEST(SvgImport, LayerTrees) {
  struct Case {
    std::string body;
    // The group depth handed to the importer. At 2, the third nested group is flattened to pixels
    // and shows no opacity of its own; at 0 nothing is flattened, so 0 stands for no limit and not
    // for no groups.
    std::uint32_t depth;
    std::string tree;
  };
  const std::string path = "<rect width='10' height='10'/>";
  // Each group has an opacity, because a group without any effect dissolves into its parent and
  // would not count as a level of nesting.
  const std::string deep_half = "<g opacity='0.5'><g opacity='0.5'><g opacity='0.5'>" + path + "</g></g></g>";
  // A plain group around one shape passes its id on to it, and with several such groups the
  // outermost id wins, hence "x". An opacity on a shape makes a group around it, which takes the
  // id while the shape inside gets a numbered name. Hidden and zero-sized shapes use up no number,
  // so the next one is still "Shape 1".
  const Case cases[] = {
      {"<rect x='5' y='5' width='10' height='10' fill='red'/>", 100, "Shape 1"},
      {"<g id='a'>" + path + "</g>", 100, "a"},
      {"<g id='a' opacity='0.5'>" + path + "</g>", 100, "a@0.5[Shape 1]"},
      {"<g><g><g>" + path + path + "</g></g></g>", 100, "Shape 1; Shape 2"},
      {"<g id='x'><g id='y'><g id='z'>" + path + "</g></g></g>", 100, "x"},
      {"<g id='x'><g id='y'><g id='z'>" + path + "</g></g></g>", 0, "x"},
      // Names are made as layers are made: inner groups first.
      {deep_half, 2, "Group 3@0.5[Group 2@0.5[Group 1#]]"},
      {deep_half, 0, "Group 3@0.5[Group 2@0.5[Group 1@0.5[Shape 1]]]"},
      {"<g style='mix-blend-mode:multiply'>" + path + "</g>", 100, "Group 1[Shape 1]"},
      {"<rect id='r' transform='translate(3 4)' width='5' height='5'/>", 100, "r"},
      {"<rect width='5' height='5' opacity='0.25'/>", 100, "Group 1@0.25[Shape 1]"},
      {"<rect id='r' width='5' height='5' opacity='0.25'/>", 100, "r@0.25[Shape 1]"},
      {"<rect width='5' height='5' visibility='hidden'/><rect width='0' height='5'/>" + path, 100, "Shape 1"},
      // Nested viewports clip to themselves: one rectangle, so a vector mask.
      {"<svg x='10' width='20' height='20'>" + path + "</svg>", 100, "Shape 1~"},
      {"<defs><rect id='d' width='4' height='4'/></defs><use href='#d'/><use xlink:href='#d' x='5'/>", 100,
       "d; d"},
      {"<switch><rect systemLanguage='fr' width='4' height='4'/><circle id='c' r='3'/></switch>", 100, "c"},
  };
  for (const Case& c : cases) {
    const ImportResult r = open(svg(c.body), c.depth);
    // The depth is part of the message because the same body occurs with two depths.
    EXPECT_EQ(outline(r.document.layers), c.tree) << c.body << " depth " << c.depth;
  }
}

TEST(SvgImport, RedSquareIsOneShapeLayer) {
  const ImportResult r = open(svg("<rect x='5' y='5' width='10' height='10' fill='red'/>"));
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.document.size.width, 100u);
  EXPECT_EQ(r.document.mode, color::ColorMode::Rgb);
  ASSERT_EQ(r.document.layers.size(), 1u);
  const auto& s = shape_of(r.document.layers[0]);
  ASSERT_TRUE(s.fill);
  // Colours have four channel slots and a separate alpha; in RGB the fourth slot stays 0.
  EXPECT_EQ(*s.fill, doc::Fill(color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1}));
  EXPECT_FALSE(s.stroke);
  ASSERT_EQ(s.path.subpaths.size(), 1u);
  const auto& sub = s.path.subpaths[0];
  EXPECT_TRUE(sub.closed);
  ASSERT_EQ(sub.knots.size(), 4u);
  EXPECT_EQ(sub.knots[0].anchor, (geom::Point{5, 5}));
  // Knots 0 and 2 are opposite corners: 5 + 10 = 15 on both axes.
  EXPECT_EQ(sub.knots[2].anchor, (geom::Point{15, 15}));
  // The cache is drawn: inside red, outside nothing.
  ASSERT_TRUE(s.cache);
  std::vector<float> px;
  // The region is given as left, top, right, bottom, so this reads a single pixel of four floats,
  // with red at index 0 and alpha at index 3. The second read reuses the vector and looks at index
  // 3 again, which relies on the read replacing the old contents.
  s.cache->read_region_into({10, 10, 11, 11}, px);
  EXPECT_NEAR(px[0], 1, 1e-3);
  EXPECT_NEAR(px[3], 1, 1e-3);
  s.cache->read_region_into({30, 30, 31, 31}, px);
  EXPECT_EQ(px[3], 0);
}

TEST(SvgImport, ClipPathsBecomeVectorMasksOrPixels) {
  const std::string defs =
      "<defs><clipPath id='circle'><circle cx='20' cy='20' r='10'/></clipPath>"
      "<clipPath id='two'><rect width='5' height='5'/><rect x='6' width='5' height='5'/></clipPath></defs>";
  // Two shapes keep the group in the tree, so its mask sits on the group. With a single child the
  // clip would land on the shape itself, as in the nested viewport case of LayerTrees.
  const std::string two_paths = "<rect width='30' height='30'/><rect x='5' width='30' height='30'/>";
  const ImportResult r =
      open(svg(defs + "<g clip-path='url(#circle)'>" + two_paths + "</g>" + "<g clip-path='url(#two)'>" +
               two_paths + "</g>" + "<g clip-path='url(#two)'>" + two_paths + "</g>"));
  // A clip of one outline can stay a vector mask. The clip named "two" holds separate rectangles,
  // from 0 to 5 and from 6 to 11, and a group clipped by it becomes pixels.
  EXPECT_EQ(outline(r.document.layers), "Group 1~[Shape 1; Shape 2]; Group 2#; Group 3#");
  const auto& mask = *r.document.layers[0].vector_mask;
  ASSERT_EQ(mask.path.subpaths.size(), 1u);
  const auto bounds = *mask.path.control_bounds();
  // Bounds are left, top, right, bottom: the circle's left edge is 20 - 10 = 10 and its bottom
  // edge 20 + 10 = 30.
  EXPECT_NEAR(bounds[0], 10, 1e-4);
  EXPECT_NEAR(bounds[3], 30, 1e-4);
  EXPECT_TRUE(mask.enabled);
  EXPECT_TRUE(mask.linked);
  // Two groups were rasterised for the same reason, yet the warning appears once.
  EXPECT_EQ(r.warnings, std::vector<std::string>{
                            "SVG: a group with a clip-path was rasterised, so it is not editable as shapes"});
}

TEST(SvgImport, StrokesUnderTheirTransform) {
  struct Case {
    std::string element;
    // The stroke width after the transform. An uneven scale has no single factor, so the square
    // root of its area factor is used: scale(2 1) gives 2 × √2, about 2.83, and a warning. An even
    // scale(3) gives 2 × 3 = 6 without one.
    float width;
    // Dashes are stored as multiples of the stroke width: '4 2' on a width of 2 becomes {2, 1}. A
    // list of odd length is doubled to form dash and gap pairs, and an even scale cancels out: '4'
    // under scale(3) is 12 / 6 = 2, stored as {2, 2}.
    std::vector<float> dashes;
    bool scale_warning;
  };
  const Case cases[] = {
      {"<path d='M0 0 L10 0' stroke='blue' stroke-width='2' transform='scale(2 1)'/>",
       2 * std::sqrt(2.0f),
       {},
       true},
      {"<path d='M0 0 L10 0' stroke='blue' stroke-width='2' stroke-dasharray='4 2'/>", 2, {2, 1}, false},
      {"<path d='M0 0 L10 0' stroke='blue' stroke-width='2' stroke-dasharray='4' transform='scale(3)'/>",
       6,
       {2, 2},
       false},
  };
  for (const Case& c : cases) {
    const ImportResult r = open(svg(c.element));
    ASSERT_EQ(r.document.layers.size(), 1u) << c.element;
    const auto& s = shape_of(r.document.layers[0]);
    ASSERT_TRUE(s.stroke) << c.element;
    EXPECT_NEAR(s.stroke->width, c.width, 1e-4) << c.element;
    EXPECT_EQ(s.stroke->dashes, c.dashes) << c.element;
    EXPECT_EQ(!r.warnings.empty(), c.scale_warning) << c.element;
  }
}

TEST(SvgImport, GradientsKeepStopsAndDirection) {
  struct Case {
    std::string gradient;
    doc::GradientStyle style;
    // Degrees, counted against SVG's downward y axis: a gradient running down the page is -90.
    // Without coordinates a linear gradient runs left to right, so rotate(90) turns it downward
    // and gives the same -90.
    float angle;
  };
  const Case cases[] = {
      {"<linearGradient id='g' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='0' y2='10'>",
       doc::GradientStyle::Linear, -90},
      {"<linearGradient id='g' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='10' y2='0'>",
       doc::GradientStyle::Linear, 0},
      {"<linearGradient id='g' gradientTransform='rotate(90)'>", doc::GradientStyle::Linear, -90},
      {"<radialGradient id='g' fx='0.2'>", doc::GradientStyle::Radial, 0},
  };
  for (const Case& c : cases) {
    // The cases hold only the opening tag, so that the shared stops can be put inside; the
    // matching end tag is picked here.
    const std::string end = c.gradient.starts_with("<linear") ? "</linearGradient>" : "</radialGradient>";
    const ImportResult r =
        open(svg("<defs>" + c.gradient +
                 "<stop offset='0' stop-color='#ff0000'/><stop offset='100%' stop-color='blue' "
                 "stop-opacity='0.5'/>" +
                 end + "</defs><rect width='10' height='10' fill='url(#g)' fill-opacity='0.5'/>"));
    ASSERT_EQ(r.document.layers.size(), 1u) << c.gradient;
    const auto* g = shape_of(r.document.layers[0]).fill->gradient();
    ASSERT_TRUE(g) << c.gradient;
    EXPECT_EQ(g->style, c.style);
    EXPECT_NEAR(g->angle, c.angle, 1e-3) << c.gradient;
    ASSERT_EQ(g->stops.size(), 2u);
    // The fill's opacity is multiplied into the alpha of each stop: 1 × 0.5 = 0.5 here, and 0.5 ×
    // 0.5 = 0.25 for the next.
    EXPECT_EQ(g->stops[0], (std::pair{0.0f, color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 0.5f}}));
    EXPECT_EQ(g->stops[1], (std::pair{1.0f, color::Color{color::ColorMode::Rgb, {0, 0, 1, 0}, 0.25f}}));
    EXPECT_EQ(r.warnings,
              std::vector<std::string>{
                  "SVG: gradient paints keep their stops and direction, not their exact geometry"});
  }
}

TEST(SvgImport, TextBecomesAGroupOfOutlines) {
  struct Case {
    std::string text;
    // The id names the group if there is one. Otherwise its text does, with outer spaces trimmed
    // and cut after 31 characters: the 40 letters of the second case end at "E".
    std::string name;
  };
  const Case cases[] = {
      {"<text x='5' y='50' font-size='20'>  two words  </text>", "two words"},
      {"<text x='5' y='50'>abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN</text>",
       "abcdefghijklmnopqrstuvwxyzABCDE"},
      {"<text id='t' y='50'>a<tspan fill='red'>b</tspan></text>", "t"},
  };
  for (const Case& c : cases) {
    const ImportResult r = open(svg(c.text, "width='400' height='100'"));
    ASSERT_EQ(r.document.layers.size(), 1u) << c.text;
    const doc::Layer& l = r.document.layers[0];
    EXPECT_EQ(l.name.str(), c.name);
    ASSERT_TRUE(l.content.group());
    EXPECT_FALSE(l.content.group()->children.empty());
    for (const doc::Layer& k : l.content.group()->children) EXPECT_TRUE(k.content.shape()) << k.name.str();
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  }
  // Outlines lie where the text is placed: "two words" from x = 5 on the baseline at 50.
  const ImportResult placed = open(svg(cases[0].text, "width='400' height='100'"));
  const auto bounds = *shape_of(placed.document.layers[0].content.group()->children[0]).path.control_bounds();
  // The first glyph may start slightly right of x = 5, so the left edge is checked as a range. The
  // bottom edge is likewise allowed a few pixels around the baseline, as the exact outline depends
  // on the font.
  EXPECT_GE(bounds[0], 5);
  EXPECT_LT(bounds[0], 10);
  EXPECT_LE(bounds[3], 56);
  EXPECT_GT(bounds[3], 45);
  // Text without any character drawn is dropped with the warning.
  const ImportResult empty = open(svg("<text y='5'> </text><rect width='5' height='5'/>"));
  EXPECT_EQ(outline(empty.document.layers), "Shape 1");
  EXPECT_EQ(empty.warnings,
            std::vector<std::string>{
                "SVG: text needs a font the drawing can use; none matched, so it was dropped"});
}

TEST(SvgImport, ElementCountDecidesBetweenShapesAndOnePixelLayer) {
  // The two sides of the limit: 2000 shapes are still accepted as layers, one more is not. The
  // root element does not count towards it.
  for (const int n : {2000, 2001}) {
    std::string body;
    // The remainder keeps every rectangle inside the 100 wide canvas. Rectangles that coincide are
    // still separate layers.
    for (int i = 0; i < n; ++i) body += fmt::format("<rect x='{}' width='1' height='1'/>", i % 100);
    const ImportResult r = open(svg(body));
    if (n == 2000) {
      EXPECT_EQ(r.document.layers.size(), 2000u);
      EXPECT_TRUE(r.warnings.empty());
    } else {
      ASSERT_EQ(r.document.layers.size(), 1u);
      EXPECT_EQ(r.document.layers[0].name.str(), "Background");
      EXPECT_TRUE(r.document.layers[0].content.raster());
      EXPECT_EQ(r.warnings, std::vector<std::string>{
                                "SVG: more than 2000 elements; opened as one pixel layer instead of shapes"});
    }
  }
}

TEST(SvgImport, PixelLayersAndTheirWarnings) {
  const std::string png =
      "data:image/"
      "png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
  struct Case {
    std::string body;
    std::string tree;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"<image id='pic' x='10' y='10' width='20' height='20' href='" + png + "'/>",
       "pic#",
       {"SVG: embedded images are pixel layers"}},
      {"<image x='10' y='10' width='20' height='20' href='picture.png'/>",
       "",
       {"SVG: nothing to draw (an empty drawing)"}},
      {"<defs><filter id='f'><feGaussianBlur stdDeviation='2'/></filter></defs><g filter='url(#f)'>"
       "<rect width='10' height='10'/></g>",
       "Group 1#",
       {"SVG: a group with a filter was rasterised, so it is not editable as shapes"}},
      {"<defs><mask id='m'><rect width='5' height='5' fill='white'/></mask></defs><rect width='10' "
       "height='10' mask='url(#m)'/>",
       "Group 1#",
       {"SVG: a group with a mask was rasterised, so it is not editable as shapes"}},
      {"", "", {"SVG: nothing to draw (an empty drawing)"}},
  };
  // A picture referenced by file name is not loaded, which leaves the drawing empty and gives the
  // same warning as an empty body; the canvas keeps its size in both cases. Whole warning lists
  // are compared, so an extra warning fails too.
  for (const Case& c : cases) {
    const ImportResult r = open(svg(c.body));
    EXPECT_EQ(outline(r.document.layers), c.tree) << c.body;
    EXPECT_EQ(r.warnings, c.warnings) << c.body;
    EXPECT_EQ(r.document.size.width, 100u);
  }
}

// The layer of a pattern-painted shape covers its stroke too: half of a wide stroke lies outside
// the geometry's own box, and a layer cut to that box would lose it.
TEST(SvgImport, PatternShapesRasteriseWithTheirStroke) {
  {
    // Pixels come from the renderer; without one drawing, there is nothing to measure.
    auto plain = open(svg(
        "<defs><filter id='f'><feOffset/></filter></defs><rect width='10' height='10' filter='url(#f)'/>"));
    // The offset filter moves nothing but still forces the rectangle through the renderer. The
    // emptiness check has to come first, since the second condition reads layer 0.
    if (plain.document.layers.empty() ||
        plain.document.layers[0].content.raster()->content_bounds().is_empty())
      GTEST_SKIP() << "the renderer draws nothing in this build";
  }
  const ImportResult r = open(svg(
      "<defs><pattern id='p' width='4' height='4' patternUnits='userSpaceOnUse'><rect width='2' height='2' "
      "fill='red'/></pattern></defs><rect x='20' y='20' width='20' height='20' fill='url(#p)' stroke='blue' "
      "stroke-width='10' stroke-linejoin='round'/>"));
  ASSERT_EQ(outline(r.document.layers), "Shape 1#");
  EXPECT_EQ(r.warnings, std::vector<std::string>{
                            "SVG: pattern paints were rasterised, so those shapes are not editable"});
  const raster::Surface& s = *r.document.layers[0].content.raster();
  // The stroke reaches from 15 to 45: all of it is in the layer, the outer half too.
  const auto bounds = s.content_bounds();
  // The comparison can be exact because the stroke's edges fall on whole pixels: 20 - 5 = 15 and
  // 40 + 5 = 45. Round joins trim only the corners, so the straight sides still reach the full
  // box.
  EXPECT_EQ(bounds, (geom::Rect{15, 15, 45, 45}));
}

TEST(SvgImport, CanvasAndRefusals) {
  const ImportResult big = open(svg("<rect width='10' height='10'/>", "width='40000' height='10000'"));
  // The longer side sets the scale, 16384 / 40000 = 0.4096, and the height follows it: 10000 ×
  // 0.4096 = 4096.
  EXPECT_EQ(big.document.size.width, 16384u);
  EXPECT_EQ(big.document.size.height, 4096u);
  EXPECT_EQ(big.warnings,
            std::vector<std::string>{"SVG: the 40000 × 10000 px drawing was scaled down to fit 16384 px"});
  // The shape follows the canvas scale.
  EXPECT_NEAR((*shape_of(big.document.layers[0]).path.control_bounds())[2], 4.096, 1e-4);
  auto bad = import_svg_with_group_depth("x.svg", bytes_of("<svg><rect></svg>"), 100);
  ASSERT_FALSE(bad);
  // Only the start of the message is compared, so the cause that follows it may be worded freely.
  EXPECT_TRUE(bad.error().message().starts_with("SVG: SVG data parsing failed cause "))
      << bad.error().message();
}

// The shared sample drawings open with their layer trees.
TEST(SvgImport, SampleDrawings) {
  struct Case {
    const char* file;
    const char* tree;
  };
  const Case cases[] = {
      {"svg/rect_rounded.svg", "path1; rect1; frame"},   {"svg/use_simple.svg", "rect1; use1; frame"},
      {"svg/transform_list.svg", "path1; g1; frame"},    {"svg/mask_simple.svg", "rect2#; frame"},
      {"svg/filter_gaussian_blur.svg", "rect1#; frame"}, {"svg/pattern_simple.svg", "rect3#; frame"},
      {"svg/clippath_evenodd.svg", "rect1~; frame"},     {"svg/image_embedded_png.svg", "image1#; frame"},
      {"svg/nested_svg_viewbox.svg", "svg2~; frame"},    {"svg/css_class_selector.svg", "rect1; frame"},
      {"svg/use_self_recursive.svg", "frame"},
  };
  // Layers are listed bottom first, so "frame" lies on top in every sample. In the self-recursive
  // one it is the only layer, because the use that refers to itself draws nothing.
  for (const Case& c : cases) {
    auto r = import_svg_with_group_depth(c.file, test::read_bytes(test::testdata(c.file)), 100);
    // Stops at a refused file, since the outline below dereferences the result.
    ASSERT_TRUE(r) << c.file << ": " << r.error().message();
    EXPECT_EQ(outline(r->document.layers), c.tree) << c.file;
  }
}

}  // namespace
}  // namespace ostrel::io::svg
