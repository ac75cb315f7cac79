// The channel commands go through the canvas a part at a time: on a canvas of several parts they
// give what one read of the whole canvas gives, and past the memory budget they are refused before
// they take any memory, with the document left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alpha_cmds.hpp"
#include "channel_refs.hpp"
#include "channel_sources.hpp"
#include "ostrel/algo/channel_blend.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "budget_fixture.hpp"
#include "channel_test_helpers.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::channel_cmds::parts_test {
namespace {

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using engine::Session;
using engine::channel_test::error_of;
using engine::channel_test::parse;
using raster::Surface;

// Two parts across and two down, none of them whole tiles at the right and the bottom.
constexpr std::int32_t W = 2300, H = 700;
// The tests write, read and compare whole surfaces over this rectangle of 2300 × 700 pixels, or
// 1,610,000 samples a channel.
const geom::Rect CANVAS{0, 0, W, H};

// Values that change from pixel to pixel in every channel, so that a part read from the wrong place
// shows.
std::vector<float> pattern(std::size_t channels, int seed, bool ramp_last = false) {
  // The cast comes first so that the whole product is worked out in size_t.
  std::vector<float> v(static_cast<std::size_t>(W) * H * channels);
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x)
      for (std::size_t c = 0; c < channels; ++c) {
        // Rows follow one another and the channels of a pixel lie side by side, the layout that
        // write_region is given below.
        const std::size_t k = (static_cast<std::size_t>(y) * W + x) * channels + c;
        // The remainder runs from 0 to 96, so dividing by 96 covers 0 to 1 with both ends. One
        // pixel right adds 7, one down 13 and one channel 31: with seed 0, pixel (1, 0) of channel
        // 0 is 7/96, and channel 1 there is 38/96.
        v[k] = static_cast<float>((x * 7 + y * 13 + static_cast<int>(c) * 31 + seed) % 97) / 96.0f;
        // The last channel can be a diagonal ramp instead, from 0 to 1 over 300 steps; as alpha it
        // gives transparent, partial and opaque pixels in every part.
        if (ramp_last && c + 1 == channels) v[k] = static_cast<float>((x + y) % 300) / 299.0f;
      }
  return v;
}

// An RGB document: an opaque "Base" layer and a partly transparent "Top" with a mask, the active
// layer; an alpha channel, and a selection.
doc::Document photo() {
  doc::Document d("Photo", W, H, ColorMode::Rgb, SampleType::U8);
  doc::Layer base = engine::test::pixel_layer("Base");
  std::vector<float> opaque = pattern(4, 0);
  // Every fourth sample, starting at index 3, is an alpha.
  for (std::size_t k = 3; k < opaque.size(); k += 4) opaque[k] = 1;
  base.content.raster()->write_region(CANVAS, opaque);
  doc::Layer top = engine::test::pixel_layer("Top");
  // Each pattern in this document has its own seed, so reading the wrong layer, mask or channel
  // changes the result as surely as reading the wrong place.
  top.content.raster()->write_region(CANVAS, pattern(4, 40, true));
  top.mask = doc::LayerMask::reveal_all();
  top.mask->surface.write_region(CANVAS, pattern(1, 11));
  d.layers.push_back(std::move(base));
  d.layers.push_back(std::move(top));
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface = Surface(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
  alpha.surface.write_region(CANVAS, pattern(1, 23));
  d.channels.push_back(std::move(alpha));
  // The selection has partial values too, so a command that treated it as simply in or out would
  // give other samples.
  d.selection = algo::selection::mask_to_surface(pattern(1, 57), CANVAS);
  return d;
}

// Has the signature that Command::setup needs, as with_greys and with_spot do.
void opened(Session& s) { s.add_document(photo(), std::nullopt); }

// A reference into the session's document, good for reading on the spot; surfaces needed after a
// command has run are copied out of it first.
const doc::Document& active(const Session& s) { return s.active_doc()->document(); }

Plane whole(const Session& s, const Value& spec, bool grey) {
  // Reads the whole canvas in one go, the way the commands avoid; what it returns is the yardstick
  // for them.
  auto planes = source(s, spec, "test", grey);
  // EXPECT, not ASSERT, because ASSERT can't be used in a function that returns a value. An error
  // is recorded and an empty plane returned, so the error is not dereferenced.
  EXPECT_TRUE(planes) << error_of(planes);
  return planes ? planes->front() : Plane();
}

// Calculations over the whole canvas at once, with the parameters of the cases below.
const char* const CALCULATIONS = R"({"source1":{"layer":"Top","channel":"red"},
    "source2":{"channel":"Alpha 1","invert":true},"blending":"overlay","opacity":70,
    "mask":{"channel":"selection"}})";
