// Filter commands through the session: results, history steps, targets, locks, the smart-filter
// road, Displace maps, the last filter, Relight's checks and the Filter Gallery's stack.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bare_surface.hpp"
#include "displace_map.hpp"
#include "filter_cmds.hpp"
#include "keep_alpha.hpp"
#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/entry.hpp"
#include "params.hpp"
#include "pipeline.hpp"
#include "budget_fixture.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::filters {
namespace {

using base::json::Value;
using engine::Session;
namespace test = engine::test;

// Runs filter commands through a Session and checks the pixels, history steps, labels and messages
// they leave. The fixture holds one session whose active document its helpers read, while tests
// that compare bit depths build a new session for each case. Expected pixels come from a second
// road to the same result: bare calls the algorithms directly, and other tests use a pixel layer,
// a smart-filter stage or the whole layer filtered at once. The band tests need their bands fed
// from the top down, since some filters carry sums from one band to the next.
constexpr geom::Rect CANVAS{0, 0, 64, 64};
// One channel and no alpha, so a selection fill takes a single float.
const color::PixelFormat SELECTION{color::ColorMode::Grayscale, color::SampleType::U8, false};

// A layer with a hard edge, so that blurs change pixels near it.
doc::Layer striped(std::string name) {
  // The left half is painted by the helper and the right half is blue at half alpha, in the top 32
  // rows alone. The lower right quarter stays empty, so a blur meets a colour edge, an alpha edge
  // and the border of the content in one layer.
  doc::Layer layer = test::painted_layer(std::move(name), {0, 0, 32, 64});
  const float blue[4] = {0, 0, 1, 0.5f};
  layer.content.raster()->fill_rect({32, 0, 64, 32}, blue);
  return layer;
}

class Filters : public ::testing::Test {
 protected:
  // Opening a second document makes it the active one, which is what the other helpers then read.
  void open(doc::Document d) { session.add_document(std::move(d), std::nullopt); }
  void open_striped() {
    doc::Document d = test::document_with({});
    d.layers.push_back(striped("Layer 1"));
    open(std::move(d));
  }
  const doc::Document& document() const { return session.active_doc()->document(); }
  // The name must exist in the active document, because the pointer found for it is dereferenced
  // unchecked. The result is a reference into the document: a test that needs the state before a
  // command has to copy the layer first.
  const doc::Layer& layer(std::string_view name) const { return *document().layer(test::id_of(document(), name)); }
  std::vector<float> pixels(std::string_view name) const { return layer(name).surface()->read_region(CANVAS); }
  std::string label() const { return session.active_doc()->history.current_label(); }
  // Counts undo entries, so a command that was refused must leave this number as it was.
  std::size_t steps() const { return session.active_doc()->history.undo_entries().size(); }
  engine::EngineResult<Value> run(std::string_view id, const char* params = "null") {
    return session.execute(id, Value::parse(params));
  }
  // Success is turned into a marker text, so a command that wrongly succeeds shows up as a
  // readable mismatch against the expected message.
  std::string error(std::string_view id, const char* params = "null") {
    auto r = run(id, params);
    return r ? "(succeeded)" : r.error().message();
  }

