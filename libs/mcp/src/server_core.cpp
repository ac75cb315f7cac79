/*
 * Settles which protocol version governs a request, then gives a fixed answer or runs a tool body.
 * The constructor builds the table of routes and nothing changes it later, so lookups take no
 * lock. What the client said at initialize is shared state under peer_mutex_, and a later request
 * that names no version falls back to it. tools/call passes the checks of call_tool first, while
 * resources/read runs two of the same bodies directly. A failing body ends tools/call with a tool
 * result, but resources/read with a protocol error.
 */
#include "server_core.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "params.hpp"
#include "repeated_keys.hpp"
#include "ostrel/automation/error.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::mcp {
namespace {

constexpr std::string_view INSTRUCTIONS =
    "Zelvora Ostrel image editor. Start with doc_new/doc_open, discover ids and parameter docs with command_list, "
    "edit with command_run or command_batch (one history step per command). Inspect with doc_inspect and "
    "render_preview; doc_save writes native .ostrel or exports by extension. File paths are relative to the "
    "read/write roots granted at launch. ui_inspect/ui_screenshot and other ui_* tools require bridge mode. Read "
    "ostrel://document and ostrel://commands for live JSON state.";

constexpr std::string_view DOCUMENT_URI = "ostrel://document";
constexpr std::string_view COMMANDS_URI = "ostrel://commands";

// Exact match only: "2025-12-01" sorts between two supported dates and is still refused.
bool supported(std::string_view v) {
  return std::ranges::find(SUPPORTED_VERSIONS, v) != std::end(SUPPORTED_VERSIONS);
}

Value supported_list() {
  Value list = Value::array();
  for (std::string_view v : SUPPORTED_VERSIONS) list.push_back(v);
  return list;
}

// Takes the result by value, so callers can pass a temporary and get it back with three more keys.
// The lifetime is in milliseconds: 600000 is ten minutes, 0 means stale at once.
Value cache_hints(Value result, std::uint64_t ttl_ms) {
  result["resultType"] = "complete";
  result["ttlMs"] = ttl_ms;
  result["cacheScope"] = "private";
  return result;
}

Value resources() {
  return Value::array({
      Value{{"uri", DOCUMENT_URI},
            {"name", "document"},
            {"title", "Active document"},
            {"mimeType", "application/json"},
            {"description", "Live doc_inspect state, or an empty session."}},
      Value{{"uri", COMMANDS_URI},
            {"name", "commands"},
            {"title", "Command catalog"},
            {"mimeType", "application/json"},
            {"description", "Live command_list including enabled state."}},
  });
}

// The pointer leads into `params` and is good only as long as that value lives unchanged. A
// "_meta" that is not an object counts as absent, so it raises no error here.
const Value* meta_of(const Value& params) {
  if (!params.is_object()) return nullptr;
  auto it = params.find("_meta");
  return it != params.end() && it->is_object() ? &*it : nullptr;
}

Reply not_found(std::string_view method) { return Reply::failure(-32601, std::string(method)); }

// The request methods the server answers, in one protocol generation or another.
constexpr std::string_view ANSWERED[] = {
    "initialize",     "ping",          "server/discover",         "tools/list",   "tools/call",
    "resources/list", "resources/read", "resources/templates/list", "prompts/list", "completion/complete",
    "subscriptions/listen"};
// Methods of the protocol that this server does not offer: answered by their bare name.
constexpr std::string_view NOT_OFFERED[] = {"prompts/get",           "logging/setLevel", "resources/subscribe",
                                            "resources/unsubscribe", "tasks/get",        "tasks/update",
                                            "tasks/cancel"};

// A method outside the protocol, a slip most often ("tools/lisst"): said with the one it most
// likely meant, as the command line and serve say theirs.
Reply unknown_method(std::string_view method) {
  // Looked up first so that a real protocol method gets its bare name back, without a suggestion
  // to use some other method.
  if (std::ranges::find(NOT_OFFERED, method) != std::end(NOT_OFFERED)) return not_found(method);
  const std::vector<std::string> names(std::begin(ANSWERED), std::end(ANSWERED));
  std::string text = fmt::format("method not found: `{}`", base::echoed(method));
  if (const std::string near = base::did_you_mean(base::nearest_names(method, names)); !near.empty())
    text += "; " + near;
  return Reply::failure(-32601, std::move(text));
}

// "unknown argument `pth` for doc_open", then what the tool takes and the name it most likely meant,
// as the command line says it of a flag.
std::string unknown_argument(std::string_view key, std::string_view tool, const Value* properties) {
  // `properties` may be null, for a schema without a properties object; the list of names then
  // stays empty and the text ends with "it takes no arguments".
  std::string text = fmt::format("unknown argument `{}` for {}", base::echoed(key), tool);
  std::vector<std::string> names;
  if (properties)
    for (auto it = properties->begin(); it != properties->end(); ++it) names.push_back(it.key());
  if (names.empty()) return text + "; it takes no arguments";
  text += fmt::format("; it takes {}", fmt::join(names, ", "));
  // Only the key the client sent is echoed through base::echoed; the names offered come from the
  // tool's own schema.
  std::vector<std::string> near = base::nearest_names(key, names);
  // serve's engine.execute names the command `command`, which is `id` here.
  if (tool == "command_run" && key == "command") near = {"id"};
  if (const std::string hint = base::did_you_mean(near); !hint.empty()) text += "; " + hint;
  return text;
}

// "tool not found", then the tools the name most likely meant.
std::string unknown_tool(std::string_view name) {
  // The candidates are built from the catalogue at each call, so a tool added to TOOLS is
  // suggested without a change here.
  std::vector<std::string> names;
  for (const ToolSpec& spec : TOOLS) names.emplace_back(spec.name);
  const std::string near = base::did_you_mean(base::nearest_names(name, names));
  if (near.empty()) return fmt::format("tool not found: `{}`", base::echoed(name));
  return fmt::format("tool not found: `{}`; {}", base::echoed(name), near);
}

std::string_view server_version() { return OSTREL_VERSION; }

Value server_identity() { return Value{{"name", SERVER_NAME}, {"version", server_version()}}; }

}  // namespace

