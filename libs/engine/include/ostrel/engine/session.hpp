#pragma once
// The one stateful object of the engine. Every command reaches a document through a Session: it owns
// the open documents with their histories, the tools, the preferences, the background jobs and the
// command journal; it dispatches commands, turns every change into one history step, and applies the
// results of background jobs on its own thread.
//
// Used by one thread at a time; it takes no lock of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/first_use_list.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/doc/text/char_style.hpp"
#include "ostrel/doc/text/paragraph_style.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/engine/brush.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/preset_store.hpp"
#include "ostrel/engine/preset_state.hpp"
#include "ostrel/engine/swatches.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/tool_state.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::engine {

// The character and paragraph style saved from a type layer for the session's new type layers.
struct TypeDefaults {
  doc::text::CharStyle character;
  doc::text::ParagraphStyle paragraph;
};

// One recorded command of the journal.
struct JournalEntry {
  std::string id;
  JsonBox params;
  std::optional<std::uint64_t> document;  // the id of the document active after the command
  std::size_t bytes = 0;                  // what the params take in memory, roughly
};

// The journal keeps the entries that its readers may still ask for: while an action is being
// recorded every entry (the recorder takes them from where it began); otherwise the newest entries
// within both bounds below, and the newest entry that each family's keep rule accepts (the last
// filter), however old. Entries of documents that were closed go, except those kept by a rule.
inline constexpr std::size_t JOURNAL_ENTRIES = 100;
inline constexpr std::size_t JOURNAL_BYTES = std::size_t{1} << 20;

// The success of dispatch: the handler's value, or the number of the background job it started.
struct Dispatched {
  enum class Kind : std::uint8_t { Completed, Job };
  Kind kind = Kind::Completed;
  JsonBox value;          // Completed
  std::uint64_t job = 0;  // Job
};

class Session {
 public:
  // No documents; every record at its defaults. The command hook is installed afterwards.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- State (the records of other command families are only held here) ----
  std::vector<DocState> docs;  // tab order
  std::optional<std::size_t> active;
  ToolState tools;
  std::vector<JournalEntry> journal;
  std::optional<std::string> coalesce;                // of the command running now
  std::optional<std::size_t> color_restriction;       // the one colour channel it may change
  bool run_in_background = false;                     // its caller does not wait for a job
  CommandHook command_hook;                           // installed by the embedding program
  std::optional<geom::Affine> pending_sampler_transform;  // for the next edit step
  std::optional<Clip> clipboard;
  std::optional<CopiedStyle> copied_style;
  std::optional<doc::Fill> copied_shape_fill;
  std::optional<doc::vector::ShapeStroke> copied_shape_stroke;
  // How the document each was copied from keeps its colours (doc::color_intake).
  color::light::ColorIntake copied_fill_colors, copied_stroke_colors;
  std::optional<TypeDefaults> default_type_styles;  // new text layers start from them
  ColorState color;
  PrefsStore prefs;
  EditState edit_state;
  // The pattern library, starting with the built-in patterns, made on its first use.
  std::vector<doc::Pattern>& patterns() { return patterns_.get(); }
  const std::vector<doc::Pattern>& patterns() const { return patterns_.get(); }
  AnalysisState analysis;
  // The preset libraries, starting with the built-in ones, made on their first use: building the
  // gradients, styles, shapes and pattern groups is most of what a short run such as `info` would
  // otherwise spend in the session.
  PresetState& presets() { return made_presets(); }
  const PresetState& presets() const { return made_presets(); }
  FileMenuState file_menu;
  std::unique_ptr<PresetStore> preset_store;  // none until attached
  ActionState actions;
  Jobs jobs;
  SubjectCache subject_cache;
  ObjectFinderCache object_finder_cache;
  std::optional<LiveCommit> live_commit;
  std::vector<SmartChild> smart_children;
  std::vector<std::string> close_warnings;  // what the last close could not do, for its caller to report
  // What the edit steps of the last command changed beyond what it asked (an Indexed document that
  // became RGB), for its caller to report.
  std::vector<std::string> step_warnings;
  channel_view::QuickMaskOptions quick_mask_options;
  SliceOptions slice_options;
  PrintSpooler print_spooler;  // installed by the embedding program
  // The settings of the last print that completed, without where it went: what Print One Copy
  // prints with.
  std::optional<JsonBox> last_print;
  std::uint64_t prefs_revision = 0;
  link_stamps::Stamps link_watch;  // the file stamps each document last saw of its linked files
  std::unordered_map<std::uint64_t, Preview32Options> preview32;  // by document id

