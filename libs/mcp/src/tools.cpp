// The bodies of the 25 tools in both modes, and the server object that ties them to the
// transport. In headless mode a body runs one operation of the confined Headless session under
// its mutex; in bridge mode it sends one control method to the editor, after the same path policy
// and command authorisation a headless session applies.

#include <fmt/format.h>

#include <csignal>
#include <map>
#include <unistd.h>

#include "base64.hpp"
#include "bridge_commands.hpp"
#include "bridge_paths.hpp"
#include "ostrel/automation/bridge.hpp"
#include "ostrel/automation/budgets.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/shared_library.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/mcp/server.hpp"
#include "params.hpp"
#include "progress.hpp"
#include "server_core.hpp"

namespace ostrel::mcp {

using automation::AutomationError;
using automation::AutomationResult;

namespace {

// Tested before a batch starts, in both modes, so a batch of 257 steps runs none of them.
constexpr std::uint64_t MAX_BATCH_STEPS = 256;
// The largest side that screenshot accepts, in pixels.
constexpr std::uint32_t PREVIEW_SIDE = 2048;
// Stands in for a missing side in the two preview tools only; ui_screenshot passes 0 instead.
constexpr std::uint32_t DEFAULT_PREVIEW_SIDE = 1024;

}  // namespace

// Named rather than file-local: OstrelMcp::Impl, a member of a public class, holds one.
namespace tool_backend {
// Exactly one of `headless` and `bridge` is set, and the bodies choose their branch by testing
// either one. `workspace` is set together with `bridge`, so bridge branches use it without a test.
// Once built, the object is shared as const among the bodies.
struct Backend {
  std::shared_ptr<automation::SharedHeadless> headless;  // headless mode
  std::shared_ptr<automation::BridgeClient> bridge;      // bridge mode
  std::shared_ptr<const automation::AuthorizedWorkspace> workspace;  // bridge mode: where paths may lead
  bool allow_control_call = false;
};
}  // namespace tool_backend

namespace {
using tool_backend::Backend;

ToolResult fail_with(const AutomationError& e) { return fail(e.message()); }

// Turns an operation's error into a failed tool result, so the client's request itself still
// succeeds at protocol level.
ToolResult outcome(const AutomationResult<Value>& r) { return r ? ok_json(*r) : fail_with(r.error()); }

// Runs one operation on the headless session under its mutex, finished background jobs applied
// first. A fault inside the operation ends this call only; the session stays usable. A save into a
// pipe lets the mutex go while its reader takes the bytes, so other calls are not held behind it.
template <class F>
auto headless_op(const Backend& b, F&& op) -> decltype(op(b.headless->headless)) {
  // `op` runs before this function returns, which is why callers may capture their parameters by
  // reference and move values into it. It must return a type that can also hold an
  // AutomationError, since the handlers below return one.
  std::unique_lock lock(b.headless->mutex);
  const automation::WaitUnlocked streams(lock, automation::WaitUnlocked::Waits::Streams);
  try {
    // Inside the try block, so a fault while applying finished jobs also ends just this call.
    b.headless->headless.session().poll_jobs();
    return op(b.headless->headless);
  } catch (const std::bad_alloc&) {
    // The handlers for particular types stand before the one for std::exception, which would
    // otherwise take bad_alloc and lose its own message.
    return std::unexpected(AutomationError::message(automation::NO_MEMORY_FOR_REQUEST));
  } catch (const base::LibraryUnavailable& e) {
    return std::unexpected(AutomationError::message(fmt::format("{}; nothing was changed", e.what())));
  } catch (const std::exception& e) {
    return std::unexpected(AutomationError::message(fmt::format("task failed: {}", e.what())));
  }
}

// Makes an untyped body from one that takes a record. The arguments are read on each call, and if
// that fails `f` is not run and the client gets a tool result, not a protocol error.
template <class T, class F>
ToolBody with_params(F f) {
  return [f](const Value& arguments, CallContext& context) -> ToolResult {
    auto params = read_params<T>(arguments);
    if (!params) return fail(fmt::format("failed to deserialize parameters: {}", params.error().message()));
    return f(*params, context);
  };
}

std::string gui_only(std::string_view tool) {
  return fmt::format(
      "`{}` drives the live GUI and needs bridge mode: start the app with `ostrel --control <port> "
      "--control-token-file <path>`, then run `ostrel-cli mcp --bridge 127.0.0.1:<port> --control-token-file "
      "<path>`",
      tool);
}

std::string headless_only(std::string_view tool) {
  return fmt::format("`{}` is only available in headless mode (in the GUI use the window/tab UI or control_call)",
                     tool);
}

// An absent index leaves the key out altogether; no null is sent to the editor.
Value optional_index(const std::optional<std::uint64_t>& index) {
  return index ? Value{{"document", *index}} : Value::object();
}

// ---- shared operations ---------------------------------------------------------------------------

ToolResult run_command(const Backend& b, std::string id, Value params, bool wait) {
  // The common end of the tools that are a plain command. No path is checked here: in bridge mode
  // the caller must already have passed paths through a relay function, as doc_place and
  // command_run do.
  if (b.headless) {
    return outcome(headless_op(b, [&](automation::Headless& h) { return h.command_start(id, std::move(params), wait); }));
  }
  // The editor takes the command's name under "command", while the tool calls it `id`.
  Value request = {{"command", std::move(id)}, {"params", std::move(params)}, {"wait", wait}};
  return outcome(b.bridge->call("engine.execute", std::move(request)));
}

// `read` matters in bridge mode only, where it picks call_read for listing and call for
// cancelling. In headless mode the method name is run as a command of the session and waited for.
ToolResult jobs_call(const Backend& b, Value params, std::string method, bool read) {
  if (b.headless) {
    return outcome(headless_op(b, [&](automation::Headless& h) { return h.command_start(method, std::move(params), true); }));
  }
  return outcome(read ? b.bridge->call_read(method, std::move(params)) : b.bridge->call(method, std::move(params)));
}

// Bridge mode only: b.bridge is used without a test, so callers must have ruled out headless mode.
ToolResult screenshot(const Backend& b, std::uint32_t longest_side) {
  // Tested before the editor is asked, so an oversized request costs no capture. A side of 0
  // passes.
  if (longest_side > PREVIEW_SIDE) return fail(fmt::format("automation preview side exceeds {} pixels", PREVIEW_SIDE));
  auto reply = b.bridge->call_read("ui.screenshot", Value::object());
  if (!reply) return fail_with(reply.error());
  // get_ref throws on a value that is no string, so the type has to be settled first.
  if (!reply->is_object() || !reply->contains("base64") || !(*reply)["base64"].is_string()) {
    return fail("app screenshot response did not contain PNG data");
  }
  auto png = base64_decode((*reply)["base64"].get_ref<const std::string&>());
  if (!png) return fail(fmt::format("app screenshot data: {}", png.error()));
  auto smaller = downscale_png(*png, longest_side);
  if (!smaller) return fail(smaller.error());
  // The result is doubly wrapped: the outer layer holds an error, the inner one is empty when
  // there is no smaller image, and then the PNG from the editor is used as it came. `bytes` refers
  // to one of the two locals, so both must stay in scope.
  const std::vector<std::uint8_t>& bytes = *smaller ? **smaller : *png;
  // Measured after the downscaling: a capture over the limit is accepted if its smaller form fits.
  if (bytes.size() > PNG_LIMIT) return fail(fmt::format("automation PNG exceeds {} bytes", PNG_LIMIT));
  return png_result(bytes, "screenshot of the live app window");
}

// ---- document lifecycle ----------------------------------------------------------------------------

ToolResult save_impl(const Backend& b, const SaveParams& p, bool export_only, CallContext& context) {
  // doc_save and doc_export differ in this test alone; after it they are the same operation.
  if (export_only && !p.path) return fail("doc_export needs `path`");
  // These value checks come before the branch on the mode, so a wrong number gets the same message
  // in both.
  if (p.tgaBits && *p.tgaBits != 24 && *p.tgaBits != 32) {
    return fail(fmt::format("`tgaBits` must be 24 or 32, got {}", *p.tgaBits));
  }
  if (p.dpxBits && *p.dpxBits != 8 && *p.dpxBits != 10 && *p.dpxBits != 12 && *p.dpxBits != 16) {
    return fail(fmt::format("`dpxBits` must be 8, 10, 12 or 16, got {}", *p.dpxBits));
  }
  if (p.jpegSubsampling && *p.jpegSubsampling != 420 && *p.jpegSubsampling != 444) {
    return fail(fmt::format("`jpegSubsampling` must be 420 or 444, got {}", *p.jpegSubsampling));
  }
  if (b.bridge) {
    // Collects the options so that one message names them all: with format and quality given it
    // reads "`format`, `quality` need headless mode".
    std::vector<std::string_view> refused;
    // Presence counts, not the value: even `wait` set to true is refused. `tgaBits` is missing
    // from the list because it is passed on below.
    if (p.format) refused.push_back("format");
    if (p.quality) refused.push_back("quality");
    if (p.tiffLayers) refused.push_back("tiffLayers");
    if (p.dpxBits) refused.push_back("dpxBits");
    if (p.jpegSubsampling) refused.push_back("jpegSubsampling");
    if (p.index) refused.push_back("index");
    if (p.wait) refused.push_back("wait");
    if (!refused.empty()) {
      return fail(fmt::format("bridge mode saves with the app's current settings; `{}` need headless mode",
                              fmt::join(refused, "`, `")));
    }
    // Written back without a path, the document would go to whatever file the editor opened it
    // from, which the write root need not hold; a headless session refuses that file too.
    if (!p.path) {
      return fail(
          "bridge mode saves only to a `path` beneath the automation write root: the document's own file in the "
          "app may lie outside it");
    }
    // The editor is sent the path that relay_write_path returns, not the one the client wrote.
    auto target = relay_write_path(*b.workspace, *p.path);
    if (!target) return fail_with(target.error());
    Value params = {{"path", *target}};
    if (p.tgaBits) params["tgaBits"] = *p.tgaBits;
    return outcome(b.bridge->call("app.save", std::move(params)));
  }
  automation::ExportOptions options;
  // The settings used when the client names no quality. They are set before lossy_at, so they
  // cannot overwrite what it sets.
  options.encode.jpeg_quality = 90;
  options.encode.webp_quality = 80;
  options.encode.webp_lossless = true;
  // Out-of-range qualities are brought into range and not refused: 0 becomes 1 and 150 becomes
  // 100.
  if (p.quality) options.encode.lossy_at(std::clamp<std::uint8_t>(*p.quality, 1, 100));
  // The option is a yes or no here: 420 gives true, 444 gives false, and without the parameter the
  // encoder's default stays.
  if (p.jpegSubsampling) options.encode.jpeg_subsampling = *p.jpegSubsampling == 420;
  options.tiff_layers = p.tiffLayers;
  options.tga_bits = p.tgaBits;
  if (p.dpxBits) {
    // The encoder takes an index, not a depth: 8, 10, 12 and 16 become 0, 1, 2 and 3. The last
    // branch can stand for 16 only because other values were refused above.
    options.encode.dpx_bits = static_cast<std::uint8_t>(*p.dpxBits == 8 ? 0 : *p.dpxBits == 10 ? 1 : *p.dpxBits == 12 ? 2 : 3);
  }
  // A named local, so that it lives until the operation below has finished; a temporary would be
  // gone before the save began.
  const CallWatch watch(context);
  return outcome(headless_op(b, [&](automation::Headless& h) {
    // The views point into the strings of `p`, which outlives the operation because headless_op
    // does not return before it is done.
    const std::optional<std::string_view> path = p.path ? std::optional<std::string_view>(*p.path) : std::nullopt;
    const std::optional<std::string_view> format = p.format ? std::optional<std::string_view>(*p.format) : std::nullopt;
    return h.save(p.index, path, format, options, p.wait.value_or(true));
  }));
}

// ---- the bodies ------------------------------------------------------------------------------------

std::map<std::string_view, ToolBody> bodies(const std::shared_ptr<const Backend>& backend) {
  // The bodies capture this raw pointer, which keeps nothing alive. Each of them must therefore be
  // wrapped in `keep`, whose closure owns a share of the back end. The map's keys are views of
  // string literals and need no owner.
  const Backend* bp = backend.get();
  std::map<std::string_view, ToolBody> m;
  // Every body keeps the back end alive for as long as the router holds it.
  auto keep = [backend](ToolBody body) -> ToolBody {
    return [backend, body = std::move(body)](const Value& a, CallContext& c) { return body(a, c); };
  };

  m["doc_new"] = keep(with_params<NewParams>([bp](const NewParams& p, CallContext&) {
    // Fields the client left out are not sent, so it is the command that decides about them. Both
    // modes take this same road.
    Value params = Value::object();
    if (p.width) params["width"] = *p.width;
    if (p.height) params["height"] = *p.height;
    if (p.depth) params["depth"] = *p.depth;
    if (p.mode) params["mode"] = *p.mode;
    if (p.background) params["background"] = *p.background;
    if (p.name) params["name"] = *p.name;
    return run_command(*bp, "file.new", std::move(params), true);
  }));

  m["doc_open"] = keep(with_params<OpenParams>([bp](const OpenParams& p, CallContext& context) {
    if (bp->headless) {
      // serve's doc.open, whose refusals of the pages are its own; a long read tells the client how
      // far it is, and stops when the client cancels the call.
      Value params{{"path", p.path}};
      // `page` and `pagesAsLayers` are held as raw JSON, so null is what marks them as not given.
      // Their content is not examined here.
      if (!p.page.is_null()) params["page"] = p.page;
      if (!p.pagesAsLayers.is_null()) params["pagesAsLayers"] = p.pagesAsLayers;
      const CallWatch watch(context);
      return outcome(
          headless_op(*bp, [&](automation::Headless& h) { return h.handle("doc.open", std::move(params)); }));
    }
    // Refused rather than dropped, so the client is not led to think that a page was chosen.
    if (!p.page.is_null() || !p.pagesAsLayers.is_null())
      return fail(
          "bridge mode opens a file as the app opens it; `page` and `pagesAsLayers` need headless mode");
    // Resolved against the workspace first, and the editor gets the resolved path. In headless
    // mode the session receives the client's path and does its own check.
    auto path = relay_read_path(*bp->workspace, p.path);
    if (!path) return fail_with(path.error());
    return outcome(bp->bridge->call("app.open", Value{{"path", *path}}));
  }));

  m["doc_save"] = keep(with_params<SaveParams>(
      [bp](const SaveParams& p, CallContext& c) { return save_impl(*bp, p, false, c); }));
  m["doc_export"] = keep(with_params<SaveParams>(
      [bp](const SaveParams& p, CallContext& c) { return save_impl(*bp, p, true, c); }));

  m["doc_close"] = keep(with_params<DocIndex>([bp](const DocIndex& p, CallContext&) {
    // Tested before anything is sent, so the editor's documents are not touched.
    if (bp->bridge) return fail(headless_only("doc_close"));
    return outcome(headless_op(*bp, [&](automation::Headless& h) { return h.close(p.index); }));
  }));

  m["doc_place"] = keep(with_params<PlaceParams>([bp](const PlaceParams& p, CallContext& context) {
    // The options are gathered once for both modes. The path is not among them yet: the headless
    // session takes it as a separate argument, while the editor's command expects it inside, under
    // "path".
    Value placement = Value::object();
    if (p.scale) placement["scale"] = *p.scale;
    if (p.fit) placement["fit"] = *p.fit;
    // The record holds two numbers, which go out as an array in the same order.
    if (p.center) placement["center"] = Value::array({(*p.center)[0], (*p.center)[1]});
    if (p.smartObject) placement["smartObject"] = *p.smartObject;
    if (!p.page.is_null()) placement["page"] = p.page;
    if (!p.pagesAsLayers.is_null()) placement["pagesAsLayers"] = p.pagesAsLayers;
    if (bp->headless) {
      const CallWatch watch(context);
      return outcome(headless_op(*bp, [&](automation::Headless& h) { return h.place(p.index, p.path, placement); }));
    }
    auto path = relay_read_path(*bp->workspace, p.path);
    if (!path) return fail_with(path.error());
    placement["path"] = *path;
    return run_command(*bp, "file.placeEmbedded", std::move(placement), true);
  }));

  m["doc_select"] = keep(with_params<SelectParams>([bp](const SelectParams& p, CallContext&) {
    if (bp->bridge) return fail(headless_only("doc_select"));
    return outcome(headless_op(*bp, [&](automation::Headless& h) { return h.select(p.index); }));
  }));

  // ---- inspection and previews ----

  m["doc_inspect"] = keep(with_params<DocIndex>([bp](const DocIndex& p, CallContext&) {
    // Inspection changes nothing, so it goes through call_read although it uses the same method as
    // a command.
    if (bp->bridge) {
      return outcome(bp->bridge->call_read(
          "engine.execute", Value{{"command", "document.inspect"}, {"params", optional_index(p.index)}}));
    }
    return outcome(headless_op(*bp, [&](automation::Headless& h) -> AutomationResult<Value> {
      if (p.index || h.session().active_doc() != nullptr) return h.inspect(p.index);
      return Value{{"document", nullptr}, {"session", engine::inspect::session(h.session())}};
    }));
  }));

  // One function for two tool names. It holds nothing but the raw back-end pointer, so each body
  // gets its own copy.
  const auto preview = [bp](const PreviewParams& p, CallContext& context) -> ToolResult {
    const std::uint32_t side = p.max_side.value_or(DEFAULT_PREVIEW_SIDE);
    if (bp->bridge) {
      if (p.index)
        return fail("`index` is only supported in headless mode; bridge previews capture the app window");
      // In bridge mode the picture is the app's window, not the flattened document that headless
      // mode renders.
      return screenshot(*bp, side);
    }
    const CallWatch watch(context);
    auto png = headless_op(*bp, [&](automation::Headless& h) { return h.render_png(p.index, side); });
    if (!png) return fail_with(png.error());
    // The text gives the side asked for, which need not be the size of the image.
    return png_result(*png, fmt::format("flattened preview (max side {})", side));
  };
  m["doc_render_preview"] = keep(with_params<PreviewParams>(preview));
  m["render_preview"] = keep(with_params<PreviewParams>(preview));

  // ---- multi-file and data sets ----

  m["doc_export_layers"] = keep(with_params<ExportLayersParams>([bp](const ExportLayersParams& p,
                                                                     CallContext& context) {
    // The record's field names and the command's keys differ in places: visible_only goes out as
    // "visibleOnly". `wait` is kept out of the options and passed by itself.
    Value options = Value::object();
    if (p.format) options["format"] = *p.format;
    if (p.prefix) options["prefix"] = *p.prefix;
    if (p.visible_only) options["visibleOnly"] = *p.visible_only;
    if (p.quality) options["quality"] = *p.quality;
    if (bp->headless) {
      const CallWatch watch(context);
      return outcome(headless_op(*bp, [&](automation::Headless& h) {
        return h.export_layers(p.index, p.dir, options, p.wait.value_or(true));
      }));
    }
    auto dir = relay_folder(*bp->workspace, p.dir);
    if (!dir) return fail_with(dir.error());
    // Added only after the folder has passed relay_folder, and in the form that function returned.
    options["dir"] = *dir;
    return run_command(*bp, "file.export.layersToFiles", std::move(options), p.wait.value_or(true));
  }));

  m["doc_export_data_sets"] = keep(with_params<ExportDataSetsParams>([bp](const ExportDataSetsParams& p,
                                                                          CallContext& context) {
    // Follows doc_export_layers: shared options first, then the folder as an argument in headless
    // mode or as "dir" for the editor's command. An absent `wait` counts as true in both.
    Value options = Value::object();
    if (p.format) options["format"] = *p.format;
    if (p.data_sets) options["dataSets"] = *p.data_sets;
    if (p.naming) options["naming"] = *p.naming;
    if (bp->headless) {
      const CallWatch watch(context);
      return outcome(headless_op(*bp, [&](automation::Headless& h) {
        return h.export_data_sets(p.index, p.dir, options, p.wait.value_or(true));
      }));
    }
    auto dir = relay_folder(*bp->workspace, p.dir);
    if (!dir) return fail_with(dir.error());
    options["dir"] = *dir;
    return run_command(*bp, "file.export.dataSetsAsFiles", std::move(options), p.wait.value_or(true));
  }));

  m["doc_import_data_sets"] = keep(with_params<ImportDataSetsParams>([bp](const ImportDataSetsParams& p, CallContext&) {
    // Unlike the two exports this has no `wait`; in bridge mode the command is told to wait.
    Value options = Value::object();
    if (p.delimiter) options["delimiter"] = *p.delimiter;
    if (bp->headless) {
      return outcome(
          headless_op(*bp, [&](automation::Headless& h) { return h.import_data_sets(p.index, p.path, options); }));
    }
    auto path = relay_read_path(*bp->workspace, p.path);
    if (!path) return fail_with(path.error());
    options["path"] = *path;
    return run_command(*bp, "file.import.variableDataSets", std::move(options), true);
  }));

  // ---- commands and jobs ----

  m["session_list"] = keep([bp](const Value&, CallContext&) -> ToolResult {
    // In bridge mode the session is the editor's own, so this sends the same request as
    // ui_inspect.
    if (bp->bridge) return outcome(bp->bridge->call_read("ui.inspect", Value::object()));
    // headless_op answers with the lambda's own return type, so the lambda names one that can also
    // hold an error.
    return outcome(headless_op(*bp, [](automation::Headless& h) -> AutomationResult<Value> {
      return engine::inspect::session(h.session());
    }));
  });

  m["command_list"] = keep(with_params<ListParams>([bp](const ListParams& p, CallContext&) {
    auto raw = bp->bridge ? bp->bridge->call_read("engine.commands", Value::object())
                          : headless_op(*bp, [](automation::Headless& h) -> AutomationResult<Value> { return h.command_list(); });
    if (!raw) return fail_with(raw.error());
    // Accepts a bare array or an object with the array under "commands". A reply of another shape
    // leaves this null and yields an empty list, not an error.
    const Value* entries = raw->is_array() ? &*raw
                           : raw->is_object() && raw->contains("commands") && (*raw)["commands"].is_array()
                               ? &(*raw)["commands"]
                               : nullptr;
    Value kept = Value::array();
    if (entries != nullptr) {
      // Lower-cased once before the loop, as list_entry_matches is handed the same filter for each
      // entry.
      const std::string filter = p.filter ? engine::commands::lower_case(*p.filter) : std::string();
      for (const Value& e : *entries) {
        if (p.filter && !engine::commands::list_entry_matches(e, filter)) continue;
        // Drops an entry only if it says outright that it is disabled. One without "enabled", or
        // with a value that is no boolean, stays in the list even when enabled_only is set.
        if (p.enabled_only.value_or(false) && e.is_object() && e.contains("enabled") && e["enabled"].is_boolean() &&
            !e["enabled"].get<bool>()) {
          continue;
        }
        kept.push_back(e);
      }
    }
    return ok_json(kept);
  }));

  m["command_run"] = keep(with_params<RunParams>([bp](const RunParams& p, CallContext& context) {
    // Null and missing parameters become an empty object, so the check and the command both see an
    // object in that case.
    Value params = p.params.is_null() ? Value::object() : p.params;
    if (bp->bridge) {
      // The editor would run it with the user's full rights: it is held to the rules of a confined
      // session first, nested steps and payloads included.
      auto relayed = relayed_command(*bp->workspace, p.id, params);
      if (!relayed) return fail_with(relayed.error());
      // The checked form replaces the client's parameters and is what gets sent; sending the
      // original would pass by what the check settled.
      params = std::move(*relayed);
    }
    // A command the call waits for (a save, an export, a filter) tells the client how far it is.
    const CallWatch watch(context);
    // In headless mode Render Video does not arrive here through call_tool, which answers it
    // beforehand with its own progress reports.
    return run_command(*bp, p.id, std::move(params), p.wait.value_or(true));
  }));

  m["jobs_list"] = keep([bp](const Value&, CallContext&) { return jobs_call(*bp, Value::object(), "jobs.list", true); });

  m["jobs_cancel"] = keep(with_params<JobCancelParams>([bp](const JobCancelParams& p, CallContext&) {
    // Without a job the key is left out and the decision falls to jobs.cancel.
    return jobs_call(*bp, p.job ? Value{{"job", *p.job}} : Value::object(), "jobs.cancel", false);
  }));

  m["command_batch"] = keep(with_params<BatchParams>([bp](const BatchParams& p, CallContext&) -> ToolResult {
    if (p.steps.size() > MAX_BATCH_STEPS) {
      return fail(fmt::format("batch contains {} steps; maximum is {}", p.steps.size(), MAX_BATCH_STEPS));
    }
    Value steps = Value::array();
    for (const RunParams& s : p.steps) {
      // Each step is given the shape of an engine.execute request, with defaults filled in. The
      // bridge loop can therefore send a step as it stands, and the headless batch takes the same
      // list.
      steps.push_back(Value{{"command", s.id},
                            {"params", s.params.is_null() ? Value::object() : s.params},
                            {"wait", s.wait.value_or(true)}});
    }
    const bool stop_on_error = p.stop_on_error.value_or(true);
    if (bp->headless) {
      Value batch = {{"steps", std::move(steps)}, {"stopOnError", stop_on_error}};
      // The whole batch is one operation on the session, with the reply budget and the stop rule
      // handled inside it.
      return outcome(headless_op(*bp, [&](automation::Headless& h) {
        return h.batch_with_budget(batch, automation::BATCH_REPLY_BUDGET, true);
      }));
    }
    // One budget for the whole batch: the replies of all steps draw on it together.
    automation::BatchReplyBudget budget(automation::BATCH_REPLY_BUDGET, true);
    Value results = Value::array();
    std::uint64_t failures = 0;
    for (Value& step : steps) {
      // Wrapped in a lambda so that a refusal by the check and a failure in the editor end up as
      // the same kind of error. Each step is checked just before it is sent, so earlier steps have
      // already taken effect when a later one is refused.
      AutomationResult<Value> reply = [&]() -> AutomationResult<Value> {
        auto relayed =
            relayed_command(*bp->workspace, step["command"].get_ref<const std::string&>(), step["params"]);
        if (!relayed) return std::unexpected(std::move(relayed.error()));
        step["params"] = std::move(*relayed);
        return bp->bridge->call("engine.execute", step);
      }();
      Value step_reply = reply ? Value{{"ok", true}, {"result", std::move(*reply)}}
                               : Value{{"ok", false}, {"error", reply.error().message()}};
      // Charged after the step has run, hence the wording that it may have completed. The reply
      // itself is dropped for a short error, and the loop ends here even if the client asked to go
      // on after errors.
      if (auto charged = budget.charge(step_reply); !charged) {
        ++failures;
        results.push_back(Value{{"ok", false},
                                {"error", fmt::format("batch response budget exceeded; current step may have completed: {}",
                                                      charged.error().message())}});
        break;
      }
      // Read before the reply is moved into the results, after which step_reply no longer holds
      // it.
      const bool failed = !step_reply["ok"].get<bool>();
      results.push_back(std::move(step_reply));
      if (failed) {
        ++failures;
        if (stop_on_error) break;
      }
    }
    // Taken before `results` is moved away below. With five steps, stop on error and a failure in
    // the third, there are three results: "completed" is 2 and "failed" is 1, and the last two
    // steps do not appear.
    const std::uint64_t replies = results.size();
    return ok_json(Value{{"completed", replies - failures}, {"failed", failures}, {"results", std::move(results)}});
  }));

  // ---- the live editor ----

  m["ui_inspect"] = keep([bp](const Value&, CallContext&) -> ToolResult {
    if (bp->headless) return fail(gui_only("ui_inspect"));
    return outcome(bp->bridge->call_read("ui.inspect", Value::object()));
  });

  m["ui_screenshot"] = keep(with_params<ScreenshotParams>([bp](const ScreenshotParams& p, CallContext&) {
    if (bp->headless) return fail(gui_only("ui_screenshot"));
    // Passes 0 when no side is given, not the 1024 of the previews.
    return screenshot(*bp, p.max_side.value_or(0));
  }));

  m["ui_pointer"] = keep(with_params<PointerParams>([bp](const PointerParams& p, CallContext&) {
    if (bp->headless) return fail(gui_only("ui_pointer"));
    Value params = {{"events", p.events}};
    // `modifiers` is raw JSON with null for not given, while `button` is an optional; both are
    // left out when absent.
    if (!p.modifiers.is_null()) params["modifiers"] = p.modifiers;
    if (p.button) params["button"] = *p.button;
    return outcome(bp->bridge->call("ui.pointer", std::move(params)));
  }));

  m["ui_menu_invoke"] = keep(with_params<MenuParams>([bp](const MenuParams& p, CallContext&) {
    if (bp->headless) return fail(gui_only("ui_menu_invoke"));
    // A menu item is a command of the editor: it passes the same check as command_run.
    if (auto allowed = relayed_command(*bp->workspace, p.id, Value::object()); !allowed)
      return fail_with(allowed.error());
    // The check serves only to refuse; its result is not used, and the item's id is sent as the
    // client gave it.
    return outcome(bp->bridge->call("ui.menu.invoke", Value{{"id", p.id}}));
  }));

  m["ui_set"] = keep(with_params<UiSetParams>([bp](const UiSetParams& p, CallContext&) {
    if (bp->headless) return fail(gui_only("ui_set"));
    // What the editor does with a field is its own affair; one that names a file would reach it
    // with the user's full rights.
    if (auto checked = check_ui_fields(p.fields); !checked) return fail_with(checked.error());
    // Sent whole and unaltered once check_ui_fields has accepted it.
    return outcome(bp->bridge->call("ui.set", p.fields));
  }));

  m["control_call"] = keep(with_params<ControlParams>([bp](const ControlParams& p, CallContext&) {
    if (bp->headless) return fail(gui_only("control_call"));
    // The flag comes from the options given when the bridge was made and cannot be changed by a
    // request. The mode is tested first, so a headless server explains bridge mode instead of the
    // flag.
    if (!bp->allow_control_call) {
      return fail(
          "`control_call` relays any control method with raw params, past the read and write roots and the "
          "command checks, so it is off: start the server with `--allow-control-call` to enable it");
    }
    // Nothing is examined or rewritten on this road, unlike in the other tools that reach the
    // editor.
    return outcome(bp->bridge->call(p.method, p.params.is_null() ? Value::object() : p.params));
  }));

  return m;
}

}  // namespace

// The bodies inside `core` hold shares of the back end as well; the pointer here is for
// finish_jobs, which needs the headless session directly.
struct OstrelMcp::Impl {
  std::shared_ptr<const Backend> backend;
  std::unique_ptr<McpCore> core;
};

namespace {

std::shared_ptr<OstrelMcp::Impl> with_backend(std::shared_ptr<const Backend> backend) {
  auto impl = std::make_shared<OstrelMcp::Impl>();
  std::function<ToolResult(const Value&, CallContext&)> render_video;
  // Left empty in bridge mode, and that emptiness is how McpCore knows to send each command_run to
  // its route.
  if (backend->headless) {
    render_video = [backend](const Value& params, CallContext& context) {
      // Lives in this frame for the whole rendering, so the callback may refer to it. What report
      // returns is handed back to render_video after each step.
      ProgressReporter reporter(context);
      return outcome(headless_op(*backend, [&](automation::Headless& h) {
        return h.render_video(params, [&](std::uint64_t done, std::uint64_t total) { return reporter.report(done, total); });
      }));
    };
  }
  impl->core = std::make_unique<McpCore>(bodies(backend), std::move(render_video));
  // Moved last, because both the video closure and bodies() above still need it.
  impl->backend = std::move(backend);
  return impl;
}

}  // namespace

OstrelMcp OstrelMcp::headless_with_workspace(automation::AuthorizedWorkspace workspace) {
  auto backend = std::make_shared<Backend>();
  // The workspace moves into the confined session, which applies it itself; Backend::workspace
  // stays null in this mode.
  backend->headless = std::make_shared<automation::SharedHeadless>(automation::Headless::confined(std::move(workspace)));
  return OstrelMcp(with_backend(std::move(backend)));
}

AutomationResult<OstrelMcp> OstrelMcp::bridge(std::string address, std::string token,
                                              automation::AuthorizedWorkspace workspace, BridgeOptions options) {
  auto client = automation::BridgeClient::create(std::move(address), std::move(token));
  // Returns before a back end exists, so a failed client leaves no half-built server behind.
  if (!client) return std::unexpected(std::move(client.error()));
  auto backend = std::make_shared<Backend>();
  backend->bridge = std::move(*client);
  backend->workspace = std::make_shared<const automation::AuthorizedWorkspace>(std::move(workspace));
  backend->allow_control_call = options.allow_control_call;
  return OstrelMcp(with_backend(std::move(backend)));
}

// Uses the two descriptors for the time of the call. The `io` flag of a failure is kept as the
// kind of error, so a caller can tell a broken stream from other trouble.
AutomationResult<void> OstrelMcp::serve_io(int in_fd, int out_fd, const Notice& notice) {
  auto served = serve_lines(*impl_->core, in_fd, out_fd, notice);
  if (served) return {};
  if (served.error().io) return std::unexpected(AutomationError::io(served.error().text));
  return std::unexpected(AutomationError::message(served.error().text));
}

AutomationResult<void> OstrelMcp::finish_jobs(const Notice& say) {
  // In bridge mode there is no session of our own whose jobs could be waited for, so this succeeds
  // at once.
  if (!impl_->backend->headless) return {};
  return automation::finish_jobs(*impl_->backend->headless, say);
}

// Ignoring SIGPIPE holds for the whole process and is not undone on return; a write to a closed
// pipe then fails with EPIPE. serve_io does not set this, so a program that calls it directly must
// see to the signal itself.
AutomationResult<void> OstrelMcp::serve_stdio(const Notice& notice) {
  // A client that goes away must end the server with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return serve_io(STDIN_FILENO, STDOUT_FILENO, notice);
}

}  // namespace ostrel::mcp
