// File › Scripts: running a script file, a script text or a step list (Browse), and the script
// events that run a script or an action when a document is created or closed.
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "file_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using doc::text_styles::JsonBox;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::ScriptBinding;
using engine::ScriptEvents;
using engine::Session;
using engine::StepList;
using engine::params::bad;
namespace ac = engine::actions_cmds;

// Three ways into the same step runner meet here. Browse turns a file, a text or a step list into
// a StepList, checks it and runs it at once. The manager command edits the bindings kept in the
// session's preferences, and fire_event later runs those that match an event. Events arrive from
// follow_documents, which watches command ids, or through the fire_event service set at install.
// The running flag and the log of results live in the session's file_menu, apart from the
// preferences.
constexpr std::string_view BROWSE = "file.scripts.browse";
constexpr std::string_view MANAGER = "file.scripts.scriptEventsManager";
// Applied once an event's records are all appended, so the log may be longer while its bindings
// run.
constexpr std::size_t LOG_RECORDS = 32;

// The id is what bindings store and fire_event compares; the label only goes out in the manager's
// reply.
struct Event {
  std::string_view id;
  std::string_view label;
};
// Ids the manager accepts, in the order its reply and its error message list them.
// follow_documents raises just newDocument and closeDocument; another id has to come through the
// fire_event service. "everything" is a wildcard that fire_event matches against whatever event is
// raised.
constexpr std::array<Event, 8> EVENTS = {{{"startApplication", "Start Application"},
                                          {"newDocument", "New Document"},
                                          {"openDocument", "Open Document"},
                                          {"saveDocument", "Save Document"},
                                          {"closeDocument", "Close Document"},
                                          {"print", "Print Document"},
                                          {"export", "Export Document"},
                                          {"everything", "Everything"}}};

// A script file's steps; its bytes read as UTF-8 with every bad sequence replaced.
EngineResult<StepList> read_script(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  // The limit counts raw bytes, before decoding, and a file of exactly that size still passes.
  if (bytes->size() > ac::MAX_TEXT_BYTES)
    return fail(EngineError::failed(fmt::format("{}: a script file holds at most {} bytes", path, ac::MAX_TEXT_BYTES)));
  const std::string text = base::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return ac::parse_script(text);
}

// A path wins over script, and script over steps. A path that is not a string counts as absent
// here, so the next source is tried. Steps that fail while running do not fail the command: the
// reply then carries "ok": false beside the results.
EngineResult<Value> browse(Session& session, const Value& params) {
  const auto refusal = [] {
    return fail(bad(BROWSE, "give \"path\" (a script file), \"script\" (its text) or \"steps\""));
  };
  if (!params.is_object()) return refusal();
  const Value* path = engine::params::member(params, "path");
  const Value* name = engine::params::member(params, "name");
  // Both names are tested before a file is opened or a text parsed. The name is used for nothing
  // else, so it can refuse a script given as text.
  if (path && path->is_string()) {
    if (auto ok = ac::reject_extendscript(path->get_ref<const std::string&>()); !ok) return fail(std::move(ok.error()));
  }
  if (name && name->is_string()) {
    if (auto ok = ac::reject_extendscript(name->get_ref<const std::string&>()); !ok) return fail(std::move(ok.error()));
  }
  // Placeholder that gives the variable a value; the branches below either replace it or return.
  EngineResult<StepList> steps = std::unexpected(EngineError::failed(""));
  if (path && path->is_string()) {
    steps = read_script(path->get<std::string>());
  } else if (const Value* script = engine::params::member(params, "script"); script && script->is_string()) {
    steps = ac::parse_script(script->get_ref<const std::string&>());
  } else if (const Value* list = engine::params::member(params, "steps")) {
    steps = ac::parse_steps(*list, BROWSE);
  } else {
    return refusal();
  }
  if (!steps) return fail(std::move(steps.error()));
  // Comes before run_steps, so a list refused here has changed nothing in the session.
  if (auto ok = ac::check_known(*steps, BROWSE); !ok) return fail(std::move(ok.error()));
  Value results = ac::run_steps(session, *steps);
  bool ok = true;
  // One record with an "error" key is enough to turn ok false; an empty list leaves it true.
  for (const Value& record : results) ok = ok && !record.contains("error");
  return Value{{"steps", steps->size()}, {"ok", ok}, {"results", std::move(results)}};
}

// ---- Script events ----

