/*
 * Takes a command from its id and params to a result, a running job or a refusal.
 * Session::dispatch finds the command, asks the hook and sets up scopes; dispatch_inner then
 * checks the params, follows a redirect, has admit decide whether the command may run, and calls
 * its handler. Session fields such as coalesce and color_restriction are set just before the
 * handler and cleared after it, whether it succeeds or fails. execute is the form that waits for a
 * job's result, and disabled_reason_with asks about availability without running the handler.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/shared_library.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "param_census.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "running.hpp"
#include "fault_log.hpp"
#include "hidden_target.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// A JSON integer that is not negative.
std::optional<std::uint64_t> unsigned_integer(const Value& v) {
  // Unsigned values are read first and at full width, so an id above the signed 64-bit maximum
  // does not go through the signed read below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The "layer" of a params object when it is a non-negative integer.
std::optional<doc::LayerId> layer_param(const Value& params) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find("layer");
  if (it == params.end()) return std::nullopt;
  if (const auto n = unsigned_integer(*it)) return doc::LayerId{*n};
  return std::nullopt;
}

// True only for an integer id that exists in the active document; a layer given by name does not
// count here.
bool names_layer_of(const Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  const auto id = layer_param(params);
  return state && id && state->document().layer(*id);
}

std::expected<void, std::string> active_layer_with_mask(const Session& session) {
  auto layer = active_layer_of(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  // Both dereferences rely on active_layer_of having succeeded just above.
  if (!session.active_doc()->document().layer(*layer)->mask) {
    return std::unexpected(std::string("the active layer has no layer mask"));
  }
  return {};
}

// The adjustment kind a command's id names: its words after the second dot
// ("image.adjustments.levels" names "levels").
std::string_view adjustment_kind(std::string_view id) {
  // An id with fewer than two dots gives an empty kind, and everything after the second dot is
  // kept: "a.b.c.d" gives "c.d".
  const std::size_t first = id.find('.');
  const std::size_t second = first == std::string_view::npos ? first : id.find('.', first + 1);
  return second == std::string_view::npos ? std::string_view() : id.substr(second + 1);
}

// Puts the document's active layer back when the temporary one of the direct layer check goes.
class ActiveLayerSwap {
 public:
  // previous_ is initialised before the body overwrites state.active, so it holds the old layer.
  // The destructor writes through the reference, so the DocState must outlive this object.
  ActiveLayerSwap(DocState& state, doc::LayerId layer) : state_(state), previous_(state.active) {
    state.active = layer;
  }
  ~ActiveLayerSwap() { state_.active = previous_; }
  ActiveLayerSwap(const ActiveLayerSwap&) = delete;
  ActiveLayerSwap& operator=(const ActiveLayerSwap&) = delete;

 private:
  DocState& state_;
  std::optional<doc::LayerId> previous_;
};

// A command as its refusals name it: its menu title without the ellipsis of a dialog.
std::string command_name(const CommandSpec& spec) {
  constexpr std::string_view ELLIPSIS = "\u2026";
  std::string_view label = spec.label;
  if (label.ends_with(ELLIPSIS)) label.remove_suffix(ELLIPSIS.size());
  // A label that is empty, or was nothing but the ellipsis, falls back to the id in backticks.
  if (label.empty()) return fmt::format("`{}`", spec.id);
  return std::string(label);
}

}  // namespace

EngineResult<Dispatched> Session::dispatch(std::string_view id, Value params, bool background) {
  const CommandSpec* spec = commands::find(id);
  if (!spec) return fail(EngineError::unknown_command(std::string(id)));
  if (!params.is_null() && !params.is_object()) {
    return fail(EngineError::invalid_params(std::string(id), "params must be a JSON object"));
  }
  // The hook sees the params as the caller gave them, and its refusal ends the dispatch before the
  // session's warnings are cleared.
  if (command_hook) {
    if (auto allowed = (*command_hook)(id, params); !allowed) return fail(std::move(allowed.error()));
  }
  render_authorization::Scope hook_scope(command_hook);
  // Cleared only when no command is running, so that a command dispatched from inside a handler
  // keeps the warnings gathered so far.
  if (running_commands_ == 0) step_warnings.clear();
  const DocState* state = active_doc();
  auto path_scope = doc_path::scope(state ? state->path : std::nullopt);
  return dispatch_inner(id, std::move(params), background);
}

EngineResult<Dispatched> Session::dispatch_inner(std::string_view id, Value params, bool background) {
  // Dereferenced without a test: the caller must already have found the id, as dispatch does.
  const CommandSpec& spec = *commands::find(id);

  if (!param_census::unchecked()) {
    if (auto refusal = commands::params_refusal(spec, params)) return fail(std::move(*refusal));
  }
  param_census::Frame census(id, params);
  if (spec.validate) {
    if (auto valid = spec.validate(*this, params); !valid) return fail(std::move(valid.error()));
  }
  if (spec.redirect) {
    // A redirect to the command's own id is ignored, since following it would recurse. Any other
    // goes back through dispatch rather than dispatch_inner, so the hook is asked about the new id
    // and its params too.
    if (auto other = spec.redirect(*this); other && other->first != id) {
      return dispatch(other->first, std::move(other->second), background);
    }
  }

  // There are three outcomes: an error refuses the command, a value completes it without the
  // handler running, and an empty optional lets it go on.
  auto floating = services().before_command(*this, id);
  if (!floating) return fail(std::move(floating.error()));
  if (*floating) return Dispatched{Dispatched::Kind::Completed, JsonBox(std::move(**floating)), 0};

  // The handler gets the completed copy that admit returns, while params stays as the caller gave
  // it for after_command or the job record.
  EngineResult<Value> admitted = admit(id, spec, params);
  if (!admitted) return fail(std::move(admitted.error()));
  param_census::track_copy(*admitted, params);

  const auto key = params.is_object() ? params.find("coalesce") : params.end();
  coalesce = params.is_object() && key != params.end() && key->is_string()
                 ? std::optional(key->get<std::string>())
                 : std::nullopt;
  color_restriction = services().color_restriction(*this, id, *admitted);
  run_in_background = background;
  // Taken before the handler runs, so that after_command can be told how long the journal was
  // without this command's entries.
  const std::size_t journal_length = journal.size();
  const bool hides_recording = spec.recordable && actions_cmds::replayable(spec);
  std::optional<ActionRecording> recording;
  // With the recording taken out, commands that the handler dispatches find none in progress. It
  // is put back after the handler, unless the handler has set a new one.
  if (hides_recording) recording = std::exchange(actions.recording, std::nullopt);

  // A placeholder: the handler's result or one of the catch clauses replaces it.
  EngineResult<Value> result = fail(EngineError::failed(""));
  {
    // Declared outside the try block because it is still asked about refused tiles and figures
    // after an exception has been caught.
    const allocation::WorkScope room(*this);
    try {
      // Lives inside the try block, so unwinding ends it before a catch clause runs.
      // std::bad_alloc is itself a std::exception, so its clause must stay ahead of the general
      // one.
      RunningScope running(running_commands_);
      result = spec.handler(*this, id, *admitted);
      if (result) census.succeeded();
    } catch (const std::bad_alloc&) {
      // Memory the command could not get is the machine's limit, not a fault of the program.
      result = fail(allocation::exhausted(id));
    } catch (const base::LibraryUnavailable& e) {
      result = fail(EngineError::failed(fault_log::library_unavailable(id, e.what())));
    } catch (const std::exception& e) {
      fault_log::write(fmt::format("`{}` failed with an internal error: {}", id, e.what()));
      result = fail(EngineError::failed(
          fmt::format("`{}` failed with an internal error (logged); the document is unchanged", id)));
    } catch (...) {
      fault_log::write(fmt::format("`{}` failed with an internal error", id));
      result = fail(EngineError::failed(
          fmt::format("`{}` failed with an internal error (logged); the document is unchanged", id)));
    }
    if (!result) {
      if (auto over = room.refused_tiles(command_name(spec))) {
        result = fail(std::move(*over));
      } else {
        result = fail(room.figures(std::move(result.error()), command_name(spec)));
      }
    }
  }

  if (hides_recording && !actions.recording) actions.recording = std::move(recording);
  run_in_background = false;
  coalesce.reset();
  color_restriction.reset();
  // Moved out on failure as well, so a job left by this command is not taken for the next one's.
  std::unique_ptr<Running> job = std::move(jobs.pending);

  // States let go for memory while the command ran are told in its reply; a refusal's reply says
  // nothing of them.
  if (const std::size_t let_go = allocation::take_let_go_states(); let_go > 0 && result)
    step_warnings.push_back(allocation::let_go_words(*this, let_go));
  if (result) {
    if (!job) {
      after_command(id, std::move(params), spec.recordable, journal_length);
      return Dispatched{Dispatched::Kind::Completed, JsonBox(std::move(*result)), 0};
    }
    job->command = std::string(id);
    job->params = std::move(params);
    job->recordable = spec.recordable;
    // Copied first, because job is null once it has been moved into the running list.
    const std::uint64_t number = job->id;
    jobs.running.push_back(std::move(job));
    return Dispatched{Dispatched::Kind::Job, JsonBox(), number};
  }
  // A job the failing handler started must not outlive it.
  if (job) job->ctx.request_cancel();
  return fail(explain_missing_layer(std::move(result.error())));
}

// Blocks in wait_job when the command became a job, so the caller gets the final value either way.
EngineResult<Value> Session::execute(std::string_view id, Value params) {
  EngineResult<Dispatched> dispatched = dispatch(id, std::move(params), false);
  if (!dispatched) return fail(std::move(dispatched.error()));
  if (dispatched->kind == Dispatched::Kind::Job) return wait_job(dispatched->job);
  return std::move(dispatched->value.get());
}

EngineResult<Value> Session::admit(std::string_view id, const CommandSpec& spec, const Value& params) {
  Value completed = params;
  if (spec.flags.has(CommandFlag::AdjustmentKind)) {
    // Null params become an object so there is somewhere to put the kind: for
    // "image.adjustments.levels" it is "levels".
    if (!completed.is_object()) completed = Value::object();
    completed["__kind"] = std::string(adjustment_kind(id));
  }
  completed = services().inject_target(*this, id, std::move(completed));

  DocState* state = active_doc();
  // Read from the caller's params, not the completed ones, so a layer that inject_target fills in
  // is not taken for one the caller named.
  const auto direct = layer_param(params);
  // Applies only when the command's notation contains "layer":id and the id exists in the active
  // document. Other cases, a layer given by name among them, go to precondition.
  if (spec.params.find("\"layer\":id") != std::string::npos && state && direct &&
      state->document().layer(*direct)) {
    std::expected<void, std::string> enabled;
    {
      // enabled looks at the session's active layer, so the named layer stands in for it during
      // the call. The inner block puts the old one back before anything else runs.
      ActiveLayerSwap swap(*state, *direct);
      enabled = spec.enabled(*this);
    }
    if (!enabled) return fail(EngineError::unavailable(std::string(id), std::move(enabled.error())));
  } else if (auto reason = precondition(spec, completed)) {
    return fail(EngineError::unavailable(std::string(id), std::move(*reason)));
  }
  if (auto conflict = job_conflict(id, spec.recordable)) {
    return fail(EngineError::unavailable(std::string(id), std::move(*conflict)));
  }
  if (auto refusal = hidden_target::refusal(*this, id, params))
    return fail(EngineError::failed(std::move(*refusal)));
  return completed;
}

// Returns nothing when the command may run, otherwise the reason it may not. The rules are tried
// in order and the first that applies settles it, so spec.enabled is asked only when no flag has
// decided.
std::optional<std::string> Session::precondition(const CommandSpec& spec, const Value& params) const {
  if (spec.flags.has(CommandFlag::NamedLayerAdmits) && names_layer_of(*this, params)) return std::nullopt;
  if (spec.flags.has(CommandFlag::IfPresent) && params.is_object()) {
    const auto it = params.find("ifPresent");
    // With "ifPresent": true an open document is enough and spec.enabled is skipped; false or a
    // value that is not a boolean changes nothing.
    if (it != params.end() && it->is_boolean() && it->get<bool>()) {
      if (active_doc()) return std::nullopt;
      return "no document open";
    }
  }
  if (spec.flags.has(CommandFlag::MaskFill) &&
      channel_view::target_of(params).kind == channel_view::EditTarget::Kind::Mask) {
    if (auto ok = active_layer_with_mask(*this); !ok) return std::move(ok.error());
    return std::nullopt;
  }
  if (auto enabled = spec.enabled(*this); !enabled) return std::move(enabled.error());
  return std::nullopt;
}

std::optional<std::string> Session::disabled_reason_with(std::string_view id, const Value& params) const {
  const CommandSpec* spec = commands::find(id);
  if (!spec) return fmt::format("unknown command `{}`", base::echoed(id));
  const Value completed = services().inject_target(*this, id, params);
  if (auto reason = precondition(*spec, completed)) return reason;
  return job_conflict(id, spec->recordable);
}

// Returns the error as it came unless it reports a missing layer that the active document indeed
// lacks; then the reply lists the layers there are.
EngineError Session::explain_missing_layer(EngineError error) const {
  const auto* missing = error.get_if<EngineError::NoSuchLayer>();
  const DocState* state = active_doc();
  if (!missing || !state || state->document().layer(missing->layer)) return error;
  return EngineError::layer_unusable(missing->layer.value, commands::layer_listing(state->document().layers));
}

namespace hidden_target {

std::optional<std::string> refusal(const Session& session, std::string_view id, const Value& params) {
  // Commands without the flag leave here, before the cost of completing the params.
  if (!commands::flags_of(id).has(CommandFlag::HiddenTarget)) return std::nullopt;
  const Value completed = services().inject_target(session, id, params);
  const auto kind = channel_view::target_of(completed).kind;
  if (kind != channel_view::EditTarget::Kind::Pixels && kind != channel_view::EditTarget::Kind::Mask)
    return std::nullopt;
  const DocState* state = session.active_doc();
  if (!state) return std::nullopt;
  std::optional<doc::LayerId> layer = layer_param(completed);
  // A layer id in the params comes first; the active layer is used only without one.
  if (!layer) layer = state->active;
  if (!layer) return std::nullopt;
  const doc::Document& document = state->document();
  const auto path = document.path_of(*layer);
  if (!path) return std::nullopt;
  // The layer and every group above it.
  for (std::size_t depth = 1; depth <= path->size(); ++depth) {
    // Each depth takes a longer prefix of the path: for a layer two groups deep, depth 1 is the
    // outer group, 2 the inner group and 3 the layer itself. One hidden step is enough to refuse.
    const doc::Layer* l = doc::layer_at(document.layers, std::span(path->data(), depth));
    if (l && !l->visible) return "Could not complete your request because the target layer is hidden.";
  }
  return std::nullopt;
}

}  // namespace hidden_target
}  // namespace ostrel::engine
