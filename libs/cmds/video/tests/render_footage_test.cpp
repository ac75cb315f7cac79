/*
 * Checks rendering a timeline to image sequences and animated GIFs, and loading footage from GIF
 * files and image folders. Most tests run commands through the fixture's session and compare the
 * returned JSON, the document and the files below the fixture's folder. Others hand
 * render_video_with a writer of their own, which shows progress calls and output pieces without
 * touching the disk. gif_frame is also tested alone, and serves as the slow reference for the
 * batched GIF render. Within a test the steps build on each other, since commands act on the
 * active document and layer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "ostrel/base/parallel.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/web.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "video_cmds.hpp"
#include "video_test_support.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

class Render : public test::VideoSession {
 protected:
  // Swaps the snapshot directly, without a command. That adds no history step and allows timelines
  // that timeline.create would refuse.
  void set_timeline(std::optional<doc::Timeline> t) {
    doc::Document d = document();
    d.timeline = t;
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }
  // `rest` is pasted in before the closing brace, so it has to start with a comma, as in
  // `,"format":"gif"`, or be empty.
  EngineResult<Value> render(std::string_view rest) {
    return run("file.export.renderVideo", fmt::format(R"({{"dir":"{}"{}}})", at("out"), rest));
  }
  // An animated GIF of three w × h frames with these delays in hundredths of a second.
  std::string gif(std::string_view name, std::vector<std::uint16_t> delays, std::uint32_t w = 4, std::uint32_t h = 2) {
    std::vector<codecs::web::GifFrame> frames;
    for (std::size_t k = 0; k < delays.size(); ++k) {
      codecs::web::GifFrame f;
      // Each frame is one flat colour, red for even and blue for odd frames, so neighbours always
      // differ.
      f.indices.assign(std::size_t{w} * h, static_cast<std::uint8_t>(k % 2));
      f.palette = {{255, 0, 0}, {0, 0, 255}};
      f.delay = delays[k];
      frames.push_back(std::move(f));
    }
    const auto bytes = codecs::web::encode_gif_animated(w, h, frames, true);
    EXPECT_TRUE(bytes);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return at(name);
  }
  std::vector<std::uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(Render, ImageSequencesNameEveryFrame) {
  EXPECT_EQ(*render(""), parse(fmt::format(R"({{"dir":"{}","frames":1}})", at("out"))));
  EXPECT_TRUE(std::filesystem::is_regular_file(at("out/card_0000.png")));
  // The work area covers only frame 1, yet three frames are expected below: the render follows the
  // duration, not the work area.
  set_timeline(doc::Timeline{30, 3, 1, 1, 2});
  ok("layer.videoLayers.newBlankVideoLayer");
  EXPECT_EQ(render(R"(,"format":"PNG")")->at("frames"), 3);
  // The extension keeps the spelling of `format`, capitals included, and the numbers start at
  // 0000.
  for (const char* name : {"out/card_0000.PNG", "out/card_0001.PNG", "out/card_0002.PNG"})
    EXPECT_TRUE(std::filesystem::is_regular_file(at(name))) << name;
  // The renders are expected to add no history step.
  EXPECT_EQ(steps(), 2u);
}

TEST_F(Render, AnimatedGifsHoldEveryFrameWithTheTimelineDelay) {
  // 25 frames a second make 1000 / 25 = 40 ms a frame, the delay checked below.
  set_timeline(doc::Timeline{25, 3, 0, 0, 3});
  ok("layer.videoLayers.newBlankVideoLayer");
  // Paint on the shown frame that was never stored is part of the render.
  doc::Document d = document();
  const float blue[4] = {0, 0, 1, 1};
  // Painted into the layer's own pixels only; the frame list does not have it yet.
  d.layer_mut(*session.active_doc()->active)->content.raster()->fill_rect({0, 0, 200, 200}, blue);
  session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  const doc::Document before = document();
  EXPECT_EQ(*render(R"(,"format":"Gif")"), parse(fmt::format(R"({{"file":"{}/card.gif","frames":3}})", at("out"))));
  // The render has to store that paint for its output, but must leave the open document as it was.
  EXPECT_EQ(document(), before);
  const auto frames = codecs::decode_gif_frames(bytes_of(at("out/card.gif")), {});
  ASSERT_TRUE(frames) << frames.error().message();
  ASSERT_EQ(frames->size(), 3u);
  for (const auto& f : *frames) EXPECT_EQ(f.delay_ms, 40u);
  // The first pixel is blue in frame 0, which took the paint, and red in frame 1, whose video
  // frame is blank and lets what lies below show.
  EXPECT_EQ((std::vector<std::uint8_t>((*frames)[0].image.pixels.begin(), (*frames)[0].image.pixels.begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ((std::vector<std::uint8_t>((*frames)[1].image.pixels.begin(), (*frames)[1].image.pixels.begin() + 4)),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST_F(Render, LimitsAreCheckedBeforeAnyFrameIsWritten) {
  // One frame over the limit.
  set_timeline(doc::Timeline{30, 1000001, 0, 0, 1000001});
  EXPECT_EQ(error_of(render("")), "the timeline is 1000001 frames; Render Video is limited to 1000000 frames");
  // The limit has to stop the render before the first image, so the folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(at("out")));
  // 10000 × 7000 is 70000000 pixels, above the 67108864 allowed for a GIF frame. Adding this
  // document makes it the active one, so the overlong timeline no longer matters.
  session.add_document(doc::Document("big.psd", 10000, 7000, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
  EXPECT_EQ(error_of(render(R"(,"format":"gif")")),
            "10000 × 7000 is too large to render as an animated GIF (limit 67108864 pixels per frame)");
  // The format becomes the end of a file name, so separators in it must be refused, not followed.
  EXPECT_EQ(error_of(render(R"(,"format":"png/../../escape")")),
            "invalid parameters for `file.export.renderVideo`: `format` must be a file extension, not `png/../../escape`");
  EXPECT_EQ(error("file.export.renderVideo", "{}"), "invalid parameters for `file.export.renderVideo`: need `dir`");
  // A plain file stands where the folder should be, so creating the folder fails.
  text_file("file", "x");
  EXPECT_EQ(error("file.export.renderVideo", fmt::format(R"({{"dir":"{}"}})", at("file"))),
            fmt::format("mkdir `{}`: Not a directory", at("file")));
}

TEST_F(Render, ProgressCanStopTheRender) {
  set_timeline(doc::Timeline{30, 2, 0, 0, 2});
  std::vector<std::string> written;
  // Notes the name when a file is begun, then runs the fill with a sink that drops the bytes.
  const cmds::video::VideoWriter writer = [&](std::string_view name, cmds::video::VideoFill fill) -> EngineResult<void> {
    written.emplace_back(name);
    return fill([](std::span<const std::uint8_t>) -> EngineResult<void> { return {}; });
  };
  // Progress refuses at its first call, before the writer is asked for any file.
  EXPECT_EQ(error_of(cmds::video::render_video_with(document(), "d", "png", writer, [](auto, auto) { return false; })),
            "render cancelled");
  EXPECT_TRUE(written.empty());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // Refuses only when done equals total. The render must therefore report cancellation even when
  // the last frame is already done.
  const auto at_end = [&](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
    return done < total;
  };
  EXPECT_EQ(error_of(cmds::video::render_video_with(document(), "d", "gif", writer, at_end)), "render cancelled");
  // The GIF is one file, begun before its frames are finished, so its name is recorded despite the
  // cancellation.
  EXPECT_EQ(written, std::vector<std::string>{"card.gif"});
  // Pins the exact sequence of calls, with {1, 2} expected twice.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}, {1, 2}, {2, 2}}));
}

// Frames coded in batches on the pool come out as the frames coded one after another, whatever the
// number of workers: a 13-frame clip (more than one batch at any worker count) whose frames differ in
// place, colour and transparency.
TEST(RenderGif, SameBytesAsFramesCodedOneByOneForAnyWorkerCount) {
  constexpr std::int32_t W = 96, H = 64;
  constexpr std::uint64_t N = 13;
  doc::Document d("clip.psd", W, H, color::ColorMode::Rgb, color::SampleType::U8);
  const color::PixelFormat format = doc::layer_format(d);
  std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
  for (std::size_t i = 0; i < px.size() / 4; ++i) {
    const std::size_t x = i % W, y = i / W;
    // Every opaque pixel has its own colour: 7 is odd, so blue tells the rows apart modulo 256,
    // and within a row red does the same for the columns. That makes 88 × 64 = 5632 colours, far
    // more than a palette of 256 holds.
    px[i * 4] = static_cast<std::uint8_t>(x * 5 + y);
    px[i * 4 + 1] = static_cast<std::uint8_t>((x ^ y) * 3);
    px[i * 4 + 2] = static_cast<std::uint8_t>(y * 7);
    px[i * 4 + 3] = x < 8 ? 0 : 255;  // a transparent strip takes the extra entry
  }
  d.layers.push_back(doc::Layer("Background", doc::LayerContent(raster::Surface::from_interleaved(format, {0, 0, W, H}, px))));
  doc::Layer video = doc::Layer::raster("Video Layer 1", format);
  std::vector<raster::Surface> frames;
  for (std::uint64_t k = 0; k < N; ++k) {
    raster::Surface frame(format);
    // The square moves 5 right and 3 down each frame, reaching (60, 36) at k = 12. The remainders
    // keep its 20 × 20 pixels inside the canvas for longer clips too.
    const auto x = static_cast<std::int32_t>(k * 5 % (W - 20)), y = static_cast<std::int32_t>(k * 3 % (H - 20));
    // The channels repeat after 7, 5 and 3 frames, so no colour returns within 105 frames.
    const float colour[4] = {float(k % 7) / 6, float(k % 5) / 4, float(k % 3) / 2, 1};
    frame.fill_rect({x, y, x + 20, y + 20}, colour);
    frames.push_back(std::move(frame));
  }
  video.video = doc::VideoData{frames, std::nullopt, doc::VideoBlank{}, 30, true};
  d.layers.push_back(std::move(video));
  d.timeline = doc::Timeline{30, N, 0, 0, N};
  // The render stores the shown frame's pixels first, as the document shows them.
  cmds::video::store_layers(d.layers, 0);

  std::vector<codecs::web::GifFrame> one_by_one;
  // The reference, made one frame at a time. Each round starts from a fresh copy of the document,
  // so nothing carries over from the frame before.
  for (std::uint64_t k = 0; k < N; ++k) {
    doc::Document frame = d;
    // The index and the layers' pixels are separate state: setting `current` alone would still
    // flatten the old picture, so sync_layers has to follow.
    frame.timeline->current = k;
    cmds::video::sync_layers(frame.layers, k);
    auto flat = compose::flatten_to_surface(frame, doc::layer_format(frame), std::nullopt);
    ASSERT_TRUE(flat);
    std::vector<raster::Rgba> pixels(std::size_t{W} * H);
    flat->read_rgba_into({0, 0, W, H}, pixels);
    // The delay is in hundredths of a second: 100 / 30 is 3.33, given as 3.
    auto coded = cmds::video::gif_frame(pixels, W, 3);
    ASSERT_TRUE(coded);
    one_by_one.push_back(std::move(*coded));
  }
  const auto expected = codecs::web::encode_gif_animated(W, H, one_by_one, true);
  ASSERT_TRUE(expected);
  // The bytes this clip has made since the adaptive palette came in, so a faster palette or render
  // may not change a single one.
  std::uint64_t hash = 14695981039346656037u;
  // The 64-bit FNV-1a hash; the unsigned product wraps by design.
  for (const std::uint8_t b : *expected) hash = (hash ^ b) * 1099511628211u;
  EXPECT_EQ(hash, 10431591227557272959u);

  const auto render = [&](std::size_t workers) {
    // Lives until the lambda returns, so the limit covers the whole render.
    const base::WorkerLimit limit(workers);
    std::vector<std::uint8_t> out;
    std::size_t pieces = 0;
    // Collects the pieces in the order they arrive. The bytes are copied because a span does not
    // own them.
    const cmds::video::VideoWriter writer = [&](std::string_view, cmds::video::VideoFill fill) {
      return fill([&](std::span<const std::uint8_t> bytes) -> EngineResult<void> {
        out.insert(out.end(), bytes.begin(), bytes.end());
        ++pieces;
        return {};
      });
    };
    EXPECT_TRUE(cmds::video::render_video_with(d, "d", "gif", writer, {}));
    EXPECT_GT(pieces, N);  // written frame by frame, not as one file at the end
    return out;
  };
  // Both runs are compared with the same reference, so one worker and sixteen must agree with each
  // other as well.
  EXPECT_EQ(render(1), *expected);
  EXPECT_EQ(render(16), *expected);
}

TEST(GifFrame, AdaptivePaletteWithATransparentEntryWhenNeeded) {
  // Two opaque pixels, white and black, then one with alpha 0.49 and one whose alpha is NaN; both
  // of the latter must come out transparent.
  std::vector<raster::Rgba> pixels = {{1, 1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 0.49f}, {0, 1, 0, std::nanf("")}};
  const auto frame = cmds::video::gif_frame(pixels, 2, 4);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->delay, 4);
  // The two opaque colours take entries 0 and 1, so the transparent one is entry 2.
  ASSERT_EQ(frame->transparent, std::optional<std::uint8_t>(2));
  ASSERT_EQ(frame->palette.size(), 3u);
  // The transparent entry repeats the colour of entry 0 and adds none of its own.
  EXPECT_EQ(frame->palette[2], frame->palette[0]);
  // Looked up through the indices, so the test does not depend on which of the two colours comes
  // first.
  EXPECT_EQ(frame->palette[frame->indices[0]], (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(frame->palette[frame->indices[1]], (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(frame->indices[2], 2);
  EXPECT_EQ(frame->indices[3], 2);
  // 300 distinct opaque colours: at most 256 entries, none of them transparent.
  std::vector<raster::Rgba> many;
  // 20 values of red times 15 of green give 300 different colours, in rows of 20.
  for (int k = 0; k < 300; ++k) many.push_back({float(k % 20) / 19, float(k / 20) / 14, 0.5f, 1});
  const auto full = cmds::video::gif_frame(many, 20, 1);
  ASSERT_TRUE(full);
  // With no transparent pixel, no entry is set aside and all 256 can hold colours.
  EXPECT_EQ(full->transparent, std::nullopt);
  EXPECT_EQ(full->palette.size(), 256u);
}

TEST_F(Render, FootageFromAGifSetsTheRateAndTheTimeline) {
  const std::string clip = gif("clip.gif", {4, 4, 10});
  const Value made = ok("layer.videoLayers.newVideoLayerFromFile", fmt::format(R"({{"path":"{}"}})", clip));
  EXPECT_EQ(made["frames"], 3);
  const doc::Layer& layer = *document().layer(doc::LayerId{made["layer"].get<std::uint64_t>()});
  EXPECT_EQ(layer.name, "clip 1");
  // The delays are 40, 40 and 100 ms, and 1000 / 40 = 25. The mean of 60 ms would give about 16.7,
  // so a single long frame must not slow the clip.
  EXPECT_EQ(layer.video->fps, 25.0f);
  EXPECT_EQ(layer.video->original_frames->size(), 3u);
  // The rate and the three frames of the clip are expected as the timeline.
  EXPECT_EQ(document().timeline, (doc::Timeline{25, 3, 0, 0, 3}));
  // Short delays count as 100 ms: 10, 10 and 40 ms give 10 frames a second.
  session.add_document(doc::Document("x", 8, 8, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
  // Makes the default timeline of 30 frames, which the three-frame clip must not shorten.
  ok("timeline.create");
  const Value fast = ok("layer.videoLayers.newVideoLayerFromFile", fmt::format(R"({{"path":"{}"}})", gif("fast.gif", {1, 1, 4})));
  // The 40 ms frame is the shortest once the others count as 100 ms, yet the rate is 1000 / 100 =
  // 10, so the shortest delay does not decide either.
  EXPECT_EQ(document().layer(doc::LayerId{fast["layer"].get<std::uint64_t>()})->video->fps, 10.0f);
  EXPECT_EQ(document().timeline->duration, 30u);
}

TEST_F(Render, RestoreAllFramesBringsTheFootageBackAndInterpretChangesOnlyTheRate) {
  const Value made = ok("layer.videoLayers.newVideoLayerFromFile",
                        fmt::format(R"({{"path":"{}"}})", gif("clip.gif", {4, 4, 4})));
  const doc::LayerId id{made["layer"].get<std::uint64_t>()};
  // Fetches the record anew at each call: commands replace the document snapshot, and a reference
  // kept across one could dangle.
  const auto video = [&]() -> const doc::VideoData& { return *document().layer(id)->video; };
  // The bounds tell footage from paint in the checks below, as the painted squares are given other
  // sizes.
  const geom::Rect full = video().frames[0].content_bounds();
  ASSERT_FALSE(full.is_empty());
  // Paint over the shown frame and another; both go back to the footage, and the count stays.
  const auto paint = [&](const geom::Rect& rect) {
    doc::Document d = document();
    const float red[4] = {1, 0, 0, 1};
    d.layer_mut(id)->content.raster()->fill_rect(rect, red);
    ASSERT_TRUE(session.commit_edit("Paint", std::move(d), session.active_doc()->active));
  };
  paint({0, 0, 10, 10});
  // Changing the frame is what stores the paint: the first square goes into frame 0 here, the
  // second into frame 2 on the way back.
  ok("timeline.setFrame", R"({"frame":2})");
  paint({5, 5, 20, 20});
  ok("timeline.setFrame", R"({"frame":0})");
  // Makes sure the paint reached the frame list; otherwise the restore below would prove nothing.
  ASSERT_EQ(video().frames[0].content_bounds(), (geom::Rect{0, 0, 10, 10}));
  EXPECT_EQ(ok("layer.videoLayers.restoreAllFrames"), parse(R"({"frames":3})"));
  ASSERT_EQ(video().frames.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(video().frames[k].content_bounds(), full) << k;
  // The layer's visible pixels must follow the restored frame as well, not only the list.
  EXPECT_EQ(document().layer(id)->content.raster()->content_bounds(), full);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Restore All Frames");

  const doc::Timeline before = *document().timeline;
  EXPECT_EQ(ok("layer.videoLayers.interpretFootage", R"({"fps":12})"), parse(R"({"frames":3})"));
  EXPECT_EQ(video().fps, 12.0f);
  // The new rate belongs to the layer; the document's timeline keeps its own.
  EXPECT_EQ(document().timeline->fps, before.fps);
  // Without a rate the step is still recorded and nothing changes.
  const std::size_t steps_before = steps();
  ok("layer.videoLayers.interpretFootage");
  EXPECT_EQ(video().fps, 12.0f);
  EXPECT_EQ(steps(), steps_before + 1);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Interpret Footage");
}

TEST_F(Render, FoldersOfImagesLoadInByteOrder) {
  // The sizes 2, 10 and 3 tell the images apart after loading. By bytes the order is B.PNG,
  // f10.png, f2.png: capitals come before small letters, and "1" before "2".
  image("seq/f2.png", 2, 2);
  image("seq/f10.png", 10, 10);
  image("seq/B.PNG", 3, 3);
  text_file("seq/notes.txt", "x");
  // A name that is only ".png" has no extension for std::filesystem, so it is passed over like the
  // text file.
  text_file("seq/.png", "x");
  EXPECT_EQ(ok("file.import.videoFramesToLayers", fmt::format(R"({{"path":"{}"}})", at("seq"))), parse(R"({"layers":3})"));
  const auto& layers = document().layers;
  // Two layers were there before; the three images follow from index 2.
  ASSERT_EQ(layers.size(), 5u);
  EXPECT_EQ(layers[2].name, "Frame 1");
  EXPECT_EQ(layers[2].content.raster()->content_bounds(), (geom::Rect{0, 0, 3, 3}));
  EXPECT_EQ(layers[3].content.raster()->content_bounds(), (geom::Rect{0, 0, 10, 10}));
  EXPECT_EQ(layers[4].content.raster()->content_bounds(), (geom::Rect{0, 0, 2, 2}));
  // The image loaded last becomes the active layer.
  EXPECT_EQ(*session.active_doc()->active, layers[4].id);
  // A folder with files but no images has to be an error, not an import of zero layers.
  text_file("empty/readme.txt", "x");
  EXPECT_EQ(error("file.import.videoFramesToLayers", fmt::format(R"({{"path":"{}"}})", at("empty"))),
            fmt::format("no images in `{}`", at("empty")));
  EXPECT_EQ(error("file.import.videoFramesToLayers", "{}"),
            "invalid parameters for `file.import.videoFramesToLayers`: need `path`");
}

TEST_F(Render, ReplacedFootageCanBeReloadedOnlyFromASavedDocument) {
  // A blank video layer has no file behind it, so there is nothing to reload.
  ok("layer.videoLayers.newBlankVideoLayer");
  EXPECT_EQ(error("layer.videoLayers.reloadFrame"),
            "invalid parameters for `layer.videoLayers.reloadFrame`: this layer has no file source to reload");
  image("one.png", 5, 5);
  // Footage paths are taken from the working folder; a stored one is followed from the document's.
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back right after the one command
  // that needs it.
  std::filesystem::current_path(dir);
  const Value replaced = ok("layer.videoLayers.replaceFootage", R"({"path":"one.png"})");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(replaced, parse(R"({"frames":1})"));
  // The path was stored as given, relative, and without a document path there is no folder to
  // resolve it from.
  EXPECT_EQ(error("layer.videoLayers.reloadFrame"),
            "the footage one.png is not opened: the path is relative and the document has not been saved");
  // Gives the document a path without writing a file; its folder is enough for one.png to be
  // found.
  session.active_doc()->path = dir / "card.psd";
  EXPECT_EQ(ok("layer.videoLayers.reloadFrame"), parse(R"({"frames":1})"));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Reload Frame");
}

}  // namespace
}  // namespace ostrel::engine
