// Named style sheets in Photoshop type blocks: which blocks carry them, reading them with the runs'
// references, and rewriting them from the document's named styles.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ostrel/text/psd.hpp"
#include "ostrel/text/psd_styles.hpp"

namespace {

using namespace ostrel::text;
using engine_data::Value;
namespace pd = ostrel::psd::descriptor;
namespace tx = ostrel::doc::text;

// Wraps EngineData text in a real type block, so the functions under test start from bytes. The
// descriptor gets no other item, and whatever is read must therefore come from EngineData.
psd::Bytes block_with(std::string_view engine) {
  psd::TySh t;
  t.text.descriptor.class_id = pd::Id::code("TxLr");
  t.text.descriptor.items.push_back(
      {pd::Id::string("EngineData"), pd::val::RawData{psd::Bytes(engine.begin(), engine.end())}});
  return psd::write_tysh(t);
}

// Dereferences both results unchecked: pass a block that is known to parse.
Value tree_of(const psd::Bytes& block) {
  return *psd::engine_data(psd::parse_tysh(block)->text.descriptor);
}

// Sheet 1 is the normal character sheet, so it sits between two named ones and shows whether
// positions are kept. Run lengths 2 + 2 + 3 cover the six letters and the closing return. As a raw
// string, it hands \r to the parser as a backslash and a letter.
constexpr std::string_view kSheets = R"(<<
/EngineDict << /Editor << /Text (abcdef\r) >>
  /StyleRun << /RunArray [ << /StyleSheet << /Parent 2 >> >> << /StyleSheet << /Name (Normal) >> >>
                           << /StyleSheet << /Parent -1 /Name (Two) >> >> ]
               /RunLengthArray [ 2 2 3 ] >>
  /ParagraphRun << /RunArray [ << /ParagraphSheet << /Parent 0 >> >> ] /RunLengthArray [ 7 ] >> >>
/ResourceDict << /FontSet [ << /Name (ArialMT) >> ]
  /StyleSheetSet [ << /Name (Zero) /StyleSheetData << /FontSize 10.0 >> >>
                   << /Name (Normal) /StyleSheetData << /FontSize 12.0 >> >>
                   << /Name (Two) /StyleSheetData << /FontSize 20.0 >> >> ]
  /ParagraphSheetSet [ << /Name (Normal) /DefaultStyleSheet 1 /Properties << >> >> ]
  /TheNormalStyleSheet 1 /TheNormalParagraphSheet 0 >>
>>)";

TEST(PsdStyleSheets, WhichBlocksCarryNamedSheets) {
  EXPECT_TRUE(psd_styles::has_named_sheets(block_with(kSheets)));
  // One sheet in each set is not enough, even though both have names.
  EXPECT_FALSE(
      psd_styles::has_named_sheets(block_with("<< /ResourceDict << /StyleSheetSet [ << /Name (N) >> ] "
                                              "/ParagraphSheetSet [ << /Name (N) >> ] >> >>")));
  // Five sheets do not count here: they are nameless and stand under DocumentResources, not
  // ResourceDict.
  EXPECT_FALSE(psd_styles::has_named_sheets(
      block_with("<< /DocumentResources << /StyleSheetSet [ << >> << >> << >> << >> << >> ] >> >>")));
  // Bytes too short for a type block answer false instead of failing.
  EXPECT_FALSE(psd_styles::has_named_sheets(psd::Bytes(10, 0)));
}

TEST(PsdStyleSheets, SheetsAndRunReferencesRead) {
  const auto read = psd_styles::read_style_sheets(block_with(kSheets), 72);
  ASSERT_TRUE(read);
  // The normal sheet is taken out of the list and returned as normal_char. The others keep their
  // position in the file, so the indices are 0 and 2, not 0 and 1.
  ASSERT_EQ(read->char_sheets.size(), 2u);
  EXPECT_EQ(read->char_sheets[0].index, 0u);
  EXPECT_EQ(read->char_sheets[0].name, "Zero");
  EXPECT_EQ(read->char_sheets[1].index, 2u);
  EXPECT_FLOAT_EQ(read->char_sheets[1].style.size_pt, 20);
  EXPECT_FLOAT_EQ(read->normal_char.size_pt, 12);
  // Parent 2; the normal sheet by name (none); Parent -1, so the name decides.
  EXPECT_EQ(read->char_run_sheets, (std::vector<std::optional<std::size_t>>{2, std::nullopt, 2}));
  EXPECT_EQ(read->char_run_lengths, (std::vector<std::uint64_t>{2, 2, 3}));
  // The paragraph run names parent 0, which is the normal paragraph sheet, and so reads as no
  // reference.
  EXPECT_EQ(read->para_run_sheets, (std::vector<std::optional<std::size_t>>{std::nullopt}));
  EXPECT_TRUE(read->para_sheets.empty());
}

