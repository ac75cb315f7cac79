/*
 * Runs the Layer menu commands for masks, matting, smart objects and export against small
 * documents, and checks stored pixels, replies, undo history and written files. `Menu` supplies
 * the session: its set-up helpers swap in an edited copy of the document without running a
 * command, and the command under test then goes through `run` or `Session::execute`. Undo steps
 * are therefore counted after the set-up, so that a difference comes from the command alone. File
 * tests work in a temporary folder, and two of them narrow file access with a scoped policy.
 */
#include "layer_menu_cmds.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/reveal.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/io.hpp"
#include "budget_fixture.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using namespace cmds;
using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using doc::LayerId;
using geom::Rect;
using test::error_of;

// One pixel layer "P" (active) over a Background of the document's mode.
struct Menu {
  explicit Menu(ColorMode mode = ColorMode::Rgb, SampleType depth = SampleType::U8, std::uint32_t size = 16) {
    doc::Document d = doc::Document::with_background("Doc", size, size, mode, depth,
                                                     color::Color{ColorMode::Rgb, {1, 1, 1, 0}, 1});
    // The third field asks for an alpha channel, so a pixel of "P" has 5 samples in CMYK, 4 in RGB
    // or Lab and 2 in Grayscale.
    const PixelFormat format{mode, depth, true};
    d.layers.push_back(doc::Layer::raster("P", format));
    session.add_document(std::move(d), std::nullopt);
  }
  DocState& state() { return *session.active_doc(); }
  const doc::Document& document() { return state().document(); }
  // Looked up by name on each call, so it finds "P" whichever layer is active; a test that renames
  // the layer could not use it.
  LayerId p() { return test::id_of(document(), "P"); }
  const doc::Layer& layer() { return *document().layer(p()); }
  const raster::Surface& pixels() { return *layer().content.raster(); }
  // Edits a copy and then makes it the session's document, so no command runs and no undo step is
  // recorded here. While `f` runs, `document()` and `p()` still read the old document, which works
  // because ids are the same in the copy. References taken from `document()`, `layer()` or
  // `pixels()` before the call must be fetched again afterwards, as the old document may be gone.
  void change(const std::function<void(doc::Document&)>& f) {
    auto d = std::make_shared<doc::Document>(document());
    f(*d);
    state().doc = d;
  }
  // `samples` holds one pixel in the layer's own format, alpha last, and is repeated over the
  // rectangle. Rectangles are left, top, right, bottom with the last two excluded: {2, 2, 10, 10}
  // covers 8 × 8 pixels.
  void paint(const Rect& r, std::vector<float> samples) {
    change([&](doc::Document& d) { d.layer_mut(p())->content.raster()->fill_rect(r, samples); });
  }
  EngineResult<Value> run(std::string_view id, const char* params = "{}") {
    return session.execute(id, Value::parse(params));
  }
  // An empty string means the command is available; otherwise this is the reason it is disabled.
  std::string reason(std::string_view id) { return session.disabled_reason_with(id, Value::object()).value_or(""); }
  Session session;
};

// Only the 16 × 16 area of the default canvas gets `value`. Outside it the mask stays as
// `reveal_all` made it, which matters if a test uses a larger canvas.
doc::LayerMask mask_of(float value, float density = 1.0f) {
  doc::LayerMask m = doc::LayerMask::reveal_all();
  const float v[] = {value};
  m.surface.fill_rect(Rect{0, 0, 16, 16}, v);
  m.density = density;
  return m;
}

