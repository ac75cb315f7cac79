/*
 * Checks how a history moves documents between its undo and redo stacks, and what limits, purging,
 * clearing and copying do to them. The current document stays with the caller: record takes the
 * state being left, while undo and redo take the current one and hand back the state to show.
 * Tests therefore have to pass the right document at each call, and they compare document
 * pointers, not contents, to see which state came back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history_samples.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/ops/history.hpp"

namespace ostrel::ops {
namespace {

using namespace samples;
using Labels = std::vector<std::string>;

TEST(History, NewHistoryHoldsOnlyTheOpenState) {
  History h;
  EXPECT_EQ(h.entries(), Labels{"Open"});
  EXPECT_EQ(h.max_states(), 50u);
  EXPECT_EQ(h.memory_budget(), 0u);
  // The tile table is absent until a trim runs under a budget.
  EXPECT_FALSE(h.tiles().has_value());
  EXPECT_FALSE(h.state(0).has_value());
  const auto current = make_doc(1);
  EXPECT_FALSE(h.undo(current).has_value());
  EXPECT_FALSE(h.redo(current).has_value());
  EXPECT_EQ(h.entries(), Labels{"Open"});
  EXPECT_TRUE(h.redo_entries().empty());
}

TEST(History, RecordUndoRedoCarryLabelsDocumentsAndSelections) {
  const auto d0 = make_doc(2);
  const auto d1 = edited(d0, 0);
  const auto d2 = edited(d1, 1);
  History h;
  // The document is the state before the step, but the label and selection belong to the state
  // after it. So d0 is stored under "Open", and "A" with layer 1 becomes current.
  h.record("A", d0, sel(1, {1}));
  h.record("B", d1, sel(2, {1, 2}));
  EXPECT_EQ(h.entries(), (Labels{"Open", "A", "B"}));
  EXPECT_EQ(h.current_selection(), sel(2, {1, 2}));
  EXPECT_EQ(h.state(0).value(), d0);
  EXPECT_EQ(h.state(1).value(), d1);
  // Indices reach undo entries only; the current state, third in the label list, has none.
  EXPECT_FALSE(h.state(2).has_value());
  // Each entry keeps the selection that was current when it was left.
  EXPECT_FALSE(h.undo_entries()[0].active.has_value());
  EXPECT_EQ(h.undo_entries()[1].active, doc::LayerId{1});

  // The current d2 moves to the redo stack with label "B" and its selection, which is what lets
  // the redo below restore all three.
  const auto back = h.undo(d2);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->document, d1);
  EXPECT_EQ(back->selection, sel(1, {1}));
  EXPECT_EQ(h.entries(), (Labels{"Open", "A"}));
  EXPECT_EQ(h.current_selection(), sel(1, {1}));
  ASSERT_EQ(h.redo_entries().size(), 1u);
  EXPECT_EQ(h.redo_entries().back().label, "B");
  EXPECT_EQ(h.redo_entries().back().document, d2);

  const auto forward = h.redo(d1);
  ASSERT_TRUE(forward.has_value());
  EXPECT_EQ(forward->document, d2);
  EXPECT_EQ(forward->selection, sel(2, {1, 2}));
  EXPECT_EQ(h.entries(), (Labels{"Open", "A", "B"}));
  EXPECT_EQ(h.state(1).value(), d1);
  EXPECT_TRUE(h.redo_entries().empty());

  // After an undo, a new step drops the state that could have been redone.
  ASSERT_TRUE(h.undo(d2).has_value());
  const auto d3 = edited(d1, 1, 0.1f);
  h.record("C", d1, sel(3, {3}));
  EXPECT_EQ(h.entries(), (Labels{"Open", "A", "C"}));
  EXPECT_TRUE(h.redo_entries().empty());
  EXPECT_FALSE(h.redo(d3).has_value());
}

TEST(History, UndoToTheStartThenNothingChanges) {
  const auto d0 = make_doc(1);
  const auto d1 = edited(d0, 0);
  const auto d2 = edited(d1, 0, 0.2f);
  History h;
  h.record("A", d0, {});
  h.record("B", d1, {});
  auto r = h.undo(d2);
  // The document returned by one undo is the current one for the next, so it is passed back in.
  r = h.undo(r->document);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->document, d0);
  EXPECT_EQ(h.entries(), Labels{"Open"});
  EXPECT_FALSE(h.undo(d0).has_value());
  EXPECT_EQ(h.entries(), Labels{"Open"});
  ASSERT_EQ(h.redo_entries().size(), 2u);
  // The stack's last element is the next to redo.
  EXPECT_EQ(h.redo_entries().back().label, "A");
  EXPECT_EQ(h.redo_entries().back().document, d1);
  EXPECT_EQ(h.redo(d0)->document, d1);
  EXPECT_EQ(h.redo(d1)->document, d2);
  EXPECT_EQ(h.entries(), (Labels{"Open", "A", "B"}));
}

TEST(History, StateLimitAppliesAtRecord) {
  struct Case {
    std::uint64_t limit;
    int steps;
    Labels want;
  };
  // The limit counts undo entries, and the label list adds the current state. With limit 1 and
  // steps s0 to s3, only the state labelled s2 stays before the current s3, giving two labels.
  const Case cases[] = {
      {1, 4, {"s2", "s3"}},
      {3, 5, {"s1", "s2", "s3", "s4"}},
      {50, 3, {"Open", "s0", "s1", "s2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    History h;
    h.set_max_states(c.limit);
    std::vector<DocumentRef> docs{make_doc(1)};
    for (int i = 0; i < c.steps; ++i) {
      docs.push_back(edited(docs.back(), 0, 0.1f * i));
      // docs[i] is the state before step i, and docs[i + 1], pushed just above, the one after it.
      h.record(std::string("s").append(std::to_string(i)), docs[i], {});
    }
    EXPECT_EQ(h.entries(), c.want);
    // The newest entry is always the state just before the current one.
    EXPECT_EQ(h.undo_entries().back().document, docs[c.steps - 1]);
  }
}

TEST(History, LoweringTheLimitTakesEffectAtTheNextStepOrTrim) {
  History h;
  auto d = make_doc(1);
  DocumentRef cur = d;
  for (int i = 0; i < 5; ++i) {
    auto next = edited(cur, 0, 0.1f * i);
    h.record("s", cur, {});
    cur = next;
  }
  h.set_max_states(2);
  EXPECT_EQ(h.undo_entries().size(), 5u);
  // The sixth entry goes in first, then the four oldest are dropped to reach the limit of 2.
  h.record("t", cur, {});
  EXPECT_EQ(h.undo_entries().size(), 2u);
  h.set_max_states(0);  // the limit never falls below one state
  EXPECT_EQ(h.max_states(), 1u);
  EXPECT_EQ(h.trim_to_limit(), 1u);
  EXPECT_EQ(h.undo_entries().size(), 1u);
  EXPECT_EQ(h.trim_to_limit(), 0u);
}

TEST(History, ClearKeepsLabelSelectionAndLimits) {
  const auto d0 = make_doc(1);
  History h;
  h.set_max_states(7);
  h.set_memory_budget(1 << 20);
  h.record("A", d0, {});
  h.record("B", edited(d0, 0), sel(4, {4}));
  // Makes "A" the current label again and leaves a redo entry, so the clear has both stacks to
  // empty.
  h.undo(edited(d0, 0, 0.3f));
  // Under the budget this builds the table, so its absence after the clear shows that clearing
  // dropped it.
  h.trim_with(*d0, {});
  h.clear();
  EXPECT_EQ(h.entries(), Labels{"A"});
  EXPECT_TRUE(h.redo_entries().empty());
  EXPECT_FALSE(h.tiles().has_value());
  EXPECT_EQ(h.current_selection(), LayerSelection{});  // restored by the undo to the Open state's
  EXPECT_EQ(h.max_states(), 7u);
  EXPECT_EQ(h.memory_budget(), 1u << 20);
}

TEST(History, PurgeLastDropsRedoThenTheNewestUndoEntry) {
  const auto d0 = make_doc(1);
  const auto d1 = edited(d0, 0);
  const auto d2 = edited(d1, 0, 0.2f);
  {
    History h;  // only redo entries
    h.record("A", d0, {});
    h.undo(d1);
    ASSERT_EQ(h.redo_entries().size(), 1u);
    // False tells that no undo entry was dropped, although the redo entries are gone.
    EXPECT_FALSE(h.purge_last());
    EXPECT_TRUE(h.redo_entries().empty());
    EXPECT_EQ(h.entries(), Labels{"Open"});
  }
  {
    History h;
    h.record("A", d0, {});
    h.record("B", d1, {});
    // Drops the entry holding d1, labelled "A". The current label "B" is not part of any entry and
    // stays.
    EXPECT_TRUE(h.purge_last());
    // Undo now goes straight to the state before the dropped one.
    EXPECT_EQ(h.entries(), (Labels{"Open", "B"}));
    EXPECT_EQ(h.undo(d2)->document, d0);
    // Merging: the purged step and the one after it become one step under a new label.
    History m;
    m.record("Move", d0, {});
    m.record("Move", d1, {});
    m.purge_last();
    // After the purge the current state still carries the second step's label, so renaming it
    // names the merged step, whose undo leads to d0.
    m.set_current_label("Move Twice");
    EXPECT_EQ(m.entries(), (Labels{"Open", "Move Twice"}));
  }
}

TEST(History, CopyIsIndependentAndSharesTheDocuments) {
  const auto d0 = make_doc(2);
  const auto d1 = edited(d0, 0);
  const auto d2 = edited(d1, 1);
  History h;
  h.set_memory_budget(100 * TILE);
  h.record("A", d0, sel(1, {1}));
  h.record("B", d1, sel(2, {2}));
  // Builds the table before the copy is made, so both histories have one to check against their
  // own documents.
  h.trim_with(*d2, {});
  ASSERT_TRUE(h.tiles().has_value());

  History copy = h;
  EXPECT_EQ(copy.state(0).value(), d0);  // shared, not copied
  ASSERT_TRUE(copy.undo(d2).has_value());
  copy.record("C", d1, sel(3, {3}));
  copy.set_current_label("C2");
  copy.set_max_states(1);
  // The limit of 1 leaves only the entry labelled "C2" in the copy, while the original keeps its
  // two entries and its limit of 50.
  copy.record("D", edited(d1, 1, 0.3f), {});

  EXPECT_EQ(h.entries(), (Labels{"Open", "A", "B"}));
  EXPECT_EQ(h.current_selection(), sel(2, {2}));
  EXPECT_EQ(h.max_states(), 50u);
  expect_table_matches(h);
  expect_table_matches(copy);

  // Assignment replaces the documents and the table together; a history keeps its documents, and
  // with them the tiles its table names, whatever the other does afterwards.
  h = copy;
  EXPECT_EQ(h.entries(), (Labels{"C2", "D"}));
  expect_table_matches(h);
  // Clearing the source after the assignment shows that the assigned history depends on nothing
  // the copy held.
  copy.clear();
  expect_table_matches(h);
}

TEST(History, NullDocumentsArePanics) {
  History h;
  EXPECT_THROW(h.record("A", nullptr, {}), base::Panic);
  // There is nothing to undo here, yet null still panics instead of giving the empty result a
  // valid document would get.
  EXPECT_THROW(h.undo(nullptr), base::Panic);
  EXPECT_THROW(h.redo(nullptr), base::Panic);
  EXPECT_EQ(h.entries(), Labels{"Open"});
}

}  // namespace
}  // namespace ostrel::ops
