/*
 * Checks how channel references are parsed, how two samples are blended, and how sources and masks
 * are read as planes of floats. A plane holds one float for each canvas pixel, row by row, so
 * index 7 of an 8-wide document ends its first row. Parsing judges only the form of a reference;
 * whether the channel exists is found out when source() reads it. The closing tests compare
 * native_planes bit by bit with a slow reference and send a plane through plane_surface and back.
 */
#include "channel_refs.hpp"
#include "channel_sources.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "ostrel/base/json.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::channel_cmds {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;
using engine::EngineResult;
using engine::Session;
using Kind = ChannelRef::Kind;

Value parse(std::string_view text) {
  return Value::parse(text);
}

template <class T>
std::string error_of(const EngineResult<T>& r) {
  // Success gives an empty text, so a call that should have failed shows up as a mismatch and
  // error() is not read from a good result.
  return r ? "" : r.error().message();
}

// Builds an 8 × 4 document without layers. The alpha channels keep the order of the list, so a
// name's position is its alpha index.
doc::Document document_of(ColorMode mode, std::initializer_list<std::string> alphas) {
  doc::Document d("Source", 8, 4, mode, SampleType::U8);
  for (const std::string& name : alphas) {
    doc::AlphaChannel c;
    c.name = name;
    d.channels.push_back(std::move(c));
  }
  return d;
}

TEST(ParseRef, KeywordsModeNamesAndAlphaNames) {
  struct Case {
    ColorMode mode;
    std::string_view value;
    std::optional<ChannelRef> ref;
  };
  // Keywords, mode names and colour names ignore case, but alpha names must match exactly, so
  // "alpha 1" finds nothing. A space is accepted in "quick mask" and "Vector Mask" but not in
  // "layer mask". Colour names depend on the mode: "Green" is channel 1 in Multichannel and
  // unknown in CMYK. "Gray" means the composite in both Grayscale and Duotone.
  const Case cases[] = {
      {ColorMode::Rgb, R"("MERGED")", ChannelRef{Kind::Composite, 0}},
      {ColorMode::Rgb, R"("rgb")", ChannelRef{Kind::Composite, 0}},
      {ColorMode::Rgb, R"("quick mask")", ChannelRef{Kind::QuickMask, 0}},
      {ColorMode::Rgb, R"("Vector Mask")", ChannelRef{Kind::VectorMask, 0}},
      {ColorMode::Rgb, R"("layer mask")", std::nullopt},
      {ColorMode::Rgb, R"("LayerMask")", ChannelRef{Kind::LayerMask, 0}},
      {ColorMode::Rgb, R"("blue")", ChannelRef{Kind::Color, 2}},
      {ColorMode::Cmyk, R"("Green")", std::nullopt},
      {ColorMode::Cmyk, R"("cYAN")", ChannelRef{Kind::Color, 0}},
      {ColorMode::Grayscale, R"("gray")", ChannelRef{Kind::Composite, 0}},
      {ColorMode::Duotone, R"("Gray")", ChannelRef{Kind::Composite, 0}},
      {ColorMode::Multichannel, R"("Green")", ChannelRef{Kind::Color, 1}},
      {ColorMode::Grayscale, R"({"color":2})", ChannelRef{Kind::Color, 2}},
      {ColorMode::Rgb, R"({"alpha":1})", ChannelRef{Kind::Alpha, 1}},
      {ColorMode::Rgb, R"({"color":-1})", std::nullopt},
      {ColorMode::Rgb, R"(9)", ChannelRef{Kind::Alpha, 9}},
      {ColorMode::Rgb, R"(1.5)", std::nullopt},
      {ColorMode::Rgb, R"("Alpha 1")", ChannelRef{Kind::Alpha, 0}},
      {ColorMode::Rgb, R"("alpha 1")", std::nullopt},
      // The colour channel's name wins over an alpha channel of the same name.
      {ColorMode::Rgb, R"("Red")", ChannelRef{Kind::Color, 0}},
      {ColorMode::Rgb, R"(null)", std::nullopt},
  };
  for (const Case& c : cases) {
    const doc::Document d = document_of(c.mode, {"Alpha 1", "Red"});
    // Ranges are not checked at this stage: alpha 9 parses although there are two alpha channels,
    // and so does colour 2 in a grayscale document.
    EXPECT_EQ(parse_ref(parse(c.value), d), c.ref) << c.value << " in mode " << static_cast<int>(c.mode);
  }
}