  Session session;
};

// The same filter straight through the framework, for comparing with what the command wrote.
std::vector<float> bare(const doc::Layer& layer, const algo::FilterParams& filter, const raster::Surface* selection) {
  const raster::Surface& s = *layer.surface();
  const std::optional<geom::Rect> clip = selection ? std::optional(selection->content_bounds()) : std::nullopt;
  const geom::Rect area = selection ? selection->content_bounds() : CANVAS;
  const geom::Rect rewrite = algo::output_area(filter, s.content_bounds(), area, clip);
  auto out = algo::apply_in(s, filter, rewrite, area, selection, read_limits(s.content_bounds(), CANVAS));
  return out->read_region(CANVAS);
}

TEST_F(Filters, GaussianBlurRecordsOneNamedStepThroughTheSelection) {
  doc::Document d = test::document_with({});
  d.layers.push_back(striped("Layer 1"));
  raster::Surface selection(SELECTION);
  // The value 1 means fully selected; pixels outside the square keep the selection's empty value.
  const float one = 1;
  selection.fill_rect({16, 16, 48, 48}, std::span(&one, 1));
  d.selection = selection;
  open(std::move(d));
  // This is a copy on purpose: the command below changes the layer in the document, and both the
  // expected result and the old pixels are read from this one.
  const doc::Layer before = layer("Layer 1");
  const auto expected = bare(before, *params_for("filter.blur.gaussianBlur", Value::parse(R"({"radius":3})")), &selection);

  auto result = run("filter.blur.gaussianBlur", R"({"radius":3})");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ((*result)["layer"], before.id.value);
  EXPECT_EQ((*result)["filter"]["filter"], "gaussianBlur");
  EXPECT_EQ((*result)["filter"]["radius"], 3.0);
  EXPECT_EQ(label(), "Gaussian Blur");
  EXPECT_EQ(steps(), 1u);
  const auto after = pixels("Layer 1");
  EXPECT_EQ(after, expected);
  // Outside the selection nothing moved; inside, the edge at x = 32 was blurred.
  const auto old = before.surface()->read_region(CANVAS);
  // Samples are stored row by row with four floats to a pixel. Red of pixel (31, 5) is at (5 * 64
  // + 31) * 4 = 1404. Row 5 lies above the selection, which starts at row 16, and row 20 lies
  // inside it.
  auto at = [](const std::vector<float>& v, int x, int y, int k) { return v[(std::size_t(y) * 64 + x) * 4 + k]; };
  EXPECT_EQ(at(after, 31, 5, 0), at(old, 31, 5, 0));
  EXPECT_NE(at(after, 31, 20, 0), at(old, 31, 20, 0));
}

TEST_F(Filters, LabelsAndResultsOfPresetsAndGallery) {
  open_striped();
  struct Case {
    const char* id;
    const char* params;
    const char* label;
  };
  const Case cases[] = {
      {"filter.blur.blur", "null", "Blur"},
      {"filter.sharpen.sharpenMore", "{}", "Sharpen More"},
      {"filter.noise.dustAndScratches", R"({"radius":2})", "Dust & Scratches"},
      // A gallery stack of one effect is named after it, whichever command built it; an
      // invisible effect does not count.
      {"filter.gallery.paintDaubs", "{}", "Paint Daubs"},
      {"filter.filterGallery", R"({"effects":[{"filter":"cutout"}]})", "Cutout"},
      {"filter.filterGallery", R"({"effects":[{"filter":"cutout"},{"filter":"sponge","visible":false}]})",
       "Cutout"},
      {"filter.filterGallery", R"({"effects":[{"filter":"cutout"},{"filter":"sponge"}]})", "Filter Gallery"},
  };
  std::size_t n = 0;
  // The cases run one after another on the same layer, so the step count must grow by exactly one
  // each time; a command that recorded two steps or none fails at its own case.
  for (const Case& c : cases) {
    auto r = run(c.id, c.params);
    ASSERT_TRUE(r) << c.id << ": " << r.error().message();
    EXPECT_EQ(label(), c.label) << c.id;
    EXPECT_EQ(steps(), ++n) << c.id;
  }
}

TEST_F(Filters, RefusalsChangeNothing) {
  open_striped();
  struct Case {
    const char* id;
    const char* params;
    const char* message;
  };
  // The commands are stricter than the parameter builders: a radius or softness of 0 is refused
  // here, where params_for would clamp it. An elevation of 1e39 is a valid JSON number but too
  // large for a float, hence the finite check. A numeric `mapDocument` is a position among the
  // open documents, and 7 is past the end. A stack whose effects are all hidden counts as having
  // none.
  const Case cases[] = {
      {"filter.blur.gaussianBlur", R"({"radius":0})",
       "invalid parameters for `filter.blur.gaussianBlur`: `radius` must be a number in 0.1..1000"},
      {"filter.distort.displace", "{}", "Displace needs a displacement map: pass `mapPath` or `mapDocument`"},
      {"filter.distort.displace", R"({"mapDocument":"Nope"})", "displacement map document not found"},
      {"filter.distort.displace", R"({"mapDocument":7})", "displacement map document not found"},
      {"filter.filterGallery", R"({"list":false})",
       "filter.filterGallery needs `effects`: [{\"filter\": \"<key>\", \"params\": {...}}] (pass {\"list\": true} for the catalogue)"},
      {"filter.filterGallery", R"({"effects":[{"filter":"cutout","visible":false}]})",
       "filter.filterGallery needs `effects`: [{\"filter\": \"<key>\", \"params\": {...}}] (pass {\"list\": true} for the catalogue)"},
      {"filter.render.relight", R"({"softness":0})", "invalid parameters for `filter.render.relight`: \"softness\" must be in 1..100"},
      {"filter.render.relight", R"({"angle":"x"})", "invalid parameters for `filter.render.relight`: \"angle\" must be a number"},
      {"filter.render.relight", R"({"elevation":1e39})", "invalid parameters for `filter.render.relight`: \"elevation\" must be finite"},
      {"filter.render.relight", "null", "invalid parameters for `filter.render.relight`: params must be a JSON object"},
      {"filter.lastFilter", "null", "command `filter.lastFilter` is not available right now: no filter applied yet"},
  };
  const auto before = pixels("Layer 1");
  for (const Case& c : cases) {
    EXPECT_EQ(error(c.id, c.params), c.message) << c.id << " " << c.params;
    // Checked inside the loop, so a refusal that still recorded a step is blamed on the right
    // command.
    EXPECT_EQ(steps(), 0u) << c.id;
  }
  // The message goes on after the semicolon, so just its start is compared.
  EXPECT_TRUE(error("filter.blur.gaussianBlur", R"({"layer":999999})").starts_with("no such layer 999999;"));
  EXPECT_EQ(steps(), 0u);
  EXPECT_EQ(pixels("Layer 1"), before);
}

TEST_F(Filters, LocksAndTheBackground) {
  // A Background without alpha, as an opaque image file opens.
  doc::Document d = test::document_with({});
  doc::Layer white = doc::Layer::raster("Background", {color::ColorMode::Rgb, color::SampleType::U8, false});
  const float paper[3] = {1, 1, 1};
  white.content.raster()->fill_rect(CANVAS, paper);
  white.locks.transparency = white.locks.position = true;
  d.layers.push_back(std::move(white));
  d.layers.push_back(striped("Locked"));
  d.layers.push_back(striped("Clear"));
  // Two different locks: a pixel lock refuses the filter outright, while a transparency lock lets
  // it change colour but not alpha.
  d.layers[1].locks.pixels = true;
  d.layers[2].locks.transparency = true;
  open(std::move(d));
  // Layers are followed by id from here on, because the Background is renamed later and a lookup
  // by name would then fail.
  const doc::LayerId background = document().layers[0].id;
  const doc::LayerId locked = test::id_of(document(), "Locked");
  const doc::LayerId clear = test::id_of(document(), "Clear");
  // The extra text has to bring its own leading comma: for id 5 and `,"radius":4` the result is
  // {"layer":5,"radius":4}.
  auto with_layer = [](doc::LayerId id, const char* extra = "") {
    return std::string(R"({"layer":)") + std::to_string(id.value) + extra + "}";
  };
  EXPECT_EQ(error("filter.blur.gaussianBlur", with_layer(locked).c_str()),
            "Could not complete your request because the layer \"Locked\" is locked");
  // Color to Alpha asks its own questions of the active layer before the pipeline runs.
  auto activate = [this](doc::LayerId id) {
    session.active_doc()->active = id;
    session.active_doc()->selected = {id};
  };
  activate(clear);
  EXPECT_EQ(error("filter.other.colorToAlpha", with_layer(clear).c_str()),
            "command `filter.other.colorToAlpha` is not available right now: the transparency of layer \"Clear\" "
            "is locked");
  EXPECT_EQ(steps(), 0u);

  // Locked transparency: the blur spreads colour, never alpha.
  const auto before = pixels("Clear");
  ASSERT_TRUE(run("filter.blur.gaussianBlur", with_layer(clear, R"(,"radius":4)").c_str()));
  const auto after = pixels("Clear");
  // Without this flag a blur that did nothing at all would pass, since its alpha would be equal
  // too. Red alone is watched, which is enough because it differs across the edge.
  bool colour_moved = false;
  for (std::size_t i = 0; i < after.size(); i += 4) {
    ASSERT_EQ(after[i + 3], before[i + 3]) << i / 4;
    colour_moved = colour_moved || after[i] != before[i];
  }
  EXPECT_TRUE(colour_moved);

  // Color to Alpha on the Background frees it into an unlocked "Layer 0" with alpha first: the
  // white of the default colour becomes transparent there.
  activate(background);
  // A copy, so that free_background can be tried by itself. The layer in the document stays a
  // locked Background until the command below frees it.
  doc::Layer bg = *document().layer(background);
  ASSERT_FALSE(bg.surface()->format().alpha);
  free_background(bg);
  EXPECT_EQ(bg.name, "Layer 0");
  EXPECT_FALSE(bg.locks.transparency);
  EXPECT_FALSE(bg.locks.position);
  ASSERT_TRUE(bg.surface()->format().alpha);
  float px[4];
  bg.surface()->read_pixel(10, 10, px);
  // Adding the alpha channel must not change the picture: the white pixel stays white and starts
  // out fully opaque.
  EXPECT_EQ(px[3], 1.0f);
  EXPECT_EQ(px[0], 1.0f);
  ASSERT_TRUE(run("filter.other.colorToAlpha", with_layer(background).c_str()));
  // The id still finds the layer after it was renamed and given a new pixel format.
  const doc::Layer& freed = *document().layer(background);
  EXPECT_EQ(freed.name, "Layer 0");
  ASSERT_TRUE(freed.surface()->format().alpha);
  freed.surface()->read_pixel(10, 10, px);
  EXPECT_EQ(px[3], 0.0f);
}

TEST_F(Filters, SmartObjectsGetASmartFilterThatMatchesTheDestructiveOne) {
  doc::Document d = test::document_with({});
  const doc::Layer pixels_layer = striped("Pixels");
  doc::SmartObject smart;
  // The smart object starts with the same pixels as the plain layer in its cache, so the two
  // results can be compared sample by sample.
  smart.cache = *pixels_layer.surface();
  d.layers.push_back(pixels_layer);
  d.layers.push_back(doc::Layer("Smart", doc::LayerContent(std::move(smart))));
  open(std::move(d));
  const doc::LayerId smart_id = test::id_of(document(), "Smart");
  const doc::LayerId plain_id = test::id_of(document(), "Pixels");
  auto params = [](doc::LayerId id, const char* extra) {
    return R"({"radius":4,"seed":9,"layer":)" + std::to_string(id.value) + extra + "}";
  };
  // The extra `__kind` key is passed to show that it is left out of the stored parameters, while
  // ordinary ones such as the seed are kept. The seed is fixed so that both runs draw the same
  // noise.
  auto r = run("filter.blur.lensBlur", params(smart_id, R"(,"__kind":"x")").c_str());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["layer"], smart_id.value);
  ASSERT_TRUE(run("filter.blur.lensBlur", params(plain_id, "").c_str()));
  // The filter is kept as a command id with its parameters, and the cache holds the rendered
  // result.
  const doc::SmartObject& s = *layer("Smart").content.smart();
  ASSERT_EQ(s.smart_filters.size(), 1u);
  EXPECT_EQ(s.smart_filters[0].command, "filter.blur.lensBlur");
  const Value& stored = s.smart_filters[0].params.get();
  EXPECT_FALSE(stored.contains("__kind"));
  EXPECT_EQ(stored["seed"], 9);
  // Makes sure that the blur did something; otherwise the equality below would also hold for two
  // untouched layers.
  EXPECT_NE(pixels("Pixels"), pixels_layer.surface()->read_region(CANVAS));
  EXPECT_EQ(s.cache->read_region(CANVAS), pixels("Pixels"));
}

