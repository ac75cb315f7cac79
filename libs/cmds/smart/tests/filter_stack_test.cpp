// Smart filters: the stages of the renderer and their cache, compositing a filter result, the
// filter mask, the refusals of a render that must show, and the roads into a filter stack (filter
// and adjustment commands through the session, the filter-edit job).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "caches.hpp"
#include "contents.hpp"
#include "filter_stack.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "render.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using color::blend::BlendMode;
using engine::EngineError;
namespace test = engine::test;

// Same size as the document from `document_with`, so `pixels` compares the whole canvas, including
// places a filter might wrongly spill into.
constexpr geom::Rect CANVAS{0, 0, 32, 32};
const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

// Contents: a 16 × 16 document with one colour over `rect`.
doc::SmartSource contents(const geom::Rect& rect = {0, 0, 4, 4}, std::array<float, 4> rgba = {1, 0, 0, 1}) {
  // By default this is an opaque red 4 × 4 square at the origin. It is encoded to bytes, so a
  // render has to decode the contents first.
  doc::Document d("Contents", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = test::pixel_layer("C");
  layer.content.raster()->fill_rect(rect, rgba);
  d.layers.push_back(std::move(layer));
  return doc::SmartSource::Embedded{"contents.ostrel", doc::share_bytes(*encode_source(d))};
}

// `params` is JSON text; it must parse, since the filter stores the parsed value.
doc::SmartFilter filter(std::string command, const char* params, BlendMode blend = BlendMode::Normal,
                        float opacity = 1) {
  doc::SmartFilter f{std::move(command), doc::text_styles::JsonBox(Value::parse(params))};
  f.blend = blend;
  f.opacity = opacity;
  return f;
}

doc::SmartObject placed_at(std::int32_t x, std::int32_t y, doc::SmartSource source = contents()) {
  doc::SmartObject s;
  s.source = std::move(source);
  // A pure translation: contents pixel (0, 0) lands on (x, y). With `placed_at(10, 5)` the default
  // square covers 10..14 by 5..9.
  s.transform.m = {1, 0, 0, 1, static_cast<double>(x), static_cast<double>(y)};
  return s;
}

// A 32 × 32 document: the smart object "S" (rendered once) over a pixel layer "P".
doc::Document document_with(doc::SmartObject smart) {
  // The order matters to callers: P is `layers[0]` and S lies above it. `SmartSession` replaces P
  // by that index.
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::pixel_layer("P"));
  d.layers.push_back(doc::Layer("S", doc::LayerContent(std::move(smart))));
  // Fills the `cache` that later tests read as the shown pixels. The failure is reported without a
  // fatal assertion because those only work in functions returning void.
  if (auto rendered = refresh(d, test::id_of(d, "S")); !rendered) ADD_FAILURE() << rendered.error().message();
  return d;
}

// Renders `smart` against a throwaway document, without storing it there. That document's own
// smart object has no filters, so setting it up asks for no lookup file and doesn't disturb an
// `AccessCounter`.
raster::Surface rendered(const doc::SmartObject& smart, const engine::JobCtx& ctx = {}) {
  const doc::Document d = document_with(placed_at(0, 0));
  auto r = render_in(d, smart, ctx);
  // Two layers of result: the outer one is an error, the inner one is empty when there is nothing
  // to render. Either fails the test, and an empty surface lets the caller carry on.
  if (!r || !*r) {
    ADD_FAILURE() << (r ? "absent" : r.error().message());
    return raster::Surface(RGBA8);
  }
  return std::move(**r);
}

// RGBA samples over the canvas; a transparent pixel's colour plays no part.
std::vector<float> pixels(const raster::Surface& s) {
  std::vector<float> out = s.read_region(CANVAS);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    if (out[i + 3] == 0) out[i] = out[i + 1] = out[i + 2] = 0;
  }
  return out;
}

// Counts how often the file-access policy is asked about each path (a Color Lookup stage asks about
// its file each time it runs), and lets every access through.
struct AccessCounter {
  // Keyed by the path as text; reading a path that was never asked about gives 0.
  std::map<std::string, int> asked;
  std::function<void(const fs::path&)> on_ask;
  // The policy captures `this`, so a counter must stay where it was built. The scope is the last
  // member and is destroyed first, while the map and the callback it uses still exist.
  engine::file_access::Scope scope{std::make_shared<const engine::file_access::PolicyFn>(
      [this](const fs::path& p, engine::file_access::Access) -> std::expected<void, std::string> {
        // Counted before the callback, so a request that cancels the render is included in the
        // count.
        ++asked[p.string()];
        if (on_ask) on_ask(p);
        return {};
      })};
};