  // ---- Preferences ----
  // The preferences with "colorSettings" added.
  base::json::Value prefs_view() const;
  // Stores a preference, a whole section (path a section name, or empty for everything) or the
  // colour settings ("colorSettings..."); all or nothing. True when the colour settings changed.
  std::expected<bool, std::string> set_pref(std::string_view path, base::json::Value value, bool validate);
  // Makes history limits, the effect-cache budget, glyph protection and the plug-in folder follow
  // the preferences; what could not be applied comes back as warnings.
  std::vector<std::string> apply_prefs();

  // ---- Open documents ----
  // The active document's state; null without one.
  DocState* active_doc() noexcept;
  const DocState* active_doc() const noexcept;
  // False, with nothing changed, for an index out of range. Switches the tool colour pair when
  // the new document's targeting of its layer mask differs.
  bool set_active(std::size_t index);
  // Appends the document (with a fresh id when an open document has its id) under the history
  // limits of the preferences and makes it active.
  std::size_t add_document(doc::Document document, std::optional<std::filesystem::path> path);
  // The colour policy for a document just read from a file, then add_document; the policy's report.
  std::pair<std::size_t, base::json::Value> open_document(doc::Document document,
                                                         std::optional<std::filesystem::path> path);
  // One layer becomes the active and only selected layer; never makes a document dirty.
  EngineResult<void> select_layer(doc::LayerId id);
  // The index it went to; none when `from` is out of range. The same document stays active.
  std::optional<std::size_t> move_document(std::size_t from, std::size_t to);
  // Removes the document and hands its state back; cancels its jobs. A modified Edit-Contents child
  // is written back first; when that fails the document closes all the same and close_warnings
  // says what was not written.
  std::optional<DocState> close(std::size_t index);

  // ---- Commands ----
  EngineResult<Dispatched> dispatch(std::string_view id, base::json::Value params, bool background = false);
  // dispatch, then wait for the job the command started.
  EngineResult<base::json::Value> execute(std::string_view id, base::json::Value params);
  // The params the handler receives, or why the command may not run now.
  EngineResult<base::json::Value> admit(std::string_view id, const CommandSpec& spec, const base::json::Value& params);
  std::optional<std::string> precondition(const CommandSpec& spec, const base::json::Value& params) const;
  // Why the command could not run now, without running it.
  std::optional<std::string> disabled_reason_with(std::string_view id, const base::json::Value& params) const;
  // NoSuchLayer for a layer the active document really lacks becomes LayerUnusable with its layers.
  EngineError explain_missing_layer(EngineError error) const;

  // ---- The edit step ----
  // Runs change(document copy, active-layer slot) on a copy of the active document and records it
  // as one history step (or merges it into the last one by the running command's coalesce key). On
  // failure nothing changes. The change returns an EngineResult<T>; so does edit.
  template <class F>
  auto edit(std::string_view label, F&& change)
      -> std::invoke_result_t<F&, doc::Document&, std::optional<doc::LayerId>&>;

  // ---- Undo and redo ----
  // One step of the active document's history; false, with only the coalesce key of the last step
  // forgotten, when there is no such state, and false with nothing changed while a job works on
  // the document.
  bool undo();
  bool redo();

  // ---- After each command ----
  // Takes the caller's params, which the journal may keep.
  void after_command(std::string_view id, base::json::Value params, bool recordable, std::size_t journal_length);
  // Drops what the journal need not keep (see JOURNAL_ENTRIES); nothing while a command runs, whose
  // caller may cut the journal back to a length it noted.
  void trim_journal();
  void sync_preset_store();
  // Loads the stored tiles the brush names (its tip, texture and dual tip); the first that cannot be
  // loaded gives its text.
  std::expected<void, std::string> load_brush_tips(brush::BrushSettings& brush);