// Fails at start-up rather than at the first call: a catalogue tool without a body throws Panic. A
// body whose name is not in TOOLS is ignored and cannot be called.
McpCore::McpCore(const std::map<std::string_view, ToolBody>& bodies,
                 std::function<ToolResult(const Value&, CallContext&)> render_video)
    : render_video_(std::move(render_video)) {
  for (const ToolSpec& spec : TOOLS) {
    auto body = bodies.find(spec.name);
    if (body == bodies.end()) throw base::Panic(fmt::format("no body for the tool `{}`", spec.name));
    // A tool without a record takes the empty schema, so any argument given to it is later refused
    // by call_tool.
    const auto stored = spec.record ? input_schema(*spec.record) : empty_object_schema();
    // The schema is normalised once here and then shared by tools_list and the argument check,
    // which therefore agree on the names a tool takes.
    routes_.emplace(std::string(spec.name),
                    Route{&spec, std::make_shared<const Value>(normalised(*stored)), body->second});
  }
}

std::string_view McpCore::instructions() { return INSTRUCTIONS; }

// An empty object under a capability announces it without options. server/discover calls this with
// an empty version just to take the "capabilities" part, so both answers announce the same.
Value McpCore::server_info(std::string_view protocol_version) {
  return Value{{"protocolVersion", protocol_version},
               {"capabilities", {{"resources", Value::object()}, {"tools", Value::object()}}},
               {"serverInfo", server_identity()},
               {"instructions", INSTRUCTIONS}};
}

Value McpCore::tools_list() const {
  // The router's map already orders the names byte by byte, a prefix first.
  Value tools = Value::array();
  // The conventions are applied to a fresh entry on each call, and the stored schema stays as
  // normalised.
  for (const auto& [name, route] : routes_) {
    tools.push_back(conventions::annotated(name, route.spec->description, *route.input_schema));
  }
  return tools;
}

// The two methods named are those that run a tool body, which may wait for the session mutex or
// for the editor.
bool McpCore::runs_long(std::string_view method) const {
  // A subscription holds no thread while it stays open (Reply::open_until_end): open ones must
  // never take the workers that tool calls need.
  return method == "tools/call" || method == "resources/read";
}

// Never refuses: parameters that are no object, or a version that is no string, count as no
// version asked for.
Reply McpCore::initialize(const Value& params) {
  std::string requested;
  if (params.is_object()) {
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) requested = *v;
  }
  {
    // The block ends the lock before the reply is built. handle reads requested_version_ under the
    // same mutex, as requests may run on several threads.
    std::lock_guard lock(peer_mutex_);
    peer_ = params;
    requested_version_ = requested.empty() ? std::nullopt : std::optional<std::string>(requested);
  }
  std::string negotiated = "2025-11-25";
  // Dates written year first sort as text in time order, so `<` compares versions. "2025-03-26" is
  // older and supported, so it is echoed; "2025-04-01" is older but not supported and gets
  // "2025-11-25", as does an empty string.
  if (requested < LATEST_VERSION && supported(requested)) negotiated = requested;
  return Reply::value(server_info(negotiated));
}