TEST(PsdStyleSheets, DocumentStylesBecomeTheSheets) {
  ostrel::doc::text_styles::TextStyles styles;
  styles.character.push_back(
      {.id = 7, .name = "Lead", .attrs = ostrel::doc::text_styles::JsonBox(nlohmann::json{{"size_pt", 30}})});
  styles.character.push_back(
      {.id = 9,
       .name = "Note",
       .attrs = ostrel::doc::text_styles::JsonBox(nlohmann::json{{"font_family", "Courier"}})});
  ostrel::doc::TextLayer layer;
  layer.text = "abcdef";
  tx::CharStyle plain;
  tx::CharStyle noted;
  noted.style_sheet = 9;
  noted.font_family = "Courier";
  layer.runs = {tx::TextRun{2, plain}, tx::TextRun{4, noted}};
  // The layer's runs (2 and 4 bytes) are laid over the block's three runs of 2, 2 and 3. The first
  // is unstyled, and the other two fall under style 9.
  const auto written = psd_styles::write_style_sheets(block_with(kSheets), layer, styles, 72);
  ASSERT_TRUE(written);
  const Value tree = tree_of(*written);
  const Value* res = tree.get("ResourceDict");
  // The old Zero and Two are gone. Normal is kept and moves to the front, so its index changes
  // from 1 to 0 below.
  EXPECT_EQ(psd_styles::names(res->get("StyleSheetSet")),
            (std::vector<std::string>{"Normal", "Lead", "Note"}));
  EXPECT_EQ(*res->get("TheNormalStyleSheet")->as_int(), 0);
  EXPECT_GT(psd_styles::names(res->get("FontSet")).size(), 1u);  // the styles' fonts were added
  const auto& runs = tree.path({"EngineDict", "StyleRun", "RunArray"})->array()->items;
  // This run pointed at old sheet 2. Left in place, that number would now select Note.
  EXPECT_FALSE(runs[0].get("StyleSheet")->get("Parent"));
  EXPECT_FALSE(runs[1].get("StyleSheet")->get("Name"));
  // Style id 9 is written as its position in the new set, 2, not as the id.
  EXPECT_EQ(*runs[2].get("StyleSheet")->get("Parent")->as_int(), 2);
  EXPECT_TRUE(psd_styles::has_named_sheets(*written));
}

TEST(PsdStyleSheets, SmallOperations) {
  Value d;
  d.set("A", Value::integer(1));
  // A dictionary is an ordered list of entries, so a key can occur twice; removal has to take both
  // K entries and leave L.
  engine_data::Dict twice;
  twice.entries = {{"K", Value::integer(1)}, {"L", Value::integer(2)}, {"K", Value::integer(3)}};
  Value v(twice);
  psd_styles::remove_key(v, "K");
  ASSERT_EQ(v.dict()->entries.size(), 1u);
  EXPECT_EQ(v.dict()->entries[0].key, "L");

  Value target;
  Value inner;
  inner.set("Size", Value::integer(5));
  target.set("Data", inner);
  Value defaults;
  defaults.set("Size", Value::integer(9));
  defaults.set("Color", Value::integer(1));
  // Merging goes key by key: the existing Size 5 wins over the default 9, and Color is added.
  psd_styles::fill_missing(target, "Data", defaults);
  EXPECT_EQ(*target.get("Data")->get("Size")->as_int(), 5);
  EXPECT_EQ(*target.get("Data")->get("Color")->as_int(), 1);
  // A key that does not exist yet receives the defaults whole.
  psd_styles::fill_missing(target, "Fresh", defaults);
  EXPECT_EQ(target.get("Fresh")->dict()->entries.size(), 2u);
}

}  // namespace
