/*
 * Runs `layer.copyToDocument` on a session holding two documents and checks what arrives in the
 * destination: names, locks, links, placement, pixel format and history. The tests start from the
 * same pair, look up source layers by name, send the command with the source active, and then read
 * the destination or the error text. A successful copy makes the destination active, so the shared
 * helper switches back to the source before sending the command. A refused copy must leave the
 * destination's layers and the active document as they were.
 */
#include "layer_test_support.hpp"
#include "text_refresh_fault.hpp"

namespace ostrel::engine {
namespace {

using namespace test;
using namespace cmds::layer_multi_cmds;

// Document 0: a 100 × 100 destination holding "Layer 1" and "Layer 3" (linked, group 1); document 1,
// active: the source, a white Background, A painted over (10, 10)-(30, 50) and B, A and B linked by 1.
struct TwoDocs {
  // The order of the two add_document calls fixes the indices used throughout: the destination is
  // 0 and the source 1. Both documents use link group 1 on purpose, so a copy that kept its number
  // would join the destination's own group.
  TwoDocs() {
    doc::Document dest("Dest", 100, 100, color::ColorMode::Rgb, color::SampleType::U8);
    dest.layers.push_back(test::pixel_layer("Layer 1"));
    dest.layers.push_back(test::pixel_layer("Layer 3"));
    dest.layers[0].link_group = dest.layers[1].link_group = 1;
    session.add_document(std::move(dest), std::nullopt);
    doc::Document src =
        doc::Document::with_background("Src", 64, 64, color::ColorMode::Rgb, color::SampleType::U8,
                                       color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
    src.layers.push_back(test::painted_layer("A", {10, 10, 30, 50}));
    src.layers.push_back(test::pixel_layer("B"));
    src.layers[1].link_group = src.layers[2].link_group = 1;
    session.add_document(std::move(src), std::nullopt);
  }
  const doc::Document& source() { return session.docs[1].document(); }
  const doc::Document& dest() { return session.docs[0].document(); }
  // Looks only in the source, so a name that exists in both documents can't yield a destination
  // id.
  std::uint64_t id(std::string_view name) { return test::id_of(source(), name).value; }
  // Makes document 1 active first, because the command copies from the active document and an
  // earlier success will have left document 0 active.
  EngineResult<Value> copy(Value params) {
    session.set_active(1);
    return session.execute("layer.copyToDocument", std::move(params));
  }
  Session session;
};

TEST(CopyToDocument, RefusesBadRequests) {
  TwoDocs t;
  const std::string pre = "invalid parameters for `layer.copyToDocument`: ";
  struct Case {
    Value params;
    std::string error;
  };
  // The value 1.0 is refused although it equals a valid index, since the JSON number must be an
  // integer. Index 1 is valid but names the source itself, which has its own message.
  const Case cases[] = {
      {Value::object(), pre + "missing `document` (the destination's index)"},
      {{{"document", 5}}, pre + "no document 5 (there are 2)"},
      {{{"document", "1"}}, pre + "`document` must be a document index"},
      {{{"document", 1.0}}, pre + "`document` must be a document index"},
      {{{"document", 1}}, pre + "the destination is the source document (use layer.duplicate)"},
      {{{"document", 0}, {"layers", Value::array()}}, pre + "no layers to copy"},
      {{{"document", 0}, {"layers", {-1}}}, pre + "`layers` must be an array of layer ids"},
      {{{"document", 0}, {"layers", {777777}}}, "no such layer 777777"},
      {{{"document", 0}, {"offset", {1, 2, 3}}}, pre + "`offset` must be [x, y] (pixels)"},
      {{{"document", 0}, {"center", "yes"}}, pre + "`center` must be a boolean, not \"yes\""},
  };
  for (const Case& c : cases) {
    const std::string got = error_of(t.copy(c.params));
    // Compares only as much of the message as the row gives, so a message may carry on with
    // further detail after the expected start.
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.params.dump();
    EXPECT_EQ(t.session.active, 1u);
  }
  // None of the refused requests above may have added a layer, so the original two remain.
  EXPECT_EQ(t.dest().layers.size(), 2u);
}

TEST(CopyToDocument, PlacesAdaptedCopiesAsOneStepOfTheDestination) {
  TwoDocs t;
  // The Background takes the destination's first free "Layer" number and loses its locks; A and B
  // stay linked to each other, not to the destination's group 1.
  auto r =
      t.copy({{"document", 0}, {"layers", {t.id("Background"), t.id("A"), t.id("B")}}, {"name", "ignored"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(t.session.active, 0u);
  const doc::Document& d = t.dest();
  ASSERT_EQ(d.layers.size(), 5u);
  EXPECT_EQ(d.layers[2].name, "Layer 2");
  EXPECT_EQ(d.layers[2].locks, doc::Locks{});
  // The `name` parameter is not applied when several layers are copied; A keeps its own name.
  EXPECT_EQ(d.layers[3].name, "A");
  EXPECT_TRUE(d.layers[3].link_group && *d.layers[3].link_group != 1u);
  EXPECT_EQ(d.layers[3].link_group, d.layers[4].link_group);
  EXPECT_EQ(r->at("layers").size(), 3u);
  // With no placement parameter the copies keep their source coordinates.
  EXPECT_EQ(r->at("offset"), Value::array({0, 0}));
  // Clones share the source's tiles.
  EXPECT_TRUE(*d.layers[3].content.raster() == *t.source().layer(doc::LayerId{t.id("A")})->content.raster());
  EXPECT_EQ(t.session.docs[0].history.entries().back(), "Duplicate Layers");
  EXPECT_EQ(t.session.docs[0].selected_layers().size(), 3u);
  // The destination is active after the copy, so this undo acts on it; one undo takes out all
  // three copies.
  ASSERT_TRUE(t.session.undo());
  EXPECT_EQ(t.dest().layers.size(), 2u);
}

TEST(CopyToDocument, Placement) {
  struct Case {
    Value extra;
    std::int64_t dx, dy;
  };
  // A spans (10, 10)-(30, 50), so its centre is (20, 30). Centring on the 100 × 100 canvas moves
  // that to (50, 50), an offset of (30, 20). With `at`, the centre goes to the given point: 0.5 -
  // 20 is -19.5, which comes out as the whole pixel -20, and 0 - 30 is -30. An `offset` is used as
  // given when `center` is false.
  const Case cases[] = {
      {{{"center", true}}, 30, 20},
      {{{"center", false}, {"offset", {3, -4}}}, 3, -4},
      {{{"at", {0.5, 0}}}, -20, -30},
  };
  for (const Case& c : cases) {
    // A new pair for each row keeps earlier copies out of the destination.
    TwoDocs t;
    Value params = c.extra;
    params["document"] = 0;
    params["layers"] = {t.id("A")};
    params["name"] = "Copy";
    auto r = t.copy(params);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->at("offset"), Value::array({c.dx, c.dy})) << c.extra.dump();
    const doc::Layer& copy = t.dest().layers.back();
    EXPECT_EQ(copy.name, "Copy");
    EXPECT_EQ(layer_bounds(copy), (geom::Rect{10, 10, 30, 50}.translate(c.dx, c.dy)));
    // One copied layer gives the singular label, several the plural one.
    EXPECT_EQ(t.session.docs[0].history.entries().back(), "Duplicate Layer");
  }
}

TEST(CopyToDocument, CopiesTakeTheDestinationsDepthModeAndProfile) {
  TwoDocs t;
  doc::Document deep = t.dest();
  deep.depth = color::SampleType::U16;
  // A session's document is held as a shared pointer to const, so the test changes a copy and
  // swaps the pointer. This goes round the history, which gets no step for it.
  t.session.docs[0].doc = std::make_shared<const doc::Document>(std::move(deep));
  ASSERT_TRUE(t.copy({{"document", 0}, {"layers", {t.id("A")}}}));
  EXPECT_EQ(t.dest().layers.back().content.raster()->format().sample, color::SampleType::U16);

  // The red of A through the profiles the destinations' samples are in: in untagged Grayscale,
  // sGray's encoding of red's luminance (0.2225), as the grey document then shows it (the working
  // grey's 1.732 gamma would give 0.42); magenta and yellow, little cyan, in CMYK. Outside the
  // painted rectangle the copy stays transparent.
  struct Case {
    color::ColorMode mode;
    // Gets the samples of one pixel, colour channels first and alpha last: index 1 in Grayscale,
    // index 4 in CMYK.
    std::function<void(const float*)> check;
  };
  const Case cases[] = {
      {color::ColorMode::Grayscale,
       [](const float* px) {
         // The sRGB curve gives 1.055 × 0.2225^(1/2.4) - 0.055, about 0.509; the tolerance of 0.01
         // is far too narrow to let 0.42 pass.
         EXPECT_NEAR(px[0], 0.509f, 0.01f);
         EXPECT_FLOAT_EQ(px[1], 1.0f);
       }},
      {color::ColorMode::Cmyk,
       [](const float* px) {
         EXPECT_LT(px[0], 0.2f);
         EXPECT_GT(px[1], 0.8f);
         EXPECT_GT(px[2], 0.8f);
         EXPECT_FLOAT_EQ(px[4], 1.0f);
       }},
  };
  for (const Case& c : cases) {
    // Each mode starts with an empty destination, so the last layer is the copy just made.
    doc::Document other("Dest", 100, 100, c.mode, color::SampleType::U8);
    t.session.docs[0].doc = std::make_shared<const doc::Document>(std::move(other));
    auto r = t.copy({{"document", 0}, {"layers", {t.id("A")}}});
    ASSERT_TRUE(r) << r.error().message();
    const raster::Surface& s = *t.dest().layers.back().content.raster();
    EXPECT_EQ(s.format().mode, c.mode);
    // Five floats hold the widest pixel read here, four CMYK inks and alpha.
    float px[5] = {};
    s.read_pixel(20, 20, px);
    c.check(px);
    s.read_pixel(5, 5, px);
    EXPECT_EQ(px[s.format().channels() - 1], 0.0f);
    EXPECT_EQ(t.dest().mode, c.mode);
  }
  // Reuses the last destination and changes only its mode, so the refusal can only come from
  // Bitmap.
  doc::Document bitmap = t.dest();
  bitmap.mode = color::ColorMode::Bitmap;
  t.session.docs[0].doc = std::make_shared<const doc::Document>(std::move(bitmap));
  EXPECT_EQ(error_of(t.copy({{"document", 0}, {"layers", {t.id("A")}}})),
            "layers can't be copied with a Bitmap destination document");
}

// Copies moved to their place in the other document lay moved text out again; when that cannot be
// done the copy is refused before either document changes, and the source stays active.
TEST(CopyToDocument, TextThatCannotBeLaidOutAgainRefusesTheCopy) {
  TwoDocs t;
  // The edit below works on the active document, so the source must be active before the text
  // layer is added.
  t.session.set_active(1);
  auto made = t.session.edit("text", [](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
    doc::TextLayer text;
    text.text = "Hi";
    d.layers.push_back(doc::Layer("Hi", doc::LayerContent(std::move(text))));
    return {};
  });
  ASSERT_TRUE(made);
  // The address stands for the installed document version: if it is unchanged afterwards, no new
  // version was put in place.
  const doc::Document* dest = &t.dest();
  const std::size_t steps = t.session.docs[0].history.undo_entries().size();
  // Created after the setup, so the one counted call belongs to the copy. The non-zero offset
  // below is what moves the text and calls for a new layout.
  test::TextRefreshFault fault;
  EXPECT_EQ(error_of(t.copy({{"document", 0}, {"layers", {t.id("Hi")}}, {"offset", {3, 1}}})),
            test::TextRefreshFault::MESSAGE);
  EXPECT_EQ(test::TextRefreshFault::calls(), 1);
  EXPECT_EQ(t.session.active, 1u);
  EXPECT_EQ(&t.dest(), dest);
  EXPECT_EQ(t.session.docs[0].history.undo_entries().size(), steps);
}

}  // namespace
}  // namespace ostrel::engine