TEST(Blending, ParsesNamesScaleAndOffsetAndRefusesNonSeparableModes) {
  auto add = Blending::parse(parse(R"({"blending":"Add","scale":9,"offset":1000})"));
  ASSERT_TRUE(add);
  EXPECT_EQ(add->op, Blending::Op::Add);
  // Scale is capped at 2. The offset is capped as well and ends up in sample units, where 1 is the
  // full range.
  EXPECT_EQ(add->scale, 2.0f);
  EXPECT_EQ(add->offset, 1.0f);
  // (1 + 1) / 2 + 1 = 2, which is clamped to 1.
  EXPECT_EQ(add->apply(1, 1), 1.0f);
  auto sub = Blending::parse(parse(R"({"blending":"subtract"})"));
  // The first argument is the base and the second the blend colour, so this is 0.2 - 0.5, clamped
  // to 0.
  EXPECT_EQ(sub->apply(0.2f, 0.5f), 0.0f);
  EXPECT_EQ(Blending::parse(Value())->mode, color::blend::BlendMode::Multiply);
  // Case, spaces and hyphens make no difference to a name. The refusals below quote the name with
  // its first letter in lower case.
  for (const char* same : {"colorDodge", "Color Dodge", "color-dodge"})
    EXPECT_EQ(Blending::parse(Value{{"blending", same}})->mode, color::blend::BlendMode::ColorDodge) << same;
  // linearDodge stays an ordinary blend mode, while "add" has an operation of its own with scale
  // and offset.
  EXPECT_EQ(Blending::parse(parse(R"({"blending":"linearDodge"})"))->op, Blending::Op::Mode);
  EXPECT_EQ(Blending::parse(parse(R"({"blending":"Luminosity"})")).error(), "unsupported blending `luminosity`");
  EXPECT_EQ(Blending::parse(parse(R"({"blending":"Dissolve"})")).error(), "unsupported blending `dissolve`");
  EXPECT_EQ(Blending::parse(parse(R"({"blending":"Bogus"})")).error(), "unsupported blending `bogus`");
}

TEST(Blending, FormulasAtTheirEdges) {
  struct Case {
    const char* blending;
    float a, b, want;
  };
  // The base is a and the blend colour is b. Several rows sit where a formula would divide by
  // zero: colorBurn with b = 0 keeps a white base white and turns 0.5 black, colorDodge keeps a
  // black base black, and divide gives 1 for 0.5 / 0 but 0 for 0 / 0. hardMix switches once a + b
  // reaches 1. linearLight gives 0.9 + 2 * 0.9 - 1 = 1.7, clamped to 1. negation gives 1 - |1 -
  // 0.8 - 0.8| = 0.4, and pinLight takes the smaller of 0.9 and 2 * 0.2.
  const Case cases[] = {
      {"hardMix", 0.5f, 0.5f, 1.0f},   {"hardMix", 0.2f, 0.3f, 0.0f},  {"multiply", 0.5f, 0.5f, 0.25f},
      {"screen", 0.5f, 0.5f, 0.75f},   {"overlay", 0.25f, 0.5f, 0.25f}, {"normal", 0.1f, 0.7f, 0.7f},
      {"colorBurn", 1.0f, 0.0f, 1.0f}, {"colorBurn", 0.5f, 0.0f, 0.0f}, {"colorDodge", 0.0f, 1.0f, 0.0f},
      {"divide", 0.5f, 0.0f, 1.0f},    {"divide", 0.0f, 0.0f, 0.0f},    {"linearLight", 0.9f, 0.9f, 1.0f},
      {"xor", 1.0f, 0.0f, 1.0f},       {"xor", 1.0f, 1.0f, 0.0f},       {"difference", 0.2f, 0.7f, 0.5f},
      {"negation", 0.8f, 0.8f, 0.4f},  {"reflect", 0.5f, 1.0f, 1.0f},   {"pinLight", 0.9f, 0.2f, 0.4f},
  };
  for (const Case& c : cases) {
    auto b = Blending::parse(Value{{"blending", c.blending}});
    ASSERT_TRUE(b) << c.blending;
    EXPECT_NEAR(b->apply(c.a, c.b), c.want, 1e-6f) << c.blending << " " << c.a << " " << c.b;
  }
}