TEST(LayerMaskApply, MultipliesAlphaOnlyAndRemovesTheMask) {
  struct Case {
    float mask, density;
    bool enabled;
    float alpha;
  };
  // Density pulls the mask towards 1, as 1 - density × (1 - mask): a mask of 0 at density 0.5
  // gives 0.5. A disabled mask counts as 1, so the alpha stays whole, but applying still removes
  // it.
  const Case cases[] = {{0.4f, 1, true, 0.4f}, {0.0f, 0.5f, true, 0.5f}, {0.0f, 1, false, 1.0f}};
  for (const Case& c : cases) {
    Menu m(ColorMode::Cmyk, SampleType::U16);
    m.paint(Rect{2, 2, 10, 10}, {0.1f, 0.2f, 0.3f, 0.4f, 1.0f});
    m.change([&](doc::Document& d) {
      auto mask = mask_of(c.mask, c.density);
      mask.enabled = c.enabled;
      d.layer_mut(m.p())->mask = mask;
    });
    const auto before = m.pixels().read_region(Rect{2, 2, 10, 10});
    ASSERT_EQ(error_of(m.run("layer.layerMask.apply")), "");
    EXPECT_FALSE(m.layer().mask);
    EXPECT_EQ(m.state().history.current_label(), "Apply Layer Mask");
    const auto after = m.pixels().read_region(Rect{2, 2, 10, 10});
    // Steps one pixel at a time, four inks and then alpha.
    for (std::size_t i = 0; i < after.size(); i += 5) {
      // Inks are the stored samples, untouched; alpha alone follows the mask (16-bit quantised).
      for (std::size_t k = 0; k < 4; ++k) ASSERT_EQ(after[i + k], before[i + k]);
      ASSERT_NEAR(after[i + 4], c.alpha, 1.0 / 65535);
    }
  }
}

TEST(LayerMaskApply, EmptyLayerLockedLayerAndPredicates) {
  Menu m;
  EXPECT_EQ(m.reason("layer.layerMask.apply"), "the layer has no layer mask");
  m.change([&](doc::Document& d) { d.layer_mut(m.p())->mask = mask_of(0.5f); });
  // An empty layer is no error: its mask goes away and the pixels stay empty.
  ASSERT_EQ(error_of(m.run("layer.layerMask.apply")), "");
  EXPECT_FALSE(m.layer().mask);
  EXPECT_TRUE(m.pixels().content_bounds().is_empty());

  m.paint(Rect{0, 0, 4, 4}, {1, 0, 0, 1});
  m.change([&](doc::Document& d) {
    d.layer_mut(m.p())->mask = mask_of(0.5f);
    d.layer_mut(m.p())->locks.pixels = true;
  });
  // Counted after the set-up, so the comparison below shows that the refused command left no step
  // behind, just as the mask is still there.
  const std::size_t steps = m.state().history.undo_entries().size();
  EXPECT_NE(error_of(m.run("layer.layerMask.apply")).find("is locked"), std::string::npos);
  EXPECT_TRUE(m.layer().mask);
  EXPECT_EQ(m.state().history.undo_entries().size(), steps);
}

TEST(LayerMaskFromTransparency, AlphaBecomesTheMaskAndStoredColoursStayExact) {
  Menu m(ColorMode::Lab, SampleType::U16);
  // The two blocks meet at x = 6 and together fill the region read back below, so each pixel
  // checked there has some alpha.
  m.paint(Rect{2, 2, 6, 6}, {0.7f, 0.3f, 0.6f, 0.25f});
  m.paint(Rect{6, 2, 8, 6}, {0.2f, 0.5f, 0.5f, 1.0f});
  const auto before = m.pixels().read_region(Rect{2, 2, 8, 6});
  ASSERT_EQ(error_of(m.run("layer.layerMask.fromTransparency")), "");
  ASSERT_TRUE(m.layer().mask);
  const doc::LayerMask& mask = *m.layer().mask;
  // The old alpha moves into the mask, to within one 8-bit step, while the layer's own alpha
  // becomes 1. The product, 1 × 0.25, shows the same as before.
  EXPECT_NEAR(mask.value(3, 3), 0.25f, 1.0 / 255);
  EXPECT_NEAR(mask.value(7, 3), 1.0f, 1e-6);
  EXPECT_EQ(mask.value(12, 12), 0.0f);  // hidden outside the content
  const auto after = m.pixels().read_region(Rect{2, 2, 8, 6});
  for (std::size_t i = 0; i < after.size(); i += 4) {
    for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(after[i + k], before[i + k]);
    ASSERT_EQ(after[i + 3], 1.0f);
  }
  EXPECT_EQ(m.state().history.current_label(), "From Transparency");
}

