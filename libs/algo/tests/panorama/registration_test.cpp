#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "ostrel/algo/direct.hpp"
#include "ostrel/algo/panorama/alignment.hpp"
#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/panorama/motion.hpp"
#include "ostrel/algo/panorama/overlap.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::panorama {
namespace {

// A scene with detail everywhere: smooth value noise at two scales plus a few hard-edged squares,
// sampled at (x + dx, y + dy) so that two calls with different offsets are exact shifted copies.
float scene(double x, double y) {
  const auto hash = [](std::int64_t i, std::int64_t j) {
    std::uint64_t v = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full;
    v ^= v >> 31;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 29;
    return static_cast<double>(v >> 11) / static_cast<double>(1ull << 53);
  };
  const auto noise = [&](double u, double v) {
    const double fu = std::floor(u), fv = std::floor(v);
    const double tu = u - fu, tv = v - fv;
    const auto i = static_cast<std::int64_t>(fu), j = static_cast<std::int64_t>(fv);
    const double a = hash(i, j) + (hash(i + 1, j) - hash(i, j)) * tu;
    const double b = hash(i, j + 1) + (hash(i + 1, j + 1) - hash(i, j + 1)) * tu;
    return a + (b - a) * tv;
  };
  double v = 0.6 * noise(x / 9.0, y / 9.0) + 0.3 * noise(x / 3.5 + 100, y / 3.5);
  if ((static_cast<std::int64_t>(std::floor(x / 23)) + static_cast<std::int64_t>(std::floor(y / 17))) % 3 == 0) v += 0.25;
  return static_cast<float>(v);
}

std::vector<float> render(std::size_t w, std::size_t h, double dx, double dy) {
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) out[y * w + x] = scene(static_cast<double>(x) + dx, static_cast<double>(y) + dy);
  }
  return out;
}

// `picture` seen through `map` (output pixel p shows it at map(p)).
template <class Picture>
std::vector<float> seen_through(std::size_t w, std::size_t h, const Homography& map, Picture picture) {
  std::vector<float> out(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const geom::Point s = map.apply({static_cast<double>(x), static_cast<double>(y)});
      out[y * w + x] = picture(s.x, s.y);
    }
  }
  return out;
}

// The scene seen through `map`.
std::vector<float> render_through(std::size_t w, std::size_t h, const Homography& map) {
  return seen_through(w, h, map, scene);
}