Value binding_json(const ScriptBinding& binding) {
  // All four keys are present in the result, with null for a source the binding lacks.
  return Value{{"event", binding.event},
               {"script", binding.script ? Value(*binding.script) : Value(nullptr)},
               {"steps", binding.steps ? binding.steps->get() : Value(nullptr)},
               {"name", binding.name}};
}

// A binding's steps. In a session that answers to an authorisation hook a script file is read only
// through the file-access policy of the caller's workspace: without one the binding is skipped, so a
// script event never reaches files the caller could not open itself.
EngineResult<StepList> binding_steps(const Session& session, const ScriptBinding& binding) {
  // Stored steps win, so a binding that has both never opens its script file.
  if (binding.steps) return ac::parse_steps(binding.steps->get(), "scriptEvent");
  // With neither source the list is empty and the binding counts as fired without an error.
  if (!binding.script) return StepList{};
  if (session.command_hook && !engine::file_access::current())
    return fail(EngineError::failed(fmt::format(
        "script `{}` was not read: this session reaches files only through its workspace", *binding.script)));
  // Read at each firing and not when the binding is added, so a later edit of the file takes
  // effect.
  return read_script(*binding.script);
}

// Returns how many bindings matched, including those whose steps could not be read. Zero also
// means that events are off or that another event is still running.
std::size_t fire_event(Session& session, std::string_view event) {
  engine::FileMenuState& menu = session.file_menu;
  const ScriptEvents& events = session.prefs.prefs.script_events;
  // A binding's own steps may create or close documents, which leads back here through
  // follow_documents. The running flag stops such nested events, so a newDocument script that
  // makes a document does not call itself without end.
  if (menu.script_event_running || !events.enabled || events.bindings.empty()) return 0;
  // Copies, because the steps run below may change the preferences that the events reference
  // points into.
  std::vector<ScriptBinding> matching;
  for (const ScriptBinding& binding : events.bindings)
    if (binding.event == event || binding.event == "everything") matching.push_back(binding);
  if (matching.empty()) return 0;
  menu.script_event_running = true;
  for (const ScriptBinding& binding : matching) {
    Value record{{"event", event}, {"binding", binding.name}};
    auto steps = binding_steps(session, binding);
    if (!steps) {
      // An unreadable binding is logged with its error and the later bindings still run.
      record["error"] = steps.error().message();
    } else {
      record["results"] = ac::run_steps(session, *steps);
    }
    session.file_menu.script_event_log.push_back(JsonBox(std::move(record)));
  }
  auto& log = session.file_menu.script_event_log;
  // Drops the oldest records: with 35 in the log the first 3 go and the newest 32 stay.
  if (log.size() > LOG_RECORDS) log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(LOG_RECORDS));
  session.file_menu.script_event_running = false;
  return matching.size();
}

// Closing several documents with file.closeAll or file.closeOthers raises one closeDocument event
// for the command, not one for each document.
void follow_documents(Session& session, std::string_view id, const Value&) {
  if (id == "file.new") {
    fire_event(session, "newDocument");
  } else if (id == "file.close" || id == "file.closeAll" || id == "file.closeOthers") {
    fire_event(session, "closeDocument");
  }
}