  // ---- Background jobs ----
  // work(JobCtx) → EngineResult<T> on a worker, apply(Session&, T) → EngineResult<Value> on the session
  // thread. With run_in_background false both run at once; otherwise {"job": n}.
  // (Json is a parameter only so that this header needs no complete JSON type.)
  template <class W, class A, class Json = base::json::Value>
  EngineResult<Json> run(std::string label, bool bind, W work, A apply);
  // The same for a command that writes files from a copy of the active document (a save, an
  // export): the job is listed with that document but not bound to it, and a cancel waits for the
  // work to leave the files as they were.
  template <class W, class A, class Json = base::json::Value>
  EngineResult<Json> save_job(std::string label, W work, A apply);
  // A job bound to the active document whose work edits a copy of it:
  // work(Document&, std::optional<LayerId>& active, JobCtx) → EngineResult<R>, committed like an edit
  // step labelled `label`, then finish(Session&, R) → EngineResult<Value>.
  template <class W, class F, class Json = base::json::Value>
  EngineResult<Json> edit_job(std::string label, W work, F finish);
  EngineResult<base::json::Value> wait_job(std::uint64_t id);
  // wait_job with the waiting done inside `released` (a server's lock let go meanwhile, so that its
  // other requests are answered): the calling thread's progress watch hears the job's progress, and
  // its asking to stop cancels the job, whose cancelled end is then the answer.
  EngineResult<base::json::Value> wait_job_watched(
      std::uint64_t id, base::FunctionRef<void(base::FunctionRef<void()>)> released);
  // Starts `work` as a running job of no command and no document, for work an embedding program
  // does outside the commands (a server writing into a pipe): listed under `command` and `label`,
  // cancelled as any job is, its value the job's result. Fails while a command's job is pending.
  EngineResult<std::uint64_t> start_outside_job(std::string command, std::string label, ErasedWork work);
  EngineResult<std::uint64_t> start_outside_job(OutsideJob job);
  // Leaves the running job to a caller that will wait_job for it: polls no longer apply it. The
  // function handed back blocks, on any thread and without the session, until the job's worker has
  // answered or gone or the job was cancelled; empty when no such job runs.
  std::function<void()> claim_job(std::uint64_t id);
  // Applies the results that have arrived; the events of the jobs that ended since the last call.
  std::vector<JobEvent> poll_jobs();
  // False when the job is not running or is a print job.
  bool cancel_job(std::uint64_t id);
  void cancel_all_jobs();
  std::vector<JobInfo> running_jobs() const;
  std::vector<JobInfo> jobs_with_recent() const;
  // The same for a client, which has then read how each of the ended ones ended.
  std::vector<JobInfo> read_jobs();
  // How the ended job `id` ended, as a client is told it; none when no ended job of that number is
  // remembered.
  std::optional<JobInfo> read_ended_job(std::uint64_t id);
  // The refusal of a command while a job works on the active document.
  std::optional<std::string> job_conflict(std::string_view id, bool recordable) const;

  // The building blocks of the templates above.
  EngineResult<void> edit_erased(std::string_view label,
                                 base::FunctionRef<EngineResult<void>(doc::Document&, std::optional<doc::LayerId>&)> change);
  EngineResult<base::json::Value> start_job(std::string label, bool bind, ErasedWork work, ErasedApply apply);
  EngineResult<base::json::Value> start_job(std::string label, JobBinding binding, ErasedWork work,
                                            ErasedApply apply);
  // Commits an edited copy of the active document as the edit step does.
  EngineResult<void> commit_edit(std::string_view label, doc::Document edited, std::optional<doc::LayerId> active);

 private:
  std::size_t running_commands_ = 0;  // handlers and applied job results under way
  base::FirstUseList<doc::Pattern> patterns_;
  mutable std::optional<PresetState> presets_;

  PresetState& made_presets() const {
    if (!presets_) presets_.emplace();
    return *presets_;
  }

  EngineResult<Dispatched> dispatch_inner(std::string_view id, base::json::Value params, bool background);
  template <class W, class A, class Json = base::json::Value>
  EngineResult<Json> run_as(std::string label, JobBinding binding, W work, A apply);
  void finish_job(std::unique_ptr<Running> job, EngineResult<JobBox> message);
  void end_job(const Running& job, JobOutcome outcome);
};

