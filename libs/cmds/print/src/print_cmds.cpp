// Print and Print One Copy. A print that goes to a printer runs as a background job on a snapshot
// of the document; everything that changes the session (the remembered settings, the script
// event) happens when its result is applied on the session's thread.

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "print_cmds.hpp"

namespace ostrel::cmds::print_cmds {
namespace {

std::optional<std::size_t> index_of(const Session& session, std::uint64_t document_id) {
  for (std::size_t i = 0; i < session.docs.size(); ++i)
    if (session.docs[i].document().id == document_id) return i;
  return std::nullopt;
}

}  // namespace

void remember_print(Session& session, const Value& params) {
  Value copy = params;
  if (copy.is_object())
    for (const char* key : {"output", "dryRun", "send"}) copy.erase(key);
  session.last_print = engine::JsonBox(std::move(copy));
}

EngineResult<Value> do_print(Session& session, const Value& params, std::string_view id) {
  bool send = true, dry_run = false;
  if (params.is_object()) {
    const Value* output = engine::params::member(params, "output");
    const bool has_output = output && output->is_string() && !output->get_ref<const std::string&>().empty();
    const Value* s = engine::params::member(params, "send");
    send = s && s->is_boolean() ? s->get<bool>() : !has_output;
    const Value* d = engine::params::member(params, "dryRun");
    dry_run = d && d->is_boolean() && d->get<bool>();
    if (!send && !dry_run && !has_output)
      return engine::fail(engine::params::bad(id, "send: false needs an output path or dryRun: true"));
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return engine::fail(engine::EngineError::no_document());
  ops::DocumentRef snapshot = state->doc;
  const std::uint64_t document_id = snapshot->id;
  engine::PrintSpooler hook = session.print_spooler;

  auto work = [snapshot, params, id = std::string(id), hook](const engine::JobCtx& ctx) -> EngineResult<Value> {
    ctx.progress(0, "Print");
    return render_and_spool(*snapshot, params, id, hook);
  };
  auto apply = [params, document_id](Session& s, Value result) -> EngineResult<Value> {
    remember_print(s, params);
    if (const auto printed = index_of(s, document_id)) {
      const std::optional<std::uint64_t> before =
          s.active_doc() ? std::optional(s.active_doc()->document().id) : std::nullopt;
      s.set_active(*printed);
      engine::services().fire_event(s, "print");
      if (before)
        if (const auto back = index_of(s, *before)) s.set_active(*back);
    }
    return result;
  };
  // A print that only writes a file (or nothing, tried) is a save of the document, which a job's
  // cancel stops; one sent to a printer is left to the system's print queue.
  if (dry_run || !send) return session.save_job("Print", std::move(work), std::move(apply));
  return session.run("Print", true, std::move(work), std::move(apply));
}

EngineResult<Value> print(Session& session, const Value& params) { return do_print(session, params, "file.print"); }

EngineResult<Value> print_one_copy(Session& session, const Value& params) {
  Value merged = session.last_print ? session.last_print->get() : Value::object();
  if (merged.is_object() && params.is_object())
    for (auto it = params.begin(); it != params.end(); ++it) merged[it.key()] = it.value();
  if (merged.is_null()) merged = Value::object();
  if (merged.is_object()) merged["copies"] = 1;
  return do_print(session, merged, "file.printOneCopy");
}

}  // namespace ostrel::cmds::print_cmds