EngineResult<Value> script_events(Session& session, const Value& params) {
  // Changes go into a copy in a fixed order: enabled, removeAll, remove, add. A refusal on the way
  // returns before the copy is stored, so a request applies whole or not at all. Because removeAll
  // comes first, combining it with remove 0 is refused: no binding is left to remove.
  ScriptEvents work = session.prefs.prefs.script_events;
  if (params.is_object()) {
    if (const Value* v = engine::params::member(params, "enabled"); v && v->is_boolean()) work.enabled = v->get<bool>();
    if (const Value* v = engine::params::member(params, "removeAll"); v && v->is_boolean() && v->get<bool>())
      work.bindings.clear();
    if (const Value* v = engine::params::member(params, "remove"); v && v->is_number()) {
      // The index counts from zero and is rounded, so 1.4 means binding 1. An index that rounds to
      // -1 or lower is ignored, not refused.
      const double at = std::round(v->get<double>());
      if (at >= 0) {
        // Compared as doubles before the cast, so a huge number is refused instead of overflowing
        // the index.
        if (at >= static_cast<double>(work.bindings.size()))
          return fail(bad(MANAGER, fmt::format("no binding {}", base::format_number(at))));
        work.bindings.erase(work.bindings.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    // An "add" member takes precedence over the short form with event and script at the top level.
    // An incomplete short form adds nothing and raises no error.
    std::optional<Value> add;
    if (const Value* v = engine::params::member(params, "add")) {
      add = *v;
    } else {
      const Value* event = engine::params::member(params, "event");
      const Value* script = engine::params::member(params, "script");
      if (event && event->is_string() && script && script->is_string() && !script->get_ref<const std::string&>().empty()) {
        const Value* name = engine::params::member(params, "name");
        add = Value{{"event", *event}, {"script", *script}, {"name", name ? *name : Value(nullptr)}};
      }
    }
    if (add) {
      const Value* event = engine::params::member(*add, "event");
      if (!add->is_object() || !event || !event->is_string()) return fail(bad(MANAGER, "add needs \"event\""));
      const std::string& id = event->get_ref<const std::string&>();
      if (std::ranges::none_of(EVENTS, [&](const Event& e) { return e.id == id; })) {
        std::vector<std::string_view> ids;
        for (const Event& e : EVENTS) ids.push_back(e.id);
        return fail(bad(MANAGER, fmt::format("unknown event `{}` ({})", id, fmt::join(ids, "|"))));
      }
      ScriptBinding binding{id, std::nullopt, std::nullopt, ""};
      if (const Value* script = engine::params::member(*add, "script"); script && script->is_string())
        binding.script = script->get<std::string>();
      // Any value under "steps" counts as given, even null, and parse_steps then judges it.
      if (const auto steps = add->find("steps"); steps != add->end()) binding.steps = JsonBox(*steps);
      if (!binding.script && !binding.steps)
        return fail(bad(MANAGER, "add needs \"script\" (a file) or \"steps\" (an action)"));
      // Steps are parsed and checked now, so a bad list never reaches the preferences; a script
      // file is not opened until its event fires.
      if (binding.steps) {
        auto read = ac::parse_steps(binding.steps->get(), MANAGER);
        if (!read) return fail(std::move(read.error()));
        if (auto known = ac::check_known(*read, MANAGER); !known) return fail(std::move(known.error()));
      }
      const Value* name = engine::params::member(*add, "name");
      if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
        binding.name = name->get<std::string>();
      } else if (binding.script) {
        // Either slash separates folders: "jobs/clean.txt" is named "clean.txt".
        const std::size_t slash = binding.script->find_last_of("/\\");
        binding.name = slash == std::string::npos ? *binding.script : binding.script->substr(slash + 1);
      } else {
        binding.name = "Action";
      }
      work.bindings.push_back(std::move(binding));
      const Value* enable = engine::params::member(*add, "enable");
      // Adding a binding switches events on, even against "enabled": false in the same request.
      // Only "enable": false inside "add" prevents that, and it then leaves the switch as it was.
      if (!(enable && enable->is_boolean() && !enable->get<bool>())) work.enabled = true;
    }
  }
  // A plain query leaves the copy equal, so it neither raises the revision nor applies the
  // preferences again.
  if (work != session.prefs.prefs.script_events) {
    ++session.prefs_revision;
    session.prefs.prefs.script_events = work;
    session.apply_prefs();
  }
  Value bindings = Value::array();
  for (const ScriptBinding& binding : work.bindings) bindings.push_back(binding_json(binding));
  Value events = Value::array();
  for (const Event& e : EVENTS) events.push_back(Value{{"id", e.id}, {"label", e.label}});
  return Value{{"enabled", work.enabled}, {"bindings", std::move(bindings)}, {"events", std::move(events)}};
}

}  // namespace

void install_scripts(engine::Installer& in) {
  using engine::commands::always;
  in.bind(BROWSE, always, browse)
      .own_words(BROWSE, {"steps"})
      // A path that is no text, with nothing else to run, is refused as the command words it; beside a
      // script or steps it is refused as no path at all.
      .own_reader(BROWSE, [](const Value& params) -> std::optional<EngineError> {
        const Value* path = engine::params::member(params, "path");
        // No error from this reader lets the call go on to browse, which words its own refusal
        // alike.
        if (!path || path->is_null() || path->is_string()) return std::nullopt;
        const Value* script = engine::params::member(params, "script");
        if ((script && script->is_string()) || engine::params::member(params, "steps")) return std::nullopt;
        return bad(BROWSE, "give \"path\" (a script file), \"script\" (its text) or \"steps\"");
      });
  in.bind(MANAGER, always, script_events).own_words(MANAGER, {"add"});
  in.observe(follow_documents);
  // The service drops the count that fire_event returns.
  in.services().fire_event = [](Session& session, std::string_view event) { fire_event(session, event); };
}

}  // namespace ostrel::cmds::file_cmds
