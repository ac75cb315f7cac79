#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history_samples.hpp"
#include "ostrel/ops/history.hpp"

namespace ostrel::ops {
namespace {

using namespace samples;

// A base document of `base_tiles` tiles and `steps` edits, each replacing tile i % base_tiles; the
// history holds every state before the current one, so each undo entry owns one tile that no
// later state holds.
struct Line {
  History history;
  std::vector<DocumentRef> docs;  // docs.back() is current
  Line(int base_tiles, int steps, std::uint64_t budget) {
    history.set_memory_budget(budget);
    docs.push_back(make_doc(base_tiles));
    for (int i = 0; i < steps; ++i) {
      docs.push_back(edited(docs.back(), i % base_tiles, 0.01f * (i + 1)));
      history.record("Step " + std::to_string(i + 1), docs[docs.size() - 2], {});
    }
  }
  const doc::Document& current() const { return *docs.back(); }
};

TEST(HistoryBudget, NoTrimWithoutBudgetOrWithOneEntry) {
  {
    Line line(4, 6, 0);
    EXPECT_EQ(line.history.trim_with(line.current(), {}), 0u);
    EXPECT_EQ(line.history.undo_entries().size(), 6u);
    EXPECT_FALSE(line.history.tiles().has_value());
  }
  {
    Line line(4, 1, 1);  // one byte of budget, one entry
    EXPECT_EQ(line.history.trim_with(line.current(), {}), 0u);
    EXPECT_EQ(line.history.undo_entries().size(), 1u);
  }
}

TEST(HistoryBudget, KeepsTheNewestEntriesThatFit) {
  struct Case {
    std::uint64_t budget;
    std::size_t kept;
  };
  // Current: 4 tiles; each undo entry adds one tile of its own.
  const Case cases[] = {
      {1, 1},         // less than the current document alone: only the newest stays
      {4 * TILE, 1},  // the newest stays even when it does not fit
      {6 * TILE, 2},  // exactly full
      {6 * TILE + 1, 2},
      {7 * TILE - 1, 2},
      {9 * TILE, 5},
      {10 * TILE, 6},  // everything fits: the quick test settles it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.budget);
    Line line(4, 6, c.budget);
    const auto before = line.history.undo_entries();
    EXPECT_EQ(line.history.trim_with(line.current(), {}), 6 - c.kept);
    ASSERT_EQ(line.history.undo_entries().size(), c.kept);
    EXPECT_EQ(line.history.undo_entries().front().label, before[6 - c.kept].label);
    expect_table_matches(line.history);
    // A second trim finds nothing more to drop.
    EXPECT_EQ(line.history.trim_with(line.current(), {}), 0u);
  }
}

TEST(HistoryBudget, DroppedDocumentsLeaveNoCountsBehind) {
  Line line(2, 5, 3 * TILE);
  std::vector<std::weak_ptr<const doc::Document>> entries;
  for (const HistoryState& e : line.history.undo_entries()) entries.push_back(e.document);
  const auto current = line.docs.back();
  line.docs.clear();
  line.docs.push_back(current);

  EXPECT_EQ(line.history.trim_with(*current, {}), 4u);
  // The dropped snapshots are gone (their tiles freed), and nothing in the table is a tile of
  // something the history no longer holds.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(entries[i].expired()) << i;
  const auto held = tile_ids(*line.history.undo_entries().front().document);
  for (const auto& [id, count] : line.history.tiles()->counts()) EXPECT_TRUE(held.contains(id));
  expect_table_matches(line.history);
}

// Giving way to the memory a command needs drops the oldest entry at a time, its document and its
// counts with it, and never the newest, which trimming keeps too.
TEST(HistoryBudget, DroppingTheOldestKeepsTheNewest) {
  Line line(2, 4, 1000 * TILE);
  ASSERT_TRUE(line.history.trim_with(line.current(), {}) == 0u && line.history.tiles().has_value());
  std::vector<std::weak_ptr<const doc::Document>> entries;
  for (const HistoryState& e : line.history.undo_entries()) entries.push_back(e.document);
  line.docs.erase(line.docs.begin(), line.docs.end() - 1);
  for (std::size_t dropped = 1; dropped < 4; ++dropped) {
    EXPECT_TRUE(line.history.drop_oldest());
    EXPECT_TRUE(entries[dropped - 1].expired()) << dropped;
    EXPECT_EQ(line.history.undo_entries().size(), 4 - dropped);
    EXPECT_EQ(line.history.entries().front(), "Step " + std::to_string(dropped));
    expect_table_matches(line.history);
  }
  EXPECT_FALSE(line.history.drop_oldest());
  ASSERT_EQ(line.history.undo_entries().size(), 1u);
  EXPECT_FALSE(entries[3].expired());
  EXPECT_TRUE(line.history.undo(line.docs.back()).has_value());
}

TEST(HistoryBudget, TableFollowsEveryOperation) {
  Line line(3, 4, 1000 * TILE);
  History& h = line.history;
  EXPECT_FALSE(h.tiles().has_value());  // built by the first trim under a budget
  EXPECT_EQ(h.trim_with(line.current(), {}), 0u);
  expect_table_matches(h);

  auto cur = line.docs.back();
  auto step = [&](const char* what) {
    SCOPED_TRACE(what);
    expect_table_matches(h);
  };
  cur = h.undo(cur)->document;
  step("undo");
  cur = h.undo(cur)->document;
  step("undo twice");
  cur = h.redo(cur)->document;
  step("redo");
  auto next = edited(cur, 0, 0.9f);
  h.record("Edit", cur, {});
  cur = next;
  step("record drops redo");
  cur = h.undo(cur)->document;
  h.clear_redo();
  step("clear_redo");
  EXPECT_TRUE(h.purge_last());
  step("purge_last");
  h.set_max_states(1);
  next = edited(cur, 1, 0.9f);
  h.record("Limited", cur, {});
  cur = next;
  step("record over the state limit");
  EXPECT_EQ(h.undo_entries().size(), 1u);

  // Clearing drops the table with the documents; the next trim counts afresh.
  h.clear();
  EXPECT_FALSE(h.tiles().has_value());
  next = edited(cur, 2, 0.9f);
  h.record("After clear", cur, {});
  cur = next;
  next = edited(cur, 2, 0.8f);
  h.set_max_states(5);
  h.record("Again", cur, {});
  cur = next;
  EXPECT_EQ(h.trim_with(*cur, {}), 0u);
  step("trim after clear");

  // Without a budget the next step discards the table.
  h.set_memory_budget(0);
  h.record("Free", cur, {});
  EXPECT_FALSE(h.tiles().has_value());
}

TEST(HistoryBudget, RedoEntriesAndOthersCountBeforeUndoEntries) {
  // Current 4 tiles; undo once so one redo entry holds a tile of its own.
  Line line(4, 6, 6 * TILE);
  auto cur = line.history.undo(line.docs.back())->document;
  // Held outside the undo entries: current 4 + redo 1; undo entries then add 1 each.
  EXPECT_EQ(line.history.trim_with(*cur, {}), 4u);
  EXPECT_EQ(line.history.undo_entries().size(), 1u);

  // Another document that stays alive (a History-panel snapshot) with two tiles of its own takes
  // its share of the budget too.
  Line other_line(4, 6, 8 * TILE);
  const auto snapshot = make_doc(2);
  const doc::Document* others[] = {snapshot.get()};
  EXPECT_EQ(other_line.history.trim_with(other_line.current(), others), 4u);
  // A snapshot that shares every tile with the current document costs nothing.
  Line shared_line(4, 6, 8 * TILE);
  const doc::Document* same[] = {shared_line.docs.back().get()};
  EXPECT_EQ(shared_line.history.trim_with(shared_line.current(), same), 2u);
}

TEST(HistoryBudget, UniqueBytesBesides) {
  Line line(4, 3, 0);
  const History& h = line.history;
  EXPECT_EQ(h.unique_bytes_besides(line.current(), {}), 3 * TILE);
  // A tile shared by every snapshot counts once, and not at all when the current document holds it.
  EXPECT_EQ(h.unique_bytes_besides(*make_doc(1), {}), 6 * TILE);
  // A snapshot of an older state hides its tiles from the history's own.
  const doc::Document* others[] = {line.docs[1].get()};
  EXPECT_EQ(h.unique_bytes_besides(line.current(), others), TILE);

  // A history whose documents share all their tiles with the current document holds nothing.
  History same;
  const auto d = make_doc(3);
  same.record("A", std::make_shared<const doc::Document>(*d), {});
  same.record("B", std::make_shared<const doc::Document>(*d), {});
  EXPECT_EQ(same.unique_bytes_besides(*d, {}), 0u);
}

TEST(HistoryBudget, PurgeFreesWhatUniqueBytesReports) {
  Line line(1, 3, 100 * TILE);  // every state owns its one tile
  line.history.trim_with(line.current(), {});
  const auto before = line.history.unique_bytes_besides(line.current(), {});
  EXPECT_TRUE(line.history.purge_last());
  const auto after = line.history.unique_bytes_besides(line.current(), {});
  EXPECT_EQ(before - after, TILE);
  expect_table_matches(line.history);
}

}  // namespace
}  // namespace ostrel::ops
