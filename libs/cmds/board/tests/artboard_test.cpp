/*
 * Runs the artboard commands through a session and checks the JSON answers, the error texts, the
 * document and the history they leave. The fixture tests begin on a 1000 × 800 canvas with the
 * pixel layer L selected, and the ids taken from answers feed the later calls. Answers give a rect
 * as [x, y, width, height] while document rects hold two corners, so one board reads differently
 * in the two forms. A board left of the origin makes the canvas fit shift the whole document, so
 * positions expected after that are the shifted ones.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "board_cmds.hpp"
#include "board_test_support.hpp"
#include "budget_fixture.hpp"
#include "ostrel/canvas_change/artboard_fit.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::parse;

class Artboards : public test::BoardSession {
 protected:
  // Makes a board that is expected to succeed and turns the numeric `layer` of the answer into an
  // id for later lookups.
  doc::LayerId made(std::string_view params = "{}") {
    return doc::LayerId{ok("layer.new.artboard", params)["layer"].get<std::uint64_t>()};
  }
};

// Defaults come from the canvas and the boards already there: with no board yet the new one covers
// the canvas, and the next starts 100 px past the last right edge, at 1000 + 100 = 1100.
TEST_F(Artboards, NewBoardsLandRightOfTheLastOne) {
  const Value first = ok("layer.new.artboard");
  EXPECT_EQ(first["rect"], parse("[0,0,1000,800]"));
  EXPECT_EQ(document().layer(doc::LayerId{first["layer"].get<std::uint64_t>()})->name, "Artboard 1");
  // The preset's 595 × 842 wins over the width of 50. The canvas then grows to 1100 + 595 = 1695
  // by 842.
  const Value second = ok("layer.new.artboard", R"({"preset":"a4","width":50})");
  EXPECT_EQ(second["rect"], parse("[1100,0,595,842]"));
  EXPECT_EQ(document().size, (geom::Size{1695, 842}));
  const doc::Artboard& a4 = *document().layer(doc::LayerId{second["layer"].get<std::uint64_t>()})->content.group()->artboard;
  EXPECT_EQ(a4.preset, "a4");
  EXPECT_EQ(*session.active_doc()->active, doc::LayerId{second["layer"].get<std::uint64_t>()});
  EXPECT_EQ(ok("layer.new.artboard", R"({"rect":[10,20,30,40],"background":"black"})")["rect"],
            parse("[10,20,30,40]"));
  // Three boards bring the count from 1 to 4: a board and the canvas growth it causes are undone
  // together.
  EXPECT_EQ(steps(), 4u);
  const std::string prefix = "invalid parameters for `layer.new.artboard`: ";
  // Preset names are matched exactly, so a trailing space is enough for a refusal.
  EXPECT_EQ(error("layer.new.artboard", R"({"preset":"A4 "})"), prefix + "unknown preset `A4 `");
  EXPECT_EQ(error("layer.new.artboard", R"({"rect":[1,2,3]})"), prefix + "\"rect\" must be [x, y, width, height] with a positive size");
  // This list has both a wrong length and a wrong type; the type of the entry is reported first.
  EXPECT_EQ(error("layer.new.artboard", R"({"rect":[10,"a",20,30,40]})"),
            prefix + "`rect[1]` must be a number, not \"a\"");
  EXPECT_EQ(error("layer.new.artboard", R"({"x":3000000000})"), prefix + "`x` = 3000000000 is outside the 32-bit coordinate range");
  EXPECT_EQ(error("layer.new.artboard", R"({"background":"White"})"),
            prefix + "unknown background `White` (white|black|transparent|custom)");
  // `x` and `width` each fit 32 bits, but the right edge 2147483000 + 1000 = 2147484000 passes
  // 2147483647. The 842 in the message is the canvas height, which stands in for the height left
  // out.
  EXPECT_EQ(error("layer.new.artboard", R"({"x":2147483000,"width":1000})"),
            prefix + "the artboard [x, y, width, height] = [2147483000, 0, 1000, 842] reaches outside the 32-bit coordinate "
                     "range (-2147483648..=2147483647)");
}

TEST_F(Artboards, BackgroundsAndTheCanvasFit) {
  // Without a `color`, a custom background falls back to white.
  const doc::LayerId custom = made(R"({"background":"custom"})");
  EXPECT_EQ(document().layer(custom)->content.group()->artboard->background, doc::ArtboardBackground(doc::ArtboardBackground::White{}));
  // A `color` needs no `background` beside it. Its last hex pair is the alpha: 0x80 is 128 of 255.
  const doc::LayerId coloured = made(R"({"color":"#ff000080","x":-50})");
  EXPECT_EQ(document().layer(coloured)->content.group()->artboard->background,
            doc::ArtboardBackground(color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 128.0f / 255}));
  // The board left of the origin moved everything 50 px right and widened the canvas.
  EXPECT_EQ(board_rect(coloured), (geom::Rect{0, 0, 1000, 800}));
  EXPECT_EQ(board_rect(custom), (geom::Rect{50, 0, 1050, 800}));
  EXPECT_EQ(document().size, (geom::Size{1050, 800}));
  // L is in no board and still moves with the rest: its left edge goes from x 100 to 150.
  EXPECT_EQ(test::pixel(*document().layer(layer("L"))->content.raster(), 150, 100)[0], 1.0f);
}

// Moving the first board to the origin would need a shift of 10 and put the far edge at 300020,
// past the 300000 limit. The boards therefore keep their places and the width is capped at 300000.
// The height stays 100 although the boards are only 10 tall, as fitting does not shrink the
// canvas.
TEST(ArtboardFit, BoardsSpreadTooFarAreNotShifted) {
  doc::Document d("d", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
  doc::GroupContent g;
  g.artboard = doc::Artboard{{-10, 0, 10, 10}, {}, ""};
  d.layers.emplace_back("far", g);
  g.artboard = doc::Artboard{{299995, 0, 300010, 10}, {}, ""};
  d.layers.emplace_back("farther", g);
  ASSERT_TRUE(canvas_change::fit_canvas(d));
  EXPECT_EQ(d.layers[0].content.group()->artboard->rect.x0, -10);
  EXPECT_EQ(d.size, (geom::Size{300000, 100}));
  // The default name is numbered by the names in use, not by the number of boards; neither "far"
  // nor "farther" takes "Artboard 1".
  EXPECT_EQ(cmds::board::next_artboard_name(d), "Artboard 1");
}

TEST_F(Artboards, FromGroupsAndFromLayers) {
  EXPECT_EQ(error("layer.new.artboardFromGroup"),
            "command `layer.new.artboardFromGroup` is not available right now: select a layer group");
  // The board takes the bounds of the selected layer: corners (100,100) and (200,150) give a size
  // of 100 × 50. An empty `name` is kept as given and not replaced by a default.
  const Value from_layers = ok("layer.new.artboardFromLayers", R"({"name":""})");
  EXPECT_EQ(from_layers["rect"], parse("[100,100,100,50]"));
  const doc::LayerId board{from_layers["layer"].get<std::uint64_t>()};
  EXPECT_EQ(document().layer(board)->name, "");
  EXPECT_EQ(document().artboard_of(layer("L")), board);
  EXPECT_EQ(error("layer.new.artboardFromLayers"),
            "command `layer.new.artboardFromLayers` is not available right now: the selection is already in an artboard");
  change([](doc::Document& d) { d.layers.push_back(test::group_layer("G", {test::painted_layer("in G", {5, 5, 10, 10})})); });
  ASSERT_TRUE(session.select_layer(layer("G")));
  // The group itself becomes the board, so the lookup by the name G still finds it below. Its rect
  // is the bounds of its contents, corners (5,5) and (10,10).
  EXPECT_EQ(ok("layer.new.artboardFromGroup", R"({"background":"transparent"})")["rect"], parse("[5,5,5,5]"));
  EXPECT_TRUE(document().layer(layer("G"))->content.group()->expanded);
  // A group inside another group stays a group; a board is not a group to make one from.
  change([](doc::Document& d) {
    d.layers.push_back(
        test::group_layer("Outer", {test::group_layer("Inner", {test::painted_layer("x", {0, 0, 2, 2})})}));
  });
  ASSERT_TRUE(session.select_layer(layer("Inner")));
  EXPECT_EQ(error("layer.new.artboardFromGroup"),
            "command `layer.new.artboardFromGroup` is not available right now: artboards must be top-level: "
            "select a group that is not nested");
  // G is a board by now, so it no longer counts as a layer group and gets the same message as a
  // pixel layer.
  ASSERT_TRUE(session.select_layer(layer("G")));
  EXPECT_EQ(error("layer.new.artboardFromGroup"),
            "command `layer.new.artboardFromGroup` is not available right now: select a layer group");
}

TEST_F(Artboards, EditMovesTheBoardWithItsContents) {
  const Value from_layers = ok("layer.new.artboardFromLayers");
  const doc::LayerId board{from_layers["layer"].get<std::uint64_t>()};
  // The board goes from x 100 to 300 and takes its contents along by the same 200 px, so L's first
  // pixel is then found at (300,100). The preset sets the size to 1280 × 800.
  ok("layer.artboard.set", R"({"x":300,"preset":"Web 1280"})");
  EXPECT_EQ(board_rect(board), (geom::Rect{300, 100, 1580, 900}));
  EXPECT_EQ(test::pixel(*document().layer(layer("L"))->content.raster(), 300, 100)[0], 1.0f);
  EXPECT_EQ(document().layer(board)->content.group()->artboard->preset, "Web 1280");
  // Only the frame of the board moves up here; L stays at y 100. The preset name survives because
  // the size is unchanged.
  ok("layer.artboard.set", R"({"y":0,"moveContents":false})");
  EXPECT_EQ(document().layer(board)->content.group()->artboard->preset, "Web 1280");
  EXPECT_EQ(test::pixel(*document().layer(layer("L"))->content.raster(), 300, 100)[0], 1.0f);
  // A width of its own no longer matches the preset, so the preset name is cleared.
  ok("layer.artboard.set", R"({"width":500,"name":"Home"})");
  EXPECT_EQ(document().layer(board)->content.group()->artboard->preset, "");
  EXPECT_EQ(document().layer(board)->name, "Home");
  EXPECT_EQ(error("layer.artboard.set", R"({"layer":1})"), "invalid parameters for `layer.artboard.set`: the layer is not an artboard");
  // The board now spans x 300 to 800 and y 0 to 800. Only guides strictly inside it go, 400 and
  // the horizontal 50; those lying on its edges, 300 and 800, stay.
  change([](doc::Document& d) {
    d.guides.vertical = {300, 400, 800};
    d.guides.horizontal = {50};
  });
  EXPECT_EQ(ok("view.clearSelectedArtboardGuides"), parse(R"({"cleared":2})"));
  EXPECT_EQ(document().guides.vertical, (std::vector<double>{300, 800}));
  EXPECT_EQ(ok("view.clearSelectedArtboardGuides"), parse(R"({"cleared":0})"));
}

// The search steps by the board's width plus a gap of 100: 1100 and 2200 are taken, 3300 is free.
// The board at y 1200 lies in another row and blocks nothing.
TEST_F(Artboards, AddBesideSkipsBoardsInTheWay) {
  const doc::LayerId a = made(R"({"rect":[0,0,1000,1000]})");
  made(R"({"rect":[1100,0,1000,1000]})");
  made(R"({"rect":[2200,0,1000,1000]})");
  made(R"({"rect":[1100,1200,1000,1000]})");
  ASSERT_TRUE(session.select_layer(a));
  EXPECT_EQ(ok("layer.artboard.addBeside")["rect"], parse("[3300,0,1000,1000]"));
  ASSERT_TRUE(session.select_layer(a));
  // The copy belongs at x -1100, so the fit moves everything right by 1100. The answer already
  // holds the rect after that shift, and the source board is found at 1100.
  const Value left = ok("layer.artboard.addBeside", R"({"side":"left","duplicate":true})");
  EXPECT_EQ(left["rect"], parse("[0,0,1000,1000]"));
  EXPECT_EQ(board_rect(a), (geom::Rect{1100, 0, 2100, 1000}));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Duplicate Artboard");
  EXPECT_EQ(document().layer(doc::LayerId{left["layer"].get<std::uint64_t>()})->name, "Artboard 1 copy");
  EXPECT_EQ(error("layer.artboard.addBeside", R"({"side":"Left"})"),
            "invalid parameters for `layer.artboard.addBeside`: unknown side `Left` (left|right|top|bottom)");
}

// A duplicated board uses the same search: 400 + 100 = 500 is taken, so the copy lands at 1000 and
// the canvas widens to 1400.
TEST_F(Artboards, DuplicatingALayerPlacesACopiedBoardBesideIt) {
  const doc::LayerId a = made(R"({"rect":[0,0,400,300]})");
  made(R"({"rect":[500,0,400,300]})");
  ASSERT_TRUE(session.select_layer(a));
  const Value copy = ok("layer.duplicate");
  EXPECT_EQ(board_rect(doc::LayerId{copy["layer"].get<std::uint64_t>()}), (geom::Rect{1000, 0, 1400, 300}));
  EXPECT_EQ(document().size.width, 1400u);
  // A move that carries a board off the canvas grows the canvas around it.
  ok("layer.translate", fmt::format(R"({{"layer":{},"dx":-100}})", a.value));
  // The board went to x -100 and was shifted back to 0. The copy's right edge moved by the same
  // 100, from 1400 to 1500.
  EXPECT_EQ(board_rect(a), (geom::Rect{0, 0, 400, 300}));
  EXPECT_EQ(document().size.width, 1500u);
}

TEST_F(Artboards, ExportToFilesAndPdf) {
  EXPECT_EQ(error("file.export.artboardsToPdf", R"({"path":"x.pdf"})"),
            "command `file.export.artboardsToPdf` is not available right now: the document has no artboards");
  const doc::LayerId a = made(R"({"rect":[0,0,40,30],"name":"Home Page"})");
  // This board starts at x -60, so the document shifts by 60 and the first board ends up at x 60
  // to 100.
  const doc::LayerId b = made(R"({"rect":[-60,0,20,10],"background":"black","name":"B/2"})");
  change([](doc::Document& d) { d.guides.vertical = {60, 100}; });
  const std::string out = at("out");
  // The repeated id gives one file, and entries that match no board are skipped. The extension
  // loses its dot and its capitals, the slash in the board name becomes an underscore, and the
  // default prefix is the document name without its extension.
  const Value files = ok("file.export.artboardsToFiles", fmt::format(R"({{"dir":"{}","format":".PNG","artboards":[{},{},"x",-1]}})",
                                                                     out, b.value, b.value));
  EXPECT_EQ(files, parse(fmt::format(R"({{"files":["{}/screens_0000_B_2.png"]}})", out)));
  const doc::Document opened = test::opened(out + "/screens_0000_B_2.png");
  EXPECT_EQ(opened.size, (geom::Size{20, 10}));
  // An empty prefix also drops the underscore after it. Home Page is second although it was made
  // first.
  EXPECT_EQ(ok("file.export.artboardsToFiles", fmt::format(R"({{"dir":"{}","prefix":""}})", out))["files"][1], out + "/0001_Home Page.png");
  // An empty list selects no board; it does not mean all of them.
  EXPECT_EQ(error("file.export.artboardsToFiles", fmt::format(R"({{"dir":"{}","artboards":[]}})", out)),
            "invalid parameters for `file.export.artboardsToFiles`: no matching artboards");
  EXPECT_EQ(error("file.export.artboardsToFiles", fmt::format(R"({{"dir":"{}","format":"a/b"}})", out)),
            "invalid parameters for `file.export.artboardsToFiles`: `format` must be a file extension, not `a/b`");
  // A save that fails part way says how many files it wrote.
  std::filesystem::create_directories(out + "/screens_0001_Home Page.bmp");
  // The directory made above occupies the name of the second file, so that write fails after the
  // first has succeeded.
  EXPECT_TRUE(error("file.export.artboardsToFiles", fmt::format(R"({{"dir":"{}","format":"bmp"}})", out))
                  .ends_with("(1 of 2 files were written before this)"));
  const std::string pdf = at("boards.pdf");
  EXPECT_EQ(ok("file.export.artboardsToPdf", fmt::format(R"({{"path":"{}"}})", pdf)), parse(fmt::format(R"({{"pages":2,"path":"{}"}})", pdf)));
  const std::vector<std::uint8_t> bytes = *file_routines::read_file(pdf);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_TRUE(text.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"));
  // Each page takes three objects after the catalog and the page tree, so the pages are objects 3
  // and 6. That makes 2 + 2 × 3 = 8 objects, and the trailer's size of 9 also counts entry 0.
  EXPECT_NE(text.find("<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>"), std::string::npos);
  EXPECT_NE(text.find("/MediaBox [0 0 20.000 10.000]"), std::string::npos);
  EXPECT_NE(text.find("trailer\n<< /Size 9 /Root 1 0 R >>"), std::string::npos);
  // Exports add no history step: two boards leave the count at 3, just as three boards left it at
  // 4 in the first test.
  EXPECT_EQ(steps(), 3u);
  (void)a;
}

TEST_F(Artboards, APagePastTheMemoryBudgetIsRefusedBeforeItIsRendered) {
  made(R"({"rect":[0,0,1000,800],"name":"Big"})");
  const std::string pdf = at("big.pdf");
  test::expect_refused_by_budget(session, "file.export.artboardsToPdf", Value{{"path", pdf}}, "Artboards to PDF");
  // The refusal has to come before the output is created, so not even an empty file may remain.
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

}  // namespace
}  // namespace ostrel::engine
