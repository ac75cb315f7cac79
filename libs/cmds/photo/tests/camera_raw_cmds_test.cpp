#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/write.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "camera_raw_cmds.hpp"
#include "session_fixture.hpp"
#include "stages.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;

const color::PixelFormat RGBA8{ColorMode::Rgb, SampleType::U8, true};

// A 40 × 30 document whose layer "L" holds a gradient at alpha 0.6 over its left half.
void open(Session& s, ColorMode mode = ColorMode::Rgb, std::uint32_t w = 40, std::uint32_t h = 30) {
  doc::Document d("Doc", w, h, mode, SampleType::U8);
  doc::Layer layer = test::pixel_layer("L");
  raster::Surface& px = *layer.content.raster();
  for (std::int32_t x = 0; x < 20; ++x) {
    const float v[4] = {static_cast<float>(x) / 20.0f, 0.5f, 0.3f, 0.6f};
    px.fill_rect({x, 0, x + 1, 30}, v);
  }
  d.layers.push_back(std::move(layer));
  const doc::LayerId id = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  s.active_doc()->active = id;
}

const raster::Surface& pixels(const Session& s) {
  return *s.active_doc()->document().layers.back().content.raster();
}

std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

TEST(CameraRawFilter, IdentityRecordsAStepAndChangesNothing) {
  Session s;
  open(s);
  const std::vector<float> before = pixels(s).read_region({0, 0, 40, 30});
  const auto r = s.execute("filter.cameraRaw", Value::object());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["identity"], true);
  EXPECT_TRUE((*r)["ms"].is_number_float());
  EXPECT_EQ(pixels(s).read_region({0, 0, 40, 30}), before);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Camera Raw Filter");
}

TEST(CameraRawFilter, DevelopsThePixelsAndKeepsAlpha) {
  Session s;
  open(s);
  const std::vector<float> before = pixels(s).read_region({0, 0, 40, 30});
  const auto r = s.execute("filter.cameraRaw", Value{{"exposure", 9}, {"clarity", 40}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["identity"], false);
  EXPECT_EQ((*r)["layer"], s.active_doc()->document().layers.back().id.value);
  const std::vector<float> after = pixels(s).read_region({0, 0, 40, 30});
  EXPECT_NE(after, before);
  for (std::size_t i = 3; i < after.size(); i += 4) ASSERT_EQ(after[i], before[i]) << i;
  // Exposure 9 develops as 5.
  Session t;
  open(t);
  ASSERT_TRUE(t.execute("filter.cameraRaw", Value{{"exposure", 5}, {"clarity", 40}}));
  EXPECT_EQ(pixels(t).read_region({0, 0, 40, 30}), after);
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(pixels(s).read_region({0, 0, 40, 30}), before);
}

TEST(CameraRawFilter, RefusalsLeaveTheDocumentAlone) {
  Session s;
  open(s);
  const std::size_t steps = test::steps(s);
  EXPECT_EQ(error_of(s.execute("filter.cameraRaw", Value{{"exposure", "bright"}})),
            "invalid parameters for `filter.cameraRaw`: bad params: invalid type: string \"bright\", expected f32");
  EXPECT_EQ(error_of(s.execute("filter.cameraRaw", Value::parse(R"({"pointCurveRed": [[0, 0]]})"))),
            "invalid parameters for `filter.cameraRaw`: pointCurveRed: a nonempty curve needs at least two points");
  EXPECT_EQ(test::steps(s), steps);
  Session cmyk;
  open(cmyk, ColorMode::Cmyk);
  EXPECT_EQ(error_of(cmyk.execute("filter.cameraRaw", Value{{"exposure", 1}})),
            "command `filter.cameraRaw` is not available right now: Camera Raw Filter needs an RGB or Grayscale document (this one "
            "is Cmyk)");
}

TEST(CameraRawFilter, TooLargeOnlyWhenThereIsWork) {
  Session s;
  open(s, ColorMode::Rgb, 20000, 20001);
  EXPECT_EQ(error_of(s.execute("filter.cameraRaw", Value{{"contrast", 500}})),
            "invalid parameters for `filter.cameraRaw`: the image is too large for Camera Raw "
            "(20000\u00d720001 px; max 400 megapixels)");
  // The size is judged before the layer is looked for: a layer that is not there is still too large.
  EXPECT_EQ(error_of(s.execute("filter.cameraRaw", Value{{"contrast", 500}, {"layer", 987654}})),
            "invalid parameters for `filter.cameraRaw`: the image is too large for Camera Raw "
            "(20000\u00d720001 px; max 400 megapixels)");
  EXPECT_TRUE(s.execute("filter.cameraRaw", Value::object()));
}

// On a smart object the filter joins its stack, with the document's encoding gamma stored, and
// renders through the smart-filter road: here the object's contents are gone, so its cached pixels
// are filtered.
TEST(CameraRawFilter, SmartObjectsKeepTheFilterWithTheEncodingGamma) {
  Session s;
  doc::Document d("Doc", 32, 32, ColorMode::Rgb, SampleType::U8);
  d.icc_profile = doc::share_bytes(cms::write::encode(*cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()));
  doc::SmartObject object;
  object.source = doc::SmartSource::Linked{"/nonexistent/ostrel/gone.psd"};
  object.cache = raster::Surface(RGBA8);
  const float grey[4] = {0.4f, 0.4f, 0.4f, 1};
  object.cache->fill_rect({0, 0, 32, 32}, grey);
  d.layers.push_back(doc::Layer("S", doc::LayerContent(std::move(object))));
  d.layers.back().locks.pixels = true;
  const doc::LayerId id = d.layers.back().id;
  s.add_document(std::move(d), std::nullopt);
  s.active_doc()->active = id;
  const auto r = s.execute("filter.cameraRaw", Value{{"exposure", 1}, {"layer", id.value}});
  ASSERT_TRUE(r) << error_of(r);
  const doc::SmartObject& smart = *s.active_doc()->document().layer(id)->content.smart();
  ASSERT_EQ(smart.smart_filters.size(), 1u);
  const Value& stored = smart.smart_filters[0].params.get();
  EXPECT_EQ(smart.smart_filters[0].command, "filter.cameraRaw");
  EXPECT_FALSE(stored.contains("layer"));
  EXPECT_EQ(stored["encodingGamma"], 2.1992);
  std::vector<float> shown(4);
  smart.cache->read_pixel(5, 5, shown);
  EXPECT_GT(shown[0], 0.45f);
  // An explicit gamma is kept as given.
  ASSERT_TRUE(s.execute("filter.cameraRaw", Value{{"exposure", 1}, {"encodingGamma", 3}}));
  EXPECT_EQ(s.active_doc()->document().layer(id)->content.smart()->smart_filters[1].params.get()["encodingGamma"], 3);
}

// A region over the limit is left as it was, and a command running meanwhile hears of it.
TEST(CameraRawFilter, ARegionTooLargeIsLeftWithANotice) {
  raster::Surface surface(RGBA8);
  const float grey[4] = {0.4f, 0.4f, 0.4f, 1};
  surface.fill_rect({0, 0, 8, 8}, grey);
  const auto settings = cmds::photo_cmds::raw_params("filter.cameraRaw", Value{{"exposure", 1}});
  ASSERT_TRUE(settings);
  cmds::photo_cmds::OversizeNotes notes;
  const auto out = cmds::photo_cmds::camera_raw_surface(surface, {0, 0, 20001, 20000}, *settings);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->read_region({0, 0, 8, 8}), surface.read_region({0, 0, 8, 8}));
  EXPECT_EQ(notes.list, std::vector<std::string>{"the image is too large for Camera Raw (20001\u00d720000 px; max 400 "
                                                 "megapixels); it was left unchanged"});
  // Within the limit nothing is noted.
  ASSERT_TRUE(cmds::photo_cmds::camera_raw_surface(surface, {0, 0, 8, 8}, *settings));
  ASSERT_TRUE(cmds::photo_cmds::apply_to_surface("filter.cameraRaw", Value{{"exposure", 1}}, surface,
                                                 {0, 0, 40000, 10001}, {}));
  EXPECT_EQ(notes.list.size(), 2u);
}