TEST(LayerMaskHideSelection, InvertsTheSelectionAndFreesTheBackground) {
  Menu m;
  EXPECT_EQ(m.reason("layer.layerMask.hideSelection"), "no selection");
  // The selection is a one-channel surface without alpha: 1 inside the 4 × 4 square and nothing
  // painted elsewhere.
  m.change([&](doc::Document& d) {
    raster::Surface sel(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
    const float one[] = {1.0f};
    sel.fill_rect(Rect{4, 4, 8, 8}, one);
    d.selection = sel;
  });
  // The id is kept because the command renames the Background, so a lookup by its old name would
  // fail afterwards.
  const LayerId bg = m.document().layers.front().id;
  ASSERT_EQ(error_of(m.session.execute("layer.layerMask.hideSelection", Value{{"layer", bg.value}})), "");
  const doc::Layer& layer = *m.document().layer(bg);
  // Masking the Background first turns it into an ordinary layer, with a new name and without the
  // transparency and position locks.
  EXPECT_EQ(layer.name, "Layer 0");
  EXPECT_FALSE(layer.locks.transparency || layer.locks.position);
  ASSERT_TRUE(layer.mask);
  EXPECT_EQ(layer.mask->value(5, 5), 0.0f);
  EXPECT_EQ(layer.mask->value(1, 1), 1.0f);
  // Far off the canvas the mask still reveals, so moving the layer would not uncover a hidden
  // border.
  EXPECT_EQ(layer.mask->value(-40, 100), 1.0f);
}

// Straight sRGB pixels of an RGB layer.
std::vector<float> rgba_at(const raster::Surface& s, std::int32_t x, std::int32_t y) { return test::pixel(s, x, y); }

TEST(Matting, RemoveMatteAgainstTheFormula) {
  Menu m;
  m.paint(Rect{0, 0, 1, 1}, {0.25f, 0.25f, 0.25f, 0.5f});
  m.paint(Rect{1, 0, 2, 1}, {0.75f, 0.75f, 0.75f, 0.5f});
  m.paint(Rect{2, 0, 3, 1}, {0.2f, 0.4f, 0.6f, 1.0f});
  ASSERT_EQ(error_of(m.run("layer.matting.removeBlackMatte")), "");
  // Removing black divides the colour by alpha, 0.25 / 0.5 = 0.5, and leaves alpha alone. An
  // opaque pixel divides by 1 and keeps its colour.
  EXPECT_NEAR(rgba_at(m.pixels(), 0, 0)[0], 0.5f, 1.0 / 255);
  EXPECT_NEAR(rgba_at(m.pixels(), 0, 0)[3], 0.5f, 1.0 / 255);
  EXPECT_NEAR(rgba_at(m.pixels(), 1, 0)[0], 1.0f, 1.0 / 255);  // 0.75 / 0.5, clamped
  EXPECT_NEAR(rgba_at(m.pixels(), 2, 0)[1], 0.4f, 1.0 / 255);
  EXPECT_EQ(m.state().history.current_label(), "Remove Black Matte");
  Menu w;
  w.paint(Rect{0, 0, 1, 1}, {0.75f, 0.75f, 0.75f, 0.5f});
  ASSERT_EQ(error_of(w.run("layer.matting.removeWhiteMatte")), "");
  // Removing white first takes out the white share, 1 - alpha: (0.75 - 0.5) / 0.5 = 0.5.
  EXPECT_NEAR(rgba_at(w.pixels(), 0, 0)[0], 0.5f, 1.0 / 255);
}

TEST(Matting, CmykPixelsOutsideTheMatteKeepTheirInks) {
  Menu m(ColorMode::Cmyk, SampleType::U16);
  m.paint(Rect{0, 0, 4, 4}, {0.1f, 0.7f, 0.3f, 0.2f, 1.0f});
  m.paint(Rect{4, 0, 6, 4}, {0.1f, 0.7f, 0.3f, 0.2f, 0.5f});
  const auto before = m.pixels().read_region(Rect{0, 0, 6, 4});
  // The three commands run one after another on the same layer, so the comparison below covers
  // their combined effect.
  for (const char* id : {"layer.matting.removeBlackMatte", "layer.matting.removeWhiteMatte", "layer.matting.defringe"}) {
    ASSERT_EQ(error_of(m.run(id)), "") << id;
  }
  const auto after = m.pixels().read_region(Rect{0, 0, 6, 4});
  // The opaque block's inner pixels are neither matte nor fringe: every sample as stored.
  for (std::int32_t y = 1; y < 3; ++y) {
    for (std::int32_t x = 1; x < 3; ++x) {
      // The region is 6 pixels wide with 5 samples each, so pixel (1, 1) starts at (1 × 6 + 1) × 5
      // = 35.
      const std::size_t i = static_cast<std::size_t>(y * 6 + x) * 5;
      for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(after[i + k], before[i + k]) << x << "," << y;
    }
  }
  // Alpha is never changed; the defringed edge of a flat block keeps the block's inks exactly.
  for (std::size_t i = 4; i < after.size(); i += 5) EXPECT_EQ(after[i], before[i]);
  // Sample 0 to 3 are the inks of the corner pixel (0, 0), which is opaque but on the block's
  // edge.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(after[k], before[k]);
}

TEST(Matting, DefringeTakesTheInteriorColour) {
  // A 7 × 7 opaque square: a red ring around green. Width 1 and 2 both give an all-green square.
  for (const char* params : {R"({"width":1})", R"({"width":2.4})", R"({"width":0})"}) {
    // Width 0 still replaces the one-pixel red ring, so it acts as at least 1. The fractional 2.4
    // is accepted too, and finds green further in.
    Menu m;
    m.paint(Rect{3, 3, 10, 10}, {1, 0, 0, 1});
    m.paint(Rect{4, 4, 9, 9}, {0, 1, 0, 1});
    ASSERT_EQ(error_of(m.run("layer.matting.defringe", params)), "");
    for (std::int32_t y = 3; y < 10; ++y) {
      for (std::int32_t x = 3; x < 10; ++x) {
        EXPECT_EQ(rgba_at(m.pixels(), x, y), (std::vector<float>{0, 1, 0, 1})) << params << " " << x << "," << y;
      }
    }
    // The pixel diagonally outside the square stays transparent: defringing recolours pixels but
    // does not grow the shape.
    EXPECT_EQ(rgba_at(m.pixels(), 2, 2)[3], 0.0f);
    EXPECT_EQ(m.state().history.current_label(), "Defringe");
  }
  // A line thinner than the width has no interior: it keeps its colours.
  Menu line;
  // The line is 3 pixels high, red above and below a blue middle row. At width 5 no pixel is far
  // enough from an edge to lend its colour.
  line.paint(Rect{2, 5, 12, 8}, {1, 0, 0, 1});
  line.paint(Rect{2, 6, 12, 7}, {0, 0, 1, 1});
  ASSERT_EQ(error_of(line.run("layer.matting.defringe", R"({"width":5})")), "");
  EXPECT_EQ(rgba_at(line.pixels(), 5, 5), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(rgba_at(line.pixels(), 5, 6), (std::vector<float>{0, 0, 1, 1}));
}

TEST(Matting, DecontaminateWithoutAmountChangesNothingButRecords) {
  Menu m;
  m.paint(Rect{2, 2, 8, 8}, {1, 0, 0, 0.5f});
  const auto before = m.pixels().read_region(Rect{0, 0, 16, 16});
  const std::size_t steps = m.state().history.undo_entries().size();
  // Amount 0 gives back the same samples but still counts as an edit, so exactly one undo step is
  // added.
  ASSERT_EQ(error_of(m.run("layer.matting.colorDecontaminate", R"({"amount":0,"radius":0.5})")), "");
  EXPECT_EQ(m.pixels().read_region(Rect{0, 0, 16, 16}), before);
  EXPECT_EQ(m.state().history.undo_entries().size(), steps + 1);
}

TEST(LayerMenuPredicates, Reasons) {
  Menu m;
  m.change([&](doc::Document& d) {
    d.layers.push_back(doc::Layer("Levels", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Levels{}))));
  });
  // `change` replaces only the document, so the active layer has to be set separately for the
  // predicates to see it.
  m.state().active = test::id_of(m.document(), "Levels");
  EXPECT_EQ(m.reason("layer.matting.defringe"), "active layer is an Adjustment layer, not a pixel layer");
  EXPECT_EQ(m.reason("layer.smartObjects.stackMode.median"), "the active layer is not a smart object");
  EXPECT_EQ(m.reason("layer.smartObjects.revealInFinder"), "the active layer is not a linked smart object");
  EXPECT_EQ(m.reason("layer.layerContentOptions"), "");
  // The reply names the editor that suits the layer's content, with the kind of adjustment after
  // the colon.
  auto r = m.run("layer.layerContentOptions");
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ((*r)["editor"], "adjustment:levels");
  m.state().active = m.p();
  EXPECT_EQ(m.reason("layer.layerContentOptions"), "Pixel layers have no content options");
  // Running a disabled command fails with the same reason that the predicate gives.
  EXPECT_NE(error_of(m.run("layer.layerContentOptions")).find("Pixel layers have no content options"), std::string::npos);
}