Plane calculated(const Session& s) {
  const Value params = parse(CALCULATIONS);
  Plane a = whole(s, params["source2"], true);
  const Plane b = whole(s, params["source1"], true), m = whole(s, params["mask"], true);
  // The 0.7 repeats the opacity of 70 in CALCULATIONS by hand, so the two have to change together.
  // Plane a comes in as source2 and is overwritten with the result.
  algo::channel_blend::calculate(Blending::parse(params)->kernel(), a, b, 0.7f, m, a);
  return a;
}

// The layer or channel's samples over the canvas, for comparison.
std::vector<float> samples(const Surface& s) { return s.read_region(CANVAS); }

// Both functions return surfaces in the same order, since the test compares them index by index.
struct Case {
  const char* name;
  const char* command;
  Value params;
  // What the command makes, computed whole from the session before it runs, and what it made.
  std::function<std::vector<Surface>(const Session&)> want;
  std::function<std::vector<Surface>(const Session&)> got;
};

std::vector<Case> cases() {
  const PixelFormat grey{ColorMode::Grayscale, SampleType::U8, false};
  // Returns a copy of the surface, so the result does not depend on the session afterwards.
  const auto background = [](const Session& s, std::size_t index) {
    return *s.docs.at(index).document().layers.at(0).content.raster();
  };
  // Dereferences the selection, so it suits commands that leave one behind.
  const auto selection = [](const Session& s) { return std::vector<Surface>{*active(s).selection}; };
  std::vector<Case> out;
  // The new channel is appended, which is why the result is read from the back of the list.
  out.push_back({"Calculations into a new channel", "image.calculations", parse(CALCULATIONS),
                 [=](const Session& s) { return std::vector<Surface>{plane_surface(calculated(s), CANVAS, grey)}; },
                 [](const Session& s) { return std::vector<Surface>{active(s).channels.back().surface}; }});
  // The three Calculations cases differ in this one key, so they share calculated() and check only
  // how the result is stored.
  Value as_selection = parse(CALCULATIONS);
  as_selection["result"] = "selection";
  out.push_back({"Calculations into the selection", "image.calculations", as_selection,
                 [](const Session& s) {
                   return std::vector<Surface>{algo::selection::mask_to_surface(calculated(s), CANVAS)};
                 },
                 selection});
  Value as_document = parse(CALCULATIONS);
  as_document["result"] = "newDocument";
  out.push_back({"Calculations into a new document", "image.calculations", as_document,
                 [=](const Session& s) {
                   // The name "x" is a filler, since names are not compared. The new document
                   // follows the photo and so has index 1.
                   return std::vector<Surface>{
                       *alpha_cmds::gray_document("x", active(s), calculated(s)).layers[0].content.raster()};
                 },
                 [=](const Session& s) { return std::vector<Surface>{background(s, 1)}; }});
  // Apply Image of the merged image through a mask, into the active layer and into the alpha channel.
  const char* const apply = R"({"blending":"screen","opacity":60,"mask":{"channel":"Alpha 1"}})";
  // Captures by value, like the lambdas that use it, because the cases are run after this function
  // has returned.
  const auto applied = [=](const Session& s, bool channel) {
    const Value params = parse(apply);
    // An empty source stands for the merged image. Asking for no grey plane gives its colour
    // planes, where whole() would keep the first alone.
    std::vector<Plane> planes = *source(s, Value::object(), "test", false);
    const Plane mask = whole(s, params["mask"], true);
    const Plane within = algo::selection::mask_from_surface(&*active(s).selection, CANVAS);
    // Three limits act together: the opacity, 0.6 for the 60 in the parameters, the alpha channel
    // as mask, and the selection.
    const algo::channel_blend::Coverage coverage{0.6f, mask, within};
    const algo::channel_blend::Blend blend = Blending::parse(params)->kernel();
    if (channel)
      return *algo::channel_blend::blend_into_channel(blend, active(s).channels[0].surface, CANVAS, planes, coverage);
    // Blending into a layer changes the surface it is given, so it gets a copy; the session must
    // stay as it was for the command that runs next. Blending into a channel returns a new surface
    // instead.
    Surface layer = *active(s).layers[1].content.raster();
    EXPECT_TRUE(algo::channel_blend::blend_into_layer(blend, layer, CANVAS, planes, coverage, false));
    return layer;
  };
  out.push_back({"Apply Image into the layer", "image.applyImage", parse(apply),
                 [=](const Session& s) { return std::vector<Surface>{applied(s, false)}; },
                 [](const Session& s) { return std::vector<Surface>{*active(s).layers[1].content.raster()}; }});
  Value into_channel = parse(apply);
  // Without a target the command writes to the active layer, "Top"; with this one it writes to the
  // alpha channel, which is also the mask.
  into_channel["target"] = Value{{"channel", 0}};
  out.push_back({"Apply Image into the alpha channel", "image.applyImage", into_channel,
                 [=](const Session& s) { return std::vector<Surface>{applied(s, true)}; },
                 [](const Session& s) { return std::vector<Surface>{active(s).channels[0].surface}; }});
  out.push_back({"Split Channels", "channel.split", Value::object(),
                 [](const Session& s) {
                   std::vector<Surface> made;
                   const doc::Document& d = active(s);
                   // The three colour planes of the merged image. With the alpha channel added
                   // below that makes four surfaces, in the order in which the split opens its
                   // documents.
                   const std::vector<Plane> planes = *native_planes(d, std::nullopt, 0, 3);
                   for (const Plane& p : planes)
                     made.push_back(*alpha_cmds::gray_document("x", d, p).layers[0].content.raster());
                   made.push_back(*alpha_cmds::gray_document("x", d, read_plane(d.channels[0].surface, CANVAS))
                                       .layers[0]
                                       .content.raster());
                   return made;
                 },
                 [=](const Session& s) {
                   std::vector<Surface> made;
                   // The split closes the photo, so its four documents start at index 0.
                   for (std::size_t i = 0; i < 4; ++i) made.push_back(background(s, i));
                   return made;
                 }});
  const char* const load = R"({"channel":"transparency","layer":"Top","operation":"add"})";
  out.push_back({"Load Selection added to the selection", "select.loadSelection", parse(load),
                 [=](const Session& s) {
                   // The command's own parameters double as the source description, so both sides
                   // read the same layer's transparency.
                   const Plane alpha = whole(s, parse(load), true);
                   return std::vector<Surface>{*algo::selection::combine(&*active(s).selection, alpha, CANVAS, 1)};
                 },
                 selection});
  out.push_back({"Save Selection added to a channel", "select.saveSelection",
                 parse(R"({"channel":0,"operation":"add"})"),
                 [=](const Session& s) {
                   Plane values = read_plane(active(s).channels[0].surface, CANVAS);
                   const Plane mask = algo::selection::mask_from_surface(&*active(s).selection, CANVAS);
                   // Adding keeps the larger of the two values instead of their sum: 0.3 and 0.8
                   // give 0.8, not 1.1.
                   for (std::size_t k = 0; k < values.size(); ++k) values[k] = std::max(values[k], mask[k]);
                   return std::vector<Surface>{plane_surface(values, CANVAS, grey)};
                 },
                 [](const Session& s) { return std::vector<Surface>{active(s).channels[0].surface}; }});
  out.push_back({"Duplicate Channel of the green channel, inverted", "channel.duplicate",
                 parse(R"({"channel":"green","invert":true})"),
                 [=](const Session& s) {
                   // Component 1 is green, counted from 0 for red.
                   Plane values = *gray_plane(active(s), std::nullopt, s.active_doc()->active,
                                              ChannelRef{ChannelRef::Kind::Color, 1});
                   // Inverted while still in floating point, before plane_surface rounds to 8
                   // bits.
                   for (float& v : values) v = 1.0f - v;
                   return std::vector<Surface>{plane_surface(values, CANVAS, grey)};
                 },
                 [](const Session& s) { return std::vector<Surface>{active(s).channels.back().surface}; }});
  return out;
}