TEST(MotionFit, ExactCorrespondencesGiveTheirMotion) {
  struct Case {
    MotionKind kind;
    Homography truth;
  };
  const Case cases[] = {
      {MotionKind::Translation, {{1, 0, 12.5, 0, 1, -7.25, 0, 0, 1}}},
      {MotionKind::Rigid, {{std::cos(0.2), -std::sin(0.2), 4, std::sin(0.2), std::cos(0.2), -3, 0, 0, 1}}},
      {MotionKind::Similarity, {{1.2 * std::cos(0.3), -1.2 * std::sin(0.3), 4, 1.2 * std::sin(0.3), 1.2 * std::cos(0.3), 9, 0, 0, 1}}},
      {MotionKind::Projective, {{1.05, 0.02, 13, -0.03, 0.97, -6, 0.0004, -0.0002, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<geom::Point> src, dst;
    for (int i = 0; i < 30; ++i) {
      const geom::Point p{static_cast<double>((i * 37) % 200), static_cast<double>((i * 53) % 150)};
      src.push_back(p);
      dst.push_back(c.truth.apply(p));
    }
    // A third of wrong matches that the robust fit must see through.
    std::vector<geom::Point> noisy_dst = dst;
    for (std::size_t i = 0; i < noisy_dst.size(); i += 3) noisy_dst[i] = {noisy_dst[i].y + 40, noisy_dst[i].x - 25};
    const auto exact = fit_motion(c.kind, src, dst);
    const auto robust = ransac_motion(c.kind, src, noisy_dst, 500, 7, 1.0);
    ASSERT_TRUE(exact && robust) << static_cast<int>(c.kind);
    EXPECT_EQ(robust->inliers.size(), 20u);
    for (const geom::Point& p : src) {
      const geom::Point want = c.truth.apply(p);
      for (const Homography* m : {&*exact, &robust->motion}) {
        const geom::Point got = m->apply(p);
        EXPECT_NEAR(got.x, want.x, 1e-6) << static_cast<int>(c.kind);
        EXPECT_NEAR(got.y, want.y, 1e-6) << static_cast<int>(c.kind);
      }
    }
  }
}

TEST(MotionFit, TooFewOrDegeneratePointsFitNothing) {
  const std::vector<geom::Point> three{{0, 0}, {1, 0}, {0, 1}};
  EXPECT_FALSE(fit_motion(MotionKind::Projective, three, three));
  const std::vector<geom::Point> line{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
  EXPECT_FALSE(fit_motion(MotionKind::Projective, line, line));
  EXPECT_FALSE(fit_motion(MotionKind::Translation, {}, {}));
}

// A bright square and a faint one on grey: the faint one's corners answer about 0.2 % as strongly,
// so they are candidates only under a floor below that share of the strongest corner.
TEST(Corners, TheFloorIsAShareOfTheStrongestCorner) {
  const std::size_t w = 96, h = 64;
  std::vector<float> v(w * h, 0.5f);
  for (std::size_t y = 20; y < 36; ++y) {
    for (std::size_t x = 20; x < 36; ++x) v[y * w + x] = 1.0f;
    for (std::size_t x = 56; x < 72; ++x) v[y * w + x] = 0.6f;
  }
  // Cut in two cells, each square is the strongest of its own.
  const struct {
    float quality;
    std::size_t cells;
    bool faint;
  } cases[] = {{features::CORNER_QUALITY, 0, false},
               {0.003f, 0, false},
               {0.001f, 0, true},
               {1e-4f, 0, true},
               {features::CORNER_QUALITY, 2, true},
               {features::CORNER_QUALITY, 1, false}};
  for (const auto& c : cases) {
    const auto corners = features::harris(w, h, v, 100, {}, 3, c.quality, c.cells);
    ASSERT_FALSE(corners.empty()) << c.quality;
    const bool faint = std::any_of(corners.begin(), corners.end(), [](const features::Corner& k) { return k.x > 45; });
    EXPECT_EQ(faint, c.faint) << c.quality << " in " << c.cells;
    EXPECT_LT(corners.front().x, 45) << c.quality << " in " << c.cells;
  }
}

struct Pair {
  std::vector<float> a, b;
  std::size_t w, h;
};

std::vector<PairMatch> match(const Pair& p, std::vector<ImageFeatures>& features) {
  const GreyImage images[] = {{p.w, p.h, p.a, {}}, {p.w, p.h, p.b, {}}};
  features = detect_many(images, 400);
  return match_pairs(features);
}

// Features of `count` images of one size that hold no corners: pairs matched by hand stand for them.
std::vector<ImageFeatures> sized(std::size_t count, std::size_t w, std::size_t h) {
  std::vector<ImageFeatures> features(count);
  for (ImageFeatures& f : features) {
    f.width = w;
    f.height = h;
  }
  return features;
}

// Images 0 and 1 matched by hand: points of image 1 on a grid of `step` over [x0, x1) × [y0, y1),
// and where `to` takes each in image 0.
template <class To>
PairMatch hand_matched(geom::Point from, geom::Point until, geom::Point step, To to) {
  PairMatch pair;
  pair.i = 0;
  pair.j = 1;
  for (double x = from.x; x < until.x; x += step.x) {
    for (double y = from.y; y < until.y; y += step.y) {
      pair.points_j.push_back({x, y});
      pair.points_i.push_back(to(geom::Point{x, y}));
    }
  }
  pair.motion = *fit_motion(MotionKind::Projective, pair.points_j, pair.points_i);
  return pair;
}

// A w × h image laid with its top-left corner at (x, y).
std::optional<Placement> placed_at(std::size_t w, std::size_t h, double x, double y) {
  Placement p;
  p.cx = static_cast<double>(w) / 2;
  p.cy = static_cast<double>(h) / 2;
  p.h = Homography{{1, 0, x + p.cx, 0, 1, y + p.cy, 0, 0, 1}};
  return p;
}

bool laid_as_shift(const Placement& p) {
  const auto& m = p.h.h;
  return m[0] == 1 && m[1] == 0 && m[3] == 0 && m[4] == 1 && m[6] == 0 && m[7] == 0;
}

TEST(PanoramaRegistration, PureTranslationIsFoundExactly) {
  const std::size_t w = 240, h = 180;
  const double dx = 37, dy = -11;
  const Pair p{render(w, h, 0, 0), render(w, h, dx, dy), w, h};
  std::vector<ImageFeatures> features;
  const auto pairs = match(p, features);
  ASSERT_EQ(pairs.size(), 1u);
  // Image 1 at p shows what image 0 shows at p + d.
  for (const geom::Point q : {geom::Point{10, 20}, geom::Point{120, 90}, geom::Point{190, 150}}) {
    const geom::Point got = pairs[0].motion.apply(q);
    EXPECT_NEAR(got.x, q.x + dx, 1e-6);
    EXPECT_NEAR(got.y, q.y + dy, 1e-6);
  }
  AlignOptions options;
  options.layout = Layout::Reposition;
  options.reference = 0;
  const auto aligned = align(features, pairs, options);
  ASSERT_TRUE(aligned);
  ASSERT_TRUE(aligned->placements[0] && aligned->placements[1]);
  EXPECT_EQ(aligned->reference, 0u);
  for (const geom::Point q : {geom::Point{0, 0}, geom::Point{100, 100}}) {
    const geom::Point on_a = aligned->placements[0]->forward({q.x + dx, q.y + dy});
    const geom::Point on_b = aligned->placements[1]->forward(q);
    EXPECT_NEAR(on_a.x, on_b.x, 1e-6);
    EXPECT_NEAR(on_a.y, on_b.y, 1e-6);
  }
}

TEST(PanoramaRegistration, KnownHomographyIsFound) {
  const std::size_t w = 260, h = 200;
  const Homography truth{{0.97, 0.04, 18, -0.03, 1.02, -9, 0.00012, -0.00008, 1}};
  const Pair p{render(w, h, 0, 0), render_through(w, h, truth), w, h};
  std::vector<ImageFeatures> features;
  const auto pairs = match(p, features);
  ASSERT_EQ(pairs.size(), 1u);
  AlignOptions options;
  options.layout = Layout::Perspective;
  options.reference = 0;
  const auto aligned = align(features, pairs, options);
  ASSERT_TRUE(aligned && aligned->placements[0] && aligned->placements[1]);
  // Corners are found on whole pixels, so the fit is as exact as their rounding allows.
  for (const geom::Point q : {geom::Point{20, 20}, geom::Point{130, 100}, geom::Point{240, 180}}) {
    const geom::Point want = truth.apply(q);
    const geom::Point got = pairs[0].motion.apply(q);
    EXPECT_NEAR(got.x, want.x, 0.5);
    EXPECT_NEAR(got.y, want.y, 0.5);
    const geom::Point on_a = aligned->placements[0]->forward(want);
    const geom::Point on_b = aligned->placements[1]->forward(q);
    EXPECT_NEAR(on_a.x, on_b.x, 0.5);
    EXPECT_NEAR(on_a.y, on_b.y, 0.5);
  }
  // A perspective the matches show is kept, not taken for a shift.
  EXPECT_GT(std::fabs(aligned->placements[1]->h.h[6]), 1e-5);
}

// Pictures that are shifts of one another (here by a fraction of a pixel too, so that the corners'
// rounding is noise a homography could fit) are laid as shifts by the perspective solve, asked for
// or chosen by Auto.
TEST(PanoramaRegistration, ShiftsAreLaidAsShiftsByThePerspectiveSolve) {
  const std::size_t w = 240, h = 180;
  const double dx = 61.4, dy = 7.7;
  const Pair p{render(w, h, 0, 0), render(w, h, dx, dy), w, h};
  std::vector<ImageFeatures> features;
  const auto pairs = match(p, features);
  ASSERT_EQ(pairs.size(), 1u);
  for (const Layout layout : {Layout::Perspective, Layout::Auto}) {
    SCOPED_TRACE(static_cast<int>(layout));
    AlignOptions options;
    options.layout = layout;
    options.reference = 0;
    const auto aligned = align(features, pairs, options);
    ASSERT_TRUE(aligned && aligned->placements[0] && aligned->placements[1]);
    EXPECT_EQ(aligned->layout, Layout::Perspective);
    const auto& m = aligned->placements[1]->h.h;
    EXPECT_EQ((std::array{m[0], m[1], m[3], m[4], m[6], m[7], m[8]}),
              (std::array<double, 7>{1, 0, 0, 1, 0, 0, 1}));
    for (const geom::Point q : {geom::Point{10, 20}, geom::Point{170, 150}}) {
      const geom::Point on_a = aligned->placements[0]->forward({q.x + dx, q.y + dy});
      const geom::Point on_b = aligned->placements[1]->forward(q);
      EXPECT_NEAR(on_a.x, on_b.x, 0.5);
      EXPECT_NEAR(on_a.y, on_b.y, 0.5);
    }
  }
}

// Two 240 × 180 images, image 1 lying 180 pixels right of image 0, matched by hand at 60 points of
// the 60-pixel strip they share. The matches carry an error of their own, a vertical stretch of
// `stretch` about the strip's middle, which a homography fits exactly and a shift cannot; the
// pictures, when given, are either exact shifts of one scene or image 1 seen through that stretch.
TEST(PanoramaRegistration, AHomographyTheOverlapsDoNotBearOutIsLaidAsShifts) {
  const std::size_t w = 240, h = 180;
  const double dx = 180;
  enum class Pictures { None, Shifts, Stretched };
  const struct Case {
    double stretch;
    Pictures pictures;
    bool shifts;
  } cases[] = {
      // The matches alone keep the homography; pictures that are shifts lay it as shifts, and
      // pictures seen through it keep it.
      {0.02, Pictures::None, false},
      {0.02, Pictures::Shifts, true},
      {0.02, Pictures::Stretched, false},
      // Shifts that leave the matches more than a pixel off are not taken on the pictures' word.
      {0.06, Pictures::Shifts, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stretch << " " << static_cast<int>(c.pictures));
    const Homography seen{{1, 0, dx, 0, 1 + c.stretch, -c.stretch * 90, 0, 0, 1}};
    const PairMatch pair = hand_matched({5, 5}, {60, 180}, {10, 19}, [&](geom::Point p) { return seen.apply(p); });
    const std::vector<ImageFeatures> features = sized(2, w, h);
    const std::vector<float> a = render(w, h, 0, 0);
    const std::vector<float> b = c.pictures == Pictures::Stretched ? render_through(w, h, seen) : render(w, h, dx, 0);
    const GreyImage pictures[] = {{w, h, a, {}}, {w, h, b, {}}};
    AlignOptions options;
    options.layout = Layout::Perspective;
    options.reference = 0;
    const auto aligned =
        align(features, std::span(&pair, 1), options,
              c.pictures == Pictures::None ? std::span<const GreyImage>{} : std::span<const GreyImage>(pictures));
    ASSERT_TRUE(aligned && aligned->placements[1]);
    const bool shift = laid_as_shift(*aligned->placements[1]);
    EXPECT_EQ(shift, c.shifts);
    if (!shift) {
      EXPECT_NEAR(aligned->placements[1]->h.h[4], 1 + c.stretch, 1e-3);
    }
  }
}

// Two images 180 pixels apart whose 30 exact matches sit low in the strip they share, with a stray
// match high up that a homography bends to reach (a star matched to a light across the sky), as
// crops of a dark photo match. Without the pictures the homography stands on its matches; with
// them the shifts, which lay every match but the stray, are laid, the stray left out of the solve.
TEST(PanoramaRegistration, AStrayMatchDoesNotBendShifts) {
  const std::size_t w = 240, h = 180;
  const double dx = 180;
  PairMatch pair = hand_matched({5, 130}, {60, 178}, {11, 8}, [&](geom::Point p) { return geom::Point{p.x + dx, p.y}; });
  pair.points_j.push_back({31, 8});
  pair.points_i.push_back({31 + dx + 2, 8 + 20});
  pair.motion = *fit_motion(MotionKind::Projective, pair.points_j, pair.points_i);
  const std::vector<ImageFeatures> features = sized(2, w, h);
  const std::vector<float> a = render(w, h, 0, 0), b = render(w, h, dx, 0);
  const GreyImage pictures[] = {{w, h, a, {}}, {w, h, b, {}}};
  for (const bool with_pictures : {false, true}) {
    SCOPED_TRACE(with_pictures);
    AlignOptions options;
    options.layout = Layout::Perspective;
    options.reference = 0;
    const auto aligned = align(features, std::span(&pair, 1), options,
                               with_pictures ? std::span<const GreyImage>(pictures) : std::span<const GreyImage>{});
    ASSERT_TRUE(aligned && aligned->placements[1]);
    EXPECT_EQ(laid_as_shift(*aligned->placements[1]), with_pictures);
    // Under the homography the stray is reached; under the shifts every other match is laid.
    const geom::Point stray = aligned->placements[1]->forward(pair.points_j.back());
    const geom::Point there = aligned->placements[0]->forward(pair.points_i.back());
    EXPECT_EQ(std::hypot(stray.x - there.x, stray.y - there.y) < 5, !with_pictures);
    const geom::Point low = aligned->placements[1]->forward({20, 150});
    const geom::Point same = aligned->placements[0]->forward({20 + dx, 150});
    EXPECT_LT(std::hypot(low.x - same.x, low.y - same.y), with_pictures ? 0.01 : 2.0);
  }
}

// A long row laid as shifts by the perspective solve is flat however wide it is: Auto keeps it
// instead of bending it onto a cylinder for a field of view a row of crops does not have.
TEST(PanoramaRegistration, ALongRowOfShiftsStaysFlatUnderAuto) {
  const std::size_t w = 120, h = 180, count = 6;
  const double step = 90;
  const std::vector<ImageFeatures> features = sized(count, w, h);
  std::vector<PairMatch> pairs;
  for (std::size_t k = 0; k + 1 < count; ++k) {
    PairMatch pair =
        hand_matched({3, 5}, {30, 180}, {6, 15}, [&](geom::Point p) { return geom::Point{p.x + step, p.y}; });
    pair.i = k;
    pair.j = k + 1;
    pairs.push_back(std::move(pair));
  }
  AlignOptions options;
  options.layout = Layout::Auto;
  // A short lens: the row's 570 pixels would span 140° through it.
  options.focal = 100;
  const auto aligned = align(features, pairs, options);
  ASSERT_TRUE(aligned);
  EXPECT_EQ(aligned->layout, Layout::Perspective);
  for (std::size_t k = 0; k < count; ++k) {
    ASSERT_TRUE(aligned->placements[k]);
    EXPECT_EQ(aligned->placements[k]->projection, Projection::Planar);
    const geom::Point at = aligned->placements[k]->forward({0, 0});
    const geom::Point first = aligned->placements[0]->forward({0, 0});
    EXPECT_NEAR(at.x - first.x, step * static_cast<double>(k), 1e-6);
    EXPECT_NEAR(at.y - first.y, 0, 1e-6);
  }
}

// The overlap two placements make is read from both pictures: a right placement shows one scene
// twice, one three pixels off shows less of it, and an overlap without detail or without area is
// not judged at all.
TEST(OverlapAgreement, TheOverlapShowsWhetherAPlacementIsRight) {
  const std::size_t w = 200, h = 150;
  const std::vector<float> a = render(w, h, 0, 0), b = render(w, h, 120, 10);
  const std::vector<float> flat(w * h, 0.5f);
  const auto placed = [&](double x, double y) { return placed_at(w, h, x, y); };
  const struct Case {
    double x, y;
    bool flat;
    std::optional<double> lowest, highest;  // the correlation's bounds; none when not judged
  } cases[] = {
      {120, 10, false, 0.999, 1.0},
      {123, 10, false, -1.0, 0.95},
      {120, 10, true, std::nullopt, std::nullopt},
      {400, 10, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << (c.flat ? " flat" : ""));
    const GreyImage pictures[] = {{w, h, a, {}}, {w, h, c.flat ? flat : b, {}}};
    const std::optional<Placement> placements[] = {placed(0, 0), placed(c.x, c.y)};
    const auto found = overlap_agreement(pictures, placements);
    const auto misfit = overlap_misfit(pictures, placements);
    if (!c.lowest) {
      EXPECT_TRUE(found.empty());
      EXPECT_FALSE(misfit);
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].i, 0u);
    EXPECT_EQ(found[0].j, 1u);
    EXPECT_GE(found[0].samples, 100u);
    EXPECT_GE(found[0].correlation, *c.lowest);
    EXPECT_LE(found[0].correlation, *c.highest + 1e-9);
    ASSERT_TRUE(misfit);
    EXPECT_NEAR(*misfit, 1 - found[0].correlation, 1e-12);
  }
}

// Placements a fraction of a pixel off, as a few noisy matches leave shifts, are judged where the
// pictures agree best within the reach: as well as the right placement; three pixels off stays off.
TEST(OverlapAgreement, AFractionOfAPixelIsForgivenWithinTheReach) {
  const std::size_t w = 200, h = 150;
  const std::vector<float> a = render(w, h, 0, 0), b = render(w, h, 120, 10);
  const GreyImage pictures[] = {{w, h, a, {}}, {w, h, b, {}}};
  const auto placed = [&](double x, double y) { return placed_at(w, h, x, y); };
  const std::optional<Placement> right[] = {placed(0, 0), placed(120, 10)};
  const std::optional<Placement> near[] = {placed(0, 0), placed(120.5, 9.25)};
  const std::optional<Placement> off[] = {placed(0, 0), placed(123, 10)};
  const double best = *overlap_misfit(pictures, right);
  EXPECT_GT(*overlap_misfit(pictures, near), 4 * best + 1e-4);
  EXPECT_LE(*overlap_misfit_within(pictures, near, 1.0), best + 1e-4);
  EXPECT_LE(*overlap_misfit_within(pictures, right, 1.0), best);
  EXPECT_GT(*overlap_misfit_within(pictures, off, 1.0), 0.05);
}

// A sky: a gradient with faint detail over it, which correlates well under motions that are off. The
// judge asks whether a plain shift near the placements lays the overlap clearly better: not for the
// right placement, nor one a fraction of a pixel off, nor a camera turned between the shots, whose
// homography lays it better than any shift; but for a similarity 6 degrees and a tenth in scale off,
// which the correlation alone lets pass.
TEST(OverlapAgreement, APlainShiftBeatsAMotionThatIsOff) {
  const std::size_t w = 200, h = 150;
  const auto sky = [&](double x, double y) {
    return static_cast<float>(0.2 + 0.5 * y / 300.0 + 0.2 * x / 400.0 + 0.05 * scene(x, y));
  };
  const auto seen = [&](const Homography& map) { return seen_through(w, h, map, sky); };
  const Homography shift{{1, 0, 120, 0, 1, 10, 0, 0, 1}};
  const Homography turned{{1.02, 0.01, 118, -0.015, 1.01, 14, 2e-4, 3e-5, 1}};
  const std::vector<float> a = seen(Homography{{1, 0, 0, 0, 1, 0, 0, 0, 1}}), b = seen(shift),
                           c = seen(turned);
  const double cx = static_cast<double>(w) / 2, cy = static_cast<double>(h) / 2;
  const Homography centred{{1, 0, cx, 0, 1, cy, 0, 0, 1}}, uncentred{{1, 0, -cx, 0, 1, -cy, 0, 0, 1}};
  // j's pixels onto the panorama (a's pixels) through `map`, as a placement centred on j.
  const auto through = [&](const Homography& map) {
    Placement p;
    p.cx = cx, p.cy = cy;
    p.h = map.mul(centred);
    return p;
  };
  const double turn = 6 * std::numbers::pi / 180, scale = 1.1;
  const Homography similar{{scale * std::cos(turn), -scale * std::sin(turn), 0, scale * std::sin(turn),
                            scale * std::cos(turn), 0, 0, 0, 1}};
  const struct Case {
    const char* label;
    const std::vector<float>& b;
    Homography map;
    bool beaten;
  } cases[] = {
      {"right", b, shift, false},
      {"a fraction off", b, Homography{{1, 0, 120.3, 0, 1, 9.8, 0, 0, 1}}, false},
      {"turned", c, turned, false},
      {"a similarity off", b, shift.mul(centred).mul(similar).mul(uncentred), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    const GreyImage pictures[] = {{w, h, a, {}}, {w, h, k.b, {}}};
    const std::optional<Placement> placements[] = {placed_at(w, h, 0, 0), through(k.map)};
    const auto found = overlap_agreement(pictures, placements, true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(found[0].correlation, 0.5);
    EXPECT_EQ(found[0].beaten, k.beaten) << found[0].correlation;
    EXPECT_FALSE(overlap_agreement(pictures, placements)[0].beaten);
  }
}

// Under a shift a fraction of a pixel off, the whole overlap says by how much: the direct photometric
// registration and the gradient fit of one picture over the other each find the fraction; it
// correlates fully where right and less eight pixels off; a flat picture or one the shift lays
// beside the other gives nothing.
TEST(OverlapOffset, TheWholeOverlapFindsTheFractionOfAPixel) {
  const std::size_t w = 200, h = 150;
  // Smooth detail, which a picture sampled a fraction of a pixel off shows as its pixels interpolate.
  const auto smooth = [&](double dx, double dy) {
    std::vector<float> out(w * h);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        const double u = static_cast<double>(x) + dx, v = static_cast<double>(y) + dy;
        out[y * w + x] = static_cast<float>(0.5 + 0.2 * std::sin(u / 7 + v / 11) + 0.15 * std::sin(u / 5.3 - v / 4.1) +
                                            0.1 * std::cos(u / 13 + v / 6.2));
      }
    }
    return out;
  };
  using Fit = std::optional<geom::Point> (*)(const GreyImage&, const GreyImage&, const Homography&);
  const struct {
    const char* name;
    Fit fit;
    double within;
  } fits[] = {{"direct", overlap_offset, 0.02}, {"gradient", overlap_gradient_offset, 0.005}};
  const std::vector<float> a = smooth(0, 0), flat(w * h, 0.5f);
  const Homography shift{{1, 0, 120, 0, 1, 10, 0, 0, 1}};
  for (const auto& fit : fits) {
    for (const geom::Point f : {geom::Point{0, 0}, geom::Point{0.37, -0.21}, geom::Point{-0.8, 0.45}}) {
      SCOPED_TRACE(testing::Message() << fit.name << " " << f.x << ", " << f.y);
      const std::vector<float> b = smooth(120 + f.x, 10 + f.y);
      const GreyImage gi{w, h, a, {}}, gj{w, h, b, {}};
      const auto offset = fit.fit(gi, gj, shift);
      ASSERT_TRUE(offset);
      EXPECT_NEAR(offset->x, f.x, fit.within);
      EXPECT_NEAR(offset->y, f.y, fit.within);
      const Homography right{{1, 0, 120 + f.x, 0, 1, 10 + f.y, 0, 0, 1}};
      EXPECT_GT(*overlap_correlation(gi, gj, right), 0.999);
      const Homography off{{1, 0, 128 + f.x, 0, 1, 10 + f.y, 0, 0, 1}};
      EXPECT_LT(*overlap_correlation(gi, gj, off), 0.8);
    }
    SCOPED_TRACE(fit.name);
    const std::vector<float> b = smooth(120, 10);
    EXPECT_FALSE(fit.fit({w, h, a, {}}, {w, h, flat, {}}, shift));
    const Homography beside{{1, 0, 400, 0, 1, 10, 0, 0, 1}};
    EXPECT_FALSE(fit.fit({w, h, a, {}}, {w, h, b, {}}, beside));
  }
  EXPECT_FALSE(overlap_correlation({w, h, a, {}}, {w, h, flat, {}}, shift));
}

// Exact crops of one picture, matched by corners a tenth of a pixel or so off as corners on whole
// pixels are, agree nearly everywhere as matched and everywhere once laid right: a row of them is
// laid to a thousandth of a pixel, where a search that stops within a tenth of a pixel of its
// answer leaves several thousandths down the row.
TEST(PanoramaRegistration, CropsThatAgreeEverywhereAreLaidToAThousandthOfAPixel) {
  const std::size_t w = 160, h = 120, count = 4;
  const double step = 110;
  std::vector<std::vector<float>> crops;
  for (std::size_t k = 0; k < count; ++k) crops.push_back(render(w, h, step * static_cast<double>(k), 0));
  std::vector<GreyImage> pictures;
  for (const auto& c : crops) pictures.push_back({w, h, c, {}});
  std::vector<PairMatch> pairs;
  for (std::size_t k = 0; k + 1 < count; ++k) {
    // Each pair's matches lean a different way, by up to 0.15 of a pixel.
    const double lean_x = 0.15 * std::sin(static_cast<double>(k) + 1), lean_y = 0.1 * std::cos(static_cast<double>(k) * 2);
    PairMatch pair = hand_matched({4, 6}, {46, 114}, {7, 9},
                                  [&](geom::Point p) { return geom::Point{p.x + step + lean_x, p.y + lean_y}; });
    pair.i = k;
    pair.j = k + 1;
    pairs.push_back(std::move(pair));
  }
  for (const Layout layout : {Layout::Reposition, Layout::Perspective}) {
    SCOPED_TRACE(static_cast<int>(layout));
    AlignOptions options;
    options.layout = layout;
    options.reference = 0;
    const auto aligned = align(sized(count, w, h), pairs, options, pictures);
    ASSERT_TRUE(aligned);
    const geom::Point first = aligned->placements[0]->forward({0, 0});
    for (std::size_t k = 1; k < count; ++k) {
      ASSERT_TRUE(aligned->placements[k]);
      const geom::Point at = aligned->placements[k]->forward({0, 0});
      EXPECT_NEAR(at.x - first.x, step * static_cast<double>(k), 0.002) << k;
      EXPECT_NEAR(at.y - first.y, 0, 0.002) << k;
    }
  }
}

TEST(PanoramaRegistration, UnrelatedImagesMakeNoPair) {
  const std::size_t w = 200, h = 160;
  const Pair p{render(w, h, 0, 0), render(w, h, 5000, 7000), w, h};
  std::vector<ImageFeatures> features;
  EXPECT_TRUE(match(p, features).empty());
  const std::vector<float> flat(w * h, 0.5f);
  const GreyImage blank[] = {{w, h, flat, {}}};
  EXPECT_TRUE(detect_many(blank, 100)[0].points.empty());
  EXPECT_FALSE(align(features, {}, AlignOptions{}));
}

TEST(PanoramaRegistration, SameResultOnOneAndManyThreads) {
  const std::size_t w = 240, h = 180;
  const Pair p{render(w, h, 0, 0), render(w, h, 23, 14), w, h};
  const auto run = [&](std::size_t threads) {
    base::WorkerLimit limit(threads);
    std::vector<ImageFeatures> features;
    auto pairs = match(p, features);
    return std::pair(features[1].descriptors, pairs.empty() ? Homography{} : pairs[0].motion);
  };
  const auto one = run(1);
  const auto many = run(8);
  EXPECT_EQ(one.first, many.first);
  EXPECT_EQ(one.second, many.second);
}

// Two 300 × 200 images whose matches are made by hand: image 1 lies 240 pixels right of image 0,
// so they share a strip 60 pixels wide. A true match is one descriptor at a point of the strip in
// both; a false one pairs a descriptor in image 1 with one elsewhere in image 0, beside the strip
// ("outside", where image 1 has no part of image 0) or within it.
struct HandMatches {
  std::size_t truths, outside, within;
};

std::vector<ImageFeatures> hand_matched(const HandMatches& m) {
  std::vector<ImageFeatures> images(2);
  for (ImageFeatures& f : images) {
    f.width = 300;
    f.height = 200;
  }
  // Distinct random descriptors lie about 128 bits apart: each matches only its own copy.
  std::uint64_t state = 0x5EED;
  const auto descriptor = [&] {
    features::Descriptor d;
    for (std::uint64_t& word : d) {
      std::uint64_t z = state += 0x9E3779B97F4A7C15ull;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
    return d;
  };
  const auto add = [&](geom::Point in_0, geom::Point in_1) {
    const features::Descriptor d = descriptor();
    images[0].points.push_back(in_0);
    images[0].descriptors.push_back(d);
    images[1].points.push_back(in_1);
    images[1].descriptors.push_back(d);
  };
  for (std::size_t k = 0; k < m.truths; ++k) {
    const geom::Point p{20.0 + static_cast<double>(k * 7 % 23),
                        20.0 + static_cast<double>(k) * 160.0 / static_cast<double>(m.truths)};
    add({p.x + 240, p.y}, p);
  }
  for (std::size_t k = 0; k < m.outside + m.within; ++k) {
    const double y = 15.0 + static_cast<double>(k * 37 % 170);
    const geom::Point in_1{
        k < m.outside ? 100.0 + static_cast<double>(k * 53 % 180) : 20.0 + static_cast<double>(k * 11 % 23),
        y};
    add({20.0 + static_cast<double>(k * 29 % 200), static_cast<double>(k * 61 % 180) + 10}, in_1);
  }
  return images;
}

// A pair is judged by the matches where its motion lays the images over each other: false matches
// beside a narrow overlap neither help nor sink it; a handful of true ones in the overlap make the
// pair on a similarity, as long as they are at least half of the matches there.
TEST(PairMatching, APairIsJudgedByTheMatchesInItsOverlap) {
  const struct {
    HandMatches matches;
    bool pair;
  } cases[] = {
      {{20, 30, 0}, true},  // too few of all matches agree, but the 30 others lie beside the strip
      {{7, 0, 0}, true},    // fewer than a homography needs, enough for a similarity
      {{6, 40, 0}, true},   // the fewest that make a pair
      {{7, 0, 10}, false},  // most matches in the strip disagree
      {{5, 0, 0}, false},   // too few
      {{0, 40, 0}, false},  // nothing but chance
      {{0, 0, 30}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.matches.truths << " true, " << c.matches.outside << " beside, "
                                    << c.matches.within << " within");
    const std::vector<ImageFeatures> images = hand_matched(c.matches);
    const std::vector<PairMatch> pairs = match_pairs(images);
    ASSERT_EQ(pairs.size(), c.pair ? 1u : 0u);
    if (!c.pair) continue;
    EXPECT_EQ(pairs[0].points_i.size(), c.matches.truths);
    for (const geom::Point q : {geom::Point{0, 0}, geom::Point{60, 200}}) {
      const geom::Point got = pairs[0].motion.apply(q);
      EXPECT_NEAR(got.x, q.x + 240, 1e-6);
      EXPECT_NEAR(got.y, q.y, 1e-6);
    }
  }
}

// The scene from (dx, dy) with a faint noise of its own (a seed per picture), as two JPEG crops
// differ in their finest detail.
std::vector<float> noisy(std::size_t w, std::size_t h, double dx, double dy, std::uint64_t seed) {
  std::vector<float> out = render(w, h, dx, dy);
  for (float& v : out) {
    seed += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = (seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v += 0.03f * (static_cast<float>((z ^ (z >> 31)) >> 40) / static_cast<float>(1 << 24) - 0.5f);
  }
  return out;
}

// An overlap narrower than the 16 pixels corners keep from either edge, twice over, holds no corner
// both pictures describe: the pair is found in the pictures' pixels, and only where they share some.
TEST(PairMatching, ANarrowOverlapIsFoundInThePicturesPixels) {
  const std::size_t w = 150, h = 300;
  const struct {
    double dx, dy;
    bool pair;
  } cases[] = {
      {126, 0, true},      // 24 pixels shared side by side
      {128, 6, true},      // 22, a little lower
      {-4, 276, true},     // 24 rows shared one above the other
      {5000, 7000, false}, // nothing shared
      {300, 0, false},     // the next picture but one in a row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "j at (" << c.dx << ", " << c.dy << ")");
    const std::vector<float> a = noisy(w, h, 0, 0, 1), b = noisy(w, h, c.dx, c.dy, 2);
    const GreyImage images[] = {{w, h, a, {}}, {w, h, b, {}}};
    const std::vector<ImageFeatures> features = detect_many(images, 800);
    EXPECT_TRUE(match_pairs(features).empty());
    const std::vector<PairMatch> pairs = match_pairs(features, images);
    ASSERT_EQ(pairs.size(), c.pair ? 1u : 0u);
    if (!c.pair) continue;
    EXPECT_GE(pairs[0].points_i.size(), 10u);
    for (const geom::Point q : {geom::Point{10, 20}, geom::Point{20, 280}}) {
      const geom::Point got = pairs[0].motion.apply(q);
      EXPECT_NEAR(got.x, q.x + c.dx, 1.0);
      EXPECT_NEAR(got.y, q.y + c.dy, 1.0);
    }
  }
}

TEST(DirectRegistration, TranslationIsFound) {
  const std::size_t w = 160, h = 120;
  const double dx = 6, dy = -4;
  const std::vector<float> ref = render(w, h, 0, 0), mov = render(w, h, dx, dy);
  const direct::GrayPlane a{ref, w, h, {}}, b{mov, w, h, {}};
  const direct::DirectFit fit = direct::register_planes(a, b, 0, direct::IDENTITY, 0);
  for (const geom::Point q : {geom::Point{30, 30}, geom::Point{100, 80}}) {
    const geom::Point got = fit.homography.apply(q);
    EXPECT_NEAR(got.x, q.x + dx, 0.05);
    EXPECT_NEAR(got.y, q.y + dy, 0.05);
  }
  EXPECT_LT(fit.rms, 0.01);
  EXPECT_GT(fit.overlap, w * h / 2);
  EXPECT_GT(fit.correlation, 0.99);
}

}  // namespace
}  // namespace ostrel::algo::panorama