TEST_F(Filters, LastFilterReplaysOnTheActiveLayer) {
  doc::Document d = test::document_with({});
  d.layers.push_back(striped("Bottom"));
  d.layers.push_back(striped("Top"));
  open(std::move(d));
  const doc::LayerId bottom = test::id_of(document(), "Bottom");
  // The first run names the bottom layer explicitly although the top one is active. The replay
  // must drop that stored layer and use the active one, or it would blur the bottom layer twice.
  const std::string params = R"({"radius":2,"layer":)" + std::to_string(bottom.value) + "}";
  ASSERT_TRUE(run("filter.blur.boxBlur", params.c_str()));
  // A command that is not a filter comes in between, so the last filter is not simply the last
  // command run.
  ASSERT_TRUE(run("select.all"));
  const auto top_before = pixels("Top");
  // Taken after the first blur, so equality later means that the replay left this layer alone.
  const auto bottom_before = pixels("Bottom");
  auto r = run("filter.lastFilter");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["layer"], test::id_of(document(), "Top").value);
  EXPECT_EQ((*r)["filter"]["filter"], "boxBlur");
  EXPECT_EQ(label(), "Box Blur");
  EXPECT_NE(pixels("Top"), top_before);
  EXPECT_EQ(pixels("Bottom"), bottom_before);
  // The replay is journalled as the filter itself, so the next Last Filter finds it again.
  EXPECT_EQ(session.journal.back().id, "filter.blur.boxBlur");
}

TEST_F(Filters, LastFilterOutlivesTheJournalsBounds) {
  doc::Document d = test::document_with({});
  d.layers.push_back(striped("Only"));
  open(std::move(d));
  ASSERT_TRUE(run("filter.blur.boxBlur", R"({"radius":2})"));
  // Twice the journal's capacity in other commands is enough to push the blur out of a plain list
  // of recent entries, so the replay has to find it some other way than by its age.
  for (std::size_t i = 0; i < 2 * engine::JOURNAL_ENTRIES; ++i) ASSERT_TRUE(run("select.all"));
  // The limit may be exceeded by one entry, but the journal must not grow with the number of
  // commands.
  EXPECT_LE(session.journal.size(), engine::JOURNAL_ENTRIES + 1);
  auto r = run("filter.lastFilter");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["filter"]["filter"], "boxBlur");
}

TEST_F(Filters, WhatCanBeFiltered) {
  Session empty;
  EXPECT_EQ(engine::paint_target::has_filterable(empty).error(), "no document open");
  doc::Document d = test::document_with({"Pixels"});
  d.layers.push_back(doc::Layer("Group", doc::GroupContent{}));
  d.layers.push_back(doc::Layer("Smart", doc::LayerContent(doc::SmartObject{})));
  open(std::move(d));
  // Selects the layer and then asks the availability check, which looks at the active layer.
  // Because the last call selects the smart object, the command after these checks is refused for
  // that layer.
  auto reason = [&](std::string_view name) {
    EXPECT_TRUE(session.select_layer(test::id_of(document(), name)));
    auto ok = engine::paint_target::has_filterable(session);
    return ok ? std::string("(enabled)") : ok.error();
  };
  EXPECT_EQ(reason("Pixels"), "(enabled)");
  EXPECT_EQ(reason("Group"), "filters need a pixel layer (active layer is a Group layer)");
  // This smart object is default constructed and has no cache, unlike the one in the smart-filter
  // test, which accepts a filter.
  EXPECT_EQ(reason("Smart"), "filters need a pixel layer (active layer is a Smart Object layer)");
  EXPECT_EQ(error("filter.blur.gaussianBlur"),
            "command `filter.blur.gaussianBlur` is not available right now: filters need a pixel layer (active "
            "layer is a Smart Object layer)");
}

TEST_F(Filters, MaskAndChannelTargets) {
  doc::Document d = test::document_with({});
  doc::Layer l = striped("Layer 1");
  l.mask = doc::LayerMask::reveal_all();
  // Black hides: the left half of the mask is filled with 0, which puts an edge at x = 32 for the
  // blur to soften.
  const float black = 0;
  l.mask->surface.fill_rect({0, 0, 32, 64}, std::span(&black, 1));
  d.layers.push_back(std::move(l));
  d.channels.push_back(doc::AlphaChannel{"Alpha 1"});
  const float white = 1;
  d.channels[0].surface.fill_rect({10, 10, 20, 20}, std::span(&white, 1));
  open(std::move(d));
  const auto colour = pixels("Layer 1");
  ASSERT_TRUE(run("filter.blur.gaussianBlur", R"({"radius":3,"target":"mask"})"));
  // With the mask as target, the layer's own pixels must stay exactly as they were.
  EXPECT_EQ(pixels("Layer 1"), colour);
  const raster::Surface& mask = layer("Layer 1").mask->surface;
  float v = 0;
  // Pixel (31, 5) was 0 and lies one column left of the edge, so a value strictly between 0 and 1
  // shows that the blur mixed both sides.
  mask.read_pixel(31, 5, std::span(&v, 1));
  EXPECT_GT(v, 0.0f);
  EXPECT_LT(v, 1.0f);
  ASSERT_TRUE(run("filter.blur.gaussianBlur", R"({"radius":3,"target":{"channel":0}})"));
  // The white square covers x from 10 to 19. Pixel (9, 15) is just outside it and was 0, so a
  // value above 0 must have been spread there by the blur.
  document().channels[0].surface.read_pixel(9, 15, std::span(&v, 1));
  EXPECT_GT(v, 0.0f);
  EXPECT_EQ(steps(), 2u);
  // Channels are numbered from 0 and the document has one, so 3 is out of range.
  EXPECT_EQ(error("filter.blur.gaussianBlur", R"({"target":{"channel":3}})"),
            "no alpha channel 3 (document has 1)");
  EXPECT_EQ(error("filter.blur.gaussianBlur", R"({"target":"quickMask"})"), "not in Quick Mask mode");
}