TEST(ChannelsPartByPart, GiveWhatOneReadOfTheWholeCanvasGives) {
  // Guards the premise of the test: if the canvas fitted in fewer parts, the comparison below
  // would say little about the joins between them.
  ASSERT_GT(parts_of(CANVAS).size(), 3u);
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new session for each case, because the commands change or close the document they work on.
    Session s;
    opened(s);
    // Has to come before the command. Apply Image, for one, overwrites the layer that the expected
    // result is worked out from.
    const std::vector<Surface> want = c.want(s);
    auto r = s.execute(c.command, c.params);
    ASSERT_TRUE(r) << error_of(r);
    const std::vector<Surface> got = c.got(s);
    // Stops here on a mismatch, as the loop below uses the size of one list to index both.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].format(), want[i].format()) << i;
      // Compared exactly, with no tolerance: working in parts may not shift a single sample.
      EXPECT_TRUE(samples(got[i]) == samples(want[i])) << i;
      // Nothing outside the canvas, and no tile that only holds the default pixel.
      EXPECT_EQ(got[i].tiles().size(), want[i].tiles().size()) << i;
    }
  }
}

// Three grey documents of the canvas's size for Merge Channels, and a spot channel for Merge Spot.
void with_greys(Session& s) {
  for (int k = 0; k < 3; ++k) {
    doc::Document d("Grey", W, H, ColorMode::Grayscale, SampleType::U8);
    doc::Layer layer = doc::Layer::raster("Background", PixelFormat{ColorMode::Grayscale, SampleType::U8, true});
    // Two samples a pixel, grey and alpha. The loop below sets the odd ones, the alphas, to 1, and
    // the seeds 0, 10 and 20 keep the three documents apart.
    std::vector<float> px = pattern(2, k * 10);
    for (std::size_t i = 1; i < px.size(); i += 2) px[i] = 1;
    layer.content.raster()->write_region(CANVAS, px);
    d.layers.push_back(std::move(layer));
    s.add_document(std::move(d), std::nullopt);
  }
}

