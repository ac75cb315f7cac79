/*
 * Runs the frame and note commands through a session and checks answers, refusals and the
 * resulting document. A frame is a group whose mask cuts its contents to a rectangle or an
 * ellipse, so those tests read coverage straight from the mask. The note tests follow one list of
 * notes through adding, editing, deleting and importing; indices and later expectations depend on
 * the calls before them. Both fixtures begin with a 1000 × 800 canvas on which the pixel layer L
 * is selected.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "board_test_support.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::parse;

class Frames : public test::BoardSession {
 protected:
  // Coverage from 0 to 1 at a canvas pixel. The layer must exist and have a mask, as both are
  // dereferenced unchecked.
  float mask_at(doc::LayerId id, std::int32_t x, std::int32_t y) {
    return document().layer(id)->mask->value(x, y);
  }
};

TEST_F(Frames, ANewFrameIsAMaskedGroup) {
  const Value made = ok("layer.new.frame", R"({"x":10,"y":10,"width":100,"height":50})");
  const doc::LayerId id{made["layer"].get<std::uint64_t>()};
  EXPECT_EQ(made, parse(fmt::format(R"({{"frame":[10,10,100,50],"layer":{},"shape":"rectangle"}})", id.value)));
  EXPECT_EQ(document().layer(id)->name, "Frame 1");
  EXPECT_EQ(mask_at(id, 10, 10), 1.0f);
  // The far edges are exclusive: x 10 plus width 100 covers pixels 10 to 109, so 110 is already
  // outside.
  EXPECT_EQ(mask_at(id, 109, 59), 1.0f);
  EXPECT_EQ(mask_at(id, 110, 30), 0.0f);
  EXPECT_EQ(session.active_doc()->selected, std::vector<doc::LayerId>{id});
  // A frame may start left of the canvas; a negative `x` is not an error.
  const doc::LayerId second{ok("layer.new.frame", R"({"x":-5,"y":0,"width":20,"height":20})")["layer"].get<std::uint64_t>()};
  EXPECT_EQ(document().layer(second)->name, "Frame 2");
  const std::string prefix = "invalid parameters for `layer.new.frame`: ";
  // A number passed as a string is treated as missing, not converted.
  EXPECT_EQ(error("layer.new.frame", R"({"x":"5","y":0,"width":1,"height":1})"), prefix + "missing `x`");
  EXPECT_EQ(error("layer.new.frame", R"({"x":0,"y":0,"width":0,"height":1})"), prefix + "`width` and `height` must be 1..=300000");
  // Each value is in range alone, but the right edge 2147483000 + 1000 passes 2147483647.
  EXPECT_EQ(error("layer.new.frame", R"({"x":2147483000,"y":0,"width":1000,"height":1})"),
            prefix + "the frame is outside the 32-bit coordinate range");
  // An explicit null is refused; only leaving `shape` out gives the rectangle.
  EXPECT_EQ(error("layer.new.frame", R"({"x":0,"y":0,"width":1,"height":1,"shape":null})"),
            prefix + "`shape` must be \"rectangle\" or \"ellipse\"");
  // Layers are addressed by numeric id here, so even the name of an existing layer is refused.
  EXPECT_EQ(error("layer.new.frame", R"({"x":0,"y":0,"width":1,"height":1,"layer":"Background"})"),
            prefix + "`layer` = \"Background\" is not a layer id");
  EXPECT_EQ(error("layer.new.frame", fmt::format(R"({{"x":0,"y":0,"width":1,"height":1,"layer":{}}})", document().layers[0].id.value)),
            prefix + "only a pixel, type, shape or smart object layer (not the Background) can go in a frame");
}

TEST_F(Frames, EllipsesCoverEachPixelByItsSamples) {
  // The smallest ellipse shows the sampling. A corner sample is 0.375 from the centre on both
  // axes, and 2 × 0.375² = 0.28 exceeds 0.5² = 0.25. The remaining 12 give 12/16 × 255 = 191.25,
  // stored as 191.
  const doc::LayerId dot{ok("layer.new.frame", R"({"x":0,"y":0,"width":1,"height":1,"shape":"ellipse"})")["layer"].get<std::uint64_t>()};
  // Of the 16 samples, those of the four corners fall outside the circle of radius 0.5.
  EXPECT_FLOAT_EQ(mask_at(dot, 0, 0), std::round(12.0f / 16 * 255) / 255);
  const doc::LayerId big{ok("layer.new.frame", R"({"x":100,"y":100,"width":400,"height":200,"shape":"ellipse","layer":)" +
                            std::to_string(layer("L").value) + "}")["layer"].get<std::uint64_t>()};
  EXPECT_EQ(mask_at(big, 300, 200), 1.0f);
  // This pixel lies inside the bounding rectangle but outside the curve, so the mask is not just
  // the frame's rect.
  EXPECT_EQ(mask_at(big, 101, 101), 0.0f);
  EXPECT_EQ(document().layer(big)->content.group()->children[0].name, "L");
  // The spans filled at once agree with sampling every pixel.
  for (std::int32_t y = 100; y < 300; y += 7) {
    // Every column is checked, so each tested row crosses both curved edges as well as the filled
    // span between them.
    for (std::int32_t x = 100; x < 500; ++x) {
      int n = 0;
      for (double sy : {0.125, 0.375, 0.625, 0.875})
        for (double sx : {0.125, 0.375, 0.625, 0.875}) {
          // Sample position relative to the centre (300,200), divided by the radii 200 and 100, so
          // that the ellipse becomes the unit circle.
          const double u = (x + sx - 300) / 200, v = (y + sy - 200) / 100;
          // The comparison adds 0 or 1, and a sample exactly on the curve counts as inside.
          n += u * u + v * v <= 1;
        }
      // The expected value is rounded to 8 bits as the mask stores it: 8 of 16 samples give 127.5,
      // rounded to 128, hence 128/255 and not 0.5.
      ASSERT_FLOAT_EQ(mask_at(big, x, y), std::round(n / 16.0f * 255) / 255) << x << "," << y;
    }
  }
}

// Making the group, moving L into it and masking it must be one history step and one journal
// entry, so a single undo puts L back on top and a single redo restores the masked frame.
TEST_F(Frames, FrameFromLayersIsOneStep) {
  const std::size_t before = steps();
  const std::size_t journal = session.journal.size();
  const Value made = ok("layer.new.frameFromLayers");
  EXPECT_EQ(made["frame"], parse("[100,100,100,50]"));
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Frame from Layers");
  EXPECT_EQ(session.journal.size(), journal + 1);
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(document().layers.back().name, "L");
  ASSERT_TRUE(session.redo());
  EXPECT_TRUE(document().layers.back().mask);
}

class Notes : public test::BoardSession {};

TEST_F(Notes, AddEditAndDelete) {
  // A refused call must leave no note behind, which the empty list after it confirms.
  EXPECT_EQ(error("notes.add", R"({"x":10,"y":20,"open":"no"})"),
            "invalid parameters for `notes.add`: `open` must be a boolean, not \"no\"");
  EXPECT_TRUE(document().notes.empty());
  const Value added = ok("notes.add", R"({"x":10,"y":20})");
  EXPECT_EQ(added["index"], 0);
  EXPECT_EQ(added["note"]["position"], parse("[10.0,20.0]"));
  EXPECT_EQ(added["note"]["open"], true);
  EXPECT_TRUE(added["note"]["modified"].get<std::string>().starts_with("D:20"));
  // The popup holds two corners. It opens 20 px right of and below the note and measures 240 ×
  // 140: 30 + 240 = 270 and 40 + 140 = 180.
  EXPECT_EQ(document().notes[0].popup, (std::array<double, 4>{30, 40, 270, 180}));
  EXPECT_EQ(error("notes.add", R"({"x":"10","y":5})"), "invalid parameters for `notes.add`: pass `x` and `y`");
  EXPECT_EQ(error("notes.add", R"({"y":5})"), "invalid parameters for `notes.add`: pass `x` and `y`");
  // The fourth colour value is dropped: the answer has three components and the stored alpha is 1,
  // not 0.2.
  EXPECT_EQ(ok("notes.add", R"({"x":1,"y":1,"color":[0,0,1,0.2]})")["note"]["color"], parse("[0.0,0.0,1.0]"));
  EXPECT_EQ(document().notes[1].color.alpha, 1.0f);
  EXPECT_EQ(ok("notes.set", R"({"index":0})")["changed"], false);
  // Kept to show that a move leaves the modification time alone.
  const std::string modified = document().notes[0].modified;
  // Only `x` is given, so `y` stays 20. The popup follows by the same 40 px, from 30 to 70 and
  // from 270 to 310.
  EXPECT_EQ(ok("notes.set", R"({"index":0,"x":50})")["note"]["position"], parse("[50.0,20.0]"));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Move Note");
  EXPECT_EQ(document().notes[0].popup, (std::array<double, 4>{70, 40, 310, 180}));
  EXPECT_EQ(document().notes[0].modified, modified);
  ok("notes.set", R"({"index":0,"text":"new"})");
  EXPECT_EQ(session.active_doc()->history.current_label(), "Edit Note");
  // Setting the value a note already has reports no change.
  EXPECT_EQ(ok("notes.set", R"({"index":0,"text":"new"})")["changed"], false);
  // An unreadable colour is not an error: the note's blue goes from 1.0 to 0.51. The component is
  // stored as a float, so the comparison widens 0.51f; the double 0.51 would differ.
  EXPECT_EQ(ok("notes.set", R"({"index":1,"color":"bad"})")["note"]["color"][2].get<double>(), double{0.51f});
  EXPECT_EQ(error("notes.set", R"({"index":2})"), "invalid parameters for `notes.set`: no note 2 (the document has 2)");
  // A fractional index is treated as missing, not rounded.
  EXPECT_EQ(error("notes.set", R"({"index":1.5})"), "invalid parameters for `notes.set`: pass `index`");
  // `all` set to false does not stand in for an index.
  EXPECT_EQ(error("notes.delete", R"({"all":false})"), "invalid parameters for `notes.delete`: pass `index`");
  EXPECT_EQ(ok("notes.delete", R"({"index":0})"), parse(R"({"deleted":1,"remaining":1})"));
  EXPECT_EQ(ok("notes.delete", R"({"all":true})"), parse(R"({"deleted":1,"remaining":0})"));
  EXPECT_EQ(ok("notes.list"), parse(R"({"notes":[]})"));
  // With no notes left the command itself is unavailable, and that is reported before the index is
  // looked at.
  EXPECT_EQ(error("notes.set", R"({"index":0})"), "command `notes.set` is not available right now: the document has no notes");
}

// Positions are clamped to the target canvas, not to the 10 × 10 source. The far note stops at
// 1000 - 16 = 984 and 800 - 20 = 780. The left one moves from x -10 to 0, and its popup moves by
// the same 10 px.
TEST_F(Notes, ImportFitsTheNotesIntoTheCanvas) {
  doc::Document source("source", 10, 10, color::ColorMode::Rgb, color::SampleType::U8);
  source.layers.push_back(test::pixel_layer("x"));
  doc::analysis::Note far;
  far.position = {5000, 5000};
  doc::analysis::Note left;
  left.position = {-10, 3};
  left.popup = {0, 0, 100, 100};
  source.notes = {far, left};
  const std::string file = at("notes.ostrel");
  ASSERT_TRUE(file_routines::save_doc(source, file, file_routines::SaveOpts{}));
  const Value imported = ok("file.import.notes", fmt::format(R"({{"path":"{}"}})", file));
  EXPECT_EQ(imported["imported"], 2);
  EXPECT_EQ(imported["notes"][0]["position"], parse("[984.0,780.0]"));
  EXPECT_EQ(imported["notes"][1]["position"], parse("[0.0,3.0]"));
  EXPECT_EQ(document().notes[1].popup, (std::array<double, 4>{10, 0, 110, 100}));
  // The same document saved without notes is a readable file, so the error names the file and not
  // a parameter.
  source.notes.clear();
  ASSERT_TRUE(file_routines::save_doc(source, at("plain.ostrel"), file_routines::SaveOpts{}));
  EXPECT_EQ(error("file.import.notes", fmt::format(R"({{"path":"{}"}})", at("plain.ostrel"))), "plain.ostrel has no notes");
  EXPECT_EQ(error("file.import.notes", "{}"), "invalid parameters for `file.import.notes`: pass `path` (.psd, .psb or .ostrel)");
}

}  // namespace
}  // namespace ostrel::engine
