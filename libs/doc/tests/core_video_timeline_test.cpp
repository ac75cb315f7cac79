/*
 * Checks the JSON forms of the timeline and of a video's source, and how video data chooses the
 * frame to show. The frame cases use one-pixel surfaces built by frame() and compare addresses,
 * which proves that a stored frame is returned and not an equal copy. Frame lists come in two
 * kinds, edited and original, and the show_altered flag selects between them only when originals
 * exist.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core_json_cases.hpp"
#include "ostrel/doc/timeline.hpp"
#include "ostrel/doc/timeline_json.hpp"
#include "ostrel/doc/video.hpp"
#include "ostrel/doc/video_json.hpp"

namespace ostrel::doc {
namespace {

namespace json = base::json;
using testing::ErrorCase;

TEST(CoreTimeline, JsonForm) {
  const Timeline t{29.97f, 300, 12, 5, 250};
  EXPECT_EQ(json::text_of(t), R"({"fps":29.97,"duration":300,"current":12,"work_start":5,"work_end":250})");
  auto back = json::read_text<Timeline>(json::text_of(t, json::Layout::Pretty));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);

  // work_start is the one field that may be missing, and it then reads as 0.
  auto no_start = json::read_text<Timeline>(R"({"fps": 24, "duration": 30, "current": 0, "work_end": 30})");
  ASSERT_TRUE(no_start) << no_start.error().message();
  EXPECT_EQ(*no_start, (Timeline{24.0f, 30, 0, 0, 30}));
  // 0.1 has no exact binary form, so the value read must be the float nearest to it, the same as
  // 0.1f.
  auto narrowed = json::read_text<Timeline>(R"({"fps": 0.1, "duration": 0, "current": 0, "work_end": 0})");
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(narrowed->fps, 0.1f);
  // The assertion below covers the success of the read; the optional inside the result is then
  // empty, since null stands for no timeline.
  auto none = json::read_text<std::optional<Timeline>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(json::text_of(std::optional<Timeline>()), "null");

  // The short array holds three values but the message says 4: the absent work_start is filled in
  // and counted before work_end is found missing.
  const ErrorCase bad[] = {
      {R"({"fps": 24, "duration": 30, "current": 0})", "missing field `work_end`"},
      {R"({"duration": 30, "current": 0, "work_end": 30})", "missing field `fps`"},
      {R"({"fps": 24, "current": 0, "work_end": 30})", "missing field `duration`"},
      {R"({"fps": 24, "duration": 30, "work_end": 30})", "missing field `current`"},
      {R"({"fps": "24", "duration": 30, "current": 0, "work_end": 30})",
       "invalid type: string \"24\", expected f32"},
      {R"({"fps": 24, "duration": -1, "current": 0, "work_end": 30})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"fps": 24, "duration": 30, "current": 1.5, "work_end": 30})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"fps": 24, "fps": 25})", "duplicate field `fps`"},
      // work_start may be left off an array too; work_end may not.
      {"[24, 30, 0]", "invalid length 4, expected struct Timeline with 5 elements"},
      {R"("30fps")", "invalid type: string \"30fps\", expected struct Timeline"},
  };
  testing::expect_read_errors<Timeline>(bad);

  // fps is the field that can hold a NaN; the frame numbers are integers.
  Timeline nan = t;
  nan.fps = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(testing::walk_failure(nan), "fps");
  EXPECT_EQ(testing::walk_failure(t), "");
}

TEST(CoreVideoSource, JsonForm) {
  EXPECT_EQ(json::text_of(VideoSource(VideoBlank{})), R"("Blank")");
  EXPECT_EQ(json::text_of(VideoSource(VideoFile{"clips/a.mov"})), R"({"File":{"path":"clips/a.mov"}})");
  struct Case {
    const char* text;
    VideoSource want;
  };
  // Blank carries no data, so a bare string or a null value will do. File needs its path, given by
  // key, with unknown keys skipped, or by position.
  const Case good[] = {
      {R"("Blank")", VideoBlank{}},
      {R"({"Blank": null})", VideoBlank{}},
      {R"({"File": {"path": "a.mov", "size": 3}})", VideoFile{"a.mov"}},
      {R"({"File": ["a.mov"]})", VideoFile{"a.mov"}},
  };
  for (const auto& c : good) {
    auto r = json::read_text<VideoSource>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // A bare "File" has no data to read a path from, and Blank accepts null but not an empty object.
  const ErrorCase bad[] = {
      {R"("File")", "invalid type: unit variant, expected struct variant"},
      {R"({"File": "a.mov"})", "invalid type: string \"a.mov\", expected struct variant VideoSource::File"},
      {R"({"File": {}})", "missing field `path`"},
      {R"({"File": {"path": 1}})", "invalid type: integer `1`, expected a string"},
      {R"("Camera")", "unknown variant `Camera`, expected `Blank` or `File`"},
      {R"({"Blank": {}})", "invalid type: map, expected unit"},
      {"null", "invalid type: null, expected string or map"},
  };
  testing::expect_read_errors<VideoSource>(bad);
}

raster::Surface frame(float grey) {
  raster::Surface s(color::PixelFormat{color::ColorMode::Grayscale});
  const float v[] = {grey};
  s.write_pixel(0, 0, v);
  return s;
}

TEST(CoreVideoData, ShownFrames) {
  VideoData v;
  v.source = VideoFile{"clip.mov"};
  // Ten frames give valid indexes 0 to 9.
  for (int i = 0; i < 10; ++i) v.frames.push_back(frame(i / 10.0f));
  // An index past the end shows the last frame, so 25 gives frame 9.
  EXPECT_EQ(v.shown_frame(25), &v.frames[9]);
  EXPECT_EQ(v.shown_frame(3), &v.frames[3]);
  // The largest index must be clamped as it is: adding 1 to it would wrap to 0.
  EXPECT_EQ(v.shown_frame(std::numeric_limits<std::uint64_t>::max()), &v.frames[9]);

  // Without original frames the edited ones show whatever show_altered says.
  for (bool altered : {true, false}) {
    v.show_altered = altered;
    EXPECT_EQ(&v.shown_frames(), &v.frames);
  }
  // The original list is shorter than the edited one, so the clamp must use the length of the list
  // being shown: index 4 gives original frame 1, not edited frame 4.
  v.original_frames = std::vector<raster::Surface>{frame(1), frame(0.5f)};
  v.show_altered = false;
  EXPECT_EQ(&v.shown_frames(), &*v.original_frames);
  EXPECT_EQ(v.shown_frame(4), &(*v.original_frames)[1]);
  v.show_altered = true;
  EXPECT_EQ(&v.shown_frames(), &v.frames);

  VideoData empty;
  // With no frames there is no last one to fall back on, so callers must expect a null pointer.
  EXPECT_EQ(empty.shown_frame(0), nullptr);
}

TEST(CoreVideoData, CopiesShareFrameTiles) {
  VideoData a;
  a.frames = {frame(0.25f)};
  VideoData b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.frames[0].tiles().begin()->second, b.frames[0].tiles().begin()->second);
  const float white[] = {1};
  // Writing to the copy detaches its tile; the read below confirms that a kept its own sample.
  b.frames[0].write_pixel(0, 0, white);
  EXPECT_NE(a, b);
  float got[1];
  a.frames[0].read_pixel(0, 0, got);
  // 0.25 * 255 is 63.75, which is stored as 64 in 8 bits.
  EXPECT_EQ(got[0], 64.0f / 255.0f);
}

}  // namespace
}  // namespace ostrel::doc
