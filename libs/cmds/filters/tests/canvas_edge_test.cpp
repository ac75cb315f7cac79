// Neighbourhood filters at the canvas edge: where a window reaches past the canvas and the layer
// holds nothing there, the nearest pixel inside the canvas is read, whatever the layer kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::filters::canvas_edge {
namespace {

using base::json::Value;
using engine::Session;
namespace test = engine::test;

// Wider than one tile and not a whole number of tiles, so the right and bottom edges fall inside tiles.
constexpr geom::Rect CANVAS{0, 0, 300, 170};
constexpr float LEVEL = 0.6f;  // 153 of 255: the uniform picture's every colour sample

// Where the uniform picture lives. The mask shows white beyond what is painted and the alpha channel
// black, so a filter that reads past the canvas meets the default of either side.
enum class Kind { Pixels, Background, Mask, AlphaChannel, Smart };
constexpr Kind KINDS[] = {Kind::Pixels, Kind::Background, Kind::Mask, Kind::AlphaChannel, Kind::Smart};

const char* name_of(Kind k) {
  switch (k) {
    case Kind::Pixels:
      return "pixel layer";
    case Kind::Background:
      return "Background";
    case Kind::Mask:
      return "layer mask";
    case Kind::AlphaChannel:
      return "alpha channel";
    case Kind::Smart:
      return "smart object";
  }
  return "?";
}

raster::Surface uniform(const color::PixelFormat& format) {
  raster::Surface s(format);
  const std::vector<float> px(format.channels(), LEVEL);
  std::vector<float> values = px;
  if (format.alpha) values.back() = 1.0f;
  s.fill_rect(CANVAS, values);
  return s;
}

struct Opened {
  doc::LayerId layer;
  std::string target;  // the params' "target" member, or empty
};

Opened open_uniform(Session& session, Kind kind) {
  doc::Document d("Untitled", static_cast<std::uint32_t>(CANVAS.width()),
                  static_cast<std::uint32_t>(CANVAS.height()), color::ColorMode::Rgb, color::SampleType::U8);
  const color::PixelFormat rgba{color::ColorMode::Rgb, color::SampleType::U8, true};
  const color::PixelFormat grey{color::ColorMode::Grayscale, color::SampleType::U8, false};
  Opened out;
  switch (kind) {
    case Kind::Pixels: {
      doc::Layer l = doc::Layer::raster("Layer 1", rgba);
      *l.content.raster() = uniform(rgba);
      d.layers.push_back(std::move(l));
      break;
    }
    case Kind::Background: {
      const color::PixelFormat rgb{color::ColorMode::Rgb, color::SampleType::U8, false};
      doc::Layer l = doc::Layer::raster("Background", rgb);
      *l.content.raster() = uniform(rgb);
      l.locks.transparency = l.locks.position = true;
      d.layers.push_back(std::move(l));
      break;
    }
    case Kind::Mask: {
      doc::Layer l = doc::Layer::raster("Layer 1", rgba);
      *l.content.raster() = uniform(rgba);
      l.mask = doc::LayerMask::reveal_all();
      const float level = LEVEL;
      l.mask->surface.fill_rect(CANVAS, std::span(&level, 1));
      d.layers.push_back(std::move(l));
      out.target = R"("mask")";
      break;
    }
    case Kind::AlphaChannel: {
      d.layers.push_back(test::pixel_layer("Layer 1"));
      d.channels.push_back(doc::AlphaChannel{"Alpha 1"});
      d.channels[0].surface = uniform(grey);
      out.target = R"({"channel":0})";
      break;
    }
    case Kind::Smart: {
      doc::SmartObject smart;
      smart.cache = uniform(rgba);
      d.layers.push_back(doc::Layer("Smart", doc::LayerContent(std::move(smart))));
      break;
    }
  }
  out.layer = d.layers.back().id;
  session.add_document(std::move(d), std::nullopt);
  return out;
}

const raster::Surface& result_of(const Session& session, Kind kind) {
  const doc::Document& d = session.active_doc()->document();
  switch (kind) {
    case Kind::Mask:
      return d.layers.back().mask->surface;
    case Kind::AlphaChannel:
      return d.channels[0].surface;
    case Kind::Smart:
      return *d.layers.back().content.smart()->cache;
    default:
      return *d.layers.back().content.raster();
  }
}

// What every pixel of the canvas must hold afterwards.
enum class Expect {
  Source,    // the picture as it was
  Value,     // every colour sample `value`, alpha untouched
  Centre,    // whatever the filter makes of a uniform picture, the same at the edge as in the middle
  NotBelow,  // no colour sample below `value`
};

struct Case {
  const char* id;
  const char* params;
  Expect expect;
  float value = 0;
};

TEST(CanvasEdge, UniformPicturesStayUniformUpToTheirBorder) {
  const Case cases[] = {
      {"filter.other.minimum", R"("radius":3)", Expect::Source},
      {"filter.other.maximum", R"("radius":3)", Expect::Source},
      {"filter.other.minimum", R"("radius":4,"preserve":"roundness")", Expect::Source},
      {"filter.noise.median", R"("radius":3)", Expect::Source},
      {"filter.noise.dustAndScratches", R"("radius":3,"threshold":0)", Expect::Source},
      {"filter.stylize.findEdges", "", Expect::Value, 1.0f},
      {"filter.stylize.emboss", R"("angle":135,"height":3,"amount":100)", Expect::Value, 0.5f},
      {"filter.stylize.wind", R"("method":"stagger","direction":"fromLeft")", Expect::Source},
      {"filter.stylize.diffuse", R"("mode":"normal","seed":3)", Expect::Source},
      {"filter.other.custom", R"("kernel":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"scale":25)",
       Expect::Source},
      {"filter.blur.gaussianBlur", R"("radius":2)", Expect::Source},
      {"filter.gallery.cutout", "", Expect::Centre},
      {"filter.gallery.posterEdges", "", Expect::Centre},
      {"filter.gallery.sumiE", "", Expect::Centre},
      {"filter.gallery.chrome", "", Expect::Centre},
      {"filter.filterGallery", R"("effects":[{"filter":"paintDaubs"},{"filter":"glowingEdges"}])",
       Expect::Centre},
      // Dots take the colour at their centre, which may lie past the canvas; the paper is white.
      {"filter.pixelate.pointillize", R"("cellSize":12,"background":[1,1,1,1])", Expect::NotBelow,
       LEVEL - 0.05f},
  };
  for (const Case& c : cases) {
    for (const Kind kind : KINDS) {
      SCOPED_TRACE(std::string(c.id) + " {" + c.params + "} on a " + name_of(kind));
      Session session;
      const Opened opened = open_uniform(session, kind);
      std::string params = "{" + std::string(c.params);
      if (!opened.target.empty())
        params += std::string(*c.params ? "," : "") + R"("target":)" + opened.target;
      params += "}";
      auto r = session.execute(c.id, Value::parse(params));
      ASSERT_TRUE(r) << r.error().message();

      const raster::Surface& s = result_of(session, kind);
      const std::size_t n = s.format().channels();
      const std::size_t colours = s.format().alpha ? n - 1 : n;
      const std::vector<float> got = s.read_region(CANVAS);
      const std::size_t w = CANVAS.width();
      const std::size_t middle = (CANVAS.height() / 2 * w + w / 2) * n;
      std::size_t wrong = 0, first = 0;
      for (std::size_t i = 0; i < CANVAS.area(); ++i) {
        bool ok = true;
        for (std::size_t k = 0; k < n; ++k) {
          const float v = got[i * n + k];
          const float source = k < colours ? LEVEL : 1.0f;
          switch (c.expect) {
            case Expect::Source:
              ok = ok && std::abs(v - source) < 0.5f / 255;
              break;
            case Expect::Value:
              ok = ok && std::abs(v - (k < colours ? c.value : 1.0f)) < 1.0f / 255;
              break;
            case Expect::Centre:
              ok = ok && std::abs(v - got[middle + k]) < 0.5f / 255;
              break;
            case Expect::NotBelow:
              ok = ok && (k < colours ? v >= c.value : v == 1.0f);
              break;
          }
        }
        if (!ok && wrong++ == 0) first = i;
      }
      // Nothing is made past the canvas where the layer held nothing.
      EXPECT_EQ(s.content_bounds().union_with(CANVAS), CANVAS);
      EXPECT_EQ(wrong, 0u) << "first at (" << first % w << ", " << first / w << "): " << got[first * n]
                           << " (the middle holds " << got[middle] << ")";
    }
  }
}

TEST(CanvasEdge, PixelsTheLayerHoldsPastTheCanvasAreRead) {
  Session session;
  open_uniform(session, Kind::Pixels);
  raster::Surface& layer = *test::doc_of(session).layers.back().content.raster();
  const float dark[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  layer.fill_rect({-10, 0, 0, CANVAS.y1}, dark);
  auto r = session.execute("filter.other.minimum", Value::parse(R"({"radius":3})"));
  ASSERT_TRUE(r) << r.error().message();
  const raster::Surface& s = *session.active_doc()->document().layers.back().content.raster();
  for (const std::int32_t x : {0, 2, 3, 10}) {
    float px[4];
    s.read_pixel(x, 80, px);
    EXPECT_FLOAT_EQ(px[0], x < 3 ? dark[0] : LEVEL) << x;
    EXPECT_EQ(px[3], 1.0f) << x;
  }
}

TEST(CanvasEdge, MinimumLeavesNoDarkFrameOnAPhotograph) {
  // Each sample of a Minimum lies between the darkest sample of the canvas within its reach and the
  // sample itself; a frame that reads black past the canvas falls below the first.
  const std::string path = std::string(OSTREL_TESTDATA) + "/jpeg/testorig.jpg";
  Session session;
  auto opened = session.execute("file.openAs", Value{{"path", path}});
  ASSERT_TRUE(opened) << path << ": " << opened.error().message();
  const doc::Document& d = session.active_doc()->document();
  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(d.size.width),
                          static_cast<std::int32_t>(d.size.height)};
  const raster::Surface& layer = *d.layers.back().content.raster();
  const std::vector<float> before = layer.read_region(canvas);
  constexpr std::int32_t R = 3;
  auto r = session.execute("filter.other.minimum", Value::parse(R"({"radius":3})"));
  ASSERT_TRUE(r) << r.error().message();
  const raster::Surface& filtered = *session.active_doc()->document().layers.back().content.raster();
  const std::vector<float> after = filtered.read_region(canvas);
  const std::size_t n = filtered.format().channels();
  const std::size_t colours = filtered.format().alpha ? n - 1 : n;
  const std::int32_t w = canvas.width(), h = canvas.height();
  ASSERT_GT(w, 4 * R);
  ASSERT_GT(h, 4 * R);
  std::size_t below = 0, above = 0;
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      for (std::size_t k = 0; k < colours; ++k) {
        float darkest = 1.0f;
        for (std::int32_t yy = std::max(0, y - R); yy <= std::min(h - 1, y + R); ++yy)
          for (std::int32_t xx = std::max(0, x - R); xx <= std::min(w - 1, x + R); ++xx)
            darkest = std::min(darkest, before[(static_cast<std::size_t>(yy) * w + xx) * n + k]);
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * n + k;
        below += after[i] < darkest;
        above += after[i] > before[i];
      }
    }
  }
  EXPECT_EQ(below, 0u) << "samples darker than anything within reach";
  EXPECT_EQ(above, 0u);
}

}  // namespace
}  // namespace ostrel::cmds::filters::canvas_edge