// The file doesn't exist, so the stage leaves the pixels alone and only its access requests give
// it away. The first test depends on that when it compares a stack with a hidden blur to one
// without filters.
const std::string LOOKUP_FILE = "/nonexistent/ostrel-smart/look.cube";

// A stage's result can be reused while it and everything below it stay the same, so editing the
// top filter must not run the bottom one again.
TEST(SmartFilters, OnlyTheChangedFilterAndThoseAboveRunAgain) {
  // Cached stages outlive a single `rendered` call, each of which uses a new document. Without the
  // purge an earlier render could leave nothing to count here.
  purge_stack_cache();
  AccessCounter counter;
  const std::string lookup = R"({"file":")" + LOOKUP_FILE + R"("})";
  doc::SmartObject s = placed_at(4, 4);
  s.smart_filters = {filter("image.adjustments.colorLookup", lookup.c_str()),
                     filter("filter.blur.gaussianBlur", R"({"radius":1})")};
  const raster::Surface first = rendered(s);
  // One run may ask more than once, so the number is measured rather than taken to be 1.
  const int per_run = counter.asked[LOOKUP_FILE];
  ASSERT_GT(per_run, 0);
  EXPECT_NE(pixels(first), pixels(rendered(placed_at(4, 4))));  // the blur shows

  // Index 1 is the top filter; the lookup below it and the contents are unchanged, so its cached
  // result still fits.
  s.smart_filters[1].params = doc::text_styles::JsonBox(Value::parse(R"({"radius":3})"));
  const raster::Surface wider = rendered(s);
  EXPECT_EQ(counter.asked[LOOKUP_FILE], per_run);  // the bottom stage came from the cache
  EXPECT_NE(pixels(wider), pixels(first));

  // Hiding the blur leaves only the lookup, which changes no pixels, so the result equals the
  // unfiltered object.
  s.smart_filters[1].visible = false;
  EXPECT_EQ(pixels(rendered(s)), pixels(rendered(placed_at(4, 4))));
  s.smart_filters[1].visible = true;
  EXPECT_EQ(pixels(rendered(s)), pixels(wider));  // shown again: every stage from the cache
  EXPECT_EQ(counter.asked[LOOKUP_FILE], per_run);
  EXPECT_GT(stack_cache_bytes(), 0u);
}

// Cancelling leaves the document untouched but doesn't throw away work: the bottom stage finishes
// and is cached, and the next render starts above it.
TEST(SmartFilters, ACancelledRenderKeepsItsFinishedStagesForTheNextOne) {
  purge_stack_cache();
  AccessCounter counter;
  const std::string lookup = R"({"file":")" + LOOKUP_FILE + R"("})";
  doc::SmartObject s = placed_at(2, 2);
  s.smart_filters = {filter("image.adjustments.colorLookup", lookup.c_str()),
                     filter("filter.blur.boxBlur", R"({"radius":2})")};
  // The object is first rendered without filters, then its record is replaced by one with the
  // stack. `before` is taken after that, so it shows whether a render stored anything.
  doc::Document d = document_with(placed_at(0, 0));
  const doc::LayerId id = test::id_of(d, "S");
  *d.layer_mut(id)->content.smart() = s;
  const doc::Document before = d;

  engine::JobCtx ctx;
  // The access request is the one moment the test can be sure the bottom filter is running, which
  // makes the point of cancellation repeatable.
  counter.on_ask = [&](const fs::path&) { ctx.request_cancel(); };  // during the bottom filter
  auto cancelled = refresh_or_fail_in(d, id, ctx);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<EngineError::Cancelled>());
  EXPECT_EQ(d.layers, before.layers);
  // Taken after the cancelled run, so the later comparison shows that the resumed render didn't
  // ask again.
  const int asked = counter.asked[LOOKUP_FILE];

  counter.on_ask = nullptr;
  engine::JobCtx again;
  ASSERT_TRUE(refresh_or_fail_in(d, id, again));
  EXPECT_EQ(counter.asked[LOOKUP_FILE], asked);  // resumed above the finished filter
  // Progress reaches the end even though one of the stages came from the cache.
  EXPECT_EQ(again.progress_value(), 1.0f);
  EXPECT_NE(d.layers, before.layers);
}

