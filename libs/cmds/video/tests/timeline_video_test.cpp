/*
 * Drives the timeline and video layer commands through a test session, by command id and JSON
 * parameters, and compares replies, document and history with exact values. The last two tests
 * skip the session and call the cmds::video functions directly. The fixture helpers work on the
 * active layer, so a test has to create its video layer before it paints or reads frames. A video
 * layer keeps pixels both in its frame list and in the raster on show, and several checks are
 * about when one is copied to the other.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ostrel/cmds/video.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "video_cmds.hpp"
#include "video_test_support.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::parse;

class Timeline : public test::VideoSession {
 protected:
  Value timeline(std::string_view id, std::string_view params = "{}") { return ok(id, params)["timeline"]; }
  void set_timeline(std::optional<doc::Timeline> t) {
    // The session holds the document as a shared pointer to const, so a change is made on a copy
    // that is then swapped in. This goes around the commands: their parameter checks don't run and
    // no history step is made.
    doc::Document d = document();
    d.timeline = t;
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }
  // Needs an active layer that is a video layer, since neither dereference is checked. The
  // reference points into the current document, so fetch it again after a command has swapped in a
  // new one.
  const doc::VideoData& video() { return *document().layer(*session.active_doc()->active)->video; }
  // Opaque red over the rectangle on the active layer, as a step of its own.
  void paint(const geom::Rect& rect) {
    doc::Document d = document();
    const float red[4] = {1, 0, 0, 1};
    d.layer_mut(*session.active_doc()->active)->content.raster()->fill_rect(rect, red);
    ASSERT_TRUE(session.commit_edit("Paint", std::move(d), session.active_doc()->active));
  }
  // Reads the stored frame, not the raster on show. An index past the end throws through at()
  // instead of reading out of bounds.
  geom::Rect frame_bounds(std::size_t k) { return video().frames.at(k).content_bounds(); }
};

TEST_F(Timeline, CreateStepAndSettingsKeepTheTimelineNormal) {
  EXPECT_EQ(timeline("timeline.info"), Value());
  EXPECT_EQ(error("timeline.delete"), "command `timeline.delete` is not available right now: no timeline (create one first)");
  // Timeline edits raise the revision but add no history step, which is why steps() is still 1 at
  // the end of this test.
  const std::uint64_t revision = session.active_doc()->revision;
  EXPECT_EQ(timeline("timeline.create"),
            parse(R"({"current":0,"duration":30,"fps":30.0,"time":0.0,"workEnd":30,"workStart":0})"));
  EXPECT_EQ(session.active_doc()->revision, revision + 1);
  // Too large a frame is clamped to the last index, 29 of 30, and stepping stops at both ends
  // without wrapping. A negative frame is refused further down, not clamped to 0.
  EXPECT_EQ(timeline("timeline.setFrame", R"({"frame":1000})")["current"], 29);
  EXPECT_EQ(timeline("timeline.nextFrame")["current"], 29);
  EXPECT_EQ(timeline("timeline.setFrame", R"({"frame":0})")["current"], 0);
  EXPECT_EQ(timeline("timeline.previousFrame")["current"], 0);
  // The time is a float that is widened to double for JSON: 3 / 30 gives 0.1f, which prints as
  // 0.10000000149011612.
  EXPECT_EQ(timeline("timeline.setFrame", R"({"frame":3})")["time"].get<double>(), 0.10000000149011612);
  ok("timeline.setProps", R"({"workStart":5})");
  timeline("timeline.setFrame", R"({"frame":25})");
  // Shortening pulls the other fields back into range: current goes from 25 to 9, the last of 10
  // frames, workEnd from 30 to 10, and the time becomes 9 / 30. workStart 5 still fits and stays.
  EXPECT_EQ(timeline("timeline.setProps", R"({"duration":10})"),
            parse(R"({"current":9,"duration":10,"fps":30.0,"time":0.30000001192092896,"workEnd":10,"workStart":5})"));
  // The work area keeps at least one frame, so an end of 3 before the start at 8 becomes 8 + 1 =
  // 9.
  EXPECT_EQ(timeline("timeline.setProps", R"({"workStart":8,"workEnd":3})")["workEnd"], 9);
  EXPECT_EQ(error("timeline.setProps", R"({"workStart":"2"})"),
            "invalid parameters for `timeline.setProps`: `workStart` must be a number, not \"2\"");
  EXPECT_EQ(timeline("timeline.setProps", R"({"fps":29.97})")["fps"].get<double>(), 29.969999313354492);
  EXPECT_EQ(error("timeline.setFrame", R"({"frame":-1})"), "invalid parameters for `timeline.setFrame`: need `frame`");
  EXPECT_EQ(timeline("timeline.delete"), Value());
  EXPECT_EQ(steps(), 1u);
}

TEST_F(Timeline, DurationAndRateAreChecked) {
  struct Case {
    const char* params;
    const char* message;
  };
  // Each row lies just outside a limit or has the wrong kind of value. The message quotes the
  // value as JSON, so the string "30" keeps its quotes.
  const Case cases[] = {
      {R"({"duration":0})", "`duration` must be a whole number of frames from 1 to 1000000, got 0"},
      {R"({"duration":1000001})", "`duration` must be a whole number of frames from 1 to 1000000, got 1000001"},
      {R"({"duration":12.5})", "`duration` must be a whole number of frames from 1 to 1000000, got 12.5"},
      {R"({"duration":"30"})", "`duration` must be a whole number of frames from 1 to 1000000, got \"30\""},
      {R"({"fps":0})", "`fps` must be a number above 0 and at most 1000, got 0"},
      {R"({"fps":-5})", "`fps` must be a number above 0 and at most 1000, got -5"},
      {R"({"fps":1000.5})", "`fps` must be a number above 0 and at most 1000, got 1000.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error("timeline.create", c.params), std::string("invalid parameters for `timeline.create`: ") + c.message);
  // The longest duration and a fractional rate are accepted, and a null rate counts as not given,
  // so the default of 30 applies.
  EXPECT_EQ(timeline("timeline.create", R"({"fps":12.5,"duration":1000000})")["fps"], 12.5);
  EXPECT_EQ(timeline("timeline.create", R"({"fps":null})")["fps"], 30.0);
}

TEST_F(Timeline, ABlankVideoLayerGetsOneFramePerTimelineFrame) {
  EXPECT_EQ(error("layer.videoLayers.insertBlankFrame"),
            "command `layer.videoLayers.insertBlankFrame` is not available right now: select a video layer");
  // With no timeline present the command makes one of a single frame, and the new layer gets one
  // frame to match.
  const Value made = ok("layer.videoLayers.newBlankVideoLayer");
  EXPECT_EQ(timeline("timeline.info"), parse(R"({"current":0,"duration":1,"fps":30.0,"time":0.0,"workEnd":1,"workStart":0})"));
  EXPECT_EQ(document().layer(doc::LayerId{made["layer"].get<std::uint64_t>()})->name, "Video Layer 1");
  EXPECT_EQ(video().frames.size(), 1u);
  // Creating again replaces the one-frame timeline with the default 30 frames, so the second layer
  // gets 30. video() reads that layer because a new layer becomes the active one.
  timeline("timeline.create");
  ok("layer.videoLayers.newBlankVideoLayer");
  EXPECT_EQ(video().frames.size(), 30u);
  EXPECT_EQ(layer_named("Video Layer 2").name, "Video Layer 2");
  // The starting step plus one for each of the two layers; timeline.create adds none.
  EXPECT_EQ(steps(), 3u);
}

TEST_F(Timeline, FramesFollowTheColourModeOfTheDocument) {
  // Left is the document's mode, right the mode its frames must have. The sample type carries over
  // unchanged, U16 here.
  const std::pair<color::ColorMode, color::ColorMode> modes[] = {
      {color::ColorMode::Indexed, color::ColorMode::Rgb},
      {color::ColorMode::Multichannel, color::ColorMode::Rgb},
      {color::ColorMode::Bitmap, color::ColorMode::Grayscale},
      {color::ColorMode::Duotone, color::ColorMode::Grayscale},
  };
  for (const auto& [mode, frames] : modes) {
    session.add_document(doc::Document("m", 8, 8, mode, color::SampleType::U16), std::nullopt);
    ok("layer.videoLayers.newBlankVideoLayer");
    EXPECT_EQ(video().frames[0].format(), (color::PixelFormat{frames, color::SampleType::U16, true}));
  }
}

TEST_F(Timeline, AnOverlongTimelineMakesNoFrames) {
  // The fields are rate, duration, current frame, work start and work end. The value is set
  // directly because timeline.create refuses more than 1000000 frames, and the layer command has
  // to check the limit itself before it allocates frames.
  set_timeline(doc::Timeline{30, 1000001, 0, 0, 1000001});
  EXPECT_EQ(error("layer.videoLayers.newBlankVideoLayer"),
            "the timeline is 1000001 frames; a video layer is limited to 1000000 frames");
  EXPECT_EQ(steps(), 1u);
}

TEST_F(Timeline, PaintStaysOnItsFrame) {
  timeline("timeline.create", R"({"duration":3})");
  ok("layer.videoLayers.newBlankVideoLayer");
  paint({0, 0, 4, 4});
  // Moving on stores the shown pixels in frame 0 and loads frame 1, which is blank. Without the
  // store the red would be lost, and without the load it would show on both frames.
  timeline("timeline.nextFrame");
  EXPECT_TRUE(document().layer(*session.active_doc()->active)->content.raster()->content_bounds().is_empty());
  EXPECT_EQ(frame_bounds(0), (geom::Rect{0, 0, 4, 4}));
  timeline("timeline.previousFrame");
  EXPECT_EQ(document().layer(*session.active_doc()->active)->content.raster()->content_bounds(), (geom::Rect{0, 0, 4, 4}));
}

TEST_F(Timeline, FrameCommandsChangeTheFramesAndFitTheTimeline) {
  timeline("timeline.create", R"({"duration":3})");
  ok("layer.videoLayers.newBlankVideoLayer");
  paint({0, 0, 1, 1});
  // The copy goes in after current frame 0. Four frames no longer fit a duration of 3, so the
  // duration grows to 4, and workEnd moves along because it stood at the old end.
  EXPECT_EQ(ok("layer.videoLayers.duplicateFrame"), parse(R"({"frames":4})"));
  EXPECT_EQ(frame_bounds(1), (geom::Rect{0, 0, 1, 1}));
  EXPECT_EQ(timeline("timeline.info")["duration"], 4);
  EXPECT_EQ(timeline("timeline.info")["workEnd"], 4);
  // A work area that ends inside the timeline must stay put when the next insert makes it grow to
  // 5.
  ok("timeline.setProps", R"({"workEnd":2})");
  EXPECT_EQ(ok("layer.videoLayers.insertBlankFrame"), parse(R"({"frames":5})"));
  EXPECT_TRUE(frame_bounds(1).is_empty());
  EXPECT_EQ(frame_bounds(2), (geom::Rect{0, 0, 1, 1}));
  EXPECT_EQ(timeline("timeline.info")["workEnd"], 2);
  // Frame 0 is still current, so it is the one removed: red, blank, red, blank, blank becomes
  // blank, red, blank, blank.
  EXPECT_EQ(ok("layer.videoLayers.deleteFrame"), parse(R"({"frames":4})"));
  EXPECT_TRUE(frame_bounds(0).is_empty());
  EXPECT_EQ(frame_bounds(1), (geom::Rect{0, 0, 1, 1}));
  // Deleting never shrinks the timeline; restoring a blank layer's frame clears it.
  EXPECT_EQ(timeline("timeline.info")["duration"], 5);
  timeline("timeline.setFrame", R"({"frame":1})");
  ok("layer.videoLayers.restoreFrame");
  EXPECT_TRUE(frame_bounds(1).is_empty());
  EXPECT_TRUE(video().show_altered);
  ok("layer.videoLayers.showAlteredVideo");
  EXPECT_FALSE(video().show_altered);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Show Altered Video");
}

TEST_F(Timeline, TheLastFrameIsNeverDeleted) {
  ok("layer.videoLayers.newBlankVideoLayer");
  // Deleting the only frame still succeeds and leaves a step, but the layer keeps one frame.
  EXPECT_EQ(ok("layer.videoLayers.deleteFrame"), parse(R"({"frames":1})"));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Delete Frame");
  // Without a timeline a blank frame goes in at index 1.
  doc::Document d = document();
  d.timeline.reset();
  session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  paint({0, 0, 2, 2});
  ok("layer.videoLayers.insertBlankFrame");
  EXPECT_EQ(frame_bounds(0), (geom::Rect{0, 0, 2, 2}));
  EXPECT_TRUE(frame_bounds(1).is_empty());
}

TEST_F(Timeline, RasterizeKeepsTheShownPixelsAndUndoBringsTheFramesBack) {
  timeline("timeline.create", R"({"duration":2})");
  ok("layer.videoLayers.newBlankVideoLayer");
  paint({0, 0, 3, 3});
  EXPECT_EQ(ok("layer.rasterize.video"), parse(R"({"rasterized":true})"));
  // This reference belongs to the document before the undo, so it is used only up to there;
  // video() below looks the layer up again.
  const doc::Layer& rasterized = *document().layer(*session.active_doc()->active);
  EXPECT_FALSE(rasterized.video);
  EXPECT_EQ(rasterized.content.raster()->content_bounds(), (geom::Rect{0, 0, 3, 3}));
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(video().frames.size(), 2u);
}

TEST(FitTimeline, GrowsAndCarriesAWorkAreaThatReachedTheEnd) {
  // A rate of 0 falls back to 30, the duration grows to 31, and the current frame 40 is clamped to
  // 30, the last index. The work end was equal to the old duration, so it becomes 31 too.
  doc::Timeline t{0, 30, 40, 0, 30};
  cmds::video::fit_timeline(t, 31);
  EXPECT_EQ(t, (doc::Timeline{30, 31, 30, 0, 31}));
  // NaN fails every ordered comparison, so a plain test for a rate of 0 or less would miss it.
  // Asking for 10 frames must not shrink the 30, and the work end at 20 stays.
  doc::Timeline inside{std::nanf(""), 30, 3, 2, 20};
  cmds::video::fit_timeline(inside, 10);
  EXPECT_EQ(inside, (doc::Timeline{30, 30, 3, 2, 20}));
}

TEST(VideoFrames, GroupsAreSyncedAndFootageShownIsNotStored) {
  const color::PixelFormat rgba{color::ColorMode::Rgb, color::SampleType::U8, true};
  // The two pictures differ in size so that the bounds alone tell which one is on show.
  raster::Surface red(rgba), blue(rgba);
  const float r[4] = {1, 0, 0, 1}, b[4] = {0, 0, 1, 1};
  red.fill_rect({0, 0, 1, 1}, r);
  blue.fill_rect({0, 0, 2, 2}, b);
  doc::Layer clip = doc::Layer::raster("clip", rgba);
  // The first list holds the editable frames, the second the footage; the final false means that
  // the footage is shown instead of the altered frames.
  clip.video = doc::VideoData{{blue, blue}, std::vector<raster::Surface>{blue, red}, doc::VideoFile{"f"}, 30, false};
  std::vector<doc::Layer> layers{test::group_layer("G", {clip})};
  // Index 7 is past the end and falls back to the last frame, which is red in the footage. A blue
  // 2 × 2 result would mean the wrong index or the wrong list. The group shows that nested layers
  // are reached.
  cmds::video::sync_layers(layers, 7);
  const doc::Layer& synced = layers[0].content.group()->children[0];
  EXPECT_EQ(synced.content.raster()->content_bounds(), (geom::Rect{0, 0, 1, 1}));
  // The raster now holds red footage. Storing it would overwrite the blue frame 0, so the bounds
  // must stay 2 × 2.
  cmds::video::store_layers(layers, 0);
  EXPECT_EQ(layers[0].content.group()->children[0].video->frames[0].content_bounds(), (geom::Rect{0, 0, 2, 2}));
}

}  // namespace
}  // namespace ostrel::engine
