// Saves and opens name their phases to the thread's progress watch and report within them: a PSD
// save while its layers' rows are encoded, a PSD open while they are decoded.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/heif/heif.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io {
namespace {

// The phases entered and, for each, the reports made while it lasted.
struct Phases final : base::ProgressWatcher {
  struct Phase {
    std::string name;
    float from = 0, to = 1;
    std::vector<float> reports;
  };
  void reached(float done) noexcept override {
    const std::lock_guard hold(lock);
    if (phases.empty()) phases.push_back({});
    phases.back().reports.push_back(done);
  }
  void entered(std::string_view name, float from, float to) noexcept override {
    const std::lock_guard hold(lock);
    phases.push_back({std::string(name), from, to, {}});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Phase& p : phases) out.push_back(p.name);
    return out;
  }
  // A report strictly inside the phase's span: progress while it went on, not only at its ends.
  bool reported_within(const std::string& name) const {
    for (const Phase& p : phases)
      if (p.name == name)
        for (float r : p.reports)
          if (r > p.from && r < p.to) return true;
    return false;
  }
  std::mutex lock;
  std::vector<Phase> phases;
};

doc::Document picture() {
  return test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 600, 600, {0.1f, 0.5f, 0.9f, 1.0f});
}

TEST(ProgressPhases, APsdSaveComposesThenWritesItsLayersRowByRow) {
  Phases seen;
  std::vector<std::uint8_t> bytes;
  {
    const base::ProgressWatch watch(&seen);
    auto saved = export_with(picture(), "a.psd", {}, {});
    ASSERT_TRUE(saved) << saved.error().message();
    bytes = std::move(saved->bytes);
  }
  EXPECT_EQ(seen.names(), (std::vector<std::string>{"composing", "writing PSD"}));
  EXPECT_TRUE(seen.reported_within("writing PSD"));

  Phases read;
  {
    const base::ProgressWatch watch(&read);
    auto opened = import_with_svg_group_depth_and_interrupt("a.psd", bytes, SVG_GROUP_DEPTH, {});
    ASSERT_TRUE(opened) << opened.error().message();
  }
  EXPECT_EQ(read.names(), (std::vector<std::string>{"reading PSD"}));
  // Between the 10 % the file's structure takes and the 95 % its one layer ends at.
  ASSERT_EQ(read.phases.size(), 1u);
  EXPECT_TRUE(std::ranges::any_of(read.phases[0].reports, [](float r) { return r > 0.1f && r < 0.95f; }));
}

// The whole road composes the picture, then writes it; each phase's reports keep within it.
TEST(ProgressPhases, AFlatSaveComposesThenWrites) {
  Phases seen;
  {
    const base::ProgressWatch watch(&seen);
    auto saved = export_with(picture(), "a.png", {}, {});
    ASSERT_TRUE(saved) << saved.error().message();
  }
  EXPECT_EQ(seen.names(), (std::vector<std::string>{"composing", "writing PNG"}));
  for (const Phases::Phase& phase : seen.phases) {
    EXPECT_TRUE(std::ranges::is_sorted(phase.reports)) << phase.name;
    for (float r : phase.reports) EXPECT_TRUE(r >= phase.from && r <= 1.0f) << phase.name;
  }
}

// A listener of the share done alone hears one rising figure and no names.
TEST(ProgressPhases, AListenerHearsTheShareDoneAlone) {
  Phases watched;
  std::vector<float> heard;
  const base::ProgressWatch watch(&watched);
  auto saved = export_with(picture(), "a.psd", {}, {nullptr, [&](float p) { heard.push_back(p); }});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(watched.phases.empty());
  EXPECT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), 1.0f);
}

doc::Document noise(std::uint32_t side) {
  doc::Document d("noise", side, side, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer =
      doc::Layer::raster("Noise", color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
  std::vector<float> values(std::size_t{side} * side * 4);
  std::mt19937 random(3);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = i % 4 == 3 ? 1.0f : static_cast<float>(random() % 256) / 255.0f;
  layer.content.raster()->write_region(geom::Rect::from_size(side, side), values);
  d.layers.push_back(std::move(layer));
  return d;
}

// A watch that asks the work to stop once it has heard a report from within the phase `name`.
struct StopsWithin final : base::ProgressWatcher {
  explicit StopsWithin(std::string name) : phase(std::move(name)) {}
  void reached(float done) noexcept override {
    const std::lock_guard hold(lock);
    if (in_phase && done > from) heard = true;
  }
  void entered(std::string_view name, float f, float) noexcept override {
    const std::lock_guard hold(lock);
    in_phase = name == phase;
    from = f;
  }
  bool stop_asked() const noexcept override { return heard.load(); }
  bool may_stop() const noexcept override { return true; }
  std::string phase;
  std::mutex lock;
  bool in_phase = false;
  float from = 0;
  std::atomic<bool> heard{false};
};

// The coders that take the whole picture in one call of their library tell their progress while it
// codes and give up when the watch asks: the save is cancelled, not taken down another road.
TEST(ProgressPhases, AWholePictureCodingReportsAndStopsMidway) {
  // An AV1 coding is held before it begins, so that it is certainly still under way.
  struct Held {
    Held() { heif::hold_codings_apart_for_tests(true); }
    ~Held() { heif::hold_codings_apart_for_tests(false); }
  } held;
  const struct {
    const char* target;
    const char* phase;
  } cases[] = {{"a.webp", "writing WebP"}, {"a.avif", "writing AVIF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    StopsWithin watcher(c.phase);
    const base::ProgressWatch watch(&watcher);
    auto saved = export_with(noise(512), c.target, {}, {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), IoError::Kind::Cancelled) << saved.error().message();
    EXPECT_TRUE(watcher.heard);
  }
}

}  // namespace
}  // namespace ostrel::io