// The result of a filter is blended over its own input, with the blend mode and opacity of the
// filter.
TEST(SmartFilters, CompositingAFilterResult) {
  struct Case {
    const char* what;
    std::array<float, 4> input, result;
    BlendMode blend;
    float opacity;
    std::array<float, 4> want;
  };
  const float nan = std::nanf("");
  // Opacity is held to 0..1 and NaN acts as 0. If 3 were used as it is, the multiply case would
  // give 0.5 + 3 × (0.25 − 0.5) = −0.25 instead of 0.25. Over a transparent input there is nothing
  // to multiply with, so blue stays blue and only its alpha becomes 0.5.
  const Case cases[] = {
      {"half normal", {1, 0, 0, 1}, {0, 0, 1, 1}, BlendMode::Normal, 0.5f, {0.5f, 0, 0.5f, 1}},
      {"multiply", {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, BlendMode::Multiply, 1, {0.25f, 0.25f, 0.25f, 1}},
      {"opacity above 1 acts as 1", {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, BlendMode::Multiply, 3,
       {0.25f, 0.25f, 0.25f, 1}},
      {"opacity 0", {1, 0, 0, 1}, {0, 0, 1, 1}, BlendMode::Screen, 0, {1, 0, 0, 1}},
      {"opacity NaN", {1, 0, 0, 1}, {0, 0, 1, 1}, BlendMode::Normal, nan, {1, 0, 0, 1}},
      {"over transparency", {0, 0, 0, 0}, {0, 0, 1, 1}, BlendMode::Multiply, 0.5f, {0, 0, 1, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    raster::Surface input(RGBA8), result(RGBA8);
    input.fill_rect({0, 0, 300, 2}, c.input);  // across a tile border
    result.fill_rect({0, 0, 300, 2}, c.result);
    const raster::Surface out = composite_filter_result(input, result, c.blend, c.opacity);
    // The first and last columns of the filled area lie on different sides of the tile border.
    for (std::int32_t x : {0, 299}) {
      const raster::Rgba px = out.rgba(x, 1);
      // The tolerance is one 8-bit step, since 0.5 has no exact 8-bit value.
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(px[i], c.want[i], 1.0 / 255) << x << " " << i;
    }
    // The bounds must match exactly, so nothing may be painted in the rest of the tiles that hold
    // the area.
    EXPECT_EQ(out.content_bounds(), c.want[3] > 0 ? (geom::Rect{0, 0, 300, 2}) : geom::Rect{});
  }
}

TEST(SmartFilters, BlendedFiltersAndTheFilterMask) {
  // Mid grey makes Multiply visible: 0.5 × 0.5 is 0.25, whereas pure red multiplied by itself
  // would stay pure red.
  const doc::SmartSource grey = contents({0, 0, 8, 8}, {0.5f, 0.5f, 0.5f, 1});
  const raster::Surface plain = rendered(placed_at(4, 4, grey));

  // A stage no family renders (Lens Correction with params it does not read) changes nothing at
  // Normal, and blends the input with itself otherwise.
  doc::SmartObject s = placed_at(4, 4, grey);
  s.smart_filters = {filter("filter.lensCorrection", R"({"edge": "mirror"})")};
  EXPECT_EQ(pixels(rendered(s)), pixels(plain));
  s.smart_filters[0].blend = BlendMode::Multiply;
  // (6, 6) is inside the square, which covers 4..12 on both axes here.
  EXPECT_NEAR(rendered(s).rgba(6, 6)[0], 0.25f, 1.0 / 255);

  doc::SmartObject blurred = placed_at(4, 4, grey);
  blurred.smart_filters = {filter("filter.blur.gaussianBlur", R"({"radius":2})")};
  const raster::Surface filtered = rendered(blurred);
  // A guard for the table below: if the blur changed nothing, `plain` and `filtered` would be
  // equal and the cases would prove nothing.
  ASSERT_NE(pixels(filtered), pixels(plain));
  struct Case {
    const char* what;
    doc::LayerMask mask;
    bool filters_enabled;
    bool hidden;
    const raster::Surface& want;
  };
  // A black mask that is switched off: were it still applied, the result would be `plain`, so
  // getting `filtered` shows that it is ignored.
  doc::LayerMask off = doc::LayerMask::hide_all();
  off.enabled = false;
  const Case cases[] = {
      {"black mask", doc::LayerMask::hide_all(), true, false, plain},
      {"white mask", doc::LayerMask::reveal_all(), true, false, filtered},
      {"disabled mask", off, true, false, filtered},
      {"filters switched off", doc::LayerMask::reveal_all(), false, false, plain},
      {"filters hidden", doc::LayerMask::reveal_all(), true, true, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new copy, so a hidden filter or a mask doesn't carry over to the
    // next one.
    doc::SmartObject masked = blurred;
    masked.filter_mask = c.mask;
    masked.filters_enabled = c.filters_enabled;
    masked.smart_filters[0].visible = !c.hidden;
    EXPECT_EQ(pixels(rendered(masked)), pixels(c.want));
  }
}

// Compares two ways to render a layer whose contents can't be read. `refresh` succeeds and returns
// false, while `refresh_or_fail` returns an error naming the reason; neither may change the
// layers.
TEST(SmartFilters, ARenderThatMustShowSaysWhyTheContentsAreMissing) {
  const ostrel::test_support::TempFolder temp("ostrel-smart-fail");
  const fs::path dir = temp.path();
  const std::string inside = (dir / "c.ostrel").string();
  {
    // The file must really exist, so that the confined case is refused by the policy and not
    // because the file is missing. The stream is a temporary, closed and flushed at the end of the
    // statement.
    const auto bytes = contents().embedded()->blob;
    std::ofstream(inside, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  struct Case {
    std::string link;
    std::string error;
    bool confined = false;
  };
  const std::string generic = "the smart object's contents are unavailable (missing linked file?), so it can't be re-rendered";
  // A plain path that isn't there gets the generic text. The others are turned down for what the
  // path is or by the policy, and their message names the link as it was written.
  const Case cases[] = {
      {"/nonexistent/ostrel/gone.psd", generic},
      {"//server/share/a.psd", "the linked file //server/share/a.psd is not opened: the path is on another computer"},
      {"file://elsewhere/a.psd", "the linked file file://elsewhere/a.psd is not opened: the path is on another computer"},
      {"https://example.com/a.psd", "the linked file https://example.com/a.psd is not opened: the link is not a file path"},
      {"\\\\.\\pipe\\x", "the linked file \\\\.\\pipe\\x is not opened: the path names a device, not a file"},
      {inside, "the linked file " + inside + " is not opened: reading `" + inside + "` is not allowed: outside the read root", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    doc::Document d = document_with(placed_at(0, 0));
    const doc::LayerId id = test::id_of(d, "S");
    // Only the source is swapped. The layer keeps the pixels from its earlier render, and the
    // comparison with `before` checks that they survive.
    d.layer_mut(id)->content.smart()->source = doc::SmartSource::Linked{c.link};
    const doc::Document before = d;
    // Declared outside the `if` so that the policy is still in force during both renders; it ends
    // with the iteration and doesn't reach the next case.
    std::optional<engine::file_access::Scope> confined;
    if (c.confined) {
      confined.emplace(std::make_shared<const engine::file_access::PolicyFn>(
          [](const fs::path&, engine::file_access::Access) -> std::expected<void, std::string> {
            return std::unexpected(std::string("outside the read root"));
          }));
    }
    auto shown = refresh(d, id);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(*shown);
    auto must = refresh_or_fail(d, id);
    ASSERT_FALSE(must);
    EXPECT_EQ(must.error().message(), c.error);
    EXPECT_EQ(d.layers, before.layers);
  }
  fs::remove_all(dir);
}

// When the contents can't be loaded, the filter is applied once to the cached pixels, limited by
// the given mask. That the filter is recorded all the same shows in the stack size.
TEST(SmartFilters, WithoutContentsAFilterWorksOnTheShownPixels) {
  doc::Document d = document_with(placed_at(4, 4));
  auto nothing = render(d, doc::SmartObject{});  // made without contents: nothing to render
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  const doc::LayerId id = test::id_of(d, "S");
  doc::SmartObject& s = *d.layer_mut(id)->content.smart();
  s.source = doc::SmartSource::Linked{"/nonexistent/ostrel/gone.psd"};
  // A copy, since the filter replaces the pixels in the cache.
  const raster::Surface shown = *s.cache;
  raster::Surface mask(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  const float white[1] = {1};
  // Covers x below 6, which splits the red square at 4..8: (5, 5) gets inverted and (7, 5)
  // doesn't.
  mask.fill_rect({0, 0, 6, 32}, white);

  ASSERT_TRUE(add_smart_filter(d, id, filter("image.adjustments.invert", "{}"), &mask));
  const doc::SmartObject& after = *d.layer(id)->content.smart();
  ASSERT_EQ(after.smart_filters.size(), 1u);
  // The mask has already been applied to the pixels and isn't kept on the object.
  EXPECT_FALSE(after.filter_mask);
  EXPECT_NE(after.cache->rgba(5, 5), shown.rgba(5, 5));  // inside the mask
  EXPECT_EQ(after.cache->rgba(7, 5), shown.rgba(7, 5));  // outside it

  // Working on shown pixels is stricter than rendering a stack: there the same filter is a stage
  // that changes nothing, here it is refused.
  EXPECT_EQ(add_smart_filter(d, id, filter("filter.lensCorrection", R"({"edge": "mirror"})"), nullptr).error().message(),
            "unknown filter filter.lensCorrection");
  // With neither contents nor cached pixels, there is nothing left for a filter to work on.
  d.layer_mut(id)->content.smart()->cache.reset();
  EXPECT_EQ(add_smart_filter(d, id, filter("image.adjustments.invert", "{}"), nullptr).error().message(),
            "smart object has no pixels");
  EXPECT_EQ(add_smart_filter(d, test::id_of(d, "P"), filter("image.adjustments.invert", "{}"), nullptr)
                .error()
                .message(),
            "the layer is not a smart object");
}

// ---- Through the session ----

class SmartSession : public ::testing::Test {
 protected:
  // Every test starts with S selected, so commands without a `layer` go to the smart object. The
  // assertion is fatal, and a failed setup skips the test body.
  void SetUp() override {
    doc::Document d = document_with(placed_at(10, 5));
    // The same pixels as a plain layer, to compare with the destructive command.
    d.layers[0] = test::painted_layer("P", {10, 5, 14, 9});
    session.add_document(std::move(d), std::nullopt);
    // Only possible once the document has been added, because `id` looks names up in the session's
    // active document.
    smart = id("S");
    ASSERT_TRUE(session.select_layer(smart));
  }
  doc::LayerId id(std::string_view name) const { return test::id_of(document(), name); }
  // Looked up anew at each call, as is `object`. Tests that compare across a command keep a copy
  // of what they need, such as `before` or `first`.
  const doc::Document& document() const { return session.active_doc()->document(); }
  const doc::SmartObject& object() const { return *document().layer(smart)->content.smart(); }
  std::string label() const { return session.active_doc()->history.current_label(); }
  // The parameters are JSON text, so each call reads like the command's own input.
  engine::EngineResult<Value> run(std::string_view command, const std::string& params) {
    return session.execute(command, Value::parse(params));
  }

  engine::Session session;
  doc::LayerId smart;
};

// The same command does two things depending on the layer: S gets a filter in its stack, while P
// has its pixels changed.
TEST_F(SmartSession, AFilterCommandAddsASmartFilterAndRendersTheContentsAgain) {
  const std::string blur = R"({"radius":2,"layer":)";
  ASSERT_TRUE(run("filter.blur.gaussianBlur", blur + std::to_string(smart.value) + "}"));
  EXPECT_EQ(label(), "Gaussian Blur");
  ASSERT_TRUE(run("filter.blur.gaussianBlur", blur + std::to_string(id("P").value) + "}"));
  ASSERT_EQ(object().smart_filters.size(), 1u);
  EXPECT_EQ(object().smart_filters[0].command, "filter.blur.gaussianBlur");
  // Both layers began with the same pixels, so the filter stack must give exactly what the direct
  // command gives.
  EXPECT_EQ(pixels(*object().cache), pixels(*document().layer(id("P"))->surface()));

  // A second command stacks on top; the selection becomes the filter mask only the first time.
  ASSERT_TRUE(run("select.rect", R"({"x":0,"y":0,"width":12,"height":32})"));
  ASSERT_TRUE(run("filter.blur.boxBlur", R"({"radius":1})"));
  ASSERT_TRUE(object().filter_mask);
  // Copied, because two more commands run before it is compared.
  const doc::LayerMask first = *object().filter_mask;
  EXPECT_TRUE(first.enabled && first.linked);
  EXPECT_EQ(first.density, 1.0f);
  EXPECT_EQ(first.surface.content_bounds(), (geom::Rect{0, 0, 12, 32}));
  // Shares no column with the first selection (20..32 against 0..12), so a replaced or merged mask
  // would show.
  ASSERT_TRUE(run("select.rect", R"({"x":20,"y":0,"width":12,"height":32})"));
  ASSERT_TRUE(run("image.adjustments.invert", "{}"));
  EXPECT_EQ(object().filter_mask->surface, first.surface);
  ASSERT_EQ(object().smart_filters.size(), 3u);
  EXPECT_EQ(object().smart_filters[1].command, "filter.blur.boxBlur");
}

// Adjustments sent to a smart object leave its contents alone, return null and take part in
// coalescing and undo as other edits do.
TEST_F(SmartSession, AdjustmentsOnASmartObjectBecomeSmartFilters) {
  const raster::Surface before = *object().cache;
  auto r = run("image.adjustments.invert", R"({"coalesce":"k"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(label(), "Invert");
  ASSERT_EQ(object().smart_filters.size(), 1u);
  EXPECT_EQ(object().smart_filters[0].command, "image.adjustments.invert");
  // The parameters are stored as given, coalesce key included, but without a `__kind` entry.
  const Value& stored = object().smart_filters[0].params.get();
  EXPECT_FALSE(stored.contains("__kind"));
  EXPECT_EQ(stored["coalesce"], "k");
  // (11, 6) lies in the red square at 10..14 by 5..9; inverting red raises its green from 0 to 1.
  EXPECT_NEAR(object().cache->rgba(11, 6)[1], 1.0f, 1e-6);  // red inverted to cyan

  // The same coalesce key joins the step; Shadows/Highlights and Color Lookup stack as well.
  ASSERT_TRUE(run("image.adjustments.colorLookup", R"({"lut":"tealOrange","coalesce":"k"})"));
  ASSERT_TRUE(run("image.adjustments.shadowsHighlights", "{}"));
  ASSERT_EQ(object().smart_filters.size(), 3u);
  EXPECT_EQ(object().smart_filters[2].command, "image.adjustments.shadowsHighlights");
  // Renders a copy of the stack without its middle filter; different pixels prove that the lookup
  // really contributes.
  doc::SmartObject without_lookup = object();
  without_lookup.smart_filters.erase(without_lookup.smart_filters.begin() + 1);
  EXPECT_NE(pixels(*object().cache), pixels(**render(document(), without_lookup)));

  // Two undos remove three filters: invert and lookup share the key "k" and so one step, and
  // shadows/highlights has its own.
  ASSERT_TRUE(session.undo());
  ASSERT_TRUE(session.undo());
  EXPECT_TRUE(object().smart_filters.empty());
  EXPECT_EQ(*object().cache, before);

  // A mask target is adjusted as pixels.
  ASSERT_TRUE(run("layer.layerMask.revealAll", "{}"));
  // The new mask is white, so inverting it gives 0 everywhere, and the filter stack stays empty.
  ASSERT_TRUE(run("image.adjustments.invert", R"({"target":"mask"})"));
  EXPECT_TRUE(object().smart_filters.empty());
  EXPECT_EQ(document().layer(smart)->mask->surface.rgba(0, 0)[0], 0.0f);
}

// `edit_filters` takes a whole changed record, renders it and stores both as one step with the
// given label.
TEST_F(SmartSession, TheFilterEditStepInstallsTheRecordAndRendersIt) {
  doc::SmartObject changed = object();
  changed.smart_filters = {filter("filter.blur.gaussianBlur", R"({"radius":2})")};
  auto done = edit_filters(session, smart, changed, "Edit Smart Filter");
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, (Value{{"layer", smart.value}}));
  EXPECT_EQ(label(), "Edit Smart Filter");
  EXPECT_EQ(object().smart_filters.size(), 1u);
  // Compared with a separate render of the same record, so both the stored filter and the stored
  // pixels are covered.
  EXPECT_EQ(pixels(*object().cache), pixels(rendered(changed)));
  EXPECT_NE(pixels(*object().cache), pixels(rendered(placed_at(10, 5))));

  // A render that fails records nothing.
  const std::size_t steps = session.active_doc()->history.undo_entries().size();
  // Counting the entries also catches a step that was recorded under the same label.
  doc::SmartObject broken = object();
  broken.source = doc::SmartSource::Linked{"/nonexistent/ostrel/gone.psd"};
  auto refused = edit_filters(session, smart, broken, "Edit Smart Filter");
  ASSERT_FALSE(refused);
  EXPECT_EQ(session.active_doc()->history.undo_entries().size(), steps);
  EXPECT_EQ(object().smart_filters.size(), 1u);
  // The kind of the target layer is checked as well, whatever record is passed in.
  EXPECT_EQ(edit_filters(session, id("P"), broken, "x").error().message(), "the layer is not a smart object");
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds

namespace ostrel::cmds::smart_cmds {
namespace {

TEST(SmartSources, FloatPixelsBecomeASurfaceOfTheDocumentsFormat) {
  // The rectangle is 3 wide and 2 high, stored row by row. Index 0 is therefore (2, 3) and index 4
  // is (3, 4), so the painted bounds shrink to {2, 3, 4, 5} and (2, 4), index 3, stays clear.
  compose::Buffer buffer = compose::Buffer::transparent({2, 3, 5, 5});
  buffer.pixels[0] = {1, 0, 0, 1};
  buffer.pixels[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (color::ColorMode mode : {color::ColorMode::Rgb, color::ColorMode::Grayscale}) {
    const color::PixelFormat format{mode, color::SampleType::U16, true};
    const raster::Surface s = buffer_to_surface(buffer, format);
    EXPECT_EQ(s.format(), format);
    EXPECT_EQ(s.content_bounds(), (geom::Rect{2, 3, 4, 5}));
    EXPECT_NEAR(s.rgba(3, 4)[3], 0.5f, 1e-4);
    EXPECT_EQ(s.rgba(2, 4), (raster::Rgba{0, 0, 0, 0}));
  }
  // An empty rectangle is valid input and creates no tiles.
  EXPECT_TRUE(buffer_to_surface(compose::Buffer::transparent({}), RGBA8).tiles().empty());
}

// Visibility is applied before combining, inside groups as well, and contents without a visible
// layer are an error rather than an empty image.
TEST(SmartSources, StackModesCombineOnlyVisibleLayers) {
  // With `grouped` the layers are put into one group, which checks that hidden layers are also
  // found below the top level.
  const auto bytes_of = [](std::vector<doc::Layer> layers, bool grouped) {
    doc::Document d("Contents", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
    if (grouped) {
      d.layers.push_back(test::group_layer("G", std::move(layers)));
    } else {
      d.layers = std::move(layers);
    }
    return *encode_source(d);
  };
  doc::Layer hidden = test::painted_layer("H", {0, 0, 2, 2});
  hidden.visible = false;
  const std::string none = "the smart object's contents have no visible layers";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const Case cases[] = {
      {"only hidden layers", bytes_of({hidden}, false), none},
      {"a group of hidden layers", bytes_of({hidden, hidden}, true), none},
      {"not a document", {'n', 'o'}, "can't read smart object contents \"c.bin\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = stack_image("c.bin", c.bytes, RGBA8, color::SampleSpace(), doc::StackMode::Median);
    ASSERT_FALSE(r);
    // Only the start is compared, because the reason for the failed decoding follows after the
    // colon.
    EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error);
  }
  // Visible layers are combined over the contents' canvas; a pixel none of them covers stays clear.
  auto combined = stack_image(
      "c.bin",
      bytes_of({hidden, test::painted_layer("V", {0, 0, 2, 2}), test::painted_layer("W", {0, 0, 4, 4})},
               true),
      RGBA8, color::SampleSpace(), doc::StackMode::Summation);
  // (1, 1) is covered by V and W, so 1 + 1 is clipped to 1; (3, 3) is covered by W alone, and (5,
  // 5) by neither. The result spans the full 8 × 8 canvas, not just the painted part.
  ASSERT_TRUE(combined) << combined.error().message();
  EXPECT_EQ(combined->rect, (geom::Rect{0, 0, 8, 8}));
  EXPECT_EQ(combined->surface->rgba(1, 1), (raster::Rgba{1, 0, 0, 1}));  // 8-bit: the sum 2 is clipped
  EXPECT_EQ(combined->surface->rgba(3, 3), (raster::Rgba{1, 0, 0, 1}));
  EXPECT_EQ(combined->surface->rgba(5, 5), (raster::Rgba{0, 0, 0, 0}));
  // 36 is the length of the expected start, which ends inside the quoted name.
  EXPECT_EQ(decode_source("c.bin", std::vector<std::uint8_t>{'n', 'o'}).error().message().substr(0, 36),
            "can't read smart object contents \"c.");
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
