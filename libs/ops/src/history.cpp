#include "ostrel/ops/history.hpp"

#include <new>
#include <utility>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::ops {
namespace {

void require_document(const DocumentRef& document) {
  if (!document) base::panic("history: a null document");
}

HistoryState entry_of(std::string label, DocumentRef document, LayerSelection selection) {
  return HistoryState{std::move(label), std::move(document), selection.active, std::move(selection.selected)};
}

}  // namespace

// The tile table keys tiles by address (see tiles.hpp), which is sound only while every counted
// document is held here. So a document is counted only once its entry is in place, and its counts
// are released before its entry goes. A table update that runs out of memory half way discards the
// whole table instead (the next trim under a budget builds it again): a table that counts part of a
// document could never release those counts, and the history itself stays whole.

void History::count(const doc::Document& document) noexcept {
  if (!tiles_) return;
  try {
    tiles_->add(document);
  } catch (const std::bad_alloc&) {
    tiles_.reset();
  }
}

void History::release(const HistoryState& entry) noexcept {
  if (!tiles_) return;
  try {
    tiles_->remove(*entry.document);
  } catch (const std::bad_alloc&) {
    tiles_.reset();
  }
}

void History::drop_redo() {
  while (!redo_.empty()) {
    release(redo_.back());
    redo_.pop_back();
  }
}

void History::record(std::string label, DocumentRef before, LayerSelection selection) {
  require_document(before);
  if (memory_budget_ == 0) tiles_.reset();
  undo_.push_back(entry_of(current_label_, before, current_selection_));
  count(*before);
  current_label_ = std::move(label);
  current_selection_ = std::move(selection);
  drop_redo();
  trim_to_limit();
}

std::size_t History::trim_to_limit() {
  std::size_t dropped = 0;
  while (undo_.size() > max_states_) {
    release(undo_.front());
    undo_.pop_front();
    ++dropped;
  }
  return dropped;
}

bool History::drop_oldest() {
  if (undo_.size() <= 1) return false;
  release(undo_.front());
  undo_.pop_front();
  return true;
}

std::optional<RestoredState> History::undo(DocumentRef current) {
  require_document(current);
  if (undo_.empty()) return std::nullopt;
  redo_.push_back(entry_of(current_label_, current, current_selection_));
  HistoryState back = std::move(undo_.back());
  undo_.pop_back();
  release(back);
  count(*current);
  current_label_ = std::move(back.label);
  current_selection_ = LayerSelection{back.active, back.selected};
  return RestoredState{std::move(back.document), LayerSelection{back.active, std::move(back.selected)}};
}

std::optional<RestoredState> History::redo(DocumentRef current) {
  require_document(current);
  if (redo_.empty()) return std::nullopt;
  undo_.push_back(entry_of(current_label_, current, current_selection_));
  HistoryState next = std::move(redo_.back());
  redo_.pop_back();
  release(next);
  count(*current);
  current_label_ = std::move(next.label);
  current_selection_ = LayerSelection{next.active, next.selected};
  return RestoredState{std::move(next.document), LayerSelection{next.active, std::move(next.selected)}};
}

void History::clear_redo() {
  drop_redo();
}

bool History::purge_last() {
  drop_redo();
  if (undo_.empty()) return false;
  release(undo_.back());
  undo_.pop_back();
  return true;
}

void History::clear() {
  // Without its table nothing can hold a stale address, whatever order the documents go in.
  tiles_.reset();
  undo_.clear();
  redo_.clear();
}

std::optional<DocumentRef> History::state(std::size_t index) const {
  if (index >= undo_.size()) return std::nullopt;
  return undo_[index].document;
}

std::vector<std::string> History::entries() const {
  std::vector<std::string> out;
  out.reserve(undo_.size() + 1);
  for (const HistoryState& entry : undo_) out.push_back(entry.label);
  out.push_back(current_label_);
  return out;
}

std::uint64_t History::unique_bytes_besides(const doc::Document& document,
                                            std::span<const doc::Document* const> others) const {
  SeenSet seen;
  tile_bytes(document, seen);
  for (const doc::Document* other : others) tile_bytes(*other, seen);
  std::uint64_t sum = 0;
  for (const HistoryState& entry : undo_) sum = base::sat_add(sum, tile_bytes(*entry.document, seen));
  for (const HistoryState& entry : redo_) sum = base::sat_add(sum, tile_bytes(*entry.document, seen));
  return sum;
}

std::size_t History::trim_with(const doc::Document& document, std::span<const doc::Document* const> others) {
  if (memory_budget_ == 0 || undo_.size() <= 1) return 0;

  std::uint64_t others_bytes = 0;
  if (!others.empty()) {
    SeenSet seen;
    tile_bytes(document, seen);
    for (const doc::Document* other : others) {
      others_bytes = base::sat_add(others_bytes, tile_bytes(*other, seen));
    }
  }

  if (!tiles_) {
    tiles_.emplace();
    for (const HistoryState& entry : undo_) count(*entry.document);
    for (const HistoryState& entry : redo_) count(*entry.document);
  }

  const std::uint64_t room = others_bytes < memory_budget_ ? memory_budget_ - others_bytes : 0;
  // Most steps stay well inside the budget: the table's total plus what the current document adds
  // settles that without walking the entries.
  if (tiles_ && tiles_->total() <= room) {
    SeenSet seen;
    U128 with_current = tiles_->total();
    tiles_->bytes_with(document, seen, with_current);
    if (with_current <= room) return 0;
  }

  // What must stay comes first (the current document, the others, the redo entries), then the undo
  // entries from the newest; a tile shared along the way counts for the first that holds it.
  SeenSet seen;
  std::uint64_t used = tile_bytes(document, seen);
  for (const doc::Document* other : others) used = base::sat_add(used, tile_bytes(*other, seen));
  for (auto it = redo_.rbegin(); it != redo_.rend(); ++it) {
    used = base::sat_add(used, tile_bytes(*it->document, seen));
  }
  std::size_t kept = 0;
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    used = base::sat_add(used, tile_bytes(*it->document, seen));
    if (kept > 0 && used > memory_budget_) break;
    ++kept;
  }

  const std::size_t dropped = undo_.size() - kept;
  for (std::size_t i = 0; i < dropped; ++i) {
    release(undo_.front());
    undo_.pop_front();
  }
  return dropped;
}

}  // namespace ostrel::ops
