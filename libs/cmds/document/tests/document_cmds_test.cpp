/*
 * Runs the document commands against real sessions and checks the JSON replies, the exact refusal
 * texts and the state left behind. Most calls go through Session::execute, so the binding, its
 * condition and the parameter checks take part; a few call a handler directly to reach the error
 * it gives itself. The "file.new" cases look at the document just made, which is the active one.
 * The cases for closing, activating and moving share a fixture with three open documents, and
 * their steps build on each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/engine/commands.hpp"
#include "document_cmds.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;

// Gives the refusal text, or "(succeeded)" when the command went through, so that an unexpected
// success shows up as a plain text mismatch.
std::string error_of(Session& session, std::string_view id, const Value& params) {
  auto r = session.execute(id, params);
  return r ? std::string("(succeeded)") : r.error().message();
}

// Null parameters and an empty object must both mean "all defaults". The second call also shows
// that the reply is the index of the new document and that it becomes the active one.
TEST(FileNew, DefaultsMakeAWhiteFullHdDocument) {
  Session session;
  EXPECT_EQ(session.execute("file.new", Value()), Value::parse(R"({"document":0})"));
  const doc::Document& d = session.active_doc()->document();
  EXPECT_EQ(d.size, (geom::Size{1920, 1080}));
  EXPECT_EQ(d.mode, color::ColorMode::Rgb);
  EXPECT_EQ(d.depth, color::SampleType::U8);
  EXPECT_EQ(d.resolution_dpi, 72.0f);
  EXPECT_EQ(d.name, "Untitled");
  ASSERT_EQ(d.layers.size(), 1u);
  EXPECT_EQ(d.layers[0].name, "Background");
  EXPECT_EQ(session.execute("document.pixel", Value::parse(R"({"x":5,"y":7})")),
            Value::parse("[1.0,1.0,1.0,1.0]"));
  EXPECT_EQ(session.execute("file.new", Value::object()), Value::parse(R"({"document":1})"));
  EXPECT_EQ(*session.active, 1u);
}

TEST(FileNew, AHugeCanvasIsRefusedBeforeItIsFilled) {
  Session session;
  // Set here so that the sizes in the message do not hang on the default preference.
  session.prefs.prefs.performance.memory_usage_mb = 256;
  // 1172 × 1172 tile positions, one shared solid tile and 2,343 edge tiles of 256 KiB.
  EXPECT_EQ(error_of(session, "file.new", Value::parse(R"({"width":300000,"height":300000})")),
            "not enough memory for creating a document: it needs 670 MB; the open documents hold 0 MB of the "
            "256 MB "
            "memory preference, and a preference of 751 MB would admit it; the document was not changed");
  // The refusal comes before anything is added, so the list is still empty and the next document
  // gets index 0.
  EXPECT_TRUE(session.docs.empty());
  // The same canvas is admitted when transparent, because an empty layer holds no tiles to pay
  // for.
  EXPECT_EQ(session.execute("file.new", Value::parse(R"({"width":300000,"height":300000,"background":"transparent"})")),
            Value::parse(R"({"document":0})"));
}

TEST(FileNew, ReadsItsParameters) {
  Session session;
  // Three different channel values, so that a swapped channel would be noticed.
  session.tools.background = {0.25f, 0.5f, 0.75f, 1};
  struct Case {
    const char* params;
    void (*check)(const doc::Document&);
  };
  // Each entry pairs the parameters with a check of the resulting document. The lambdas capture
  // nothing, which lets them convert to the plain function pointer in Case.
  const Case cases[] = {
      {R"({"width":100.5,"height":1})", [](const doc::Document& d) { EXPECT_EQ(d.size.width, 101u); }},
      {R"({"width":300000,"height":2,"name":""})",
       [](const doc::Document& d) {
         EXPECT_EQ(d.size.width, 300000u);
         // An empty name is kept as given and not replaced by "Untitled".
         EXPECT_EQ(d.name, "");
       }},
      {R"({"depth":16,"mode":"gray","resolution":300})",
       [](const doc::Document& d) {
         EXPECT_EQ(d.depth, color::SampleType::U16);
         EXPECT_EQ(d.mode, color::ColorMode::Grayscale);
         EXPECT_EQ(d.resolution_dpi, 300.0f);
       }},
      {R"({"depth":32,"mode":"lab","width":8,"height":8})",
       [](const doc::Document& d) {
         EXPECT_EQ(d.depth, color::SampleType::F32);
         EXPECT_EQ(d.mode, color::ColorMode::Lab);
       }},
      {R"({"background":"transparent","width":8,"height":8,"mode":"cmyk"})",
       [](const doc::Document& d) {
         ASSERT_EQ(d.layers.size(), 1u);
         // A transparent document starts with an ordinary "Layer 1" in place of "Background", in
         // the mode asked for and with an alpha channel.
         EXPECT_EQ(d.layers[0].name, "Layer 1");
         EXPECT_FALSE(d.layers[0].locks.transparency);
         const raster::Surface* s = d.layers[0].content.raster();
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->format(), (color::PixelFormat{color::ColorMode::Cmyk, color::SampleType::U8, true}));
         EXPECT_TRUE(s->tiles().empty());
       }},
      {R"({"background":"ff000080","width":8,"height":8})",
       [](const doc::Document& d) {
         // The last two hex digits are the alpha: 80 is 128, so 128/255.
         EXPECT_EQ(d.layers[0].content.raster()->rgba(1, 1), (raster::Rgba{1, 0, 0, 128 / 255.0f}));
       }},
      {R"({"background":"#FFFFFF","width":8,"height":8})",
       [](const doc::Document& d) {
         EXPECT_EQ(d.layers[0].content.raster()->rgba(1, 1), (raster::Rgba{1, 1, 1, 1}));
       }},
      {R"({"background":"black","width":8,"height":8})",
       [](const doc::Document& d) {
         EXPECT_EQ(d.layers[0].content.raster()->rgba(1, 1), (raster::Rgba{0, 0, 0, 1}));
       }},
      {R"({"background":"backgroundColor","width":8,"height":8})",
       [](const doc::Document& d) {
         const raster::Rgba c = d.layers[0].content.raster()->rgba(1, 1);
         // The tolerance is half an 8-bit step, about 0.00196. 0.25 is stored as 64/255, or
         // 0.25098, which is off by about 0.00098.
         EXPECT_NEAR(c[0], 0.25f, 0.5f / 255);
         EXPECT_NEAR(c[2], 0.75f, 0.5f / 255);
       }},
      {R"({"background":"backgroundColor","backgroundColor":[0,1,0],"width":8,"height":8})",
       [](const doc::Document& d) {
         // A colour in the request takes precedence over the tool background set above.
         EXPECT_EQ(d.layers[0].content.raster()->rgba(1, 1), (raster::Rgba{0, 1, 0, 1}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto r = session.execute("file.new", Value::parse(c.params));
    ASSERT_TRUE(r) << r.error().message();
    // The session is shared by the cases and gathers documents; this reads the right one because
    // "file.new" activates what it makes.
    c.check(session.active_doc()->document());
  }
}

// A 32-bit RGB or grey document holds linear light and says so: its colours are those of the 8-bit
// document (its grey first) decoded through the sRGB tone curve; CMYK and Lab keep their values.
// The alpha of a colour takes no curve.
TEST(FileNew, ThirtyTwoBitColoursAreInLinearLight) {
  // Hex 80 as a fraction, about 0.502.
  const double v = 128 / 255.0;
  // The power part of the sRGB curve is enough, as both inputs lie well above its short linear
  // start. 0.502 decodes to about 0.216, and 0.299, the grey of full red, to about 0.073.
  const double srgb = std::pow((v + 0.055) / 1.055, 2.4), red = std::pow((0.299 + 0.055) / 1.055, 2.4);
  const doc::SharedBytes linear_rgb = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
  const doc::SharedBytes linear_grey = cms::builtin::linear_gray()->to_bytes();
  // The expected pixel is written as light for the 32-bit cases; the 16-bit case keeps 128/255 as
  // it is and expects no profile.
  struct Case {
    const char* params;
    std::array<double, 4> pixel;  // document.pixel, straight
    doc::SharedBytes profile;
  };
  const Case cases[] = {
      {R"({"depth":32,"background":"#808080"})", {srgb, srgb, srgb, 1}, linear_rgb},
      {R"({"depth":32,"background":"#80808080"})", {srgb, srgb, srgb, v}, linear_rgb},
      {R"({"depth":32,"background":"#ff0080"})", {1, 0, srgb, 1}, linear_rgb},
      {R"({"depth":32,"background":"transparent"})", {0, 0, 0, 0}, linear_rgb},
      // Grey takes the sRGB tone curve too: the 8-bit document is untagged, and so sGray.
      {R"({"depth":32,"mode":"gray","background":"#808080"})", {srgb, srgb, srgb, 1}, linear_grey},
      // Grey of a colour, then its light: 0.299 of full red.
      {R"({"depth":32,"mode":"gray","background":"#ff0000"})", {red, red, red, 1}, linear_grey},
      {R"({"depth":16,"background":"#808080"})", {v, v, v, 1}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // A new session for each case, so no document or tool state carries over.
    Session session;
    Value params = Value::parse(c.params);
    params["width"] = 4;
    params["height"] = 4;
    ASSERT_TRUE(session.execute("file.new", params));
    EXPECT_TRUE(doc::same_bytes(session.active_doc()->document().icc_profile, c.profile));
    const auto pixel = session.execute("document.pixel", Value::parse(R"({"x":1,"y":1})"));
    ASSERT_TRUE(pixel);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR((*pixel)[k].get<double>(), c.pixel[k], 1e-6) << k;
  }
  // CMYK and Lab store the colour as an 8-bit document of their mode does.
  for (const char* mode : {"cmyk", "lab"}) {
    SCOPED_TRACE(mode);
    // The same colour is made once at 32 bits and once at 8, and the two stored pixels are
    // compared without going through the composite.
    Session deep, eight;
    for (auto [session, depth] : {std::pair{&deep, 32}, std::pair{&eight, 8}})
      ASSERT_TRUE(session->execute("file.new", Value{{"width", 2}, {"height", 2}, {"mode", mode}, {"depth", depth}, {"background", "#336699"}}));
    EXPECT_FALSE(deep.active_doc()->document().icc_profile);
    // Five values make room for CMYK's four inks and alpha. A slot that a mode does not fill stays
    // 0 in both vectors and so compares equal.
    std::vector<float> a(5), b(5);
    deep.active_doc()->document().layers[0].content.raster()->read_pixel(0, 0, a);
    eight.active_doc()->document().layers[0].content.raster()->read_pixel(0, 0, b);
    // The 8-bit document has rounded its values, so the two may differ by up to half a step.
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 0.5 / 255) << k;
  }
}

// Pins the wording of each refusal. The depth must be an integer, so 16.0 is refused where 16 is
// accepted, and mode names are case-sensitive.
TEST(FileNew, RefusesBadParametersInKeyOrder) {
  Session session;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"width":0.5})", "`width` must be a number within 1..=300000"},
      {R"({"height":300001})", "`height` must be a number within 1..=300000"},
      {R"({"resolution":0})", "`resolution` must be a number within 1..=30000"},
      {R"({"depth":24})", "`depth` must be 8, 16 or 32"},
      {R"({"depth":16.0})", "`depth` must be 8, 16 or 32"},
      {R"({"mode":"RGB"})", "`mode` must be rgb, gray, grayscale, cmyk or lab"},
      {R"({"name":5})", "`name` must be a string"},
      {R"({"background":"pink"})",
       "`background` must be white, black, transparent, backgroundColor or a valid hex colour"},
      {R"({"background":"##ffffff"})",
       "`background` must be white, black, transparent, backgroundColor or a valid hex colour"},
      {R"({"backgroundColor":[1,0,2]})", "`backgroundColor` must be [r,g,b] in 0..1"},
      {R"({"backgroundColor":[1,0]})", "`backgroundColor` must be [r,g,b] in 0..1"},
      {R"({"size":5})",
       "unknown parameter `size`"},
      // "height" sorts before "width": the first failure in key order is reported.
      {R"({"width":0,"height":0})", "`height` must be a number within 1..=300000"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(session, "file.new", Value::parse(params)),
              std::string("invalid parameters for `file.new`: ") + message)
        << params;
  }
  // None of the refused requests may have opened a document.
  EXPECT_TRUE(session.docs.empty());
  // The check is also called by itself, with an array, to cover parameters that are not an object
  // at all.
  EXPECT_EQ(document_cmds::check_new_params(session, Value::array()).error().message(),
            "invalid parameters for `file.new`: params must be a JSON object");
}

// Opens A, B and C at indices 0, 1 and 2. C, added last, is the active one when a test begins.
class OpenDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A", "B", "C"}) {
      doc::Document d = test::document_with({"Layer 1"});
      d.name = name;
      session.add_document(std::move(d), std::nullopt);
    }
  }
  // The index must lie inside the list; nothing checks it here.
  std::string name_at(std::size_t i) const { return session.docs[i].document().name; }
  std::string active_name() const { return session.active_doc()->document().name; }
  Session session;
};

TEST_F(OpenDocuments, CloseTakesTheIndexOrTheActiveDocument) {
  EXPECT_EQ(session.execute("file.close", Value::parse(R"({"document":0})")), Value());
  EXPECT_EQ(session.docs.size(), 2u);
  // C stays active although closing A moves it from index 2 to 1, so the active index has to
  // follow the shift.
  EXPECT_EQ(active_name(), "C");
  // An index past the end is answered like a missing document and does not fall back to the active
  // one.
  EXPECT_EQ(error_of(session, "file.close", Value::parse(R"({"document":5})")), "no active document");
  // Not an index: refused, and nothing closes.
  EXPECT_EQ(error_of(session, "file.close", Value::parse(R"({"document":"B"})")),
            "invalid parameters for `file.close`: `document` must be a number, not \"B\"");
  EXPECT_EQ(session.docs.size(), 2u);
  // Without an index the active document, C, is closed, which leaves B at index 0.
  EXPECT_EQ(session.execute("file.close", Value()), Value());
  EXPECT_EQ(name_at(0), "B");
  EXPECT_EQ(session.execute("file.close", Value()), Value());
  EXPECT_TRUE(session.docs.empty());
  EXPECT_EQ(error_of(session, "file.close", Value()),
            "command `file.close` is not available right now: no document open");
  // Called directly, the handler gets past the has_doc condition and must find out for itself that
  // nothing is open.
  EXPECT_EQ(document_cmds::close(session, Value()).error(), EngineError::no_document());
  EXPECT_EQ(document_cmds::inspect_document(session, Value()).error().message(), "no active document");
}

TEST_F(OpenDocuments, ActivateNeedsAnIndexInTheList) {
  EXPECT_EQ(session.execute("document.activate", Value::parse(R"({"document":0})")), Value());
  EXPECT_EQ(active_name(), "A");
  EXPECT_EQ(error_of(session, "document.activate", Value::parse(R"({"document":"1"})")),
            "invalid parameters for `document.activate`: missing `document`");
  // The index must be a non-negative integer. 1.0, -1 and an absent key are all reported as
  // missing, like the string above.
  for (const char* params : {R"({"document":1.0})", R"({"document":-1})", "{}"}) {
    EXPECT_EQ(error_of(session, "document.activate", Value::parse(params)),
              "invalid parameters for `document.activate`: missing `document`")
        << params;
  }
  // 7 is a well-formed index but lies past the end, so it has an error of its own that names it.
  EXPECT_EQ(error_of(session, "document.activate", Value::parse(R"({"document":7})")),
            "no document at index 7");
  // The refused calls have left the earlier choice of A in place.
  EXPECT_EQ(active_name(), "A");
}

TEST_F(OpenDocuments, ActivateExchangesTheToolColoursWhenTheMaskTargetDiffers) {
  // Gives B a mask target while the active C keeps its default one, so that switching to B changes
  // the kind of target.
  session.docs[1].view.target.kind = channel_view::ChannelTargetKind::LayerMask;
  // Copied beforehand, because activating B exchanges the tool colours; the old foreground must
  // turn up in mask_foreground.
  const Rgba foreground = session.tools.foreground;
  ASSERT_TRUE(session.execute("document.activate", Value::parse(R"({"document":1})")));
  EXPECT_TRUE(session.tools.mask_colors_active);
  EXPECT_EQ(session.tools.mask_foreground, foreground);
}

TEST_F(OpenDocuments, MoveKeepsTheActiveDocument) {
  ASSERT_TRUE(session.execute("document.activate", Value::parse(R"({"document":0})")));
  // With no `document` the active one is moved, and a target past the end is cut back to the last
  // place: A goes from 0 to 2, giving B, C, A. The reply is the new index.
  EXPECT_EQ(session.execute("document.move", Value::parse(R"({"to":99})")),
            Value::parse(R"({"document":2})"));
  EXPECT_EQ(name_at(2), "A");
  EXPECT_EQ(active_name(), "A");
  // Now another document is moved: B goes from 0 to 1, giving C, B, A, and A stays active at index
  // 2.
  EXPECT_EQ(session.execute("document.move", Value::parse(R"({"document":0,"to":1})")),
            Value::parse(R"({"document":1})"));
  EXPECT_EQ(name_at(0), "C");
  EXPECT_EQ(name_at(1), "B");
  EXPECT_EQ(active_name(), "A");
  // A negative or fractional number is refused as a tab index, and `to` has no default. A source
  // past the end is refused, unlike a target past the end.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"document":-1,"to":0})", "invalid parameters for `document.move`: `document` must be a tab index"},
      {R"({"to":1.5})", "invalid parameters for `document.move`: `to` must be a tab index"},
      {R"({"document":0})", "invalid parameters for `document.move`: missing `to`"},
      {R"({"document":9,"to":0})", "no active document"},
  };
  for (const auto& [params, message] : errors)
    EXPECT_EQ(error_of(session, "document.move", Value::parse(params)), message);
  EXPECT_EQ(active_name(), "A");
}

TEST(CommandList, ListsEveryRecordWithItsPredicateNow) {
  Session session;
  auto rows = session.execute("command.list", Value());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), commands::registry().specs.size());
  // A floor below the exact comparison above: it notices commands dropping out of the registry,
  // which would shrink both sides of that comparison alike.
  EXPECT_GE(rows->size(), 918u);
  EXPECT_EQ((*rows)[0]["id"], "file.new");
  EXPECT_EQ((*rows)[0]["enabled"], true);
  // Looks a row up by id. An unknown id gives a null value, which matches none of the expected
  // texts, so the check fails. The list is passed in because `rows` is replaced further down.
  auto row = [&](const Value& all, std::string_view id) {
    for (const Value& r : all) {
      if (r["id"] == id) return r;
    }
    return Value();
  };
  EXPECT_EQ(row(*rows, "select.all")["disabledReason"], "no document open");
  // Opening a document changes the answers for the same session: "select.all" becomes enabled,
  // while "select.deselect" moves on to its next reason, the missing selection.
  session.add_document(test::document_with({"Layer 1"}), std::nullopt);
  rows = session.execute("command.list", Value());
  EXPECT_EQ(row(*rows, "select.all")["enabled"], true);
  EXPECT_EQ(row(*rows, "select.deselect")["disabledReason"], "no selection");
}

TEST(DocumentPixel, ReadsOneCompositePixel) {
  Session session;
  doc::Document d = test::document_with({});
  // The layer covers one pixel, at (3, 0), so a coordinate rounded the wrong way reads transparent
  // instead of red.
  d.layers.push_back(test::painted_layer("Dot", geom::Rect{3, 0, 4, 1}));
  session.add_document(std::move(d), std::nullopt);
  // 2.4 rounds to 2 and misses the dot. The largest 32-bit coordinate is still accepted and reads
  // as transparent, not as an error.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x":2.5,"y":0.4})", "[1.0,0.0,0.0,1.0]"},  // halves away from zero: (3, 0)
      {R"({"x":2.4,"y":0})", "[0.0,0.0,0.0,0.0]"},
      {R"({"x":2147483647,"y":0})", "[0.0,0.0,0.0,0.0]"},
  };
  for (const auto& [params, pixel] : cases) {
    EXPECT_EQ(session.execute("document.pixel", Value::parse(params)), Value::parse(pixel)) << params;
  }
  const auto refused = session.execute("document.pixel", Value::parse(R"({"x":"a","y":0})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid parameters for `document.pixel`: `x` must be a number, not \"a\"");
  // 3000000000 is above 2147483647, the largest value that fits; `y` is missing too, but the
  // complaint is about x. The next case lies one below the smallest value.
  EXPECT_EQ(error_of(session, "document.pixel", Value::parse(R"({"x":3000000000})")),
            "invalid parameters for `document.pixel`: x must fit in 32 bits");
  EXPECT_EQ(error_of(session, "document.pixel", Value::parse(R"({"x":0,"y":-2147483649.0})")),
            "invalid parameters for `document.pixel`: y must fit in 32 bits");
  // A query: nothing recorded.
  EXPECT_EQ(session.active_doc()->history.undo_entries().size(), 0u);
  Session empty;
  // The coordinates are read before the document is looked for.
  EXPECT_EQ(document_cmds::pixel(empty, Value::parse(R"({"x":1e10})")).error().message(),
            "invalid parameters for `document.pixel`: x must fit in 32 bits");
  // Absent coordinates are no error in themselves, so here the missing document is what gets
  // reported.
  EXPECT_EQ(document_cmds::pixel(empty, Value()).error(), EngineError::no_document());
}

}  // namespace
}  // namespace ostrel::engine