TEST(LayerMenuStackMode, APixelLayerNamedByParamIsRefusedInsideTheEdit) {
  Menu m;
  doc::SmartObject smart;
  smart.source = doc::SmartSource::Linked{"x.png"};
  m.change([&](doc::Document& d) { d.layers.push_back(doc::Layer("S", doc::LayerContent(smart))); });
  // With the smart object active the command counts as available, so the refusal can come only
  // once the `layer` parameter has picked "P". The message still speaks of the active layer.
  m.state().active = test::id_of(m.document(), "S");
  const std::size_t steps = m.state().history.undo_entries().size();
  EXPECT_NE(error_of(m.session.execute("layer.smartObjects.stackMode.mean", Value{{"layer", m.p().value}}))
                .find("the active layer is not a smart object"),
            std::string::npos);
  EXPECT_EQ(m.state().history.undo_entries().size(), steps);
}

struct TempDir {
  ostrel::test_support::TempFolder folder{"ostrel-layer-menu"};
  // Members are initialised in the order they are declared, so `folder` must stay above `path`,
  // which reads from it.
  fs::path path = folder.path();
};

TEST(RevealInFinder, ShowsTheFolderWithoutAShellAndNeverTheFile) {
  TempDir dir;
  fs::create_directories(dir.path / "links");
  // The name holds a semicolon and spaces, which a shell would split. The stream is a temporary,
  // so the file is closed at the end of this statement.
  std::ofstream(dir.path / "links" / "a;rm -rf ~.png") << "x";
  Menu m;
  doc::SmartObject smart;
  smart.source = doc::SmartSource::Linked{"links/a;rm -rf ~.png"};
  m.change([&](doc::Document& d) { d.layers.push_back(doc::Layer("S", doc::LayerContent(smart))); });
  m.state().active = test::id_of(m.document(), "S");

  // Never saved: a relative link cannot be placed.
  EXPECT_NE(error_of(m.run("layer.smartObjects.revealInFinder", R"({"dryRun":true})"))
                .find("the linked file links/a;rm -rf ~.png is not opened: "),
            std::string::npos);

  // A relative link is resolved against the folder of the document's own file, so giving the
  // document a path is enough to find it.
  m.state().path = dir.path / "doc.ostrel";
  auto dry = m.run("layer.smartObjects.revealInFinder", R"({"dryRun":true})");
  ASSERT_EQ(error_of(dry), "");
  const std::string folder = (dir.path / "links").string();
  // A dry run returns the program and its arguments without starting it. The folder is one
  // separate argument, and "--" ends the options, so a folder whose name begins with a dash is not
  // read as one.
  EXPECT_EQ(*dry, (Value{{"program", "gio"}, {"args", Value::array({"open", "--", folder})}}));

  std::vector<std::pair<std::string, std::vector<std::string>>> launched;
  // Records each launch and reports success, so the call can be inspected without opening a file
  // manager.
  engine::reveal::set_launcher([&](const std::string& program, const std::vector<std::string>& args) {
    launched.emplace_back(program, args);
    return std::expected<void, std::string>{};
  });
  // A dryRun that is not a boolean is refused and starts nothing; false starts the program.
  EXPECT_EQ(error_of(m.run("layer.smartObjects.revealInFinder", R"({"dryRun":"true"})")),
            "invalid parameters for `layer.smartObjects.revealInFinder`: `dryRun` must be a boolean, not \"true\"");
  EXPECT_TRUE(launched.empty());
  auto run = m.run("layer.smartObjects.revealInFinder", R"({"dryRun":false})");
  ASSERT_EQ(error_of(run), "");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].second.back(), folder);
  // A failed launch comes back as the command's error, with the program's name in front.
  engine::reveal::set_launcher([](const std::string&, const std::vector<std::string>&) {
    return std::expected<void, std::string>(std::unexpected(std::string("No such file or directory")));
  });
  EXPECT_EQ(error_of(m.run("layer.smartObjects.revealInFinder")), "gio: No such file or directory");

  // A confined session reveals only what it may read.
  {
    // The policy refuses every path, and even a dry run asks it. The enclosing braces end the
    // scope, so the later checks run without it.
    file_access::Scope confined(std::make_shared<const file_access::PolicyFn>(
        [](const fs::path&, file_access::Access) -> std::expected<void, std::string> {
          return std::unexpected(std::string("outside the allowed folders"));
        }));
    EXPECT_NE(error_of(m.run("layer.smartObjects.revealInFinder", R"({"dryRun":true})")).find("is not allowed"),
              std::string::npos);
  }
  // The launcher is set through a free function and not on the session, so the failing one would
  // otherwise stay in place after this test.
  engine::reveal::set_launcher({});

  doc::SmartObject embedded;
  embedded.source = doc::SmartSource::Embedded{"e.png", nullptr};
  // Same layer, other source: embedded content has no file on disk to show, so it is refused like
  // a layer that is no smart object.
  m.change([&](doc::Document& d) { d.layer_mut(test::id_of(d, "S"))->content = doc::LayerContent(embedded); });
  EXPECT_NE(error_of(m.run("layer.smartObjects.revealInFinder", R"({"dryRun":true})")).find("not a linked smart object"),
            std::string::npos);
}

