#include <gtest/gtest.h>

#include "edit_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;
using geom::Rect;

// 400 × 100: a layer whose content covers (0, 0, 301, 60), a red block inside a blue field.
DocState& wide(Session& s) {
  doc::Document d("Doc", 400, 100, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = filled("Layer", {0, 0, 301, 60}, {0, 0, 1, 1});
  layer.content.raster()->fill_rect({140, 20, 160, 40}, std::array<float, 4>{1, 0, 0, 1});
  d.layers.push_back(std::move(layer));
  doc::AlphaChannel keep;
  keep.name = "Keep";
  d.channels.push_back(std::move(keep));
  return open(s, std::move(d));
}

TEST(ContentAwareScale, SizesPositionsAndResults) {
  struct Case {
    const char* params;
    const char* result;
  };
  const Case cases[] = {
      {"{}", R"({"from":[301,60],"to":[301,60],"bounds":[0,0,301,60]})"},
      {R"({"scaleX":50})", R"({"from":[301,60],"to":[151,60],"bounds":[0,0,151,60]})"},
      {R"({"scaleX":50})", R"({"from":[301,60],"to":[151,60],"bounds":[0,0,151,60]})"},
      {R"({"width":200,"x":300000,"y":null,"amount":-5})",
       R"({"from":[301,60],"to":[200,60],"bounds":[300000,0,200,60]})"},
      {R"({"height":30,"amount":50,"protect":"none"})",
       R"({"from":[301,60],"to":[301,30],"bounds":[0,0,301,30]})"},
      {R"({"width":250,"protect":"Keep","protectSkinTones":true,"amount":150})",
       R"({"from":[301,60],"to":[250,60],"bounds":[0,0,250,60]})"},
  };
  for (const Case& c : cases) {
    Session s;
    wide(s);
    auto r = s.execute("edit.contentAwareScale", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ(*r, parse(c.result)) << c.params;
    EXPECT_EQ(label(s), "Content-Aware Scale");
  }
}

TEST(ContentAwareScale, ShrinkingClearsWhatTheTargetDoesNotCover) {
  Session s;
  wide(s);
  ASSERT_TRUE(s.execute("edit.contentAwareScale", parse(R"({"scaleX":50})")));
  const raster::Surface& pixels = *s.active_doc()->document().layers[0].content.raster();
  EXPECT_EQ(pixels.content_bounds(), (Rect{0, 0, 151, 60}));
  // The red block survives the carving: seams go through the flat blue first.
  bool red = false;
  for (int x = 0; x < 151 && !red; ++x) red = pixel(pixels, x, 30)[0] > 0.9f;
  EXPECT_TRUE(red);
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.active_doc()->document().layers[0].content.raster()->content_bounds(), (Rect{0, 0, 301, 60}));
}

TEST(ContentAwareScale, Refusals) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"width":0})", "`width` must be 1..60000 px"},
      {R"({"width":60001})", "`width` must be 1..60000 px"},
      {R"({"height":0.5})", "`height` must be 1..60000 px"},
      {R"({"x":300000.5})", "`x` must be a number of px within ±300000"},
      {R"({"y":"top"})", "`y` must be a number of px within ±300000"},
      {R"({"width":"wide","scaleX":50})", "`width` must be a number, not \"wide\""},
      {R"({"protect":"Nothing"})", "`protect` must name an alpha channel (index or name) or \"none\""},
  };
  Session s;
  wide(s);
  const std::size_t steps = test::steps(s);
  for (const auto& [params, error] : refused) {
    EXPECT_EQ(error_of(s.execute("edit.contentAwareScale", parse(params))),
              std::string("invalid parameters for `edit.contentAwareScale`: ") + error)
        << params;
  }
  EXPECT_EQ(test::steps(s), steps);
  // A selection where the layer is empty still gives the area; an empty layer has nothing to scale.
  select(s, {350, 70, 380, 90});
  auto r = s.execute("edit.contentAwareScale", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["from"], (Value{30, 20}));
  Session empty;
  open(empty, test::document_with({"Empty"}));
  EXPECT_EQ(error_of(empty.execute("edit.contentAwareScale", Value())),
            "nothing to scale: the layer is empty");
  empty.active_doc()->active.reset();
  EXPECT_EQ(refusal(empty, "edit.contentAwareScale"), "no active layer");
}

TEST(ContentAwareScale, TheResultGoesToTheDocumentItWasStartedOn) {
  Session s;
  wide(s);
  auto started = s.dispatch("edit.contentAwareScale", parse(R"({"scaleX":50})"), true);
  ASSERT_TRUE(started) << error_of(started);
  ASSERT_EQ(started->kind, Dispatched::Kind::Job);
  open(s, test::document_with({"Other"}));
  auto r = s.wait_job(started->job);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(s.docs[0].history.current_label(), "Content-Aware Scale");
  EXPECT_EQ(s.docs[0].document().layers[0].content.raster()->content_bounds(), (Rect{0, 0, 151, 60}));
  EXPECT_EQ(s.docs[1].history.current_label(), "Open");
}

}  // namespace
}  // namespace ostrel::engine
