#include <gtest/gtest.h>

#include "caf_params.hpp"
#include "edit_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;
using geom::Rect;

const std::array<float, 4> TEAL{0.2f, 0.6f, 0.6f, 1};

// 300 × 300 of one colour with a black square to remove, selected.
DocState& picture(Session& s, const Rect& hole = {145, 145, 155, 155}) {
  doc::Document d("Doc", 300, 300, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = filled("Layer", {0, 0, 300, 300}, TEAL);
  const std::array<float, 4> black{0, 0, 0, 1};
  layer.content.raster()->fill_rect(hole, black);
  d.layers.push_back(std::move(layer));
  DocState& state = open(s, std::move(d));
  select(s, hole);
  return state;
}

std::string points(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",[1,2]" : "[1,2]";
  return out + "]";
}

TEST(ContentAwareFillParams, RefusalsNameTheParameter) {
  std::string many = "[";
  for (int i = 0; i < 1001; ++i) many += i ? R"(,{"op":"expand","by":1})" : R"({"op":"expand","by":1})";
  many += "]";
  struct Case {
    std::string params;
    std::string message;
  };
  const Case cases[] = {
      {R"({"fillEdits":)" + many + "}", "`fillEdits` takes at most 1000 entries"},
      {R"({"samplingStrokes":{}})", "`samplingStrokes` must be an array"},
      {R"({"fillEdits":[{"op":"add","points":)" + points(150000) + R"(},{"op":"add","points":)" +
           points(150000) + "}]}",
       "at most 200000 points in all fill edits and sampling strokes"},
      {R"({"fillEdits":[{"op":"expand","by":1000.4}]})", "`by` must be 0..1000 px"},
      {R"({"fillEdits":[{"op":"contract"}]})", "`by` must be 0..1000 px"},
      {R"({"fillEdits":[{"op":"Expand","by":1}]})",
       "unknown fill edit `Expand` (new|add|subtract|intersect|expand|contract)"},
      {R"({"fillEdits":[{"points":[]}]})",
       "unknown fill edit `` (new|add|subtract|intersect|expand|contract)"},
      {R"({"fillEdits":[{"op":"new"}]})", "a lasso edit needs `points` [[x, y], ...]"},
      {R"({"fillEdits":[{"op":"new","points":[[1]]}]})",
       "a lasso edit points must be pairs of finite numbers"},
      {R"({"fillEdits":[{"op":"new","points":[[10000000,0]]}]})",
       "a lasso edit points must be pairs of finite numbers"},
      {R"({"samplingStrokes":[{"size":0.5,"points":[]}]})", "a stroke's `size` must be 1..5000 px"},
      {R"({"samplingStrokes":[{"size":5000.5,"points":[]}]})", "a stroke's `size` must be 1..5000 px"},
      {R"({"samplingStrokes":[{"mode":"Add","size":5,"points":[]}]})",
       "unknown stroke mode `Add` (add|subtract)"},
      {R"({"area":[0,0,10]})", "`area` must be four finite numbers"},
      {R"({"area":"everywhere"})", "`area` must be [x, y, w, h]"},
      {R"({"sampling":"custom","samplingStrokes":[{"mode":"subtract","size":5,"points":[[1,1]]}]})",
       "custom sampling needs `area` [x,y,w,h], `channel` (alpha channel index or name) or "
       "`samplingStrokes`"},
      {R"({"sampling":"custom","channel":"none such"})",
       "custom sampling needs `area` [x,y,w,h], `channel` (alpha channel index or name) or "
       "`samplingStrokes`"},
      {R"({"sampling":"everything"})", "unknown sampling `everything` (auto|rectangular|custom)"},
      {R"({"output":"New"})", "`output` must be current|new|duplicate"},
      {R"({"fillEdits":[{"op":"contract","by":20}]})", "the fill area is empty"},
  };
  Session s;
  picture(s);
  const std::size_t steps = test::steps(s);
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(s.execute("edit.contentAwareFill", parse(c.params))),
              "invalid parameters for `edit.contentAwareFill`: " + c.message)
        << c.params.substr(0, 80);
  }
  EXPECT_EQ(test::steps(s), steps);
}