// A refused allocation that no road turned into its own refusal ends the request that met it, never
// the server: the tools answer it as their error, any other method as the protocol's.
Reply McpCore::handle(const Request& request, RequestContext& context) try {
  // initialize is answered before the metadata is looked at, so the version checks below do not
  // apply to it.
  const std::string& method = request.method;
  if (method == "initialize") return initialize(request.params);

  // The version that governs the request: its own metadata's, else the one the client asked for.
  bool new_generation = false;
  std::optional<std::string> governing;
  if (const Value* meta = meta_of(request.params)) {
    if (auto v = meta->find(META_PROTOCOL_VERSION); v != meta->end()) {
      // The dumped form only gives `named` a value for the test; the error data carries the
      // client's own value, whatever its type.
      const std::string named = v->is_string() ? v->get<std::string>() : v->dump();
      if (!v->is_string() || !supported(named)) {
        return Reply::failure(-32022, "Unsupported protocol version",
                              Value{{"requested", *v}, {"supported", supported_list()}});
      }
      governing = named;
      // Older versions may name themselves in the metadata without stating capabilities.
      // server/discover is exempt too, so a client can ask what is supported with the version key
      // alone.
      if (named >= LATEST_VERSION && method != "server/discover") {
        std::vector<std::string> missing;
        auto caps = meta->find(META_CLIENT_CAPABILITIES);
        // An empty object is enough; only a missing key or another type is refused.
        if (caps == meta->end() || !caps->is_object()) missing.emplace_back(META_CLIENT_CAPABILITIES);
        if (!missing.empty()) {
          return Reply::failure(-32602, fmt::format("request _meta is missing or has malformed required fields: {}",
                                                    fmt::join(missing, ", ")));
        }
        new_generation = true;
      }
    }
  }
  // The request's own version wins over the remembered one: after an initialize, a request whose
  // metadata names "2025-06-18" is judged by that date alone. The value is copied under the lock
  // and used after it.
  if (!governing) {
    std::lock_guard lock(peer_mutex_);
    governing = requested_version_;
  }
  if (governing && *governing >= LATEST_VERSION) new_generation = true;

  if (method == "server/discover") {
    Value result = {{"supportedVersions", supported_list()},
                    {"capabilities", server_info("")["capabilities"]},
                    {"instructions", INSTRUCTIONS},
                    {"_meta", {{META_SERVER_INFO, server_identity()}}}};
    return Reply::value(std::move(result));
  }
  // ping and subscriptions/listen are the mirror of each other: the first is answered only to the
  // older generation, the second only to the newer.
  if (method == "ping") return new_generation ? not_found(method) : Reply::value(Value::object());
  // Ten minutes are fair for the tools, since the routes do not change while the server runs.
  if (method == "tools/list") return Reply::value(cache_hints(Value{{"tools", tools_list()}}, 600000));
  if (method == "tools/call") {
    // Repeated keys are sought in the raw text, because the parsed value keeps no trace of a key
    // given twice.
    auto outcome = call_tool(request.params, context, repeated_argument_key(request.text));
    // An RpcError is a protocol failure; a ToolResult, even one that reports an error, goes out as
    // an ordinary reply.
    if (auto* error = std::get_if<RpcError>(&outcome)) return Reply::failure(error->code, error->message);
    auto text = encode_tool_result(std::get<ToolResult>(outcome));
    // By now the tool has run, so a result that cannot be encoded must not read as if nothing had
    // happened.
    if (!text) text = encode_tool_result(fail(fmt::format("{}; operation may have completed", text.error())));
    return Reply::text(std::move(*text));
  }
  if (method == "resources/list") return Reply::value(cache_hints(Value{{"resources", resources()}}, 600000));
  if (method == "resources/read") return read_resource(request.params, new_generation, context);
  if (method == "resources/templates/list") return Reply::value(Value{{"resourceTemplates", Value::array()}});
  if (method == "prompts/list") return Reply::value(Value{{"prompts", Value::array()}});
  if (method == "completion/complete") return Reply::value(Value{{"completion", {{"values", Value::array()}}}});
  if (method == "subscriptions/listen") return new_generation ? listen(request, context) : not_found(method);
  return unknown_method(method);
} catch (const std::bad_alloc&) {
  return Reply::failure(-32603, automation::NO_MEMORY_FOR_REQUEST);
}