void with_spot(Session& s) {
  opened(s);
  doc::Document& d = engine::test::doc_of(s);
  // Spot data turns the existing alpha channel into one that channel.mergeSpot accepts. Its
  // pattern then serves as the coverage, with a solidity of 0.5.
  d.channels[0].spot = std::pair{color::Color{ColorMode::Rgb, {0, 0.5f, 1, 0}, 1}, 0.5f};
}

TEST(ChannelsUnderTheBudget, WorkPastItIsRefusedBeforeItStartsAndChangesNothing) {
  struct Command {
    const char* command;
    const char* params;
    std::string_view label;  // as the refusal names it
    // Rows without a fourth value use the photo; merging needs three grey documents, and merging a
    // spot needs spot data.
    void (*setup)(Session&) = opened;
  };
  // A command is listed again where its parameters send the result elsewhere or make it do other
  // work. The label is not fixed by the command's name: select.loadSelection is refused as "Load
  // Layer Mask" when it reads a mask.
  const Command commands[] = {
      {"image.calculations", "{}", "Calculations"},
      {"image.calculations", R"({"result":"newDocument"})", "Calculations"},
      {"image.calculations", R"({"result":"selection"})", "Calculations"},
      {"image.applyImage", "{}", "Apply Image"},
      {"image.applyImage", R"({"target":{"channel":0}})", "Apply Image"},
      {"channel.split", "{}", "Split Channels"},
      {"channel.merge", "{}", "Merge Channels", with_greys},
      {"channel.duplicate", R"({"channel":"composite"})", "Duplicate Channel"},
      {"channel.duplicate", R"({"channel":0,"invert":true})", "Duplicate Channel"},
      {"channel.duplicate", R"({"channel":0,"document":"new"})", "Duplicate Channel"},
      {"channel.new", R"({"fill":"selection"})", "New Channel"},
      {"channel.newSpot", "{}", "New Spot Channel"},
      {"channel.mergeSpot", R"({"channel":0})", "Merge Spot Channel", with_spot},
      {"select.saveSelection", "{}", "Save Selection"},
      {"select.saveSelection", R"({"channel":0,"operation":"intersect"})", "Save Selection"},
      {"select.loadSelection", R"({"channel":"Alpha 1"})", "Load Selection"},
      {"select.loadSelection", R"({"channel":"mask"})", "Load Layer Mask"},
      {"select.editInQuickMaskMode", "{}", "Edit in Quick Mask"},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.params);
    Session s;
    c.setup(s);
    // The setup comes first, so the photo or the grey documents are already open when the budget
    // is tested.
    engine::test::expect_refused_by_budget(s, c.command, parse(c.params), c.label);
    // With room for what it stores and a part's planes beside the documents, the same command runs,
    // and the documents then hold no more than the budget.
    Session t;
    c.setup(t);
    // Called after the setup, so that the room is left beside documents that are already open.
    engine::test::leave_room(t, 100);
    // The same command and parameters as in the refused run; success here shows that the refusal
    // came from the budget and not from a bad parameter.
    auto ran = t.execute(c.command, parse(c.params));
    EXPECT_TRUE(ran) << error_of(ran);
    // Measured after the command, so what it has stored counts as well.
    EXPECT_LE(engine::allocation::documents_held(t), engine::allocation::documents_budget(t));
  }
}

}  // namespace
}  // namespace ostrel::cmds::channel_cmds::parts_test
