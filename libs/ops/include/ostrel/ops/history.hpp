#pragma once
// The undo history of one open document: a line of immutable document snapshots around the
// current document, which the session holds. Snapshots share their unchanged tiles, so undo, redo
// and record only move shared references; the memory budget is measured in unique tiles.
//
// Used by one thread at a time and not synchronised. Copying a history gives an independent one
// that shares the documents.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/ops/layer_selection.hpp"
#include "ostrel/ops/tiles.hpp"

namespace ostrel::ops {

using DocumentRef = std::shared_ptr<const doc::Document>;

// One undo or redo entry.
struct HistoryState {
  std::string label;  // the step that produced this state; "Open" for the opened or new document
  DocumentRef document;
  std::optional<doc::LayerId> active;
  std::vector<doc::LayerId> selected;
};

// What undo and redo hand back for the caller to make current.
struct RestoredState {
  DocumentRef document;
  LayerSelection selection;
};

class History {
 public:
  static constexpr std::uint64_t DEFAULT_MAX_STATES = 50;

  // No entries, label "Open", 50 states, no memory budget.
  History() = default;

  // Pushes the before document as an undo entry under the current label and selection, makes
  // `label` and `selection` current, drops the redo entries and then the oldest undo entries over
  // the state limit.
  void record(std::string label, DocumentRef before, LayerSelection selection);
  // One state back; `current` becomes the next redo entry. Nothing, with the history unchanged,
  // when there is no undo entry.
  std::optional<RestoredState> undo(DocumentRef current);
  // One state forward; `current` becomes the newest undo entry (the state limit is not applied).
  std::optional<RestoredState> redo(DocumentRef current);
  void clear_redo();
  // Drops the redo entries, then the newest undo entry; true when there was one to drop.
  bool purge_last();
  // Drops every entry and the tile table; labels, selection and limits stay.
  void clear();
  void set_current_label(std::string label) { current_label_ = std::move(label); }

  // The document of undo entry `index`, 0 the oldest.
  std::optional<DocumentRef> state(std::size_t index) const;
  // Labels of the undo entries, oldest first, then the current label.
  std::vector<std::string> entries() const;

  // Bytes of the tiles that only the undo and redo entries hold: not `document`, none of `others`
  // (non-null, borrowed for the call). Each tile once; saturates.
  std::uint64_t unique_bytes_besides(const doc::Document& document,
                                     std::span<const doc::Document* const> others) const;
  // Drops the oldest undo entries until the tiles of the current document, the others, the redo
  // entries and the kept undo entries fit the memory budget; the newest undo entry always stays.
  // Returns the number dropped.
  std::size_t trim_with(const doc::Document& document, std::span<const doc::Document* const> others);
  // Drops the oldest undo entry, as trimming would, when the newest is not the only one: the
  // history giving way to the memory the session's work needs. True when one was dropped.
  bool drop_oldest();
  // Drops the oldest undo entries over the state limit (recording does this itself; a lowered limit
  // takes effect here at once). Returns the number dropped.
  std::size_t trim_to_limit();

  const std::deque<HistoryState>& undo_entries() const noexcept { return undo_; }
  // The last element is the next state to redo.
  const std::vector<HistoryState>& redo_entries() const noexcept { return redo_; }
  const std::string& current_label() const noexcept { return current_label_; }
  const LayerSelection& current_selection() const noexcept { return current_selection_; }
  // For a command that sets the layer selection right after recording its step.
  void set_current_selection(LayerSelection selection) { current_selection_ = std::move(selection); }

  std::uint64_t max_states() const noexcept { return max_states_; }
  // Applied at the next recorded step or trim_to_limit; a limit below 1 is taken as 1.
  void set_max_states(std::uint64_t max_states) noexcept { max_states_ = max_states < 1 ? 1 : max_states; }
  std::uint64_t memory_budget() const noexcept { return memory_budget_; }
  // Bytes; 0 turns the budget off (the tile table goes at the next recorded step).
  void set_memory_budget(std::uint64_t bytes) noexcept { memory_budget_ = bytes; }

  // The unique-tile accounting of the undo and redo entries; absent while no budget is in force,
  // and until the first trim under a budget builds it.
  const std::optional<tiles::Tiles>& tiles() const noexcept { return tiles_; }

 private:
  // Every way out of the history for an entry goes through these, so that the table never holds
  // the address of a tile whose last holder has gone.
  void count(const doc::Document& document) noexcept;
  void release(const HistoryState& entry) noexcept;
  void drop_redo();

  std::optional<tiles::Tiles> tiles_;
  std::deque<HistoryState> undo_;
  std::uint64_t max_states_ = DEFAULT_MAX_STATES;
  std::uint64_t memory_budget_ = 0;
  std::vector<HistoryState> redo_;
  std::string current_label_ = "Open";
  LayerSelection current_selection_;
};

}  // namespace ostrel::ops
