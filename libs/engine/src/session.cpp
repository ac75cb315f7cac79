// The whole JSON type first: clang instantiates the job templates of the header with it.
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/services.hpp"
#include "running.hpp"

namespace ostrel::engine {

// The services of the time of first use: the catalog installs the real library before any command runs.
Session::Session() : patterns_(+[] { return services().builtin_patterns(); }) { allocation::govern(*this); }

// Pairs with the govern call in the constructor, which was given a reference to this object.
Session::~Session() { allocation::resign(*this); }

// Null when nothing is active or the index is out of range. The pointer leads into `docs`, so
// adding, moving or closing a document can invalidate it.
DocState* Session::active_doc() noexcept {
  return active && *active < docs.size() ? &docs[*active] : nullptr;
}

const DocState* Session::active_doc() const noexcept {
  return active && *active < docs.size() ? &docs[*active] : nullptr;
}

// The tools hold a normal and a mask colour pair, and mask_colors_active tells which is in use.
// They are swapped only when the flag changes: going from one mask-targeting document to another
// must not swap them back.
bool Session::set_active(std::size_t index) {
  if (index >= docs.size()) return false;
  active = index;
  const bool targets_mask = docs[index].view.target.kind == channel_view::ChannelTargetKind::LayerMask;
  if (targets_mask != tools.mask_colors_active) {
    tools.mask_colors_active = targets_mask;
    std::swap(tools.foreground, tools.mask_foreground);
    std::swap(tools.background, tools.mask_background);
  }
  return true;
}

std::size_t Session::add_document(doc::Document document, std::optional<std::filesystem::path> path) {
  // Ids have to be unique among open documents, because close and move_document find a document by
  // its id.
  auto taken = [&](std::uint64_t id) {
    return std::ranges::any_of(docs, [&](const DocState& s) { return s.document().id == id; });
  };
  while (taken(document.id)) document.id = doc::draw_id();
  DocState state(std::move(document), std::move(path));
  const Preferences::Performance& perf = prefs.prefs.performance;
  // A preference of 0 still leaves one state.
  state.history.set_max_states(std::max<std::uint64_t>(perf.history_states, 1));
  // Widened before multiplying: 4096 MB is 4,294,967,296 bytes, which no longer fits in 32 bits.
  state.history.set_memory_budget(static_cast<std::uint64_t>(perf.memory_usage_mb) * 1'048'576u);
  docs.push_back(std::move(state));
  active = docs.size() - 1;
  return *active;
}

std::pair<std::size_t, base::json::Value> Session::open_document(doc::Document document,
                                                                 std::optional<std::filesystem::path> path) {
  // Has to run before add_document, which takes the document over by move.
  base::json::Value report = color.open_policy(document, prefs.prefs.file_handling.ignore_exif_profile_tag);
  const std::size_t index = add_document(std::move(document), std::move(path));
  return {index, std::move(report)};
}

// Both checks come before the first write, so a refused id changes nothing. On success the active
// layer, the anchor and the selected set all name the same layer.
EngineResult<void> Session::select_layer(doc::LayerId id) {
  DocState* state = active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!state->document().layer(id)) return fail(EngineError::no_such_layer(id));
  state->active = id;
  state->anchor = id;
  state->selected = {id};
  channel_view::fix_view(*state);
  state->selection_changed();
  return {};
}

std::optional<std::size_t> Session::move_document(std::size_t from, std::size_t to) {
  if (from >= docs.size()) return std::nullopt;
  // Positions shift during the move, so the active document is remembered by id and looked up
  // again afterwards.
  const std::optional<std::uint64_t> active_id =
      active_doc() ? std::optional(active_doc()->document().id) : std::nullopt;
  DocState state = std::move(docs[from]);
  docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(from));
  // `to` is the position after removal: moving A in A, B, C to 2 gives B, C, A. A larger value is
  // cut to the end of the list.
  const std::size_t at = std::min(to, docs.size());
  docs.insert(docs.begin() + static_cast<std::ptrdiff_t>(at), std::move(state));
  if (active_id) {
    for (std::size_t i = 0; i < docs.size(); ++i) {
      if (docs[i].document().id == *active_id) active = i;
    }
  }
  return at;
}

// Hands the closed state to the caller, or nothing when the index is out of range. Write-back
// trouble does not stop the close and is left in close_warnings.
std::optional<DocState> Session::close(std::size_t index) {
  if (index >= docs.size()) return std::nullopt;
  const std::uint64_t id = docs[index].document().id;
  close_warnings.clear();
  if (docs[index].dirty() &&
      std::ranges::any_of(smart_children, [&](const SmartChild& c) { return c.child == id; })) {
    // Closing goes ahead whatever the write-back says, but the edits it lost are not kept quiet.
    const std::string name = docs[index].document().name.str();
    // The name was copied beforehand because commit_child may change the document list.
    if (auto written = services().commit_child(*this, index); !written) {
      close_warnings.push_back(fmt::format("the edited contents of \"{}\" were not written back to the smart object: {}",
                                           name, written.error().message()));
    }
  }
  // Drops links in both directions, whether the document was the child or the parent. It must
  // follow the write-back, whose condition reads these links.
  std::erase_if(smart_children, [&](const SmartChild& c) { return c.child == id || c.parent == id; });
  // The ids are collected first so that jobs.running is not being walked while cancel_job may
  // alter it.
  std::vector<std::uint64_t> bound;
  for (const auto& job : jobs.running) {
    if (job->document == id) bound.push_back(job->id);
  }
  for (std::uint64_t job : bound) cancel_job(job);
  if (subject_cache.belongs_to(id)) subject_cache.clear();
  if (object_finder_cache.belongs_to(id)) object_finder_cache.clear();

  // The write-back may have changed the list; find the document again.
  const auto it = std::ranges::find_if(docs, [&](const DocState& s) { return s.document().id == id; });
  if (it == docs.end()) return std::nullopt;
  // The old index may be stale after the write-back, and the adjustment of `active` below depends
  // on the true position.
  index = static_cast<std::size_t>(it - docs.begin());
  DocState closed = std::move(*it);
  docs.erase(it);
  // Kept per open document: a long session must not keep one for every document it ever had.
  preview32.erase(id);

  // Keeps `active` on the same document where possible. With three open and 2 active, closing 0
  // moves it to 1, still the same document. Closing the active one selects its successor, or the
  // new last one if it was at the end.
  if (docs.empty()) {
    active.reset();
  } else if (!active || *active == index) {
    active = std::min(index, docs.size() - 1);
  } else if (*active > index) {
    --*active;
  }
  trim_journal();
  return closed;
}

// The stored id is also looked up in the document, since it may name a layer that no longer exists
// there.
std::expected<doc::LayerId, std::string> active_layer_of(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!state->active || !state->document().layer(*state->active))
    return std::unexpected(std::string("no active layer"));
  return *state->active;
}

}  // namespace ostrel::engine