// A job of an embedding program's own, outside the commands (a server's save).
struct OutsideJob {
  std::string command;  // listed as its command
  std::string label;
  std::optional<std::uint64_t> document;  // listed as its document, never bound to it
  ErasedWork work;
  ErasedApply apply;     // empty: the job's value is its result
  bool settles = false;  // a cancel waits for the worker, as for a saving job
  // The document as the job works from it (a save's copy as it was when asked), which it keeps
  // until its work ends: weighed with the open documents meanwhile, since their later edits leave
  // its tiles to it alone.
  std::shared_ptr<const doc::Document> holds;
};

// The active document's active layer, or "no document open" / "no active layer".
std::expected<doc::LayerId, std::string> active_layer_of(const Session& session);

// ---- Template definitions ----

template <class F>
auto Session::edit(std::string_view label, F&& change)
    -> std::invoke_result_t<F&, doc::Document&, std::optional<doc::LayerId>&> {
  using Out = std::invoke_result_t<F&, doc::Document&, std::optional<doc::LayerId>&>;
  std::optional<Out> out;
  auto step = [&](doc::Document& document, std::optional<doc::LayerId>& slot) -> EngineResult<void> {
    out.emplace(change(document, slot));
    if (!*out) return fail(out->error());
    return {};
  };
  EngineResult<void> status = edit_erased(label, step);
  if (!status) return Out(std::unexpect, std::move(status.error()));
  return std::move(*out);
}

template <class W, class A, class Json>
EngineResult<Json> Session::run(std::string label, bool bind, W work, A apply) {
  return run_as(std::move(label), bind ? JobBinding::Document : JobBinding::None, std::move(work),
                std::move(apply));
}

template <class W, class A, class Json>
EngineResult<Json> Session::save_job(std::string label, W work, A apply) {
  return run_as(std::move(label), JobBinding::Saving, std::move(work), std::move(apply));
}

template <class W, class A, class Json>
EngineResult<Json> Session::run_as(std::string label, JobBinding binding, W work, A apply) {
  using WorkResult = std::invoke_result_t<W&, const JobCtx&>;
  using T = typename WorkResult::value_type;
  ErasedWork erased_work = [work = std::move(work)](const JobCtx& ctx) mutable -> EngineResult<JobBox> {
    WorkResult r = work(ctx);
    if (!r) return fail(std::move(r.error()));
    return JobBox::of<T>(std::move(*r));
  };
  using Out = std::invoke_result_t<A&, Session&, T>;
  ErasedApply erased_apply = [apply = std::move(apply)](Session& session, JobBox box) mutable -> Out {
    if (!box.holds<T>()) return Out(std::unexpect, EngineError::failed("internal error: job result type mismatch"));
    return apply(session, box.take<T>());
  };
  return start_job(std::move(label), binding, std::move(erased_work), std::move(erased_apply));
}

namespace detail {
template <class R>
struct EditJobValue {
  doc::Document document;
  std::optional<doc::LayerId> active;
  R value;
};
}  // namespace detail

template <class W, class F, class Json>
EngineResult<Json> Session::edit_job(std::string label, W work, F finish) {
  const DocState* state = active_doc();
  if (!state) return fail(EngineError::no_document());
  using R = typename std::invoke_result_t<W&, doc::Document&, std::optional<doc::LayerId>&, const JobCtx&>::value_type;
  using Value = detail::EditJobValue<R>;
  auto edit_work = [snapshot = state->doc, slot = state->active, work = std::move(work)](
                       const JobCtx& ctx) mutable -> EngineResult<Value> {
    // Tiles stay shared with the session's snapshots and are copied only where the work writes.
    doc::Document copy = *snapshot;
    snapshot.reset();
    auto r = work(copy, slot, ctx);
    if (!r) return fail(std::move(r.error()));
    return Value{std::move(copy), slot, std::move(*r)};
  };
  auto commit = [label, finish = std::move(finish)](Session& session, Value v) mutable {
    using Out = std::invoke_result_t<F&, Session&, R>;
    EngineResult<void> committed = session.commit_edit(label, std::move(v.document), v.active);
    if (!committed) return Out(std::unexpect, std::move(committed.error()));
    return finish(session, std::move(v.value));
  };
  return run(std::move(label), true, std::move(edit_work), std::move(commit));
}

}  // namespace ostrel::engine