TEST(LayerExport, CropsToTheVisiblePixels) {
  TempDir dir;
  Menu m(ColorMode::Rgb, SampleType::U8, 64);
  m.paint(Rect{10, 5, 30, 20}, {0, 0, 1, 1});
  m.change([&](doc::Document& d) { d.layer_mut(m.p())->opacity = 0.5f; });
  // The upper-case extension is deliberate: the check on the file type must ignore case.
  const std::string path = (dir.path / "out.PNG").string();
  auto r = m.session.execute("layer.quickExportAsPng", Value{{"path", path}});
  ASSERT_EQ(error_of(r), "");
  // The crop follows the painted rectangle, 30 - 10 = 20 wide and 20 - 5 = 15 high, not the 64 ×
  // 64 canvas.
  EXPECT_EQ((*r)["width"], 20);
  EXPECT_EQ((*r)["height"], 15);
  EXPECT_EQ((*r)["bytes"], fs::file_size(path));
  // Exporting is not saving or editing, so the document must not become dirty.
  EXPECT_FALSE(m.state().dirty());

  auto made = layer_menu_cmds::layer_document(m.document(), m.p());
  ASSERT_TRUE(made);
  // Pixel (0, 0) of the cropped document is (10, 5) on the canvas, and the layer's opacity of 0.5
  // has been folded into its alpha.
  EXPECT_NEAR(test::pixel(*made->layers[0].content.raster(), 0, 0)[3], 0.5f, 1.0 / 255);

  struct Case {
    const char* id;
    Value params;
    std::string error;
  };
  const Case refused[] = {
      {"layer.quickExportAsPng", Value{{"path", (dir.path / "a.jpg").string()}}, "Quick Export as PNG writes .png files"},
      {"layer.exportAs", Value{{"path", ""}}, "missing `path` (UIs ask for one)"},
      {"layer.exportAs", Value{{"path", 3}}, "missing `path` (UIs ask for one)"},
      {"layer.exportAs", Value{{"layer", m.document().layers.front().id.value}, {"path", "x.png"}}, ""},
  };
  for (const Case& c : refused) {
    const std::string e = error_of(m.session.execute(c.id, c.params));
    // A row with an empty error only runs the command; its result is not checked.
    if (c.error.empty()) continue;
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
  }
  // The Background row names a relative path, so it may have written into the working directory.
  // `fs::remove` does not mind if the file is absent.
  fs::remove("x.png");
  // Pixels that are stored but fully transparent count as empty, so there is nothing to crop to.
  m.change([&](doc::Document& d) { d.layer_mut(m.p())->content.raster()->fill_rect(Rect{0, 0, 64, 64}, std::vector<float>{0, 0, 0, 0}); });
  EXPECT_EQ(error_of(m.session.execute("layer.exportAs", Value{{"path", (dir.path / "e.png").string()}})), "the layer is empty");
}