TEST(ContentAwareFillParams, ReadersAndDefaults) {
  using namespace cmds::edit_menu_cmds;
  Session s;
  picture(s);
  const doc::Document& d = s.active_doc()->document();
  const doc::LayerId layer = d.layers[0].id;
  auto p = caf_params(d, layer, Value(), "edit.contentAwareFill");
  ASSERT_TRUE(p) << error_of(p);
  EXPECT_EQ(p->sampling, "auto");
  EXPECT_EQ(p->output, "current");
  EXPECT_EQ(p->options.seed, 1u);
  EXPECT_TRUE(p->options.angles.empty());
  EXPECT_FALSE(p->options.scale || p->options.mirror);
  EXPECT_EQ(p->selection_bounds, (Rect{145, 145, 155, 155}));

  auto edits = caf_params(
      d, layer, parse(R"({"fillEdits":[{"op":"contract","by":2.5},{"op":"expand","by":-0}]})"), "x");
  ASSERT_TRUE(edits) << error_of(edits);
  EXPECT_EQ(edits->edits[0].amount, -3);
  EXPECT_EQ(edits->edits[1].amount, 0);
  for (const auto& [seed, want] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"-5", 1}, {"7.0", 1}, {"18446744073709551615", 18446744073709551615ull}, {"\"3\"", 1}}) {
    auto r = caf_params(d, layer, parse(R"({"seed":)" + seed + "}"), "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->options.seed, want) << seed;
  }
  EXPECT_EQ(caf_params(d, layer, parse(R"({"output":3})"), "x")->output, "current");
  auto area = rect_param(parse(R"({"area":[10.5,20,-5,30]})"), "x");
  ASSERT_TRUE(area);
  EXPECT_EQ(*area, (Rect{11, 20, 11, 50}));
  EXPECT_EQ(f32_or(parse(R"({"amount":"50"})")), 100.0f);
  EXPECT_EQ(f32_or(parse(R"({"amount":250})")), 250.0f);

  const std::vector<std::uint8_t> mask{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const MaskBounds b = mask_bounds(4, 3, mask);
  EXPECT_EQ((std::array{b.x0, b.y0, b.x1, b.y1}), (std::array<std::size_t, 4>{1, 0, 3, 3}));
  EXPECT_TRUE(mask_bounds(4, 3, std::vector<std::uint8_t>(12, 0)).empty());

  // Off the canvas, or no selection at all.
  change(s, [](doc::Document& doc) {
    raster::Surface outside(GREY8);
    const float one[1] = {1};
    outside.fill_rect({400, 400, 410, 410}, one);
    doc.selection = std::move(outside);
  });
  EXPECT_EQ(error_of(caf_params(s.active_doc()->document(), layer, Value(), "x")),
            "invalid parameters for `x`: the selection is outside the canvas");
  change(s, [](doc::Document& doc) { doc.selection.reset(); });
  EXPECT_EQ(error_of(caf_params(s.active_doc()->document(), layer, Value(), "x")),
            "invalid parameters for `x`: no selection");
}

TEST(ContentAwareFill, FillsTheHoleFromItsSurroundings) {
  Session s;
  picture(s);
  auto r = s.execute("edit.contentAwareFill", Value());
  ASSERT_TRUE(r) << error_of(r);
  const doc::Layer& layer = s.active_doc()->document().layers[0];
  EXPECT_EQ(*r, (Value{{"layer", layer.id.value}, {"fill", 100}, {"window", {50, 50, 200, 200}}}));
  EXPECT_EQ(label(s), "Content-Aware Fill");
  for (const auto& [x, y] : {std::pair{145, 145}, {150, 150}, {154, 154}}) {
    const std::vector<float> px = pixel(*layer.content.raster(), x, y);
    EXPECT_NEAR(px[0], TEAL[0], 0.02f);
    EXPECT_NEAR(px[1], TEAL[1], 0.02f);
  }
  // Fade can weaken it.
  EXPECT_EQ(refusal(s, "edit.fade"), "");
}

TEST(ContentAwareFill, Windows) {
  struct Case {
    Rect hole;
    const char* params;
    std::array<int, 4> window;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, "{}", {0, 0, 200, 200}},  // pushed inside the canvas
      {{100, 100, 110, 110}, R"({"sampling":"rectangular","margin":10})", {90, 90, 30, 30}},
      {{100, 100, 110, 110}, R"({"sampling":"rectangular","margin":200000})", {0, 0, 300, 300}},
      {{100, 100, 110, 110}, R"({"sampling":"rectangular","margin":-5})", {100, 100, 10, 10}},
      {{100, 100, 110, 110}, R"({"sampling":"custom","area":[0,0,50,50]})", {0, 0, 114, 114}},
      // An adding stroke beyond the window widens what is read; a subtracting one does not.
      {{100, 100, 110, 110},
       R"({"sampling":"rectangular","margin":10,"samplingStrokes":[{"size":4,"points":[[200,105]]}]})",
       {90, 90, 113, 30}},
      {{100, 100, 110, 110},
       R"({"sampling":"rectangular","margin":10,"samplingStrokes":[{"mode":"subtract","size":4,"points":[[200,105]]}]})",
       {90, 90, 30, 30}},
  };
  for (const Case& c : cases) {
    Session s;
    picture(s, c.hole);
    auto r = s.execute("edit.contentAwareFill", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ((*r)["window"], (Value{c.window[0], c.window[1], c.window[2], c.window[3]})) << c.params;
  }
}

TEST(ContentAwareFill, OutputsAndDeleteAndFill) {
  Session s;
  picture(s);
  const doc::LayerId target = s.active_doc()->document().layers[0].id;
  const raster::Surface before = *s.active_doc()->document().layers[0].content.raster();
  auto made = s.execute("edit.contentAwareFill", parse(R"({"output":"new"})"));
  ASSERT_TRUE(made) << error_of(made);
  const doc::Document& d = s.active_doc()->document();
  ASSERT_EQ(d.layers.size(), 2u);
  EXPECT_EQ(std::string(d.layers[1].name), "Content-Aware Fill 1");
  EXPECT_EQ(*s.active_doc()->active, d.layers[1].id);
  EXPECT_EQ(*d.layers[0].content.raster(), before);
  EXPECT_EQ(d.layers[1].content.raster()->content_bounds(), (Rect{145, 145, 155, 155}));

  ASSERT_TRUE(s.undo());
  ASSERT_TRUE(s.select_layer(target));
  auto dup = s.execute("edit.contentAwareFill", parse(R"({"output":"duplicate"})"));
  ASSERT_TRUE(dup) << error_of(dup);
  EXPECT_EQ(std::string(s.active_doc()->document().layers[1].name), "Layer copy");
  EXPECT_EQ(*s.active_doc()->document().layers[0].content.raster(), before);

  ASSERT_TRUE(s.undo());
  ASSERT_TRUE(s.select_layer(target));
  // It takes no params: Content-Aware Fill's are refused.
  EXPECT_EQ(error_of(s.execute("edit.deleteAndFillSelection", parse(R"({"output":"new"})"))),
            "invalid parameters for `edit.deleteAndFillSelection`: unknown parameter `output`; it takes no parameters");
  ASSERT_TRUE(s.execute("edit.deleteAndFillSelection", parse("{}")));
  EXPECT_EQ(label(s), "Delete and Fill Selection");
  EXPECT_EQ(s.active_doc()->document().layers.size(), 1u);
}

TEST(ContentAwareFill, Refusals) {
  Session s;
  doc::Document d = test::document_with({"Layer"});
  d.layers.push_back(test::group_layer("Group", {}));
  open(s, std::move(d));
  EXPECT_EQ(refusal(s, "edit.contentAwareFill"), "active layer is a Group layer, not a pixel layer");
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "Layer")));
  EXPECT_EQ(refusal(s, "edit.deleteAndFillSelection"), "make a selection around what to remove");
  change(s, [](doc::Document& doc) { doc.layers[0].locks.pixels = true; });
  EXPECT_EQ(refusal(s, "edit.contentAwareFill"), "the layer \"Layer\" is locked");
}

TEST(ContentAwareFill, TheResultGoesToTheDocumentItWasStartedOn) {
  Session s;
  picture(s);
  const std::uint64_t started_on = s.active_doc()->document().id;
  const std::size_t steps = test::steps(s);
  auto started = s.dispatch("edit.contentAwareFill", Value(), true);
  ASSERT_TRUE(started) << error_of(started);
  ASSERT_EQ(started->kind, Dispatched::Kind::Job);
  // Another document becomes active while the job runs.
  open(s, test::document_with({"Other"}));
  auto r = s.wait_job(started->job);
  ASSERT_TRUE(r) << error_of(r);
  const DocState& first = s.docs[0];
  ASSERT_EQ(first.document().id, started_on);
  EXPECT_EQ(first.history.undo_entries().size(), steps);
  EXPECT_EQ(first.history.current_label(), "Content-Aware Fill");
  EXPECT_NEAR(pixel(*first.document().layers[0].content.raster(), 150, 150)[1], TEAL[1], 0.02f);
  EXPECT_TRUE(s.docs[1].history.undo_entries().empty());
  EXPECT_EQ(std::string(s.docs[1].history.current_label()), "Open");
}

}  // namespace
}  // namespace ostrel::engine
