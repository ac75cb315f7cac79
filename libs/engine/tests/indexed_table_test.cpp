// An Indexed document's colour table after an edit: kept while it holds the picture, made again from
// the picture when the edit brought new colours, and given up for RGB past 256 colours.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "indexed_pixels.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::doc {
// Shown as its entries when a test fails.
void PrintTo(const ColorTable& table, std::ostream* out) {
  *out << "{";
  // Without the int casts the 8-bit values would be printed as characters.
  for (const auto& c : table.colors) *out << " (" << int{c[0]} << "," << int{c[1]} << "," << int{c[2]} << ")";
  *out << " } transparent ";
  if (table.transparent) {
    *out << int{*table.transparent};
  } else {
    *out << "none";
  }
}
}  // namespace ostrel::doc

namespace ostrel::engine {
namespace {

using base::json::Value;
using Rgb = std::array<std::uint8_t, 3>;
using Px = std::array<int, 4>;

constexpr Rgb RED{255, 0, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255}, BLACK{0, 0, 0}, CYAN{0, 255, 255},
    YELLOW{255, 255, 0}, GREEN{0, 255, 0};

// Packs a colour as red, green, blue from the high byte down, so {1, 2, 3} gives 0x010203. Sorting
// the keys is then the same as sorting by red, then green, then blue.
std::uint32_t key(Rgb c) { return std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]; }

// Calls the rebuilding step by itself. Colours still in use keep their order, so the table changes
// as little as the picture allows.
TEST(IndexedTable, RebuiltKeepsThePlacesOfColoursStillThere) {
  const Rgb A{10, 20, 30}, B{40, 50, 60}, C{70, 80, 90}, D{100, 110, 120}, X{1, 2, 3}, Y{200, 0, 0};
  struct Case {
    const char* what;
    doc::ColorTable old;
    std::vector<Rgb> colours;  // ascending
    // True when the picture also has transparent pixels, which need an entry beside the listed
    // colours.
    bool clear;
    doc::ColorTable want;
  };
  // In the second case A, B, C meets a picture of X, A, C, Y: B is gone, so X takes place 1, and Y
  // goes to the end. In the last case B stays as the transparent entry 1, and the opaque B takes
  // the place A left free.
  const Case cases[] = {
      {"gone colours close up", {{A, B, C, D}, {}}, {B, D}, false, {{B, D}, {}}},
      {"new colours take the free places, then the end", {{A, B, C}, {}}, {X, A, C, Y}, false, {{A, X, C, Y}, {}}},
      {"the transparent entry keeps its place", {{A, B}, 1}, {A, Y}, true, {{A, B, Y}, 1}},
      {"a transparent entry nothing shows goes", {{A, B, C}, 1}, {A, C}, false, {{A, C}, {}}},
      {"transparency new to the table is white, last", {{A}, {}}, {A, B}, true, {{A, B, WHITE}, 2}},
      {"a second entry of a colour is free", {{A, A, B}, {}}, {A, B}, false, {{A, B}, {}}},
      {"the transparent entry's colour shown opaque is a colour of its own", {{A, B}, 1}, {B}, true,
       {{B, B}, 1}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> keys;
    for (Rgb colour : c.colours) keys.push_back(key(colour));
    EXPECT_EQ(indexed_pixels::rebuilt(c.old, keys, c.clear), c.want) << c.what;
  }
}

// An Indexed document of two tile columns, red with its right tile blue (made by hand, not by an
// edit), with the table red, blue, white, black.
struct Edited {
  const char* what;
  // The index of the table's transparent entry; with none, the table can show opaque colours only.
  std::optional<std::uint8_t> transparent;
  color::SampleType depth = color::SampleType::U8;
  color::ColorMode mode = color::ColorMode::Indexed;
  std::function<void(Session&)> edit;
  std::optional<doc::ColorTable> table;  // none: the document is no longer Indexed and has no table
  std::string warning;                   // what the step says, if anything
  std::vector<Px> row;                   // bytes at x = 0.. of row 0 afterwards, where it matters
  // Set where the edit reaches x 256 or beyond. Otherwise the test demands that the right tile is
  // still the very same tile.
  bool writes_right_tile = false;
};

// Writes one pixel a colour at x = 0, 1, … of row 0 of the active layer.
std::function<void(Session&)> write(std::vector<std::array<float, 4>> pixels) {
  // The pixels are captured by copy because the returned function runs long after this call has
  // ended.
  return [pixels](Session& session) {
    const auto done = session.edit(
        "Write", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<int> {
          raster::Surface& s = *d.layer_mut(*active)->content.raster();
          for (std::size_t x = 0; x < pixels.size(); ++x) {
            const auto at = static_cast<std::int32_t>(x);
            s.fill_rect({at, 0, at + 1, 1}, pixels[x]);
          }
          return 0;
        });
    ASSERT_TRUE(done) << done.error().message();
  };
}

std::function<void(Session&)> command(const char* id, const char* params) {
  // The two pointers are captured as they are, so callers must pass strings that outlive the test
  // case, such as the literals used here.
  return [id, params](Session& session) {
    const auto done = session.execute(id, *base::json::parse(params));
    ASSERT_TRUE(done) << done.error().message();
  };
}

TEST(IndexedTable, TheTableFollowsThePictureAnEditMakes) {
  const doc::ColorTable FOUR{{RED, BLUE, WHITE, BLACK}, {}};
  // Index 2 is the white entry, so white here stands for transparency and not for an opaque
  // colour.
  const doc::ColorTable FOUR_CLEAR{{RED, BLUE, WHITE, BLACK}, 2};
  const Px CLEAR_PX{0, 0, 0, 0};
  std::vector<std::array<float, 4>> many;
  // Red runs from 0 to 255 with green at 0, then green steps to 1 and red starts over, which makes
  // 300 different colours. Rows 1 to 3 keep their red and blue, hence the 302 in the warning.
  for (int x = 0; x < 300; ++x)
    many.push_back({static_cast<float>(x % 256) / 255.0f, static_cast<float>(x / 256) / 255.0f, 0.5f, 1.0f});
  // The expected rows show alpha being forced to none or all: 0.3 and 0.4 become fully clear, 0.6
  // becomes opaque. A pixel whose alpha is already 0 keeps its colour bytes, as with 153, 153,
  // 153, 0. In the RGB case alpha 0.6 is left alone and reads 153.
  const Edited cases[] = {
      {"colours of the table keep it",
       {},
       color::SampleType::U8,
       color::ColorMode::Indexed,
       write({{0, 0, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}}),
       FOUR,
       "",
       {{0, 0, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 0, 0, 255}}},
      {"a new colour makes the table again from the picture",
       {},
       color::SampleType::U8,
       color::ColorMode::Indexed,
       write({{0, 1, 1, 1}}),
       doc::ColorTable{{RED, BLUE, CYAN}, {}},
       "",
       {{0, 255, 255, 255}, {255, 0, 0, 255}}},
      {"16 bits alike",
       {},
       color::SampleType::U16,
       color::ColorMode::Indexed,
       write({{0, 1, 1, 1}}),
       doc::ColorTable{{RED, BLUE, CYAN}, {}},
       "",
       {{0, 255, 255, 255}}},
      {"with a transparent entry, alpha is none or all, and the table holds that",
       2,
       color::SampleType::U8,
       color::ColorMode::Indexed,
       write({{0.8f, 0.2f, 0.2f, 0.4f}, {0, 0, 1, 0.6f}, {0.6f, 0.6f, 0.6f, 0}}),
       FOUR_CLEAR,
       "",
       {CLEAR_PX, {0, 0, 255, 255}, {153, 153, 153, 0}, {255, 0, 0, 255}}},
      {"the transparent entry's colour shown opaque is a new colour; unshown transparency goes",
       2,
       color::SampleType::U8,
       color::ColorMode::Indexed,
       write({{1, 1, 1, 1}}),
       doc::ColorTable{{RED, BLUE, WHITE}, {}},
       "",
       {{255, 255, 255, 255}}},
      {"transparency the table cannot show brings a transparent entry",
       {},
       color::SampleType::U8,
       color::ColorMode::Indexed,
       write({{0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.3f}, {0, 0, 0, 1}}),
       doc::ColorTable{{RED, BLUE, BLACK, WHITE}, 3},
       "",
       {CLEAR_PX, CLEAR_PX, {0, 0, 0, 255}}},
      {"a tile emptied is transparency too",
       {},
       color::SampleType::U8,
       color::ColorMode::Indexed,
       [](Session& session) {
         const auto done = session.edit(
             "Clear", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<int> {
               raster::Surface& s = *d.layer_mut(*active)->content.raster();
               const float clear[4] = {0, 0, 0, 0};
               // Clears the document's part of the right tile, columns 256 to 299, which was all
               // its blue.
               s.fill_rect({256, 0, 300, 4}, clear);
               // Pruning removes the emptied tile, so the step has to count an absent tile as
               // transparency. Blue leaves the table and a transparent white comes in.
               s.prune();
               return 0;
             });
         ASSERT_TRUE(done) << done.error().message();
         ASSERT_FALSE(session.active_doc()->document().layers[0].content.raster()->tiles().count({1, 0}));
       },
       doc::ColorTable{{RED, WHITE}, 1},
       "",
       {{255, 0, 0, 255}},
       true},
      {"past 256 colours the document becomes RGB",
       {},
       color::SampleType::U8,
       color::ColorMode::Indexed,
       write(many),
       std::nullopt,
       "the picture now has 302 colours, more than the 256 entries of a colour table: the document is now RGB",
       {{0, 0, 128, 255}, {1, 0, 128, 255}},
       true},
      {"outside Indexed mode the table means nothing",
       {},
       color::SampleType::U8,
       color::ColorMode::Rgb,
       write({{0, 1, 1, 0.6f}}),
       FOUR,
       "",
       {{0, 255, 255, 153}}},
      {"invert", {}, color::SampleType::U8, color::ColorMode::Indexed,
       command("image.adjustments.invert", "{}"), doc::ColorTable{{CYAN, YELLOW}, {}}, "",
       {{0, 255, 255, 255}}, true},
      {"a fill layer's colour is the picture's", {}, color::SampleType::U8, color::ColorMode::Indexed,
       command("layer.newFillLayer.solidColor", R"({"color":"#00ff00"})"), doc::ColorTable{{GREEN}, {}}, "",
       {}},
  };
  for (const Edited& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    // At 300 pixels wide the document needs two tile columns, the second holding 44 of them.
    doc::Document d("Indexed", 300, 4, c.mode, c.depth);
    // The layer's own pixels are RGB even in an Indexed document; the table belongs to the
    // document beside them.
    d.layers.push_back(doc::Layer::raster("Index", {color::ColorMode::Rgb, c.depth, true}));
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    d.layers[0].content.raster()->fill_rect({0, 0, 300, 4}, red);
    // This has to follow the red fill, which covers both tiles.
    d.layers[0].content.raster()->fill_rect({256, 0, 300, 4}, blue);
    d.color_table = doc::ColorTable{{RED, BLUE, WHITE, BLACK}, c.transparent};
    // Copied now because the document is moved into the session next, and the undo check needs the
    // table as it was.
    const doc::ColorTable old_table = *d.color_table;
    session.add_document(std::move(d), std::nullopt);
    // Kept from before the edit, to tell afterwards whether the tile is the same one or a
    // rewritten copy.
    const auto right_tile = session.active_doc()->document().layers[0].content.raster()->tiles().at({1, 0});

    c.edit(session);
    const doc::Document& now = session.active_doc()->document();
    EXPECT_EQ(now.color_table, c.table);
    // The mode stays as it was if a table is expected or the document was RGB from the start; with
    // no table expected it must have become RGB.
    EXPECT_EQ(now.mode, c.table || c.mode == color::ColorMode::Rgb ? c.mode : color::ColorMode::Rgb);
    EXPECT_EQ(session.step_warnings, c.warning.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.warning});
    const raster::Surface& px = *now.layers[0].content.raster();
    for (std::size_t x = 0; x < c.row.size(); ++x) {
      std::array<float, 4> v{};
      px.read_pixel(static_cast<std::int32_t>(x), 0, v);
      Px got;
      // Rounding to bytes lets 8 and 16 bit documents share the same expected rows.
      for (std::size_t k = 0; k < 4; ++k) got[k] = static_cast<int>(std::lround(v[k] * 255.0f));
      EXPECT_EQ(got, c.row[x]) << "x " << x;
    }
    // A written pixel's neighbours keep their colour, and a tile the edit did not touch stays shared.
    if (!c.writes_right_tile) {
      // Checking colours or snapping alpha must not rewrite tiles that already fit, or they would
      // no longer be shared with the history.
      EXPECT_EQ(px.tiles().at({1, 0}), right_tile);
    }
    // One step holds the pixels, the table and the mode: undo brings back all three.
    ASSERT_TRUE(session.undo());
    const doc::Document& back = session.active_doc()->document();
    EXPECT_EQ(back.color_table, old_table);
    EXPECT_EQ(back.mode, c.mode);
    std::array<float, 4> v{};
    back.layers[0].content.raster()->read_pixel(0, 0, v);
    // Pixel 0 was red before the edit in every case. Comparing floats exactly works because 0 and
    // 1 have exact 8 and 16 bit forms.
    EXPECT_EQ(v, (std::array<float, 4>{1, 0, 0, 1}));
  }
}

// Writes a ramp of 300 colours along row 0 of the active layer.
EngineResult<Value> ramp(Session& session, const Value&) {
  // Goes through session.edit like any change, so the step looks at the table once the ramp is
  // written.
  return session.edit("Ramp", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<Value> {
    raster::Surface& s = *d.layer_mut(*active)->content.raster();
    for (std::int32_t x = 0; x < 300; ++x) {
      // The colours of the 300-colour case above, but on a layer with nothing else on it.
      const float px[4] = {static_cast<float>(x % 256) / 255.0f, static_cast<float>(x / 256) / 255.0f, 0.5f, 1.0f};
      s.fill_rect({x, 0, x + 1, 1}, px);
    }
    return Value();
  });
}

// Registered before main, like the commands of the other tests, so execute can find the id.
const bool registered = [] {
  commands::testing::register_specs(
      {{"test.indexed.ramp", "Ramp", {}, "{}", commands::has_layer, ramp, std::nullopt, true}});
  return true;
}();

TEST(IndexedTable, TheWarningGoesWithTheCommandThatMadeIt) {
  Session session;
  doc::Document d("Indexed", 300, 4, color::ColorMode::Indexed, color::SampleType::U8);
  d.layers.push_back(doc::Layer::raster("Index", {color::ColorMode::Rgb, color::SampleType::U8, true}));
  // The layer is empty and the table has one entry. After the ramp fills row 0 the other three
  // rows are still clear, so the warning speaks of 300 colours and transparency.
  d.color_table = doc::ColorTable{{RED}, {}};
  session.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(session.execute("test.indexed.ramp", Value::object()));
  EXPECT_EQ(session.step_warnings,
            std::vector<std::string>{"the picture now has 300 colours and transparency, more than the 256 entries of "
                                     "a colour table: the document is now RGB"});
  EXPECT_EQ(session.active_doc()->document().mode, color::ColorMode::Rgb);
  // The next command says nothing of it: the document is RGB now.
  ASSERT_TRUE(session.execute("test.indexed.ramp", Value::object()));
  // The first warning must not linger: running a command replaces the list, even when it has
  // nothing to report.
  EXPECT_TRUE(session.step_warnings.empty());
}

}  // namespace
}  // namespace ostrel::engine