// Written into its temporary as it is made, the file is the one the layer's document encodes to
// whole, in every mode and depth, flat and layered, and the reply counts its bytes.
TEST(LayerExport, TheFileIsTheOneTheLayersDocumentEncodesTo) {
  struct Case {
    ColorMode mode;
    SampleType depth;
    const char* file;
  };
  const Case cases[] = {
      {ColorMode::Rgb, SampleType::U8, "rgb.png"},         {ColorMode::Rgb, SampleType::U8, "rgb.jpg"},
      {ColorMode::Cmyk, SampleType::U16, "cmyk.tif"},      {ColorMode::Lab, SampleType::U16, "lab.psd"},
      {ColorMode::Grayscale, SampleType::F32, "grey.tif"}, {ColorMode::Rgb, SampleType::U16, "rgb.bmp"}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Menu m(c.mode, c.depth, 300);
    const std::size_t channels = PixelFormat{c.mode, c.depth, true}.channels();
    // Samples are interleaved row by row, 280 × 260 pixels in all, to match the rectangle written
    // below. Alpha rises from 0.25 in the first row to 1 in the last and never reaches 0, so no
    // border is cropped. The other channels differ in slope: at x = 1, y = 0 the first is 3 / 255
    // and the second 4 / 255.
    std::vector<float> ramp;
    for (int y = 0; y < 260; ++y)
      for (int x = 0; x < 280; ++x)
        for (std::size_t k = 0; k < channels; ++k)
          ramp.push_back(k + 1 == channels ? 0.25f + 0.75f * static_cast<float>(y) / 259.0f
                                           : static_cast<float>((x * (k + 3) + y * 7) % 256) / 255.0f);
    m.change([&](doc::Document& d) {
      d.layer_mut(m.p())->content.raster()->write_region(Rect{10, 20, 290, 280}, ramp);
    });
    const fs::path path = dir.path / c.file;
    auto r = m.session.execute("layer.exportAs", Value{{"path", path.string()}});
    ASSERT_EQ(error_of(r), "");
    auto made = layer_menu_cmds::layer_document(m.document(), m.p());
    ASSERT_TRUE(made);
    // Encodes the same layer document in memory with default options, as the reference for the
    // bytes on disk, the byte count and the warnings.
    const auto whole = io::export_with(*made, path.string(), {}, {});
    ASSERT_TRUE(whole) << whole.error().message();
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}) == whole->bytes);
    EXPECT_EQ((*r)["bytes"], whole->bytes.size());
    EXPECT_EQ((*r)["warnings"], Value(whole->warnings));
  }
}

