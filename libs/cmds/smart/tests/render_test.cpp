/*
 * Checks the path from a smart object's contents to its pixels: the embedded or linked source is
 * read, drawn through the placement and an optional warp, and returned in a format derived from
 * the document. Calling render hands back the surface and leaves the document alone, while refresh
 * stores it as the layer's cache and must change nothing when it fails or finds no file. Filters,
 * refusals and SVG contents, which are drawn at their shown scale, have tests of their own. The
 * session tests drive the same work through commands and depend on their order, since a linked
 * file counts as changed only against an earlier sighting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "contents.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "ostrel/engine/session.hpp"
#include "render.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using engine::EngineError;

// Contents: a 16 × 16 document painted red over (0, 0)-(4, 4), as native-bundle bytes.
doc::SmartSource contents() {
  // Encoded once, on the first call, and then handed to each source built here.
  static const doc::SharedBytes bytes = [] {
    doc::Document d("Contents", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(engine::test::painted_layer("R", {0, 0, 4, 4}));
    return doc::share_bytes(*encode_source(d));
  }();
  return doc::SmartSource::Embedded{"contents.ostrel", bytes};
}

// Callers rely on the smart object being layers[0]. The pixel layer "P" is there as a layer that
// refresh must refuse.
doc::Document document_with(doc::SmartObject smart) {
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(doc::Layer("S", doc::LayerContent(std::move(smart))));
  d.layers.push_back(engine::test::pixel_layer("P"));
  return d;
}

doc::SmartObject placed(std::array<double, 6> m, doc::SmartSource source = contents()) {
  doc::SmartObject s;
  s.source = std::move(source);
  s.transform.m = m;
  return s;
}

TEST(SmartRender, WholePixelPlacementShowsTheContentsMoved) {
  doc::SmartObject s = placed({1, 0, 0, 1, 10, 5});
  // Were this blur run, the red would spread past the exact bounds checked below.
  s.smart_filters.push_back({"filter.blur.gaussianBlur", doc::text_styles::JsonBox(base::json::Value::object())});
  s.smart_filters.back().visible = false;  // hidden filters take no part
  doc::Document d = document_with(s);
  for (int round = 0; round < 2; ++round) {  // the second comes from the caches
    auto r = render(d, s);
    // The result has two levels: an error when r is false, and no pixels without an error when *r
    // is empty.
    ASSERT_TRUE(r && *r) << (r ? "absent" : r.error().message());
    EXPECT_EQ((*r)->format(), (color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true}));
    EXPECT_EQ((*r)->content_bounds(), (geom::Rect{10, 5, 14, 9}));
  }
  const doc::LayerId id = engine::test::id_of(d, "S");
  // Unlike render, refresh finds the object by layer id and writes the pixels into the document.
  ASSERT_TRUE(refresh(d, id));
  EXPECT_EQ(d.layer(id)->content.smart()->cache->content_bounds(), (geom::Rect{10, 5, 14, 9}));
}

// The contents are a red 4 × 4 square at the origin: wherever a placement maps a pixel centre well
// inside the square, the render is opaque red, and nothing lands far outside the mapped square.
TEST(SmartRender, ScaledRotatedAndPerspectivePlacementsResample) {
  struct Case {
    const char* what;
    doc::SmartObject smart;
    geom::Rect inside;   // pixels whose centres map well inside the square
    geom::Rect reach;    // the mapped square, widened by the bicubic kernel
  };
  // The matrix is put straight into the perspective field, so the nine-number path runs although
  // the last row is affine. It doubles and adds 4, taking the square to (4, 4)-(12, 12), while the
  // identity transform beside it would leave the square at the origin.
  doc::SmartObject perspective = placed({1, 0, 0, 1, 0, 0});
  perspective.perspective = std::array<double, 9>{2, 0, 4, 0, 2, 4, 0, 0, 1};
  // An envelope over the square that moves it by (3, 2) in the contents' own pixels, before the
  // placement: scaled by 2 it lands at (6, 4)-(14, 12), through the perspective at (10, 8)-(18, 16).
  geom::Warp shift{.style = geom::WarpStyle::Custom, .bounds = {0, 0, 4, 4}};
  // Shifting every control point by the same amount makes the envelope a pure move, so the
  // expected position can be worked out by hand.
  shift.mesh = geom::BezierMesh::identity(shift.bounds, 2, 2).map_points([](geom::Point p) {
    return geom::Point{p.x + 3, p.y + 2};
  });
  doc::SmartObject warped = placed({2, 0, 0, 2, 0, 0});
  warped.warp = shift;
  doc::SmartObject warped_perspective = perspective;
  warped_perspective.warp = shift;
  // A warp that changes nothing places like none: a whole-pixel move stays exact.
  doc::SmartObject identity_warp = placed({1, 0, 0, 1, 3, 2});
  identity_warp.warp = geom::Warp{.style = geom::WarpStyle::Arc, .bounds = {0, 0, 4, 4}};
  // The quarter turn sends (x, y) to (10 - y, x), so the square lands at (6, 0)-(10, 4): its
  // inside is that less one pixel, its reach that plus two. In the identity-warp case inside and
  // reach are equal, which allows no blur at the edges.
  const Case cases[] = {
      {"scaled", placed({2, 0, 0, 2, 0, 0}), {2, 2, 6, 6}, {-2, -2, 10, 10}},
      {"half pixel", placed({1, 0, 0, 1, 0.5, 0}), {1, 0, 4, 4}, {-1, -1, 6, 6}},
      {"quarter turn", placed({0, 1, -1, 0, 10, 0}), {7, 1, 9, 3}, {4, -2, 12, 6}},
      {"perspective", perspective, {6, 6, 10, 10}, {1, 1, 15, 15}},
      {"warped, scaled", warped, {7, 5, 13, 11}, {4, 2, 16, 14}},
      {"warped, perspective", warped_perspective, {11, 9, 17, 15}, {8, 6, 20, 18}},
      {"identity warp", identity_warp, {3, 2, 7, 6}, {3, 2, 7, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = render(document_with(c.smart), c.smart);
    ASSERT_TRUE(r && *r) << (r ? "absent" : r.error().message());
    const geom::Rect bounds = (*r)->content_bounds();
    // The union equals the reach exactly when the render does not stick out of it.
    EXPECT_EQ(bounds.union_with(c.reach), c.reach) << bounds.debug_string();
    for (int y = c.inside.y0; y < c.inside.y1; ++y) {
      for (int x = c.inside.x0; x < c.inside.x1; ++x) {
        const raster::Rgba p = (*r)->rgba(x, y);
        EXPECT_NEAR(p[0], 1, 0.01) << x << "," << y;
        EXPECT_NEAR(p[3], 1, 0.01) << x << "," << y;
      }
    }
  }
}

TEST(SmartRender, RefusalsLeaveTheLayerAsItWas) {
  // Four bytes that are no image, under a name that claims one.
  doc::SmartObject garbage =
      placed({1, 0, 0, 1, 0, 0}, doc::SmartSource::Embedded{"x.png", doc::share_bytes({'n', 'o', 'p', 'e'})});
  struct Case {
    const char* what;
    doc::SmartObject smart;
    // The text after the prefix carries details that are not compared.
    std::string error;  // prefix
  };
  // An envelope that throws the contents' corner 100,000 px out: the mesh would be held whole.
  doc::SmartObject far = placed({1, 0, 0, 1, 0, 0});
  far.warp = geom::Warp{.style = geom::WarpStyle::Custom, .bounds = {0, 0, 4, 4}};
  far.warp->mesh = geom::BezierMesh::identity(far.warp->bounds, 1, 1);
  // The last control point is a corner, and moving it alone stretches the surface to cover the
  // whole distance.
  far.warp->mesh->points.back() = {100000, 100000};
  const Case cases[] = {
      {"unreadable contents", garbage, "can't read smart object contents \"x.png\": "},
      {"warp beyond the limit", far,
       "not enough memory for this operation (the warped smart object would be "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::SmartObject smart = c.smart;
    // An old cache makes the check meaningful: a refresh that cleared or replaced it before
    // failing would show up in the comparison with the copy taken below.
    smart.cache = *engine::test::painted_layer("old", {1, 1, 2, 2}).content.raster();
    doc::Document d = document_with(smart);
    const doc::Document before = d;
    auto r = refresh(d, engine::test::id_of(d, "S"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error);
    EXPECT_EQ(d.layers[0], before.layers[0]);
  }

  doc::Document d = document_with(placed({1, 0, 0, 1, 0, 0}, doc::SmartSource::Linked{"/nonexistent/ostrel/gone.psd"}));
  d.layers[0].content.smart()->cache = *engine::test::painted_layer("old", {1, 1, 2, 2}).content.raster();
  const doc::Document before = d;
  auto missing = refresh(d, engine::test::id_of(d, "S"));
  // Refresh has three outcomes: an error, false when there was nothing to render from, and true
  // when the cache was replaced.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);  // a missing linked file keeps the last pixels
  EXPECT_EQ(d.layers[0], before.layers[0]);
  EXPECT_EQ(refresh(d, engine::test::id_of(d, "P")).error().message(), "the layer is not a smart object");
  EXPECT_EQ(refresh(d, doc::LayerId{424242}).error(), EngineError::no_such_layer(doc::LayerId{424242}));
}

TEST(SmartRender, TheCallersHookMayRefuseVisibleFilters) {
  // The linked file does not exist, yet the hook's error is what must come back, so the filters
  // are put to the hook even when there are no contents to draw.
  doc::SmartObject s = placed({1, 0, 0, 1, 0, 0}, doc::SmartSource::Linked{"/nonexistent/ostrel/gone.psd"});
  s.smart_filters.push_back({"filter.blur.gaussianBlur", doc::text_styles::JsonBox(base::json::Value{{"radius", 2}})});
  // Declared before the scope because the hook writes to it by reference and stays installed until
  // the scope ends.
  std::vector<std::string> asked;
  engine::render_authorization::Scope hooked(std::make_shared<const engine::CommandHookFn>(
      [&](std::string_view id, const base::json::Value& params) -> std::expected<void, EngineError> {
        asked.push_back(std::string(id) + params.dump());
        return engine::fail(EngineError::failed("not for automation"));
      }));
  const doc::Document d = document_with(s);
  auto r = render(d, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not for automation");
  // The hook sees the filter's command id with its own parameters, and is asked once.
  EXPECT_EQ(asked, (std::vector<std::string>{"filter.blur.gaussianBlur{\"radius\":2}"}));
}

TEST(SmartRender, TargetFormat) {
  using M = color::ColorMode;
  // Bitmap and Duotone render as Grayscale, Indexed and Multichannel as Rgb, and the other two
  // keep their mode. The document's sample type is kept, and alpha is added because a placed
  // object need not cover the whole canvas.
  const std::pair<M, M> cases[] = {{M::Bitmap, M::Grayscale}, {M::Duotone, M::Grayscale}, {M::Indexed, M::Rgb},
                                   {M::Multichannel, M::Rgb}, {M::Cmyk, M::Cmyk},        {M::Lab, M::Lab}};
  for (const auto& [mode, want] : cases) {
    doc::Document d("Doc", 4, 4, mode, color::SampleType::U16);
    EXPECT_EQ(target_format(d), (color::PixelFormat{want, color::SampleType::U16, true}));
  }
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds

namespace ostrel::cmds::smart_cmds {
namespace {

namespace fs = std::filesystem;

// The time offset sets the versions of a file apart even where two writes would fall within one
// tick of the file system's clock.
void write_contents(const fs::path& path, const geom::Rect& painted, int seconds) {
  doc::Document d("Contents", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::painted_layer("R", painted));
  const auto bytes = *encode_source(d);
  // The stream is a temporary, so it is flushed and closed at the end of this statement. Closing
  // it after the time is set could stamp the file anew.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

TEST(SmartRender, ChangedLinkedFilesRenderAgainThroughTheSessionUnlessRefused) {
  const ostrel::test_support::TempFolder temp("ostrel-smart-render");
  const fs::path dir = temp.path();
  write_contents(dir / "c.ostrel", {0, 0, 4, 4}, 0);
  engine::Session session;
  // The link is a bare file name, which can be found because the document is given a path in the
  // same folder. The document itself is never written there.
  session.add_document(document_with(placed({1, 0, 0, 1, 2, 2}, doc::SmartSource::Linked{"c.ostrel"})),
                       dir / "doc.ostrel");
  const doc::LayerId id = engine::test::id_of(session.active_doc()->document(), "S");
  // Looks the layer up afresh on each call, as a command may put a new document in place of the
  // old one.
  const auto cache = [&] { return session.active_doc()->document().layer(id)->content.smart()->cache; };
  const auto update = [&] { return session.execute("layer.smartObjects.updateChanged", base::json::Value()); };

  // This call records the file's state without rendering. Without it the next write would have
  // nothing to be compared with.
  ASSERT_EQ(*update(), (base::json::Value{{"updated", base::json::Value::array()}}));  // first sighting
  // The larger square tells the new contents from the old by their bounds.
  write_contents(dir / "c.ostrel", {0, 0, 6, 6}, 10);
  {
    // A confined session may not read the file: nothing is rendered.
    engine::file_access::Scope confined(std::make_shared<const engine::file_access::PolicyFn>(
        [](const fs::path&, engine::file_access::Access) -> std::expected<void, std::string> {
          return std::unexpected(std::string("outside the read root"));
        }));
    // A refusal is not an error of the command: it succeeds with an empty list.
    ASSERT_EQ(*update(), (base::json::Value{{"updated", base::json::Value::array()}}));
    EXPECT_FALSE(cache());
  }
  // The same change is still reported once the scope has ended, so the refused attempt must not
  // have marked it as seen.
  ASSERT_EQ(*update(), (base::json::Value{{"updated", {id.value}}}));
  ASSERT_TRUE(cache());
  // The new square (0, 0)-(6, 6) moved by (2, 2).
  EXPECT_EQ(cache()->content_bounds(), (geom::Rect{2, 2, 8, 8}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds

namespace ostrel::cmds::smart_cmds {
namespace {

namespace fs = std::filesystem;

// An 8 × 4 drawing whose right half is red.
constexpr std::string_view HALF_RED =
    "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='4'><rect x='4' width='4' height='4' fill='red'/></svg>";

doc::SmartObject svg_placed(std::array<double, 6> m, std::string_view svg = HALF_RED) {
  return placed(m, doc::SmartSource::Embedded{"art.svg", doc::share_bytes({svg.begin(), svg.end()})});
}

TEST(SmartRender, SvgContentsAreDrawnAtTheScaleTheyAreShownAt) {
  struct Case {
    const char* what;
    std::array<double, 6> placement;
    geom::Rect bounds;
  };
  // The red half is (4, 0)-(8, 4) in the drawing. At twice the size and moved by (4, 4) it becomes
  // (12, 4)-(20, 12), and at one and a half (6, 0)-(12, 6). The edges fall on whole pixels in all
  // three cases, which the exact comparison below needs.
  const Case cases[] = {
      {"as placed", {1, 0, 0, 1, 2, 3}, {6, 3, 10, 7}},
      {"twice the size", {2, 0, 0, 2, 4, 4}, {12, 4, 20, 12}},
      {"one and a half", {1.5, 0, 0, 1.5, 0, 0}, {6, 0, 12, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const doc::SmartObject s = svg_placed(c.placement);
    const doc::Document d = document_with(s);
    auto r = render(d, s);
    ASSERT_TRUE(r && *r) << (r ? "absent" : r.error().message());
    EXPECT_EQ((*r)->content_bounds(), c.bounds);
    // Drawn, not enlarged: the edge pixels are whole, not resampled.
    std::vector<raster::Rgba> px(c.bounds.area());
    (*r)->read_rgba_into(c.bounds, px);
    // Compared without tolerance, unlike the resampled placements above: enlarging a finished
    // bitmap would leave blended pixels along the edge.
    for (const raster::Rgba& p : px) ASSERT_EQ(p, (raster::Rgba{1, 0, 0, 1}));
  }

  // Warped SVG is drawn in its own units and then moved by the envelope: (3, 2) here.
  doc::SmartObject warped = svg_placed({1, 0, 0, 1, 0, 0});
  warped.warp = geom::Warp{.style = geom::WarpStyle::Custom, .bounds = {0, 0, 8, 4}};
  // The red half moves from (4, 0)-(8, 4) to (7, 2)-(11, 6), so (9, 4) lies well inside it and (4,
  // 4) falls in the clear half. The envelope resamples, hence the tolerances.
  warped.warp->mesh = geom::BezierMesh::identity(warped.warp->bounds, 2, 1).map_points([](geom::Point p) {
    return geom::Point{p.x + 3, p.y + 2};
  });
  auto w = render(document_with(warped), warped);
  ASSERT_TRUE(w && *w) << (w ? "absent" : w.error().message());
  EXPECT_NEAR((*w)->rgba(9, 4)[0], 1, 0.01);
  EXPECT_NEAR((*w)->rgba(9, 4)[3], 1, 0.01);
  EXPECT_LT((*w)->rgba(4, 4)[3], 0.01);  // the left half stays clear

  struct Refusal {
    const char* what;
    doc::SmartObject smart;
    std::string error;
  };
  // The first drawing is well formed and is refused for its size, the second has an unclosed
  // group. Both must come back as errors, not as an absent render.
  const Refusal refusals[] = {
      {"too large", svg_placed({1, 0, 0, 1, 0, 0}, "<svg xmlns='http://www.w3.org/2000/svg' width='5000' height='5000'/>"),
       "can't render the SVG smart object: SVG: 5000 × 5000 px is too large to rasterise"},
      {"broken", svg_placed({1, 0, 0, 1, 0, 0}, "<svg xmlns='http://www.w3.org/2000/svg'><g></svg>"),
       "can't render the SVG smart object: SVG: SVG data parsing failed cause "},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.what);
    auto r = render(document_with(c.smart), c.smart);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
}

TEST(SmartRender, SvgContentsRenderThroughTheSessionAtTwoScales) {
  const ostrel::test_support::TempFolder temp("ostrel-smart-svg");
  const fs::path dir = temp.path();
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // command reads it.
  std::ofstream(dir / "art.svg") << HALF_RED;
  engine::Session session;
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U16);
  // Both objects start with the embedded red square, which relinking replaces. Neither has a cache
  // yet, so any pixels found later come from the commands.
  doc::SmartObject one = placed({1, 0, 0, 1, 1, 1});
  one.contents_id = 1;
  doc::SmartObject two = placed({2, 0, 0, 2, 10, 20});
  two.contents_id = 2;
  d.layers.push_back(doc::Layer("One", doc::LayerContent(std::move(one))));
  d.layers.push_back(doc::Layer("Two", doc::LayerContent(std::move(two))));
  session.add_document(std::move(d), std::nullopt);
  for (const char* name : {"One", "Two"}) {
    const doc::LayerId id = engine::test::id_of(session.active_doc()->document(), name);
    // Relinking renders straight away: the cache of "One" is read below with no update in between.
    auto r = session.execute("layer.smartObjects.relinkToFile",
                             base::json::Value{{"layer", id.value}, {"path", (dir / "art.svg").string()}});
    ASSERT_TRUE(r) << r.error().message();
  }
  // Embedded, the same bytes draw the same way.
  ASSERT_TRUE(session.execute("layer.smartObjects.convertToEmbedded",
                              base::json::Value{{"layer", engine::test::id_of(session.active_doc()->document(), "Two").value}}));
  // Taken after the last command, since a command may replace the document and leave an earlier
  // reference behind.
  const doc::Document& doc = session.active_doc()->document();
  const auto cache_of = [&](const char* name) { return *doc.layer(engine::test::id_of(doc, name))->content.smart()->cache; };
  // The red half (4, 0)-(8, 4) moved by (1, 1). For "Two" it is doubled to (8, 0)-(16, 8) and then
  // moved by (10, 20), giving (18, 20)-(26, 28).
  EXPECT_EQ(cache_of("One").content_bounds(), (geom::Rect{5, 1, 9, 5}));
  EXPECT_EQ(cache_of("Two").content_bounds(), (geom::Rect{18, 20, 26, 28}));
  EXPECT_EQ(cache_of("Two").format(), (color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U16, true}));
  // One entry for each pixel of the 8 × 8 area read below.
  std::vector<raster::Rgba> px(64);
  cache_of("Two").read_rgba_into({18, 20, 26, 28}, px);
  // Exact red again shows that the embedded copy is drawn at twice the size, not enlarged, and
  // that the 16-bit format keeps full values.
  for (const raster::Rgba& p : px) ASSERT_EQ(p, (raster::Rgba{1, 0, 0, 1}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