// Two 8 × 4 RGB documents; the active one holds "Top" (red, with a half-grey mask) over "Bottom"
// (blue), the other is 4 × 4.
struct Sources : ::testing::Test {
  Session s;
  // The ids are kept because both layers are named "Same", and the name alone cannot single out
  // the lower one.
  doc::LayerId top, bottom;
  void SetUp() override {
    doc::Document small("Small", 4, 4, ColorMode::Rgb, SampleType::U8);
    // Added first, so this document has index 0, and the one added last becomes active.
    s.add_document(std::move(small), std::nullopt);
    doc::Document d = document_of(ColorMode::Rgb, {"Alpha 1"});
    doc::Layer b = engine::test::pixel_layer("Same");
    const float blue[4] = {0, 0, 1, 1};
    b.content.raster()->fill_rect({0, 0, 8, 4}, blue);
    // Paints columns 0 to 3 and leaves 4 to 7 transparent, so the first row holds both kinds of
    // pixel.
    doc::Layer t = engine::test::painted_layer("Same", {0, 0, 4, 4});
    t.mask = doc::LayerMask::reveal_all();
    // The value is 0.4 and not 0.5, so that a mask and its inverse give different numbers.
    const float half[1] = {0.4f};
    t.mask->surface.fill_rect({0, 0, 8, 4}, half);
    // The ids are read before the layers are moved into the document. The layer pushed last lies
    // on top.
    bottom = b.id;
    top = t.id;
    d.layers.push_back(std::move(b));
    d.layers.push_back(std::move(t));
    s.add_document(std::move(d), std::nullopt);
  }
};

TEST_F(Sources, ReadsLayersMasksAndTheMergedImage) {
  // The topmost of two layers of the same name, its own pixels without its transparency.
  auto red = source(s, parse(R"({"layer":"Same","channel":"red"})"), "image.applyImage", false);
  ASSERT_TRUE(red) << error_of(red);
  // A named channel gives a single plane, even from an RGB layer.
  ASSERT_EQ(red->size(), 1u);
  // A result of 1 and not 0.4 shows that the mask is left out when a layer is read by itself.
  EXPECT_EQ((*red)[0][0], 1.0f);
  EXPECT_EQ((*red)[0][7], 0.0f);
  // The merged image: red through the 0.4 mask over blue.
  auto merged = source(s, parse(R"({"channel":"Blue","layer":"merged"})"), "image.applyImage", false);
  ASSERT_TRUE(merged) << error_of(merged);
  // Red covers 0.4 of the blue, so 1 - 0.4 = 0.6 of it remains. Column 7 has no red and keeps the
  // full blue.
  EXPECT_NEAR((*merged)[0][0], 0.6f, 0.01f);
  EXPECT_EQ((*merged)[0][7], 1.0f);
  auto grey = source(s, parse(R"({"layer":"Same"})"), "image.calculations", true);
  ASSERT_TRUE(grey) << error_of(grey);
  // The last argument asks for one grey plane, in which pure red has the luma weight 0.299.
  EXPECT_NEAR((*grey)[0][0], 0.299f, 1e-6f);
  EXPECT_NEAR((*grey)[0][7], 0.0f, 1e-6f);  // transparent pixels read as black
  auto inverted = source(s, parse(R"({"channel":"mask","invert":true})"), "image.applyImage", false);
  ASSERT_TRUE(inverted) << error_of(inverted);
  // Without a layer in the spec the active layer's mask is read, and inverting turns 0.4 into 0.6.
  EXPECT_NEAR((*inverted)[0][3], 0.6f, 0.003f);
  auto transparency = source(s, parse(R"({"channel":"transparency"})"), "image.applyImage", false);
  // This is the layer's own alpha without its mask: 1 over the painted columns and 0 beyond them.
  EXPECT_EQ((*transparency)[0][0], 1.0f);
  EXPECT_EQ((*transparency)[0][5], 0.0f);
  // The flat form, where "merged" as the layer is dropped.
  auto spec = source_spec(parse(R"({"sourceChannel":"green","sourceLayer":"merged","sourceInvert":null})"), "source",
                          "source");
  // The null `sourceInvert` is dropped as well, and the prefixed key comes out under its plain
  // name, as in the nested form.
  EXPECT_EQ(spec, parse(R"({"channel":"green"})"));
  // With neither the nested key nor a prefixed one present, there is no spec at all.
  EXPECT_FALSE(source_spec(parse(R"({"other":1})"), "source", "source"));
}

