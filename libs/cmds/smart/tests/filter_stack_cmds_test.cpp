/*
 * Runs the smart filter stack commands through a session and checks the filter order, the flags,
 * the history labels and whether the layer was rendered again. Each test opens its own session
 * with `open_stack`, whose document holds the smart object S with filters a, b, c from bottom to
 * top and a filter mask, next to other layers used for refusals and edge cases. A command without
 * a `layer` parameter acts on the active layer. Edits go through `execute`, or as a background job
 * through `dispatch` and `wait_job`; a refused or failed one must leave document and history as
 * they were.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "filter_test_fixture.hpp"
#include "ostrel/engine/commands.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::Session;
using namespace test;

using Strings = std::vector<std::string>;

// An unexpected success comes back as text too, so a comparison with the wanted message fails and
// shows the result instead of reading an error that isn't there.
std::string error_of(Session& session, std::string_view id, Value params) {
  auto r = session.execute(id, std::move(params));
  return r ? "succeeded: " + r->dump() : r.error().message();
}

// `to` counts places in the stack after the filter has been taken out. Moving 0 to 2 turns a, b, c
// into b, c and then inserts a at 2, giving b, c, a.
TEST(SmartFilterStack, MoveTakesTheFilterOutAndPutsItAtTo) {
  struct Case {
    std::optional<int> index;
    int to;
    Strings order;
  };
  const Case cases[] = {
      {0, 2, {"b", "c", "a"}},
      {2, 0, {"c", "a", "b"}},
      {std::nullopt, 0, {"c", "a", "b"}},  // no index: the top filter
      {1, 1, {"a", "b", "c"}},             // its own place: still a step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index.value_or(-1) << " to " << c.to);
    Session session;
    open_stack(session);
    Value params{{"to", c.to}};
    // The key is left out rather than set to null: a missing index means the top filter, while a
    // null one is refused, as the next test shows.
    if (c.index) params["index"] = *c.index;
    auto r = session.execute("layer.smartFilter.move", params);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Value{{"layer", id(session, "S").value}}));
    EXPECT_EQ(commands(session, "S"), c.order);
    EXPECT_EQ(history(session), (Strings{"Open", "Move Smart Filter"}));
    EXPECT_TRUE(rendered(session, "S"));
    EXPECT_TRUE(smart_of(session, "S").filter_mask);
  }
}

// With three filters the range 0..3 excludes its upper end, so 3 is already refused. Type counts
// as well: 1.0 and "1" are no indexes although their value would fit.
TEST(SmartFilterStack, IndexAndToAreCheckedBeforeAnythingChanges) {
  Session session;
  open_stack(session);
  const auto before = session.active_doc()->doc;
  const std::string index = "invalid parameters for `layer.smartFilter.move`: `index` must be 0..3 (0 = bottom filter)";
  const std::string to = "invalid parameters for `layer.smartFilter.move`: `to` must be 0..3";
  // The order of the checks shows in calls with several faults. E gets the message about its empty
  // stack although both `index` and `to` are missing, and index 3 without `to` is reported as a
  // bad index.
  const std::pair<Value, std::string> cases[] = {
      {Value{{"index", nullptr}, {"to", 0}}, index},
      {Value{{"index", -1}, {"to", 0}}, index},
      {Value{{"index", 1.0}, {"to", 0}}, index},
      {Value{{"index", "1"}, {"to", 0}},
       "invalid parameters for `layer.smartFilter.move`: `index` must be 0..3 (0 = bottom "},
      {Value{{"index", 3}, {"to", 0}}, index},
      {Value{{"index", 3}}, index},  // the index is read first
      {Value{{"index", 0}}, to},
      {Value{{"index", 0}, {"to", 3}}, to},
      {Value{{"index", 0}, {"to", -1}}, to},
      {Value{{"index", 0}, {"to", 1.5}}, to},
      {Value{{"layer", "E"}}, "the smart object has no smart filters"},
      {Value{{"layer", "P"}, {"to", 0}}, "the layer is not a smart object"},
      {Value{{"layer", 987654}, {"to", 0}}, "no such layer 987654"},
  };
  for (const auto& [params, message] : cases) {
    const std::string got = error_of(session, "layer.smartFilter.move", params);
    // Only the start of the message is compared, so an expected text may stop early, as the one
    // for the string index does.
    EXPECT_EQ(got.substr(0, message.size()), message) << params.dump();
  }
  for (const char* id : {"layer.smartFilter.delete", "layer.smartFilter.setVisible"}) {
    EXPECT_EQ(error_of(session, id, Value{{"index", 3}}),
              "invalid parameters for `" + std::string(id) + "`: `index` must be 0..3 (0 = bottom filter)");
  }
  // One comparison after all the refusals is enough, since a change made by any of them would
  // still be there.
  EXPECT_EQ(session.active_doc()->doc, before);
  EXPECT_EQ(history(session), (Strings{"Open"}));
}

TEST(SmartFilterStack, DeletingTheLastFilterKeepsTheMaskAndDisablesTheFilterRows) {
  Session session;
  open_stack(session);
  // Index 0 is valid each time because the filters above move down: a goes first, then b, then c.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(session.execute("layer.smartFilter.delete", Value{{"index", 0}}));
  EXPECT_TRUE(commands(session, "S").empty());
  // An empty stack doesn't take the mask or the `filters_enabled` flag with it; only
  // `clearSmartFilters` removes the mask together with the filters.
  EXPECT_TRUE(smart_of(session, "S").filter_mask);
  EXPECT_TRUE(smart_of(session, "S").filters_enabled);
  EXPECT_EQ(history(session), (Strings{"Open", "Delete Smart Filter", "Delete Smart Filter", "Delete Smart Filter"}));
  // The predicates follow what is left on the active layer: the mask can still be deleted, but
  // there is no filter for the delete command.
  EXPECT_TRUE(engine::commands::find("layer.smartFilter.deleteFilterMask")->enabled(session));
  EXPECT_EQ(engine::commands::find("layer.smartFilter.delete")->enabled(session).error(),
            "the smart object has no smart filters");
  // Undo brings back the filter and the render it had.
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(commands(session, "S"), (Strings{"c"}));
}

// The steps build on each other, so each expected row is the state left by all steps so far;
// moving or dropping a row changes what the later toggles give.
TEST(SmartFilterStack, TogglesActOnOneFlagEach) {
  Session session;
  open_stack(session);
  // Reads the flags from the session's current document at each call, so it can be used again
  // after every step.
  const auto visible = [&] {
    std::vector<bool> out;
    for (const doc::SmartFilter& f : smart_of(session, "S").smart_filters) out.push_back(f.visible);
    return out;
  };
  struct Step {
    const char* id;
    Value params;
    std::vector<bool> visible;
    bool enabled;
    std::optional<bool> mask_enabled;  // none: no mask
    const char* label;
  };
  // A missing or null flag toggles and a boolean sets. `setVisible` without an index takes the top
  // filter, so null turns {false, false, false} into {false, false, true}. Switching
  // `filters_enabled` back on leaves the `visible` flags as they are, and clearing the stack drops
  // the mask but leaves `filters_enabled` false.
  const Step steps[] = {
      {"layer.smartFilter.disableSmartFilters", Value{{"enabled", false}}, {false, false, false}, false, true,
       "Disable Smart Filters"},
      {"layer.smartFilter.setVisible", Value{{"visible", nullptr}}, {false, false, true}, false, true,
       "Smart Filter Visibility"},
      {"layer.smartFilter.setVisible", Value{{"index", 0}}, {true, false, true}, false, true,
       "Smart Filter Visibility"},
      {"layer.smartFilter.setVisible", Value{{"index", 0}, {"visible", true}}, {true, false, true}, false, true,
       "Smart Filter Visibility"},
      {"layer.smartFilter.setVisible", Value{{"index", 0}, {"visible", false}}, {false, false, true}, false, true,
       "Smart Filter Visibility"},
      {"layer.smartFilter.setVisible", Value::object(), {false, false, false}, false, true,
       "Smart Filter Visibility"},
      {"layer.smartFilter.disableSmartFilters", Value::object(), {false, false, false}, true, true,
       "Disable Smart Filters"},
      {"layer.smartFilter.disableSmartFilters", Value{{"enabled", true}}, {false, false, false}, true, true,
       "Disable Smart Filters"},
      {"layer.smartFilter.disableFilterMask", Value(), {false, false, false}, true, false, "Disable Filter Mask"},
      {"layer.smartFilter.disableFilterMask", Value{{"enabled", false}}, {false, false, false}, true, false,
       "Disable Filter Mask"},
      {"layer.smartFilter.disableFilterMask", Value::object(), {false, false, false}, true, true,
       "Disable Filter Mask"},
      {"layer.smartFilter.disableSmartFilters", Value{{"enabled", false}}, {false, false, false}, false, true,
       "Disable Smart Filters"},
      {"layer.smartFilter.clearSmartFilters", Value::object(), {}, false, std::nullopt, "Clear Smart Filters"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.id) + " " + s.params.dump());
    auto r = session.execute(s.id, s.params);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(visible(), s.visible);
    EXPECT_EQ(smart_of(session, "S").filters_enabled, s.enabled);
    // The optional keeps a disabled mask (false) apart from no mask at all (none), which the clear
    // step needs.
    const auto& mask = smart_of(session, "S").filter_mask;
    EXPECT_EQ(mask ? std::optional<bool>(mask->enabled) : std::nullopt, s.mask_enabled);
    EXPECT_EQ(history(session).back(), s.label);
    EXPECT_TRUE(rendered(session, "S"));
  }
  // Steps that set a flag to the value it already has are recorded too, hence one entry for each
  // step plus "Open".
  EXPECT_EQ(history(session).size(), std::size(steps) + 1);
  // A flag that is not a boolean is refused and records nothing.
  EXPECT_EQ(error_of(session, "layer.smartFilter.setVisible", Value{{"index", 0}, {"visible", "yes"}}),
            "invalid parameters for `layer.smartFilter.setVisible`: `visible` must be a boolean, not \"yes\"");
  EXPECT_EQ(error_of(session, "layer.smartFilter.disableFilterMask", Value{{"enabled", "on"}}),
            "invalid parameters for `layer.smartFilter.disableFilterMask`: `enabled` must be a boolean, not \"on\"");
  EXPECT_EQ(history(session).size(), std::size(steps) + 1);
}

// Whether a missing mask is an error depends on how the layer is reached: naming it in `layer`
// passes, while relying on the active layer runs into the command's predicate.
TEST(SmartFilterStack, MaskCommandsOnASmartObjectWithoutAMask) {
  Session session;
  open_stack(session);
  // Named by `layer`, they change nothing and still record a step.
  for (const char* cmd : {"layer.smartFilter.disableFilterMask", "layer.smartFilter.deleteFilterMask"}) {
    auto r = session.execute(cmd, Value{{"layer", "T"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(smart_of(session, "T").filter_mask);
    EXPECT_TRUE(rendered(session, "T"));
  }
  EXPECT_EQ(history(session), (Strings{"Open", "Disable Filter Mask", "Delete Filter Mask"}));
  // On the active layer, the predicate refuses.
  session.active_doc()->active = id(session, "T");
  // The same command was accepted above for T by name. The "not available right now" prefix shows
  // that the refusal comes before the handler.
  EXPECT_EQ(error_of(session, "layer.smartFilter.deleteFilterMask", Value::object()),
            "command `layer.smartFilter.deleteFilterMask` is not available right now: the smart object has no "
            "filter mask");
  session.active_doc()->active = id(session, "S");
  // Deleting the mask leaves the filters and their order alone.
  ASSERT_TRUE(session.execute("layer.smartFilter.deleteFilterMask", Value::object()));
  EXPECT_FALSE(smart_of(session, "S").filter_mask);
  EXPECT_EQ(commands(session, "S"), (Strings{"a", "b", "c"}));
  // The predicate looks at the active layer only: a pixel layer named by `layer` is the handler's.
  EXPECT_EQ(error_of(session, "layer.smartFilter.clearSmartFilters", Value{{"layer", "P"}}),
            "the layer is not a smart object");
}

// The contents of L can't be loaded, so the render that goes with the edit fails. Neither the
// edited record nor a history entry may remain, or the stack would no longer match the pixels
// shown.
TEST(SmartFilterStack, AFailedRenderRecordsNothing) {
  Session session;
  open_stack(session);
  const auto before = session.active_doc()->doc;
  for (const char* cmd : {"layer.smartFilter.delete", "layer.smartFilter.disableSmartFilters"}) {
    EXPECT_EQ(error_of(session, cmd, Value{{"layer", "L"}}),
              "the smart object's contents are unavailable (missing linked file?), so it can't be re-rendered");
  }
  EXPECT_EQ(session.active_doc()->doc, before);
  EXPECT_EQ(history(session), (Strings{"Open"}));
}

// A job must end in the same state as the direct call: same result value, same order, same single
// history entry.
TEST(SmartFilterStack, InTheBackgroundTheEditIsAJob) {
  Session session;
  open_stack(session);
  auto started = session.dispatch("layer.smartFilter.move", Value{{"index", 0}, {"to", 2}}, true);
  ASSERT_TRUE(started) << started.error().message();
  // Has to be fatal, because the job id read next is only meaningful for this kind.
  ASSERT_EQ(started->kind, engine::Dispatched::Kind::Job);
  auto done = session.wait_job(started->job);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done, (Value{{"layer", id(session, "S").value}}));
  EXPECT_EQ(commands(session, "S"), (Strings{"b", "c", "a"}));
  EXPECT_EQ(history(session), (Strings{"Open", "Move Smart Filter"}));
  EXPECT_TRUE(rendered(session, "S"));

  // A job whose render fails applies nothing.
  auto failing = session.dispatch("layer.smartFilter.clearSmartFilters", Value{{"layer", "L"}}, true);
  ASSERT_TRUE(failing && failing->kind == engine::Dispatched::Kind::Job);
  EXPECT_FALSE(session.wait_job(failing->job));
  EXPECT_EQ(commands(session, "L"), (Strings{"z"}));
  // Still "Open" and the earlier move; the failed job added nothing.
  EXPECT_EQ(history(session).size(), 2u);
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