// Exporting a layer renders it over the canvas, and hiding the selection reads it over the canvas:
// both are weighed against the memory budget first.
TEST(LayerMenu, WholeCanvasWorkPastTheMemoryBudgetIsRefused) {
  TempDir dir;
  const std::string png = (dir.path / "l.png").string();
  const test::BudgetCase cases[] = {
      {"layer.exportAs", Value{{"path", png}}, "exporting the layer"},
      {"layer.quickExportAsPng", Value{{"path", png}}, "exporting the layer"},
      {"layer.layerMask.hideSelection", Value::object(), "Hide Selection"},
  };
  for (const test::BudgetCase& c : cases) {
    Menu m(ColorMode::Rgb, SampleType::U8, 1000);
    m.paint(Rect{0, 0, 500, 500}, {1, 0, 0, 1});
    // Hide Selection needs a selection to be available at all; the export rows do not use it.
    m.change([](doc::Document& d) { d.selection = raster::Surface(PixelFormat{ColorMode::Grayscale, SampleType::U8, false}); });
    m.change([](doc::Document& d) { d.selection->fill_rect(Rect{0, 0, 300, 300}, std::vector<float>{1}); });
    test::expect_refused_by_budget(m.session, c.command, c.params, c.what);
    // The refusal comes before the output is opened, so no file is left at the path.
    EXPECT_FALSE(fs::exists(png));
  }
}