// The order of the checks decides which error a client sees: shape of the request, unknown
// argument names, the special cases of command_batch and command_run, unknown tool, repeated key,
// and last the body.
std::variant<ToolResult, RpcError> McpCore::call_tool(const Value& params, RequestContext& context,
                                                     const std::optional<std::string>& repeated) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    return RpcError{-32602, "invalid params: `name` must be a string", nullptr};
  }
  // A reference into `params`, not a copy; `params` must outlive every use of it below.
  const std::string& name = params["name"].get_ref<const std::string&>();
  // Missing and null arguments are the same and reach the body as null.
  Value arguments = params.contains("arguments") ? params["arguments"] : Value(nullptr);
  if (!arguments.is_null() && !arguments.is_object()) {
    return RpcError{-32602, "invalid params: `arguments` must be an object", nullptr};
  }
  CallContext call{context, nullptr};
  if (const Value* meta = meta_of(params)) {
    // A token of any other type is dropped silently: the call still runs, with the token left
    // null.
    if (auto token = meta->find("progressToken"); token != meta->end() && (token->is_string() || token->is_number())) {
      call.progress_token = *token;
    }
  }

  auto route = routes_.find(name);
  // An unknown tool skips this check and is reported further down. Only top-level names are
  // compared, and the first unknown one ends the call.
  if (route != routes_.end() && arguments.is_object() && !arguments.empty()) {
    const Value& schema = *route->second.input_schema;
    const Value* props = schema.contains("properties") && schema["properties"].is_object() ? &schema["properties"] : nullptr;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
      if (props == nullptr || !props->contains(it.key())) return RpcError{-32602, unknown_argument(it.key(), name, props), nullptr};
    }
  }
  const std::optional<std::string> repeated_error =
      repeated ? std::optional<std::string>(fmt::format("duplicate field `{}`", *repeated)) : std::nullopt;
  // Reads the record here just for its errors, which thereby become protocol errors; the body
  // reads it again and would report them as a tool result.
  if (name == "command_batch") {
    if (repeated_error) return RpcError{-32602, *repeated_error, nullptr};
    if (auto read = read_params<BatchParams>(arguments); !read) return RpcError{-32602, read.error().message(), nullptr};
  }
  // render_video_ is set in headless mode only. Without it command_run falls through to its route,
  // whatever the command is.
  if (name == "command_run" && render_video_) {
    if (repeated_error) return RpcError{-32602, *repeated_error, nullptr};
    auto read = read_params<RunParams>(arguments);
    if (!read) return RpcError{-32602, read.error().message(), nullptr};
    if (read->id == "file.export.renderVideo") {
      // The body of command_run is bypassed, so its handling of null parameters is repeated here.
      return render_video_(read->params.is_null() ? Value::object() : read->params, call);
    }
  }
  if (route == routes_.end()) return RpcError{-32602, unknown_tool(name), nullptr};
  // The route would read its record from the value, where the repeat no longer shows.
  if (repeated_error) return fail(fmt::format("failed to deserialize parameters: {}", *repeated_error));
  try {
    return route->second.body(arguments, call);
  } catch (const std::bad_alloc&) {
    // Caught here so that the client gets a tool result; left to handle, it would become a
    // protocol error.
    return fail(automation::NO_MEMORY_FOR_REQUEST);
  }
}

// Runs the body with an empty object and without call_tool, so what the two tools do with no
// arguments is what the resources show.
Reply McpCore::read_resource(const Value& params, bool new_generation, RequestContext& context) {
  if (!params.is_object() || !params.contains("uri") || !params["uri"].is_string()) {
    return Reply::failure(-32602, "invalid params: `uri` must be a string");
  }
  const std::string uri = params["uri"].get<std::string>();
  const char* tool = uri == DOCUMENT_URI ? "doc_inspect" : uri == COMMANDS_URI ? "command_list" : nullptr;
  // The same mistake has a different code in each generation: -32602 in the newer, -32002 in the
  // older.
  if (tool == nullptr) return Reply::failure(new_generation ? -32602 : -32002, fmt::format("unknown resource `{}`", base::echoed(uri)));
  CallContext call{context, nullptr};
  // The lookup is not tested, so doc_inspect and command_list must both stay in the catalogue.
  const ToolResult result = routes_.find(tool)->second.body(Value::object(), call);
  std::string text = result.joined_text();
  if (result.is_error) return Reply::failure(-32603, std::move(text));
  Value contents = Value::array({Value{{"uri", uri}, {"mimeType", "application/json"}, {"text", std::move(text)}}});
  // A lifetime of 0, because the next command may change what was just read.
  return Reply::value(cache_hints(Value{{"contents", std::move(contents)}}, 0));
}

// The request's id doubles as the subscription id, in the acknowledgement and in the closing
// result. The acknowledgement has to go out first; without a peer, or when it cannot be sent, the
// subscription is refused.
Reply McpCore::listen(const Request& request, RequestContext& context) {
  const Value id = request.id;
  if (context.peer == nullptr ||
      !context.peer->notify("notifications/subscriptions/acknowledged", Value{{"_meta", {{META_SUBSCRIPTION_ID, id}}}})) {
    return Reply::failure(-32603, "failed to acknowledge subscription: the output has closed");
  }
  // Nothing is ever delivered: the server announces no subscriptions. The request stays open
  // until the client cancels it or the connection ends.
  return Reply::open_until_end(Value{{"_meta", {{META_SUBSCRIPTION_ID, id}, {META_SERVER_INFO, server_identity()}}}});
}

}  // namespace ostrel::mcp