// The colours a filter paints are given as an 8-bit document shows them: a 32-bit document of
// linear light paints them decoded on a layer, while an alpha channel, which holds no colours, takes
// what it takes at 8 bits.
TEST(FilterColours, ALinearLightDocumentPaintsThemDecoded) {
  const auto decode = [](float v) { return color::light::decode(color::light::Curve::Srgb, v); };
  struct Case {
    const char* id;
    const char* params;
    std::array<float, 3> low, high;  // the darkest and brightest samples the colours give
  };
  // The limits are taken for each channel over the colours that can appear. For the fibers these
  // are (0.2, 0.6, 0.1) and (0.9, 0.3, 0.5), which gives (0.2, 0.3, 0.1) as the darkest and (0.9,
  // 0.6, 0.5) as the brightest. For the tiles the second colour is the layer's own red.
  const Case cases[] = {
      {"filter.render.fibers", R"({"foreground":[0.2,0.6,0.1],"background":[0.9,0.3,0.5]})", {0.2f, 0.3f, 0.1f},
       {0.9f, 0.6f, 0.5f}},
      // Red tiles, the gaps between them filled.
      {"filter.stylize.tiles", R"({"count":4,"fill":"background","background":[0.2,0.6,0.1]})", {0.2f, 0, 0},
       {1, 0.6f, 0.1f}},
      // Ink dithered on paper, each whole somewhere.
      {"filter.gallery.graphicPen", R"({"strokeLength":1,"foreground":[0.2,0.6,0.1],"background":[0.9,0.3,0.5]})",
       {0.2f, 0.3f, 0.1f}, {0.9f, 0.6f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The target goes in at position 1, right after the opening brace. The inserted text ends in a
    // comma, so the parameters must already hold at least one member.
    const std::string on_channel = std::string(c.params).insert(1, R"("target":{"channel":0},)");
    std::vector<float> channel_at_8;
    // The 8-bit pass has to come first, because its channel samples are the reference for the
    // 32-bit pass.
    for (const bool deep : {false, true}) {
      Session s;
      doc::Document d = test::document_with({});
      d.layers.push_back(test::painted_layer("Layer 1", CANVAS));
      d.channels.push_back(doc::AlphaChannel{"Alpha 1"});
      s.add_document(std::move(d), std::nullopt);
      // The depth is changed before anything is painted, so the filter itself works on linear
      // samples.
      if (deep) {
        ASSERT_TRUE(s.execute("image.mode.bits32", Value()));
      }
      ASSERT_TRUE(s.execute(c.id, Value::parse(c.params)));
      ASSERT_TRUE(s.execute(c.id, Value::parse(on_channel)));
      const doc::Document& now = s.active_doc()->document();
      const std::vector<float> channel = now.channels[0].surface.read_region(CANVAS);
      if (!deep) {
        channel_at_8 = channel;
        continue;
      }
      ASSERT_EQ(channel.size(), channel_at_8.size());
      // 8-bit samples were rounded to steps of 1/255 and the 32-bit ones were not, so they may
      // differ by half a step, plus a little for float arithmetic.
      for (std::size_t i = 0; i < channel.size(); ++i) ASSERT_NEAR(channel[i], channel_at_8[i], 0.5f / 255 + 1e-6f) << i;
      const std::vector<float> px = now.layer(test::id_of(now, "Layer 1"))->surface()->read_region(CANVAS);
      // Each colour channel is scanned on its own, four floats at a time. The decoding curve keeps
      // the order of values, so the darkest given sample is also the darkest decoded one: 0.6 is
      // stored as about 0.32, which would miss the limit clearly if the colour were painted
      // undecoded.
      for (std::size_t k = 0; k < 3; ++k) {
        float low = 1, high = 0;
        for (std::size_t i = k; i < px.size(); i += 4) {
          low = std::min(low, px[i]);
          high = std::max(high, px[i]);
        }
        EXPECT_NEAR(low, decode(c.low[k]), 1e-5f) << "channel " << k;
        EXPECT_NEAR(high, decode(c.high[k]), 1e-5f) << "channel " << k;
      }
    }
  }
}

// A light's colour is given as at 8 bits; a 32-bit document lights its linear samples in the decoded
// colour. Without ambient light or highlights each channel is the white light's, scaled by it.
TEST(FilterColours, LightingEffectsLightsInTheDecodedColour) {
  const std::array<float, 3> colour{0.75f, 0.25f, 0.5f};
  // Doubled braces stand for single ones in a format string; the three plain pairs take the colour
  // values. The other members match those of the white light below, so the colour is the one
  // difference between the two runs.
  const std::string lit = fmt::format(R"({{"color":[{},{},{}],"ambience":0,"gloss":-100,"lightType":"point"}})",
                                      colour[0], colour[1], colour[2]);
  const char* white = R"({"ambience":0,"gloss":-100,"lightType":"point"})";
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "32 bits" : "8 bits");
    Session s;
    doc::Document d = test::document_with({"White", "Lit"});
    const float grey[4] = {0.6f, 0.6f, 0.6f, 1};
    // Both layers get the same flat grey, so a difference between them can only come from the
    // light.
    for (doc::Layer& layer : d.layers) layer.content.raster()->fill_rect(CANVAS, grey);
    s.add_document(std::move(d), std::nullopt);
    if (deep) {
      ASSERT_TRUE(s.execute("image.mode.bits32", Value()));
    }
    for (const auto& [name, params] : {std::pair{"White", white}, std::pair{"Lit", lit.c_str()}}) {
      Value p = Value::parse(params);
      // The layer is given by id for each run, so it does not matter which of the two is active.
      p["layer"] = test::id_of(test::doc_of(s), name).value;
      ASSERT_TRUE(s.execute("filter.render.lightingEffects", p));
    }
    const doc::Document& now = test::doc_of(s);
    const std::vector<float> w = now.layer(test::id_of(now, "White"))->surface()->read_region(CANVAS);
    const std::vector<float> c = now.layer(test::id_of(now, "Lit"))->surface()->read_region(CANVAS);
    // At 8 bits both results are rounded, each by up to half a step, so together they may be off
    // by one step. At 32 bits just float error remains.
    const float rounding = deep ? 1e-5f : 1.0f / 255;
    float brightest = 0;
    for (std::size_t i = 0; i < w.size(); i += 4) {
      brightest = std::max(brightest, w[i]);
      for (std::size_t k = 0; k < 3; ++k) {
        // For the red part of 0.75 the factor is 0.75 at 8 bits and about 0.52 when decoded, far
        // more apart than the tolerance.
        const float scale = deep ? color::light::decode(color::light::Curve::Srgb, colour[k]) : colour[k];
        ASSERT_NEAR(c[i + k], w[i + k] * scale, rounding) << "pixel " << i / 4 << " channel " << k;
      }
    }
    // Two black pictures would satisfy the ratio too, so at least one sample of the white result
    // must be clearly lit.
    EXPECT_GT(brightest, 0.2f);
  }
}