TEST(LayerExport, AConfinedSessionWritesOnlyInsideItsWriteRoot) {
  TempDir dir;
  fs::create_directories(dir.path / "out");
  fs::create_directories(dir.path / "elsewhere");
  // A link inside the root pointing outside it must not carry the file out.
  fs::create_symlink(dir.path / "elsewhere" / "target.png", dir.path / "out" / "link.png");
  Menu m;
  m.paint(Rect{0, 0, 4, 4}, {1, 0, 0, 1});
  const fs::path root = dir.path / "out";
  file_access::Scope confined(std::make_shared<const file_access::PolicyFn>(
      [root](const fs::path& p, file_access::Access access) -> std::expected<void, std::string> {
        // Reads are allowed anywhere. A write passes only if its resolved parent is the root
        // itself, so a subfolder of the root would be refused as well.
        if (access != file_access::Access::Write) return {};
        const fs::path parent = fs::weakly_canonical(p).parent_path();
        if (parent == fs::weakly_canonical(root)) return {};
        return std::unexpected(std::string("outside the write root"));
      }));
  // The link's target does not exist yet, so a write that followed it would create a file in
  // "elsewhere", which must stay empty.
  for (const fs::path& refused : {dir.path / "elsewhere" / "a.png", dir.path / "out" / "link.png"}) {
    const std::string e = error_of(m.session.execute("layer.exportAs", Value{{"path", refused.string()}}));
    EXPECT_NE(e.find("writing"), std::string::npos) << e;
  }
  // Nothing was made: no file, no temporary.
  EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
  // The iterator lists the link itself without following it, so one entry means that only the link
  // is there.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path / "out")) ++entries;
  EXPECT_EQ(entries, 1u);
  ASSERT_EQ(error_of(m.session.execute("layer.exportAs", Value{{"path", (root / "ok.png").string()}})), "");
  EXPECT_TRUE(fs::exists(root / "ok.png"));
}

TEST(MaskAllObjects, ACanvasTooNarrowFindsNothing) {
  Menu m(ColorMode::Rgb, SampleType::U8, 3);
  m.paint(Rect{0, 0, 3, 3}, {1, 0, 0, 1});
  // The canvas is 3 pixels wide and fully painted, yet the search reports no objects as an error
  // and records no undo step.
  const std::size_t steps = m.state().history.undo_entries().size();
  EXPECT_EQ(error_of(m.run("layer.maskAllObjects")), "no objects were found");
  EXPECT_EQ(m.state().history.undo_entries().size(), steps);
}

}  // namespace
}  // namespace ostrel::engine
