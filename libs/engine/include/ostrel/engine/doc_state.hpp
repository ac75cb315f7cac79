#pragma once
// One open document of a session: its current snapshot (shared, never changed in place), its undo
// history, the layer selection, Channels panel and floating selection that go with it, and what the
// last change did.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/brush.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/ops/history.hpp"
#include "ostrel/ops/layer_selection.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {

// A floating selection: pixels of a layer (or of its layer mask) lifted by Float Selection and kept
// beside the document, moved by whole pixels, until they are put down as one "Move" step. The
// floating-selection commands own what it holds; the document state only keeps it, tied to the
// state's revision: a change that does not pass dispatch leaves it stale, and a stale piece is never
// put down.

// One floating piece, never changed once made; shared so that putting it down can take it out of
// the document state while it still reads it.
struct CutParts {
  doc::LayerId layer;     // the layer it was cut from
  raster::Surface base;   // the layer's pixels (or mask) as they are after the cut
  raster::Surface piece;  // the lifted pixels where they were cut from, with alpha
  bool mask = false;      // cut from the layer mask
};

struct FloatingSelection {
  std::shared_ptr<const CutParts> parts;  // none: nothing floats
  doc::LayerId layer;                     // the layer the piece belongs to
  std::int32_t dx = 0;                    // moved since it was made
  std::int32_t dy = 0;
  std::uint64_t revision = 0;             // the document state's revision when it was made
};

// What a change touched: bounded false means the whole canvas.
struct Damage {
  bool bounded = false;
  geom::Rect rect;
  friend bool operator==(const Damage&, const Damage&) = default;
};

// A named copy of the document kept beside the history: not a history state, never trimmed.
struct Snapshot {
  std::uint64_t id = 0;
  std::string name;
  ops::DocumentRef doc;
  std::optional<doc::LayerId> active;
  std::vector<doc::LayerId> selected;
};

// What Show Only This Layer remembers of the visibility it changed: the layer it last showed alone and
// every layer's flag from before the first Show Only of the series, in walk order.
struct ShowOnlyMemory {
  doc::LayerId layer;
  std::vector<std::pair<doc::LayerId, bool>> saved;
};

struct DocState {
  ops::DocumentRef doc;
  ops::History history;
  std::optional<std::filesystem::path> path;  // opened from or last saved to
  std::uint64_t revision = 1;                 // counts every change of the document or its selection
  std::uint64_t saved_revision = 1;
  std::uint64_t view_changes = 0;             // undo, redo and Channels-panel changes: what to redraw
  std::optional<doc::LayerId> active;
  std::optional<doc::LayerId> anchor;   // of range selections in the Layers panel
  std::vector<doc::LayerId> selected;   // in the order the commands built it
  std::vector<doc::LayerId> isolated_layers;
  std::optional<std::string> last_coalesce;  // key of the last recorded step
  Damage damage;
  channel_view::ChannelView view;
  std::vector<geom::Point> samplers;  // colour samplers, inside the canvas
  std::optional<PaintingSymmetry> symmetry;
  FloatingSelection floating;
  std::vector<Snapshot> snapshots;
  std::uint64_t next_snapshot_id = 1;
  // Layers whose effect rows the Layers panel shows folded: view state, outside the history.
  std::vector<doc::LayerId> collapsed_effects;
  // Outside the document, so undo leaves it; gone with the document.
  std::optional<ShowOnlyMemory> show_only_memory;
  // Opened from a format the program reads but does not write (Krita, Paint.NET, Affinity).
  bool import_only = false;

  // The top layer of the root list becomes the active and only selected layer; the history holds
  // the one state "Open".
  DocState(doc::Document document, std::optional<std::filesystem::path> path);

  const doc::Document& document() const noexcept { return *doc; }
  bool dirty() const noexcept { return revision != saved_revision; }
  ops::LayerSelection selection() const { return {active, selected}; }

  // A successful save under `path`: the document takes the file's name (no history step), and is
  // clean.
  void saved_to(const std::filesystem::path& path);
  // The layer selection changed: counted as a revision and redrawn whole, but no change of the
  // document, so a clean document stays clean.
  void selection_changed();
  // The Channels panel changed what is shown or targeted: counted like a selection change, and as
  // a view change.
  void view_changed();
  // The selected layers in tree order, bottom first; the active layer alone when it is not among
  // them; nothing without an active layer.
  std::vector<doc::LayerId> selected_layers() const;
  // Trims the history to its state limit and memory budget, counting the tiles of the current
  // document and of the snapshots as held outside it.
  void trim_history();
};

// Makes the layer selection consistent with the document: the active layer alone when it is not
// selected, else the selected ids that still exist, each once; nothing without an active layer.
void fix_selection(DocState& state);
// Installs the selection that a history state recorded (after undo and redo).
void restore_target(DocState& state, const ops::LayerSelection& selection);

}  // namespace ostrel::engine