TEST_F(Sources, ReportsWhatItCannotRead) {
  const std::string_view id = "image.applyImage";
  struct Case {
    std::string_view spec;
    std::string error;
  };
  // Some messages start with the command id and others are bare, so both forms are spelled out in
  // full. Document 0 is refused for its size, 4 × 4 against 8 × 4: planes are combined sample by
  // sample and need equal dimensions.
  const Case cases[] = {
      {R"({"document":0})", "invalid parameters for `image.applyImage`: source document \"Small\" is 4×4; it must match "
                            "the target size"},
      {R"({"document":7})", "no open document 7"},
      {R"({"channel":"Cyan"})", "invalid parameters for `image.applyImage`: unknown `channel`"},
      {R"({"layer":"Nobody"})", "invalid parameters for `image.applyImage`: no source layer named \"Nobody\""},
      {R"({"channel":{"color":5}})", "no colour channel 5"},
      {R"({"channel":3})", "no alpha channel 3"},
      {R"({"channel":"quickMask"})", "not in Quick Mask mode"},
      {R"({"channel":"vectorMask"})", "layer \"Same\" has no vector mask"},
      {R"({"channel":"mask","layer":424242})", "no such layer LayerId(424242)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(source(s, parse(c.spec), id, false)), c.error) << c.spec;
  // The lower layer has to be given by id, because its name would find the upper one, which does
  // have a mask.
  auto named_bottom = source(s, Value{{"channel", "mask"}, {"layer", bottom.value}}, id, false);
  EXPECT_EQ(error_of(named_bottom), "layer \"Same\" has no mask");
  // There are two levels to check: the call itself can fail, and a successful call can still hold
  // no plane, which is what "none" asks for.
  auto none = mask_plane(s, parse(R"({"mask":{"channel":"none"}})"), id);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto flat = mask_plane(s, parse(R"({"maskChannel":"selection"})"), id);
  ASSERT_TRUE(flat) << error_of(flat);
  ASSERT_TRUE(*flat);
  // The plane covers the whole canvas, 8 × 4 = 32 samples, although nothing has been selected.
  EXPECT_EQ((*flat)->size(), 32u);
}

// The planes as read before the read went row by row: the whole image interleaved, one pixel at a
// time, then split.
std::vector<Plane> planes_pixel_by_pixel(const doc::Document& d, std::optional<doc::LayerId> named) {
  // Samples are laid out in the document's layer mode and depth with alpha added, whatever format
  // the layer itself has. A named layer must exist and hold pixels, since neither is checked
  // before the dereference.
  const geom::Rect canvas = canvas_of(d);
  const color::PixelFormat format{color::layer_mode(d.mode), d.depth, true};
  const std::size_t stride = format.channels(), count = static_cast<std::size_t>(canvas.area());
  std::vector<float> out(count * stride);
  if (named) {
    const raster::Surface& surface = *d.layer(*named)->surface();
    const std::vector<float> in = surface.read_region(canvas);
    const std::size_t from = surface.format().channels();
    // Equal formats are copied as they are, because a trip through RGBA could change bits that the
    // test compares.
    if (surface.format() == format) {
      out = in;
    } else {
      // Input and output advance by different steps. A CMYK layer with alpha has 5 samples for
      // each pixel, while an RGB document with alpha takes 4.
      for (std::size_t k = 0; k < count; ++k) {
        raster::from_rgba_into(format, raster::to_rgba(surface.format(), std::span(in).subspan(k * from, from)),
                               std::span(out).subspan(k * stride, stride));
      }
    }
  } else {
    // The merged image arrives as RGBA pixels, so it is converted even when the document is RGB.
    const auto merged = compose::render_tiled(d, canvas, 256);
    for (std::size_t k = 0; k < count; ++k)
      raster::from_rgba_into(format, merged->pixels[k], std::span(out).subspan(k * stride, stride));
  }
  // Splits the interleaved samples into planes: with a stride of 4, channel 1 of pixel 2 sits at 2
  // * 4 + 1 = 9.
  std::vector<Plane> planes(stride, Plane(count));
  for (std::size_t c = 0; c < stride; ++c)
    for (std::size_t k = 0; k < count; ++k) planes[c][k] = out[k * stride + c];
  return planes;
}

TEST(NativePlanes, SameBitsAsThePixelByPixelRead) {
  struct Case {
    ColorMode mode;
    SampleType depth;
    color::PixelFormat layer;
  };
  // For a named layer, rows with equal formats test the plain copy, and the others convert both
  // mode and depth. The last layer has no alpha, so the conversion has to supply that plane.
  const Case cases[] = {
      {ColorMode::Rgb, SampleType::U8, {ColorMode::Rgb, SampleType::U8, true}},
      {ColorMode::Rgb, SampleType::F32, {ColorMode::Cmyk, SampleType::U8, true}},
      {ColorMode::Cmyk, SampleType::U8, {ColorMode::Cmyk, SampleType::U8, true}},
      {ColorMode::Cmyk, SampleType::U16, {ColorMode::Rgb, SampleType::U8, true}},
      {ColorMode::Grayscale, SampleType::U16, {ColorMode::Grayscale, SampleType::U16, true}},
      {ColorMode::Grayscale, SampleType::U16, {ColorMode::Rgb, SampleType::U8, true}},
      {ColorMode::Lab, SampleType::U16, {ColorMode::Lab, SampleType::U16, true}},
      {ColorMode::Lab, SampleType::U8, {ColorMode::Rgb, SampleType::U16, false}},
  };
  // Tall enough for the rows to be shared out in several pieces, wider than one tile.
  const geom::Rect canvas{0, 0, 300, 90};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << "/" << static_cast<int>(c.depth) << " layer "
                                    << static_cast<int>(c.layer.mode) << "/" << static_cast<int>(c.layer.sample));
    doc::Document d("Source", 300, 90, c.mode, c.depth);
    doc::Layer layer = doc::Layer::raster("Painted", c.layer);
    // Holds interleaved samples, one for each channel. The pattern stays within 0 to 1 and repeats
    // on every run: k = 8 gives (37 + 33) % 101 = 70, so 0.70.
    std::vector<float> values(static_cast<std::size_t>(canvas.area()) * c.layer.channels());
    // Runs of equal pixels and changes, partly transparent where the layer has alpha.
    for (std::size_t k = 0; k < values.size(); ++k)
      values[k] = static_cast<float>((k / 7 * 37 + k % 5 * 11) % 101) / 100.0f;
    layer.content.raster()->write_region(canvas, values);
    // The id is taken before the layer is moved into the document.
    const doc::LayerId id = layer.id;
    d.layers.push_back(std::move(layer));
    // Alpha is included in this count, so the range from 0 to `samples` covers it too.
    const std::size_t samples = color::PixelFormat{color::layer_mode(c.mode), c.depth, true}.channels();
    // The empty optional reads the merged image, the other one the painted layer.
    for (const std::optional<doc::LayerId> named : {std::optional<doc::LayerId>{}, std::optional{id}}) {
      const std::vector<Plane> want = planes_pixel_by_pixel(d, named);
      auto got = native_planes(d, named, 0, samples);
      ASSERT_TRUE(got) << error_of(got);
      ASSERT_EQ(got->size(), want.size());
      for (std::size_t p = 0; p < want.size(); ++p) {
        ASSERT_EQ((*got)[p].size(), want[p].size());
        // memcmp is stricter than comparing floats: it also tells 0 from -0 and lets no rounding
        // difference pass.
        EXPECT_EQ(std::memcmp((*got)[p].data(), want[p].data(), want[p].size() * sizeof(float)), 0)
            << "plane " << p << (named ? " of the layer" : " of the merged image");
      }
      // One plane alone is the same plane.
      auto one = native_planes(d, named, 1, 2);
      ASSERT_TRUE(one) << error_of(one);
      // The range is half open, so 1 to 2 yields one plane, and channel 1 is found at the front of
      // the result.
      ASSERT_EQ(one->size(), 1u);
      EXPECT_EQ(std::memcmp(one->front().data(), want[1].data(), want[1].size() * sizeof(float)), 0);
    }
  }
}

TEST(PlaneSurface, ClampsAndPrunes) {
  const color::PixelFormat grey{ColorMode::Grayscale, SampleType::U8, false};
  // Values are clamped to 0..1 and then rounded to 8 bits: 0.5 * 255 = 127.5 is stored as 128 and
  // reads back as 128 / 255.
  const raster::Surface s = plane_surface({2.0f, -1.0f, 0.5f, 0.0f}, {0, 0, 2, 2}, grey);
  EXPECT_EQ(read_plane(s, {0, 0, 2, 2}), (Plane{1.0f, 0.0f, 128.0f / 255.0f, 0.0f}));
  // A plane of zeros leaves no tiles behind, so an empty result takes up no pixel storage.
  EXPECT_TRUE(plane_surface({0, 0}, {0, 0, 2, 1}, grey).tiles().empty());
}

}  // namespace
}  // namespace ostrel::cmds::channel_cmds
