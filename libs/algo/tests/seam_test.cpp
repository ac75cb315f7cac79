// Seam carving: energy, seam choice and its ties, protection, widening, the banded path of tall
// images, the two-pass resize and its helpers.

#include "ostrel/algo/seam.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::seam {
namespace {

// Progress and cancellation seen by a carve.
struct Probe {
  std::vector<float> reports;
  std::size_t polls = 0;
  std::size_t stop_after = SIZE_MAX;
  bool cancel() { return ++polls > stop_after; }
  Callbacks callbacks() { return Callbacks{cancel_fn, progress_fn}; }

 private:
  std::function<bool()> cancel_fn_ = [this] { return cancel(); };
  std::function<void(float)> progress_fn_ = [this](float f) { reports.push_back(f); };

 public:
  base::FunctionRef<bool()> cancel_fn{cancel_fn_};
  base::FunctionRef<void(float)> progress_fn{progress_fn_};
};

// A deterministic noisy one-channel image.
std::vector<float> noise(std::size_t w, std::size_t h, std::uint64_t seed = 7) {
  std::vector<float> out(w * h);
  for (float& v : out) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    v = static_cast<float>(seed >> 40) / static_cast<float>(1 << 24);
  }
  return out;
}

TEST(Seam, EnergyAndHelpers) {
  // Half the summed differences to both neighbours in each direction; the border repeats.
  EXPECT_EQ(energy(3, 1, 1, std::vector<float>{0, 1, 3}), (std::vector<float>{0.5f, 1.5f, 1.0f}));
  EXPECT_EQ(energy(1, 3, 2, std::vector<float>{0, 0, 1, 0, 1, 2}), (std::vector<float>{0.5f, 1.5f, 1.0f}));
  EXPECT_EQ(energy(2, 1, 0, std::vector<float>{}), (std::vector<float>{0, 0}));

  const std::vector<float> px = noise(5, 3);
  EXPECT_EQ(transpose(3, 5, 1, transpose(5, 3, 1, px)), px);
  EXPECT_EQ(transpose(2, 1, 2, std::vector<float>{1, 2, 3, 4}), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(resize_bilinear(5, 3, 1, px, 5, 3), px);
  EXPECT_EQ(resize_bilinear(2, 1, 1, std::vector<float>{0, 1}, 4, 1),
            (std::vector<float>{0, 0.25f, 0.75f, 1}));
  EXPECT_EQ(resize_bilinear(0, 1, 1, {}, 2, 2), (std::vector<float>(4, 0.0f)));

  const std::vector<float> rgb{200 / 255.f, 150 / 255.f, 120 / 255.f, 0.5f, 0.5f, 0.5f, 1, 0.1f, 0.1f};
  EXPECT_EQ(skin_mask(3, 1, 3, rgb), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(skin_mask(3, 1, 1, std::vector<float>{0.9f, 0.5f, 0.1f}), (std::vector<float>{0, 0, 0}));
}

TEST(Seam, SeamsFollowTheLowestEnergyAndTheirTies) {
  // A flat image loses column 0 in every row: straight and leftmost win every tie.
  Carver flat(4, 3, 1, std::vector<float>(12, 0.5f), std::nullopt, true);
  EXPECT_EQ(flat.remove_seam(), (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_EQ(flat.remove_seam(), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(flat.width(), 2u);

  // An edge survives while flat columns are left to remove.
  const std::vector<float> edge{0, 0, 0, 0, 1, 1, 1, 1};
  auto narrow = carve_width_with(8, 1, 1, edge, std::nullopt, 2, {});
  ASSERT_TRUE(narrow);
  EXPECT_EQ(*narrow, (std::vector<float>{0, 1}));
}

TEST(Seam, ProtectionKeepsWhatItCovers) {
  // Column 2 is the flattest, so it goes first, unless protected.
  const std::size_t w = 6, h = 5;
  std::vector<float> px = noise(w, h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 1; x < 4; ++x) px[y * w + x] = 0.5f;
  }
  Carver free(w, h, 1, px, std::nullopt, true);
  EXPECT_EQ(free.remove_seam(), std::vector<std::size_t>(h, 2));
  std::vector<float> keep(w * h, 0.0f);
  for (std::size_t y = 0; y < h; ++y) keep[y * w + 2] = 1.0f;
  Carver guarded(w, h, 1, px, keep, true);
  for (const std::size_t x : guarded.remove_seam()) EXPECT_NE(x, 2u);
}

TEST(Seam, WideningDuplicatesSeams) {
  // A one-pixel-wide image doubles its only column.
  auto twice = carve_width_with(1, 2, 2, std::vector<float>{1, 2, 3, 4}, std::nullopt, 2, {});
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, (std::vector<float>{1, 2, 1, 2, 3, 4, 3, 4}));
  // Inserted pixels are the mean of their neighbours; the original pixels keep their order.
  const std::vector<float> row{0, 0.2f, 0.4f, 0.6f, 0.8f};
  Probe probe;
  auto wide = carve_width_with(5, 1, 1, row, std::nullopt, 9, probe.callbacks());
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->size(), 9u);
  std::size_t next = 0;
  for (const float v : *wide) {
    if (next < row.size() && v == row[next]) ++next;
  }
  EXPECT_EQ(next, row.size());
  ASSERT_EQ(probe.reports.size(), 4u);
  for (std::size_t i = 1; i < probe.reports.size(); ++i) EXPECT_GT(probe.reports[i], probe.reports[i - 1]);
}

TEST(Seam, TallImagesSearchOnBands) {
  // 2100 rows losing 64 columns take the banded path, which ends on a report of 1; 63 columns the
  // direct one, whose last report is that of its last seam.
  const std::size_t w = 80, h = 2100;
  std::vector<float> px(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x)
      px[y * w + x] = static_cast<float>(x) + 0.001f * static_cast<float>(y % 7);
  }
  for (const std::size_t lose : {64u, 63u}) {
    Probe probe;
    auto out = carve_width_with(w, h, 1, px, std::nullopt, w - lose, probe.callbacks());
    ASSERT_TRUE(out);
    const std::size_t t = w - lose;
    ASSERT_EQ(out->size(), t * h);
    EXPECT_EQ(probe.reports.back() == 1.0f, lose == 64) << lose;
    // Every row keeps its pixels in order, so its values still rise.
    for (std::size_t y = 0; y < h; y += 97) {
      for (std::size_t x = 1; x < t; ++x) ASSERT_LT((*out)[y * t + x - 1], (*out)[y * t + x]) << y;
    }
  }
}

TEST(Seam, ResizeBothWaysCancelAndThreads) {
  const std::vector<float> px = noise(40, 30 * 3);
  Probe probe;
  auto out = carve_with(40, 30, 3, px, std::nullopt, 31, 36, probe.callbacks());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 31u * 36u * 3u);
  ASSERT_FALSE(probe.reports.empty());
  for (std::size_t i = 1; i < probe.reports.size(); ++i) EXPECT_GE(probe.reports[i], probe.reports[i - 1]);
  EXPECT_LE(probe.reports.back(), 1.0f);

  // The same size is a copy, and no callback is called.
  Probe idle;
  auto same = carve_with(40, 30, 3, px, std::nullopt, 40, 30, idle.callbacks());
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, px);
  EXPECT_EQ(idle.polls + idle.reports.size(), 0u);
  // A target of 0 counts as 1.
  EXPECT_EQ(carve_with(4, 3, 1, noise(4, 3), std::nullopt, 0, 0, {})->size(), 1u);

  Probe stop;
  stop.stop_after = 3;
  EXPECT_FALSE(carve_with(40, 30, 3, px, std::nullopt, 20, 30, stop.callbacks()));

  // The seams do not depend on how the rows are spread over threads.
  const std::vector<float> tall = noise(120, 2100, 3);
  std::vector<std::vector<float>> outs;
  for (const std::size_t threads : {1, 16}) {
    base::WorkerLimit limit(threads);
    outs.push_back(*carve_with(120, 2100, 1, tall, std::nullopt, 40, 2000, {}));
  }
  EXPECT_EQ(outs[0], outs[1]);
}

}  // namespace
}  // namespace ostrel::algo::seam