// A smart filter keeps the colours it was given and its stage takes them in where it paints them:
// re-rendered from the smart object's contents, in a document of either depth, it paints what the
// command paints on a pixel layer of the same picture.
TEST(FilterColours, ASmartFilterPaintsWhatTheCommandPaints) {
  struct Case {
    const char* id;
    const char* params;
  };
  const Case cases[] = {
      {"filter.render.fibers", R"({"foreground":"#c04000","background":"#40a0e0","seed":3})"},
      {"filter.stylize.tiles", R"({"count":4,"fill":"foreground","foreground":"#c04000"})"},
      {"filter.pixelate.pointillize", R"({"cellSize":6,"background":"#c04000"})"},
      {"filter.gallery.stamp", R"({"foreground":"#c04000","background":"#40a0e0"})"},
      {"filter.filterGallery", R"({"effects":[{"filter":"neonGlow","params":{"glowColor":"#c04000"}}]})"},
      {"filter.render.lightingEffects", R"({"color":"#c04000","ambience":20})"},
  };
  for (const Case& c : cases) {
    for (const bool deep : {false, true}) {
      SCOPED_TRACE(fmt::format("{} at {} bits", c.id, deep ? 32 : 8));
      Session s;
      doc::Document d = test::document_with({});
      d.layers.push_back(striped("Pixels"));
      // Both layers hold the same picture; one is turned into a smart object and the other stays a
      // pixel layer to compare with.
      d.layers.push_back(striped("Smart"));
      s.add_document(std::move(d), std::nullopt);
      // The conversion acts on the active layer, so the right one must be selected first. It is
      // made while the document is still at 8 bits; the change to 32 bits comes afterwards and has
      // to carry the smart object along.
      ASSERT_TRUE(s.select_layer(test::id_of(test::doc_of(s), "Smart")));
      auto made = s.execute("layer.smartObjects.convertToSmartObject", Value::object());
      ASSERT_TRUE(made) << made.error().message();
      if (deep) {
        ASSERT_TRUE(s.execute("image.mode.bits32", Value()));
      }
      // The id is taken from the command's answer, which says which layer became the smart object.
      const doc::LayerId smart_id{(*made)["layer"].get<std::uint64_t>()};
      Value params = Value::parse(c.params);
      // Both layers get the same parameters except for the id, which is overwritten on each turn.
      for (const doc::LayerId id : {test::id_of(test::doc_of(s), "Pixels"), smart_id}) {
        params["layer"] = id.value;
        auto r = s.execute(c.id, params);
        ASSERT_TRUE(r) << r.error().message();
      }
      const doc::Document& now = test::doc_of(s);
      const doc::SmartObject& smart = *now.layer(smart_id)->content.smart();
      // Exactly one smart filter must be stored, and its rendering must be in the cache before the
      // two pictures can be compared.
      ASSERT_EQ(smart.smart_filters.size(), 1u);
      ASSERT_TRUE(smart.cache);
      const std::vector<float> want = now.layer(test::id_of(now, "Pixels"))->surface()->read_region(CANVAS);
      const std::vector<float> got = smart.cache->read_region(CANVAS);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-5f) << "sample " << i;
    }
  }
}

// Aimed at a mask the active layer does not have, a filter is refused before its handler, so its
// own refusals (Displace without a map) never show and nothing is recorded.
TEST_F(Filters, AMissingLayerMaskIsRefusedAtAdmission) {
  open_striped();
  const auto before = pixels("Layer 1");
  const std::string reason = "the active layer has no layer mask";
  for (const char* id : {"filter.blur.gaussianBlur", "filter.blur.blur", "filter.distort.displace",
                         "filter.gallery.cutout", "filter.stylize.tiles"}) {
    // Running the command wraps the reason in a sentence with the command's id, whereas
    // disabled_reason_with gives the bare reason for the same parameters.
    EXPECT_EQ(error(id, R"({"target":"mask"})"),
              "command `" + std::string(id) + "` is not available right now: " + reason);
    EXPECT_EQ(session.disabled_reason_with(id, Value::parse(R"({"target":"mask"})")), reason) << id;
  }
  EXPECT_EQ(steps(), 0u);
  EXPECT_EQ(pixels("Layer 1"), before);
}

// The admission above applies to the commands whose parameters build a filter from nothing; the
// command table marks exactly those.
TEST(FilterRows, TheMaskCheckCoversEveryFilterThatBuildsFromNull) {
  for (const engine::CommandSpec& spec : engine::commands::registry().specs) {
    // Null parameters are the test for building from nothing: if params_for gives a value without
    // any input, the command needs the flag.
    const bool builds = params_for(spec.id, Value()).has_value();
    const bool checked = spec.flags.has(engine::CommandFlag::MaskFill);
    if (builds) {
      EXPECT_TRUE(checked) << spec.id;
    }
    // For filter commands the flag must match in both directions. Other commands may carry it for
    // reasons of their own, so for them just the first direction is checked.
    if (spec.id.starts_with("filter.")) {
      EXPECT_EQ(checked, builds) << spec.id;
    }
  }
}

TEST_F(Filters, RelightRunsOnATargetedQuickMaskUnderALockedLayer) {
  doc::Document d = test::document_with({});
  d.layers.push_back(striped("Layer 1"));
  d.layers[0].locks.pixels = true;
  open(std::move(d));
  EXPECT_EQ(filters_ext::relight_enabled(session).error(), "the layer \"Layer 1\" is locked");
  // A copy of the same document with a quick mask added, opened as a second one. The layer is
  // still locked, so the check can pass just because the quick mask is now the target.
  doc::Document with_mask = document();
  with_mask.quick_mask = doc::AlphaChannel{"Quick Mask"};
  open(std::move(with_mask));
  EXPECT_TRUE(filters_ext::relight_enabled(session));
}

// Relight on a flat opaque layer with the light straight above: every pixel becomes its colour over
// its brightness times ambient plus intensity, one step labelled with the filter's name.
TEST_F(Filters, RelightShadesAFlatLayer) {
  doc::Document d = test::document_with({});
  doc::Layer flat = test::pixel_layer("Layer 1");
  const float grey[4] = {0.4f, 0.4f, 0.4f, 1};
  flat.content.raster()->fill_rect(CANVAS, grey);
  d.layers.push_back(std::move(flat));
  open(std::move(d));
  auto r = run("filter.render.relight", R"({"elevation":90,"intensity":40,"ambient":30})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(steps(), 1u);
  const std::vector<float> after = pixels("Layer 1");
  // 0.4 is stored as 102/255; divided by itself and shaded by 0.3 + 0.4.
  for (std::size_t i = 0; i < after.size(); i += 4) {
    // 0.7 * 255 is 178.5, halfway between two stored values, so the tolerance of a full step
    // accepts either rounding.
    ASSERT_NEAR(after[i], 0.7f, 1.0f / 255) << i / 4;
    ASSERT_EQ(after[i + 3], 1.0f);
  }
}

TEST_F(Filters, GalleryCatalogueTouchesNothing) {
  open_striped();
  // Asking for the list is answered before the check for `effects`, so the command succeeds
  // without a stack and without recording a step.
  auto r = run("filter.filterGallery", R"({"list":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["filters"].size(), 47u);
  EXPECT_EQ((*r)["categories"].size(), 6u);
  EXPECT_EQ(steps(), 0u);
}

TEST_F(Filters, BackgroundJobsCommitOneStepAndCancelLeavesNone) {
  open_striped();
  auto started = session.dispatch("filter.blur.gaussianBlur", Value::parse(R"({"radius":2})"), true);
  ASSERT_TRUE(started);
  // The job must really have been started in the background; a filter that ran at once would give
  // another kind and have no job to wait for.
  ASSERT_EQ(started->kind, engine::Dispatched::Kind::Job);
  // Waiting comes before the label and the step count are read, because the result is in the
  // document just after the job is done.
  auto done = session.wait_job(started->job);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ((*done)["filter"]["filter"], "gaussianBlur");
  EXPECT_EQ(label(), "Gaussian Blur");
  EXPECT_EQ(steps(), 1u);
}

// Shadows/Highlights has no adjustment of its own, so its smart-filter stage runs the command's
// pixel work: without a selection it gives what the command gives on the layer.
TEST_F(Filters, ShadowsHighlightsStageDoesWhatTheCommandDoes) {
  open_striped();
  // A copy taken before the command runs: the stage is given these pixels, and the command later
  // changes the layer itself.
  const raster::Surface original = *layer("Layer 1").surface();
  const Value params = Value::parse(R"({"shadowAmount":100,"highlightAmount":60,"midtone":40})");
  const std::string_view id = "image.adjustments.shadowsHighlights";
  auto staged = apply_filter_to_surface(id, params, original, CANVAS, nullptr, CANVAS, {});
  // The result has two levels. The outer one fails when the stage was refused, and the inner one
  // is empty when the stage changes nothing, so both must be tested before the surface is read.
  ASSERT_TRUE(staged);
  ASSERT_TRUE(*staged);
  ASSERT_TRUE(session.execute(id, params));
  // Rules out that both roads agree just because neither changed a pixel.
  EXPECT_NE(pixels("Layer 1"), original.read_region(CANVAS));
  EXPECT_EQ((*staged)->read_region(CANVAS), pixels("Layer 1"));
}

// A map path comes from documents too: only a regular file the session may read, never a link,
// a pipe or a device.
TEST_F(Filters, DisplaceMapFilesAreReadSafely) {
  open_striped();
  const ostrel::test_support::TempFolder temp("ostrel-displace");
  const auto dir = temp.path();
  const auto fifo = dir / "pipe";
  // Opening a pipe for reading would normally wait for a writer that never comes here. The file
  // type has to be checked without blocking, or this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto garbage = dir / "garbage.png";
  std::ofstream(garbage) << "not an image";
  const auto link = dir / "link";
  // The link points at an ordinary file that could be read directly, so its refusal is about the
  // link and not about its target.
  std::filesystem::create_symlink(garbage, link);
  auto refusal = [&](const std::filesystem::path& p) {
    // The path is put into the JSON text as it is, which works as long as it has no quotes or
    // backslashes.
    const std::string params = R"({"mapPath":")" + p.string() + R"("})";
    return error("filter.distort.displace", params.c_str());
  };
  EXPECT_EQ(refusal(fifo), "cannot read displacement map `" + fifo.string() + "`: not a regular file");
  EXPECT_TRUE(refusal(link).starts_with("cannot read displacement map `" + link.string() + "`: "));
  EXPECT_TRUE(refusal(dir / "missing").starts_with("cannot read displacement map `"));
  // This file passes the checks on its type and is read, but it cannot be decoded, so the message
  // says `open` where the others say `read`.
  EXPECT_TRUE(refusal(garbage).starts_with("cannot open displacement map `" + garbage.string() + "`: "));
  {
    // The policy holds until the end of this block and refuses every path. The file that got as
    // far as the decoder above is now stopped by the policy's own message.
    engine::file_access::Scope confined(std::make_shared<const engine::file_access::PolicyFn>(
        [](const std::filesystem::path&, engine::file_access::Access) -> std::expected<void, std::string> {
          return std::unexpected(std::string("outside the allowed folders"));
        }));
    EXPECT_EQ(refusal(garbage), "reading `" + garbage.string() + "` is not allowed: outside the allowed folders");
  }
  EXPECT_EQ(steps(), 0u);
  std::filesystem::remove_all(dir);
}

TEST(DisplaceMaps, FromDocumentsLayersAndNames) {
  doc::Document d = test::document_with({"Empty"});
  d.layers.push_back(test::painted_layer("Part", {8, 8, 24, 16}));
  const auto part = displace_map::map_from_document(d, test::id_of(d, "Part"));
  ASSERT_TRUE(part && *part);
  // The map of a layer covers the layer's content and not the canvas, so its rectangle starts at
  // (8, 8).
  EXPECT_EQ((*part)->rect, (geom::Rect{8, 8, 24, 16}));
  EXPECT_EQ((*part)->channels, 4u);
  EXPECT_EQ((*part)->samples[0], 1.0f);
  // A layer without pixels gives a map of canvas size, and so does an id that no layer has.
  EXPECT_EQ((*displace_map::map_from_document(d, test::id_of(d, "Empty")))->rect, CANVAS);
  EXPECT_EQ((*displace_map::map_from_document(d, doc::LayerId{999999}))->rect, CANVAS);
  // A document of zero width is not an error: the call succeeds, but there is no map inside the
  // result.
  doc::Document flat("Flat", 0, 10, color::ColorMode::Rgb, color::SampleType::U8);
  EXPECT_FALSE(*displace_map::map_from_document(flat, std::nullopt));

  Session session;
  session.add_document(test::document_with({}), std::filesystem::path("/tmp/a.png"));
  session.add_document(std::move(d), std::nullopt);
  // A document is found by its file path or by its name. The second document comes from the same
  // helper, and the name leads to the first. Names are case-sensitive, and no match gives a null
  // pointer.
  EXPECT_EQ(displace_map::resolve(session, "/tmp/a.png"), &session.docs[0]);
  EXPECT_EQ(displace_map::resolve(session, "Untitled"), &session.docs[0]);
  EXPECT_EQ(displace_map::resolve(session, "untitled"), nullptr);
}

// A map document's render is weighed against the memory budget before it is made.
TEST(DisplaceMaps, AMapPastTheMemoryBudgetIsRefused) {
  Session session;
  doc::Document map("Map", 1000, 1000, color::ColorMode::Rgb, color::SampleType::U8);
  map.layers.push_back(test::painted_layer("Part", {0, 0, 1000, 1000}));
  session.add_document(std::move(map), std::nullopt);
  // The target is added last, so it is the active document and the map stays at position 0, which
  // is the number passed as `mapDocument`.
  doc::Document target = test::document_with({});
  target.layers.push_back(test::painted_layer("Target", {0, 0, 64, 64}));
  session.add_document(std::move(target), std::nullopt);
  test::expect_refused_by_budget(session, "filter.distort.displace", Value{{"mapDocument", 0}},
                                 "the displacement map");
}

// A map file opens as File > Open opens it: a flat image, or a native bundle whose layers
// `mapLayer` picks by id, on the command road and on the smart-filter road alike.
TEST(DisplaceMaps, FilesOpenThroughTheImportRoad) {
  // No layer is given for a flat image, and the map covers the whole picture of 32 by 32 pixels.
  const std::string png = ostrel::sample_files::sample_path("png/pngsuite/basn6a08.png").string();
  auto flat = displace_map::map_from_path(png, std::nullopt);
  ASSERT_TRUE(flat) << flat.error().message();
  ASSERT_TRUE(*flat);
  EXPECT_EQ((*flat)->rect, (geom::Rect{0, 0, 32, 32}));

  doc::Document d = test::document_with({"Empty"});
  d.layers.push_back(test::painted_layer("Part", {8, 8, 24, 16}));
  const doc::LayerId part = test::id_of(d, "Part");
  auto bytes = format::save_to_bytes(d, {});
  ASSERT_TRUE(bytes);
  const ostrel::test_support::TempFolder temp("ostrel-bundle-map");
  const auto dir = temp.path();
  // A failed ASSERT returns from the test at once; the destructor still removes the folder in that
  // case.
  struct Remove {
    std::filesystem::path dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  const std::string bundle = (dir / "map.ostrel").string();
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before map_from_path reads it.
  std::ofstream(bundle, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));

  // The id was taken from the document before it was saved, so this also needs layer ids to
  // survive saving and loading.
  auto layer = displace_map::map_from_path(bundle, part);
  ASSERT_TRUE(layer) << layer.error().message();
  ASSERT_TRUE(*layer);
  EXPECT_EQ((*layer)->rect, (geom::Rect{8, 8, 24, 16}));
  EXPECT_EQ((*layer)->samples[0], 1.0f);
  // Without a layer id the bundle gives its composite, which covers the whole canvas and not just
  // the painted part.
  auto composite = displace_map::map_from_path(bundle, std::nullopt);
  ASSERT_TRUE(composite && *composite);
  EXPECT_EQ((*composite)->rect, CANVAS);

  // The command draws through the map it read from the bundle.
  Session session;
  doc::Document target = test::document_with({});
  target.layers.push_back(test::painted_layer("Layer 1", {0, 0, 32, 32}));
  session.add_document(std::move(target), std::nullopt);
  const std::string params =
      R"({"mapPath":")" + bundle + R"(","mapLayer":)" + std::to_string(part.value) + R"(,"horizontal":50})";
  auto r = session.execute("filter.distort.displace", Value::parse(params));
  ASSERT_TRUE(r) << r.error().message();
  // The layer started as exactly this rectangle, so other bounds show that the map moved pixels. A
  // map read as empty would have left them equal.
  EXPECT_NE(test::doc_of(session).layers.back().content.raster()->content_bounds(),
            (geom::Rect{0, 0, 32, 32}));
}

TEST(BandFilter, OpaqueRowsMatchTheWholeBackground) {
  // The exact Gaussian straight on a file's stored rows gives the bytes of the whole Background
  // filtered with its alpha kept: 8 and 16 bits, gray, colour and CMYK, pictures narrower and
  // shorter than the taps, bands of any height starting anywhere, with only the rows in reach given.
  struct Case {
    color::ColorMode mode;
    color::SampleType sample;
    std::int32_t w, h;
  };
  const Case cases[] = {{color::ColorMode::Rgb, color::SampleType::U8, 700, 300},
                        {color::ColorMode::Grayscale, color::SampleType::U8, 37, 5},
                        {color::ColorMode::Rgb, color::SampleType::U16, 130, 61},
                        {color::ColorMode::Cmyk, color::SampleType::U8, 3, 40}};
  for (const Case& c : cases) {
    const color::PixelFormat format{c.mode, c.sample, true};
    // The last channel is alpha, and the stored rows leave it out.
    const std::size_t channels = format.channels(), colours = channels - 1;
    const std::size_t bps = c.sample == color::SampleType::U16 ? 2 : 1;
    const geom::Rect canvas{0, 0, c.w, c.h};
    raster::Surface layer(format);
    std::vector<float> samples(canvas.area() * channels);
    std::uint32_t seed = 777;
    // Samples come in runs of 97. Runs 0, 3, 6 and so on are flat, going 0, 255, 0 in turn, and
    // the others take the top byte of a generator with a fixed seed, so each run of the test sees
    // the same picture. Alpha is 1 throughout, which the opaque rows rely on.
    for (std::size_t i = 0; i < samples.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Stretches of black and white beside noise, so that sums land on both ends of the scale.
      const std::uint32_t v = (i / 97) % 3 == 0 ? ((i / 97) % 2) * 255 : (seed >> 24);
      samples[i] = i % channels == colours ? 1.0f : static_cast<float>(v) / 255.0f;
    }
    layer.write_region(canvas, samples);
    const std::vector<std::uint8_t> all = layer.to_interleaved(canvas);
    // Copies the colour bytes of each pixel and skips its alpha: for 8-bit RGB 3 of every 4 bytes,
    // for 16-bit RGB 6 of every 8.
    const auto without_alpha = [&](std::span<const std::uint8_t> bytes) {
      std::vector<std::uint8_t> out;
      for (std::size_t p = 0; p < bytes.size() / (channels * bps); ++p)
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p * channels * bps),
                   bytes.begin() + static_cast<std::ptrdiff_t>((p * channels + colours) * bps));
      return out;
    };
    const std::vector<std::uint8_t> stored = without_alpha(all);
    const std::size_t row = static_cast<std::size_t>(c.w) * colours * bps;
    for (const char* params : {R"({"radius":0.1})", R"({"radius":0.6})", R"({"radius":1})", R"({"radius":2.5})",
                               R"({"radius":4})"}) {
      SCOPED_TRACE(fmt::format("{}x{}, {} channels, {} bytes, {}", c.w, c.h, channels, bps, params));
      const auto filter = params_for("filter.blur.gaussianBlur", Value::parse(params));
      ASSERT_TRUE(filter);
      const geom::Rect rewrite = algo::output_area(*filter, layer.content_bounds(), canvas, std::nullopt);
      auto whole = algo::apply_in(layer, *filter, rewrite, canvas, nullptr,
                                  read_limits(layer.content_bounds(), canvas));
      ASSERT_TRUE(whole);
      // The filtered copy takes its alpha back from the layer, as a Background's locked
      // transparency would have it.
      keep_alpha(layer, *whole);
      const std::vector<std::uint8_t> want = without_alpha(whole->to_interleaved(canvas));
      const auto band = band_filter("filter.blur.gaussianBlur", Value::parse(params));
      // A band filter may come without the function for rows, so both are tested before it is
      // called.
      ASSERT_TRUE(band && band->rows);
      const auto reach = static_cast<std::int32_t>(band->reach);
      std::vector<std::uint8_t> got;
      // One band filter serves all four heights in turn. It must therefore accept starting at the
      // top again after a full pass, and give the same bytes for the whole picture, single rows
      // and uneven bands.
      for (const std::int32_t step : {c.h, 1, 7, 100}) {
        got.clear();
        for (std::int32_t y0 = 0; y0 < c.h; y0 += step) {
          const std::int32_t y1 = std::min(c.h, y0 + step);
          // The rows in reach are cut off at the picture's edges. With a reach of 4, the band of
          // rows 7 to 14 in a taller picture is given rows 3 to 18, and a band at the top starts
          // at row 0.
          const auto first = static_cast<std::uint32_t>(std::max(0, y0 - reach));
          const auto last = static_cast<std::uint32_t>(std::min(c.h, y1 + reach));
          algo::blur::OpaqueRows in;
          in.width = static_cast<std::uint32_t>(c.w);
          in.height = static_cast<std::uint32_t>(c.h);
          in.colours = static_cast<std::uint32_t>(colours);
          in.wide = bps == 2;
          // The bytes begin at the first row in reach, and `first` tells the filter which row of
          // the picture that is; the two must agree or rows would be blurred at the wrong height.
          in.bytes = std::span(stored).subspan(first * row, (last - first) * row);
          in.first = first;
          // The output holds the band's own rows and not the extra ones that were read for it.
          std::vector<std::uint8_t> out(static_cast<std::size_t>(y1 - y0) * row);
          ASSERT_TRUE(band->rows(in, static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(y1), out));
          got.insert(got.end(), out.begin(), out.end());
        }
        EXPECT_TRUE(got == want) << "bands of " << step;
      }
      // Rows out of reach missing, or a band past the picture, are declined.
      if (c.h > 2 * reach + 2) {
        algo::blur::OpaqueRows short_in;
        short_in.width = static_cast<std::uint32_t>(c.w);
        short_in.height = static_cast<std::uint32_t>(c.h);
        short_in.colours = static_cast<std::uint32_t>(colours);
        short_in.wide = bps == 2;
        // Just rows 1 and 2 are given. Blurring row 1 also needs row 0, so the call has to be
        // declined.
        short_in.bytes = std::span(stored).subspan(row, 2 * row);
        short_in.first = 1;
        std::vector<std::uint8_t> out(row);
        EXPECT_FALSE(band->rows(short_in, 1, 2, out));
        // Now all rows are there, but the band asked for ends one row below the picture.
        short_in.bytes = stored;
        short_in.first = 0;
        std::vector<std::uint8_t> past(2 * row);
        EXPECT_FALSE(band->rows(short_in, static_cast<std::uint32_t>(c.h - 1), static_cast<std::uint32_t>(c.h + 1), past));
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::cmds::filters

namespace ostrel::cmds::filters {
namespace {

// The stage used for smart filters has three outcomes, and each is checked here: a new surface,
// success without a surface when there is nothing it can do, and an error when rendering is not
// authorised.
TEST(BareSurface, StagesRenderOrChangeNothing) {
  const doc::Layer layer = striped("Layer 1");
  const raster::Surface& s = *layer.surface();
  const auto original = s.read_region(CANVAS);
  const Value radius = Value::parse(R"({"radius":4})");
  auto blurred = apply_filter_to_surface("filter.blur.gaussianBlur", radius, s, CANVAS, nullptr, CANVAS, {});
  ASSERT_TRUE(blurred && *blurred);
  EXPECT_EQ((*blurred)->read_region(CANVAS), bare(layer, *params_for("filter.blur.gaussianBlur", radius), nullptr));
  // The stage returns a new surface and must leave the one it was given as it was.
  EXPECT_EQ(s.read_region(CANVAS), original);

  struct Case {
    const char* id;
    const char* params;
  };
  // Unknown commands and unreadable maps count as no change, so a stored filter that cannot run
  // leaves the picture standing. The Displace command itself refuses a map it cannot read, but its
  // stage does not.
  const Case unchanged[] = {
      {"filter.someFutureFilter", "{}"},
      {"filter.lensCorrection", R"({"edge": "mirror"})"},
      {"plugin.run", R"({"id":"x"})"},
      {"image.adjustments.noSuchKind", "{}"},
      {"filter.distort.displace", R"({"mapPath":"/nonexistent/map.png"})"},
  };
  for (const Case& c : unchanged) {
    auto r = apply_filter_to_surface(c.id, Value::parse(c.params), s, CANVAS, nullptr, CANVAS, {});
    ASSERT_TRUE(r) << c.id;
    EXPECT_FALSE(*r) << c.id;
  }
  auto inverted = apply_filter_to_surface("image.adjustments.invert", Value::object(), s, CANVAS, nullptr, CANVAS, {});
  ASSERT_TRUE(inverted && *inverted);
  EXPECT_NE((*inverted)->read_region(CANVAS), original);

  // The hook stays in force until the end of the test and refuses every id, so it has to come
  // after the stages that are meant to render.
  engine::render_authorization::Scope refusing(std::make_shared<const engine::CommandHookFn>(
      [](std::string_view id, const Value&) -> std::expected<void, engine::EngineError> {
        return std::unexpected(engine::EngineError::failed("refused " + std::string(id)));
      }));
  auto refused = apply_filter_to_surface("filter.blur.gaussianBlur", radius, s, CANVAS, nullptr, CANVAS, {});
  // A refusal comes back as an error and not as an empty surface, so the caller can tell it from a
  // filter that changed nothing.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "refused filter.blur.gaussianBlur");
}

TEST(BandFilter, BlursBandByBandMatchTheWholeBackground) {
  // The band road hands a freshly opened Background over in bands of 256 rows with the rows in reach
  // and nothing else; every band must come out as the whole layer filtered, for the exact Gaussian
  // and for the box passes, whose sums run down whole columns. Bands out of order are declined.
  constexpr std::int32_t W = 300, H = 700;
  const geom::Rect canvas{0, 0, W, H};
  const color::PixelFormat format{color::ColorMode::Rgb, color::SampleType::U8, true};
  raster::Surface layer(format);
  std::vector<float> samples(std::size_t{W} * H * 4);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Every fourth sample is alpha and fully opaque; the others are repeatable noise.
    samples[i] = i % 4 == 3 ? 1.0f : static_cast<float>((seed >> 24) % 256) / 255.0f;
  }
  layer.write_region(canvas, samples);
  for (const auto& [id, params] :
       std::vector<std::pair<const char*, const char*>>{{"filter.blur.gaussianBlur", R"({"radius":2.5})"},
                                                        {"filter.blur.gaussianBlur", R"({"radius":5})"},
                                                        {"filter.blur.gaussianBlur", R"({"radius":20})"},
                                                        {"filter.blur.boxBlur", R"({"radius":7})"}}) {
    SCOPED_TRACE(std::string(id) + " " + params);
    const auto filter = params_for(id, Value::parse(params));
    ASSERT_TRUE(filter);
    const geom::Rect rewrite = algo::output_area(*filter, layer.content_bounds(), canvas, std::nullopt);
    auto whole =
        algo::apply_in(layer, *filter, rewrite, canvas, nullptr, read_limits(layer.content_bounds(), canvas));
    ASSERT_TRUE(whole);
    keep_alpha(layer, *whole);
    // One band filter is made here and used for all bands in order, because the box passes carry
    // their column sums from each band to the next.
    const auto band = band_filter(id, Value::parse(params));
    ASSERT_TRUE(band);
    for (std::int32_t y0 = 0; y0 < H; y0 += 256) {
      const geom::Rect rect{0, y0, W, std::min(H, y0 + 256)};
      // Widened by the reach above and below and then cut to the canvas, so the first band has no
      // rows above it and the last none below.
      const geom::Rect reach = geom::Rect{0, y0 - static_cast<std::int32_t>(band->reach), W,
                                          rect.y1 + static_cast<std::int32_t>(band->reach)}
                                   .intersect(canvas);
      // A new surface with just these rows: a filter that read further would find empty pixels and
      // the comparison would fail.
      raster::Surface rows(format);
      rows.write_region(reach, layer.read_region(reach));
      auto changed = band->change(rows, rect, canvas);
      ASSERT_TRUE(changed) << changed.error().message();
      // The rows in reach are input and no part of the answer, so just the band itself is
      // compared.
      EXPECT_TRUE(changed->to_interleaved(rect) == whole->to_interleaved(rect)) << "band at " << y0;
    }
    // The small Gaussian is left out because it is computed exactly from the rows in reach and
    // carries nothing between bands.
    if (std::string_view(params) != R"({"radius":2.5})") {
      // A fresh filter asked for a band below the top has no sums to carry on.
      const auto fresh = band_filter(id, Value::parse(params));
      raster::Surface rows(format);
      // The whole picture is handed over, so the refusal below must come from the starting row and
      // not from missing rows.
      rows.write_region(canvas, samples);
      EXPECT_FALSE(fresh->change(rows, {0, 256, W, 512}, canvas));
    }
  }
}

}  // namespace
}  // namespace ostrel::cmds::filters
