/*
 * Tests the commands that edit a smart object's filter stack: blending, parameters, and moving or
 * copying filters between layers. open_stack supplies the layers used here by name: S with filters
 * a, b, c from bottom to top and a mask, T with x and y, and E, P and L for refusals. Filters are
 * counted from 0 at the bottom; without an index, blendingOptions and setParams act on the top
 * one. A successful edit records one history step and renders the smart object again, while a
 * refused one records nothing, so the tests check the history as well as the layers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "filter_stack_cmds.hpp"
#include "filter_test_fixture.hpp"
#include "ostrel/engine/render_authorization.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using color::blend::BlendMode;
using engine::EngineError;
using engine::Session;
using namespace test;

using Strings = std::vector<std::string>;

// On success it returns text that none of the expected messages match, so a command that wrongly
// succeeds fails the comparison and shows its result.
std::string error_of(Session& session, std::string_view id, Value params) {
  auto r = session.execute(id, std::move(params));
  return r ? "succeeded: " + r->dump() : r.error().message();
}

// at() throws for a filter that isn't there, which fails the test instead of reading past the
// stack. k counts from the bottom filter, 0.
const doc::SmartFilter& filter_at(const Session& session, std::string_view layer, std::size_t k) {
  return smart_of(session, layer).smart_filters.at(k);
}

TEST(SmartFilterBlending, OpacityIsAFractionOrAPercentage) {
  // Values above 1 are percentages and the rest fractions, then the result is held within 0 to 1:
  // 1.5 gives 0.015, 250 gives 2.5 and so 1, and -2 gives 0. The border value 1 is a fraction, so
  // it means full opacity and not 1 %.
  const std::pair<Value, float> cases[] = {
      {50, 0.5f}, {0.5, 0.5f}, {1, 1.0f}, {100, 1.0f}, {1.5, 0.015f}, {250, 1.0f}, {-2, 0.0f}, {0, 0.0f},
  };
  for (const auto& [given, want] : cases) {
    Session session;
    open_stack(session);
    auto r = session.execute("layer.smartFilter.blendingOptions", Value{{"opacity", given}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Value{{"layer", id(session, "S").value}}));
    EXPECT_FLOAT_EQ(filter_at(session, "S", 2).opacity, want) << given.dump();
    EXPECT_EQ(filter_at(session, "S", 2).blend, BlendMode::Normal);
    // This also holds for the cases 1 and 100, which leave the opacity at the 1.0 it had: a step
    // is recorded without a change in value.
    EXPECT_EQ(history(session), (Strings{"Open", "Smart Filter Blending Options"}));
    EXPECT_TRUE(rendered(session, "S"));
  }
}

TEST(SmartFilterBlending, BlendModesByNameAndTheFilterByIndex) {
  Session session;
  open_stack(session);
  // The order matters, as the cases run in one session: the empty parameters at the end must keep
  // the Linear Dodge set by the case before. Upper and lower case make no difference to Multiply.
  const std::pair<Value, BlendMode> cases[] = {
      {Value{{"blend", "Multiply"}}, BlendMode::Multiply},
      {Value{{"blend", "multiply"}}, BlendMode::Multiply},
      {Value{{"blend", "Linear Dodge (Add)"}}, BlendMode::LinearDodge},
      {Value::object(), BlendMode::LinearDodge},
  };
  // The second set has a usable blend mode next to a bad opacity and is refused whole; the step
  // count after the next loop shows that nothing was recorded for either.
  for (const Value& params : {Value{{"blend", 3}}, Value{{"blend", "multiply"}, {"opacity", "half"}}}) {
    auto refused = session.execute("layer.smartFilter.blendingOptions", params);
    ASSERT_FALSE(refused) << params.dump();
    EXPECT_TRUE(refused.error().message().starts_with("invalid parameters for `layer.smartFilter.blendingOptions`: `"))
        << refused.error().message();
  }
  for (const auto& [params, want] : cases) {
    ASSERT_TRUE(session.execute("layer.smartFilter.blendingOptions", params)) << params.dump();
    EXPECT_EQ(filter_at(session, "S", 2).blend, want) << params.dump();
    EXPECT_EQ(filter_at(session, "S", 2).opacity, 1.0f);
  }
  EXPECT_EQ(history(session).size(), std::size(cases) + 1);
  ASSERT_TRUE(session.execute("layer.smartFilter.blendingOptions", Value{{"index", 0}, {"blend", "Screen"}}));
  EXPECT_EQ(filter_at(session, "S", 0).blend, BlendMode::Screen);
  EXPECT_EQ(filter_at(session, "S", 1).blend, BlendMode::Normal);
  // Filters switched off or hidden still take the values.
  ASSERT_TRUE(session.execute("layer.smartFilter.disableSmartFilters", Value{{"enabled", false}}));
  ASSERT_TRUE(session.execute("layer.smartFilter.blendingOptions", Value{{"index", 1}, {"opacity", 20}}));
  EXPECT_FLOAT_EQ(filter_at(session, "S", 1).opacity, 0.2f);
}

TEST(SmartFilterBlending, ABadNameIsNamedFirst) {
  const std::string pass = "invalid parameters for `layer.smartFilter.blendingOptions`: unknown blend mode `Pass Through`";
  Session session;
  open_stack(session);
  EXPECT_EQ(error_of(session, "layer.smartFilter.blendingOptions", Value{{"blend", "Pass Through"}}), pass);
  // P isn't a smart object, so two things are wrong here; the blend mode is checked before the
  // layer and is the one reported.
  EXPECT_EQ(error_of(session, "layer.smartFilter.blendingOptions", Value{{"blend", "Mulitply"}, {"layer", "P"}}),
            "invalid parameters for `layer.smartFilter.blendingOptions`: unknown blend mode `Mulitply`");
  // The upper bound in the message is exclusive: with three filters the indexes 0, 1 and 2 exist
  // and 3 is refused.
  EXPECT_EQ(error_of(session, "layer.smartFilter.blendingOptions", Value{{"index", 3}}),
            "invalid parameters for `layer.smartFilter.blendingOptions`: `index` must be 0..3 (0 = bottom filter)");
  EXPECT_EQ(history(session), (Strings{"Open"}));
  // Even without a document.
  Session empty;
  // The name is checked ahead of the availability of the command, so a bad one is reported even
  // here, while the valid screen below gets as far as the missing document.
  auto r = empty.execute("layer.smartFilter.blendingOptions", Value{{"blend", "nope"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::invalid_params("layer.smartFilter.blendingOptions", "unknown blend mode `nope`"));
  EXPECT_EQ(error_of(empty, "layer.smartFilter.blendingOptions", Value{{"blend", "screen"}}),
            "command `layer.smartFilter.blendingOptions` is not available right now: no document open");
  // A direct call skips the availability check in session.execute, so the handler's own test for a
  // document answers, with a different error.
  EXPECT_EQ(blending_options(empty, Value{{"blend", "screen"}, {"layer", 3}}).error(), EngineError::no_document());
}

TEST(SmartFilterParams, GivenKeysAreMergedIntoTheStoredOnes) {
  Session session;
  open_stack(session);
  Value stored{{"radius", 2}, {"nested", {{"a", 1}}}, {"keep", true}};
  ASSERT_TRUE(session.execute("layer.smartFilter.setParams", Value{{"index", 0}, {"params", {{"radius", 1}}}}));
  ASSERT_TRUE(session.execute("layer.smartFilter.setParams",
                              Value{{"index", 1}, {"params", stored}}));  // b's {} takes them all
  // The merge goes one level deep: nested is replaced as a whole and loses its a, keep stays
  // because it wasn't given, and a null is stored as a value and doesn't delete the key.
  ASSERT_TRUE(session.execute("layer.smartFilter.setParams",
                              Value{{"index", 1}, {"params", {{"radius", 8}, {"nested", {{"b", 2}}}, {"gone", nullptr}}}}));
  EXPECT_EQ(filter_at(session, "S", 1).params.get(),
            (Value{{"radius", 8}, {"nested", {{"b", 2}}}, {"keep", true}, {"gone", nullptr}}));
  EXPECT_EQ(filter_at(session, "S", 0).params.get(), (Value{{"radius", 1}}));
  // Anything but two objects replaces the stored value whole; no index edits the top filter.
  ASSERT_TRUE(session.execute("layer.smartFilter.setParams", Value{{"params", 5}}));
  EXPECT_EQ(filter_at(session, "S", 2).params.get(), Value(5));
  ASSERT_TRUE(session.execute("layer.smartFilter.setParams", Value{{"params", Value::array()}}));
  EXPECT_EQ(filter_at(session, "S", 2).params.get(), Value::array());
  // The stored value is an array by now, so the object can't be merged with it and replaces it.
  ASSERT_TRUE(session.execute("layer.smartFilter.setParams", Value{{"params", {{"x", 1}}}}));
  EXPECT_EQ(filter_at(session, "S", 2).params.get(), (Value{{"x", 1}}));
  EXPECT_EQ(history(session), (Strings{"Open", "Edit Smart Filter", "Edit Smart Filter", "Edit Smart Filter",
                                       "Edit Smart Filter", "Edit Smart Filter", "Edit Smart Filter"}));
  EXPECT_TRUE(rendered(session, "S"));
  // Order, visibility and blending stay.
  EXPECT_EQ(commands(session, "S"), (Strings{"a", "b", "c"}));
  // c starts out hidden, and the edits of its parameters above must not bring it into view.
  EXPECT_FALSE(filter_at(session, "S", 2).visible);
}

TEST(SmartFilterParams, Refusals) {
  Session session;
  open_stack(session);
  // change_document alters the document without a history step, so the list at the end holds just
  // the opening and the one real edit. T's bottom filter becomes one that is kept but can't have
  // its parameters edited.
  change_document(session, [&](doc::Document& d) {
    d.layer_mut(id(session, "T"))->content.smart()->smart_filters[0].command = "psd.unsupportedFilter";
  });
  const std::string kept =
      "invalid parameters for `layer.smartFilter.setParams`: this smart filter isn't implemented in Zelvora Ostrel: it "
      "is kept as is (it can be hidden, moved or deleted)";
  // Layers are given by name here, which this command accepts, whereas transfer further down
  // insists on ids.
  const std::pair<Value, std::string> cases[] = {
      {Value{{"index", 0}}, "invalid parameters for `layer.smartFilter.setParams`: pass `params` (merged into the "
                            "filter's parameters)"},
      {Value{{"index", 3}, {"params", Value::object()}},
       "invalid parameters for `layer.smartFilter.setParams`: `index` must be 0..3 (0 = bottom filter)"},
      {Value{{"layer", "E"}, {"params", Value::object()}}, "the smart object has no smart filters"},
      {Value{{"layer", "P"}, {"params", Value::object()}}, "the layer is not a smart object"},
      {Value{{"layer", "T"}, {"index", 0}, {"params", Value::object()}}, kept},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(session, "layer.smartFilter.setParams", params), message) << params.dump();
  }
  // The kept filter's neighbours stay editable.
  EXPECT_TRUE(session.execute("layer.smartFilter.setParams", Value{{"layer", "T"}, {"params", {{"k", 1}}}}));
  EXPECT_EQ(history(session), (Strings{"Open", "Edit Smart Filter"}));
}

TEST(SmartFilterParams, TheCommandHookJudgesTheFilterWithTheMergedParameters) {
  Session session;
  open_stack(session);
  std::vector<std::string> asked;
  // The outer setParams call has its path nested under params, so contains("path") is false for
  // it. What gets refused is the second question, in which the handler names the filter a and its
  // parameters.
  session.command_hook = std::make_shared<const engine::CommandHookFn>(
      [&](std::string_view cmd, const Value& params) -> std::expected<void, EngineError> {
        asked.push_back(std::string(cmd) + " " + params.dump());
        if (params.contains("path")) return engine::fail(EngineError::failed("outside the read roots"));
        return {};
      });
  ASSERT_TRUE(session.execute("layer.smartFilter.setParams", Value{{"index", 0}, {"params", {{"radius", 3}}}}));
  EXPECT_EQ(error_of(session, "layer.smartFilter.setParams", Value{{"index", 0}, {"params", {{"path", "/etc"}}}}),
            "outside the read roots");
  EXPECT_EQ(filter_at(session, "S", 0).params.get(), (Value{{"radius", 3}}));
  EXPECT_NE(std::ranges::find(asked, std::string("a {\"radius\":3}")), asked.end());
  // The radius of 3 wasn't in the second call: it comes from the stored parameters, so the hook is
  // shown what the filter would really run with.
  EXPECT_NE(std::ranges::find(asked, std::string("a {\"path\":\"/etc\",\"radius\":3}")), asked.end());
  EXPECT_EQ(history(session), (Strings{"Open", "Edit Smart Filter"}));
}

TEST(SmartFilterTransfer, MovingOneFilterPutsItOnTop) {
  Session session;
  open_stack(session);
  auto r = session.execute("layer.smartFilter.transfer",
                           Value{{"from", id(session, "S").value}, {"to", id(session, "T").value}, {"filter", 0}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"from", id(session, "S").value}, {"to", id(session, "T").value}}));
  EXPECT_EQ(commands(session, "S"), (Strings{"b", "c"}));
  EXPECT_EQ(commands(session, "T"), (Strings{"x", "y", "a"}));
  EXPECT_TRUE(smart_of(session, "S").filter_mask);  // one filter never takes the mask
  EXPECT_FALSE(smart_of(session, "T").filter_mask);
  EXPECT_TRUE(rendered(session, "S") && rendered(session, "T"));
  EXPECT_EQ(history(session), (Strings{"Open", "Move Smart Filter"}));
  // One undo restores both stacks, since taking the filter off S and adding it to T are a single
  // step.
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(commands(session, "S"), (Strings{"a", "b", "c"}));
  EXPECT_EQ(commands(session, "T"), (Strings{"x", "y"}));
}

TEST(SmartFilterTransfer, TheWholeStackTakesTheMaskOnlyWhereThereIsNone) {
  struct Case {
    bool copy;
    bool target_has_mask;
    const char* label;
  };
  const Case cases[] = {{false, false, "Move Smart Filters"},
                        {false, true, "Move Smart Filters"},
                        {true, false, "Copy Smart Filters"},
                        {true, true, "Copy Smart Filters"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + std::string(c.target_has_mask ? " onto a mask" : ""));
    Session session;
    open_stack(session);
    // Copied ahead of the transfer, because a move takes the mask off S.
    const doc::LayerMask source_mask = *smart_of(session, "S").filter_mask;
    const doc::LayerMask own = mask_of(7);
    if (c.target_has_mask) {
      change_document(session, [&](doc::Document& d) { d.layer_mut(id(session, "T"))->content.smart()->filter_mask = own; });
    }
    // A null filter means the whole stack, just as leaving the key out does.
    Value params{{"from", id(session, "S").value}, {"to", id(session, "T").value}, {"filter", nullptr}};
    if (c.copy) params["copy"] = true;
    ASSERT_TRUE(session.execute("layer.smartFilter.transfer", params));
    EXPECT_EQ(commands(session, "T"), (Strings{"x", "y", "a", "b", "c"}));
    EXPECT_EQ(*smart_of(session, "T").filter_mask, c.target_has_mask ? own : source_mask);
    EXPECT_EQ(commands(session, "S"), c.copy ? (Strings{"a", "b", "c"}) : Strings{});
    // A move takes the mask off S even if T keeps its own, so in that case S's mask ends up on
    // neither layer.
    EXPECT_EQ(smart_of(session, "S").filter_mask.has_value(), c.copy);
    EXPECT_EQ(history(session).back(), c.label);
  }
}

TEST(SmartFilterTransfer, Refusals) {
  Session session;
  open_stack(session);
  const std::uint64_t s = id(session, "S").value;
  const std::uint64_t t = id(session, "T").value;
  const std::string pre = "invalid parameters for `layer.smartFilter.transfer`: ";
  // An index is refused and not ignored, because without filter the whole stack would move. The
  // name S, -1 and 2.0 are turned down as ids. L is a smart object, but its contents can't be had,
  // so a changed stack couldn't be rendered.
  const std::pair<Value, std::string> cases[] = {
      {Value{{"to", t}}, pre + "`from` must be a layer id"},
      {Value{{"from", "S"}, {"to", t}}, pre + "`from` must be a layer id"},
      {Value{{"from", s}, {"to", -1}}, pre + "`to` must be a layer id"},
      {Value{{"from", s}, {"to", 2.0}}, pre + "`to` must be a layer id"},
      {Value{{"from", s}, {"to", s}}, pre + "the smart filters are already on that layer"},
      {Value{{"from", s}, {"to", t}, {"index", 0}}, pre + "name the filter with `filter` (no `filter`: all of them)"},
      {Value{{"from", id(session, "P").value}, {"to", t}}, "the layer is not a smart object"},
      {Value{{"from", 987654}, {"to", t}}, "no such layer 987654"},
      {Value{{"from", s}, {"to", id(session, "P").value}}, pre + "smart filters can only be dropped on a smart object"},
      {Value{{"from", s}, {"to", 987654}}, pre + "smart filters can only be dropped on a smart object"},
      {Value{{"from", id(session, "E").value}, {"to", t}}, "the smart object has no smart filters"},
      {Value{{"from", s}, {"to", t}, {"filter", 3}}, pre + "`filter` must be 0..3 (0 = bottom filter)"},
      {Value{{"from", s}, {"to", t}, {"filter", -1}}, pre + "`filter` must be 0..3 (0 = bottom filter)"},
      {Value{{"from", s}, {"to", t}, {"filter", "0"}}, pre + "`filter` must be a number, not \"0\""},
      {Value{{"from", s}, {"to", id(session, "L").value}},
       "the smart object's contents are unavailable (missing linked file?), so it can't be re-rendered"},
  };
  const auto before = session.active_doc()->doc;
  for (const auto& [params, message] : cases) {
    const std::string got = error_of(session, "layer.smartFilter.transfer", params);
    // Compares just the beginning, so a message may carry further detail after the expected text.
    EXPECT_EQ(got.substr(0, message.size()), message) << params.dump();
  }
  EXPECT_EQ(session.active_doc()->doc, before);
  EXPECT_EQ(history(session), (Strings{"Open"}));
  Session empty;
  EXPECT_EQ(transfer_filters(empty, Value{{"from", 1}, {"to", 2}}).error(), EngineError::no_document());
}

TEST(SmartFilterTransfer, FiltersDroppedOnASwitchedOffStackStayOff) {
  Session session;
  open_stack(session);
  ASSERT_TRUE(session.execute("layer.smartFilter.disableSmartFilters", Value{{"layer", "T"}, {"enabled", false}}));
  ASSERT_TRUE(session.execute("layer.smartFilter.transfer",
                              Value{{"from", id(session, "S").value}, {"to", id(session, "T").value}, {"copy", true},
                                    {"filter", 2}}));
  EXPECT_FALSE(smart_of(session, "T").filters_enabled);
  EXPECT_TRUE(smart_of(session, "S").filters_enabled);
  EXPECT_EQ(commands(session, "T"), (Strings{"x", "y", "c"}));
  EXPECT_EQ(history(session).back(), "Copy Smart Filter");
  // A copy stays independent of its original.
  ASSERT_TRUE(session.execute("layer.smartFilter.setParams", Value{{"layer", "T"}, {"params", {{"r", 1}}}}));
  // c was copied to T and then edited there; S's own c still has its empty parameters.
  EXPECT_EQ(filter_at(session, "S", 2).params.get(), Value::object());
}

// The edits as the pixels show them: red contents, inverted to cyan by a visible smart filter.
TEST(SmartFilterEdits, ShowInTheRenderedPixels) {
  Session session;
  open_stack(session);
  doc::SmartFilter invert = filter("image.adjustments.invert");
  invert.visible = true;
  // One filter and no mask, so the pixel read below depends on invert alone.
  change_document(session, [&](doc::Document& d) {
    d.layer_mut(id(session, "S"))->content.smart()->smart_filters = {invert};
    d.layer_mut(id(session, "S"))->content.smart()->filter_mask.reset();
  });
  const auto shown = [&](std::string_view layer) {
    const raster::Rgba px = smart_of(session, layer).cache->rgba(11, 6);
    return std::array<float, 4>{px[0], px[1], px[2], px[3]};
  };
  using Px = std::array<float, 4>;
  const Px red{1, 0, 0, 1}, cyan{0, 1, 1, 1};
  struct Step {
    const char* id;
    Value params;
    Px s;
  };
  // The steps build on each other. Half of cyan over red is (0.5, 0.5, 0.5), and multiplying red
  // by cyan gives black, as 1 × 0 and 0 × 1 are 0. setVisible without parameters hides the visible
  // filter, and disableSmartFilters without parameters toggles, hence red and then cyan in the
  // last two.
  const Step steps[] = {
      {"layer.smartFilter.blendingOptions", Value{{"opacity", 50}}, {0.5f, 0.5f, 0.5f, 1}},
      {"layer.smartFilter.blendingOptions", Value{{"opacity", 1}, {"blend", "multiply"}}, {0, 0, 0, 1}},
      {"layer.smartFilter.blendingOptions", Value{{"blend", "normal"}}, cyan},
      {"layer.smartFilter.setVisible", Value::object(), red},
      {"layer.smartFilter.setParams", Value{{"params", {{"unused", 1}}}}, red},  // hidden: recorded, not shown
      {"layer.smartFilter.setVisible", Value{{"visible", true}}, cyan},
      {"layer.smartFilter.disableSmartFilters", Value::object(), red},
      {"layer.smartFilter.disableSmartFilters", Value::object(), cyan},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.id) + " " + s.params.dump());
    ASSERT_TRUE(session.execute(s.id, s.params));
    const Px got = shown("S");
    // One 8-bit step is allowed, as 0.5 falls between 127/255 and 128/255.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], s.s[i], 1.0 / 255) << i;
  }
  EXPECT_EQ(history(session).size(), std::size(steps) + 1);

  ASSERT_TRUE(session.execute("layer.smartFilter.transfer",
                              Value{{"from", id(session, "S").value}, {"to", id(session, "T").value}, {"filter", 0}}));
  EXPECT_EQ(shown("S"), red);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(shown("T")[i], cyan[i], 1.0 / 255);

  // A render the embedding program refuses records nothing.
  session.command_hook = std::make_shared<const engine::CommandHookFn>(
      [](std::string_view cmd, const Value&) -> std::expected<void, EngineError> {
        if (cmd == "image.adjustments.invert") return engine::fail(EngineError::failed("no inverting here"));
        return {};
      });
  // T holds the invert filter now, and commands without a layer use the active one, so this aims
  // the next command at a stack whose render the hook refuses.
  session.active_doc()->active = id(session, "T");
  const auto before = session.active_doc()->doc;
  EXPECT_EQ(error_of(session, "layer.smartFilter.blendingOptions", Value{{"opacity", 0.3}}),
            "no inverting here");
  EXPECT_EQ(session.active_doc()->doc, before);
  // The 8 steps, the opening and the transfer make 10 entries; the refused edit adds none.
  EXPECT_EQ(history(session).size(), std::size(steps) + 2);
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
