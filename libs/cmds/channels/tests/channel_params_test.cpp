/*
 * Checks helpers that turn command parameters into indices or enum values, and predicates that say
 * whether a command can run. They are called directly; only the targeting of a channel goes
 * through Session::execute, because has_apply_target depends on it. Failures are mostly compared
 * by their full text, so rewording a message breaks these tests. The index tests use several
 * documents or channels, so that a fallback can be told from a real hit.
 */
#include "channel_cmds.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::channel_cmds {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;
using engine::Session;

Value parse(std::string_view text) {
  return Value::parse(text);
}

void open(Session& s, std::string name) {
  doc::Document d(std::move(name), 8, 8, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Layer"));
  s.add_document(std::move(d), std::nullopt);
}

TEST(DocIndex, RoundsIgnoresAndRefuses) {
  Session s;
  // With no document open there is nothing to fall back on, so even empty parameters fail.
  EXPECT_EQ(doc_index(s, Value()).error(), engine::EngineError::no_document());
  open(s, "A");
  open(s, "B");
  open(s, "C");
  // The middle document is made active, so the fallback index 1 differs from both the first and
  // the last document.
  ASSERT_TRUE(s.set_active(1));
  struct Case {
    std::string_view params;
    std::size_t index;
  };
  // Numbers are rounded first: 1.5 gives 2 and -0.4 gives 0. A number that stays negative, a
  // string or a missing key counts as not given and selects the active document.
  const Case cases[] = {{R"({"document":1.5})", 2}, {R"({"document":-1})", 1}, {R"({"document":"x"})", 1},
                        {R"({"document":0})", 0},   {R"({"document":-0.4})", 0}, {R"(null)", 1}};
  for (const Case& c : cases) {
    auto r = doc_index(s, parse(c.params));
    ASSERT_TRUE(r) << c.params;
    EXPECT_EQ(*r, c.index) << c.params;
  }
  // An index past the end is an error and not a fallback, so a wrong number does not quietly act
  // on the active document.
  EXPECT_EQ(doc_index(s, parse(R"({"document":7})")).error().message(), "no open document 7");
}

TEST(AlphaIndex, NamesOnlyExistingAlphaChannels) {
  doc::Document d("A", 8, 8, ColorMode::Rgb, SampleType::U8);
  for (const char* name : {"Alpha 1", "Spot"}) {
    doc::AlphaChannel c;
    c.name = name;
    d.channels.push_back(std::move(c));
  }
  // A channel can be given by name, as an object with `alpha` or as a bare index. The last
  // argument is the command id that the error text quotes.
  EXPECT_EQ(*alpha_index(d, parse(R"({"channel":"Spot"})"), "channel.delete"), 1u);
  EXPECT_EQ(*alpha_index(d, parse(R"({"channel":{"alpha":0}})"), "channel.delete"), 0u);
  EXPECT_EQ(alpha_index(d, parse(R"({"channel":2})"), "channel.delete").error().message(),
            "invalid parameters for `channel.delete`: no alpha channel 2 (document has 2)");
  // A colour channel, a mask and a missing key share this message, while an alpha index out of
  // range, as above, is reported with its number.
  const std::string must = "invalid parameters for `channel.rename`: `channel` must name an alpha channel (index or name)";
  for (const char* p : {R"({"channel":"Red"})", R"({"channel":"mask"})", R"({})", R"(null)"})
    EXPECT_EQ(alpha_index(d, parse(p), "channel.rename").error().message(), must) << p;
}

TEST(IndicatesParam, TakesBothSpellings) {
  const Value masked = "masked", areas = "selectedAreas", other = "Selected", number = 1;
  EXPECT_EQ(indicates_param(&masked), doc::ColorIndicates::MaskedAreas);
  EXPECT_EQ(indicates_param(&areas), doc::ColorIndicates::SelectedAreas);
  // Other values give an empty result. A null pointer is accepted too and counts as no value.
  EXPECT_FALSE(indicates_param(&other));
  EXPECT_FALSE(indicates_param(&number));
  EXPECT_FALSE(indicates_param(nullptr));
}

TEST(Predicates, GiveTheirReasonsInOrder) {
  Session s;
  // The check for an open document comes first in these predicates, so the five give the same
  // reason.
  for (auto predicate : {has_channels, has_selection, has_layer_mask, has_spot, has_apply_target})
    EXPECT_EQ(predicate(s).error(), "no document open");
  doc::Document d("A", 8, 8, ColorMode::Rgb, SampleType::U8);
  // A document with one bare group layer fails the remaining conditions together: no pixel layer,
  // no mask, no alpha or spot channels and no selection.
  d.layers.push_back(engine::test::group_layer("Group", {}));
  s.add_document(std::move(d), std::nullopt);
  EXPECT_EQ(has_channels(s).error(), "the document has no alpha channels");
  EXPECT_EQ(has_selection(s).error(), "no selection");
  EXPECT_EQ(has_layer_mask(s).error(), "the active layer has no layer mask");
  EXPECT_EQ(has_spot(s).error(), "the document has no spot channels");
  EXPECT_EQ(has_apply_target(s).error(), "Apply Image needs a pixel layer (active layer is a Group layer)");
  // A targeted alpha channel needs no pixel layer.
  engine::DocState& state = *s.active_doc();
  // The state holds its document as shared const data, so a change means copying it, editing the
  // copy and swapping the pointer.
  doc::Document with_alpha = state.document();
  with_alpha.channels.emplace_back();
  state.doc = std::make_shared<const doc::Document>(std::move(with_alpha));
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":0})")));
  EXPECT_TRUE(has_apply_target(s));
  EXPECT_TRUE(has_channels(s));
  state.active.reset();
  // This drops the alpha target. With the target still set, has_apply_target would pass without
  // looking at the layer.
  ASSERT_TRUE(s.execute("channel.target.composite", Value()));
  EXPECT_EQ(has_apply_target(s).error(), "no active layer");
  // The reason moves from a missing mask to a missing layer, because the layer is looked for
  // first.
  EXPECT_EQ(has_layer_mask(s).error(), "no active layer");
}

}  // namespace
}  // namespace ostrel::cmds::channel_cmds