// The working buffers of a region at the limit are asked for before any is taken: where the
// process may not map them, the command is refused with the memory message and nothing changes.
// `ceiling` stands for a run under `ulimit -v`, which bounds the hard limit too.
[[noreturn]] void develop_under_a_small_address_space(std::optional<rlim_t> ceiling) {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  if (ceiling) {
    limit.rlim_max = std::min(limit.rlim_max, *ceiling);
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  }
  Session s;
  open(s, ColorMode::Rgb, 20000, 20000);
  const std::size_t steps = test::steps(s);
  // Lowered only: the hard limit and a tighter soft one stay as found, since raising either is
  // refused to a process without the privilege, and would lift the caller's bound.
  limit.rlim_cur = std::min(limit.rlim_cur, rlim_t{4} << 30);
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  const std::string error = error_of(s.execute("filter.cameraRaw", Value{{"exposure", 1}, {"clarity", 20}}));
  std::fputs(error.c_str(), stderr);
  std::exit(test::steps(s) == steps ? 0 : 1);
}

TEST(CameraRawFilter, BuffersTheMachineCannotHoldAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow takes terabytes of address space: no address-space limit holds it.
  GTEST_SKIP() << "an address-space limit cannot hold a sanitized program";
#endif
  for (const std::optional<rlim_t> ceiling : {std::optional<rlim_t>(), std::optional(rlim_t{8} << 30)}) {
    SCOPED_TRACE(ceiling ? "under a hard limit of 8 GiB" : "under the hard limit as found");
    EXPECT_EXIT(develop_under_a_small_address_space(ceiling), testing::ExitedWithCode(0),
                "^not enough memory for this operation \\(not enough memory for [0-9]+ bytes\\); the document was "
                "not changed$");
  }
}

}  // namespace
}  // namespace ostrel::engine
