// Request handling: version negotiation, the metadata of the newest protocol generation, fixed
// answers, tool-call checks and resources, over bodies that report what they were given.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "repeated_keys.hpp"
#include "server_core.hpp"

namespace ostrel::mcp {
namespace {

// Puts a real McpCore behind recording bodies, so a test sees both the reply and whether a call
// got as far as a body. Protocol methods go through ask, which builds the request and its context;
// tests of arguments call call_tool directly to tell an RpcError from a ToolResult. The bodies
// write to called and render_called through a captured this, so a Core must stay where it was
// built. What initialize settles stays in the core between requests, which is why tests that need
// a fresh start build a new one.
struct Core {
  std::vector<std::string> called;
  bool render_called = false;
  std::unique_ptr<McpCore> core;

  explicit Core(bool headless = true) {
    std::map<std::string_view, ToolBody> bodies;
    for (const ToolSpec& t : TOOLS) {
      bodies[t.name] = [this, name = std::string(t.name)](const Value& args, CallContext&) {
        called.push_back(name);
        if (name == "command_list") return fail("bridge: `engine.commands` failed: down");
        return ok_json(Value{{"tool", name}, {"args", args}});
      };
    }
    // Left empty when not headless, and that is what puts the core in bridge mode: command_run
    // then reaches its own body instead of this function.
    std::function<ToolResult(const Value&, CallContext&)> render;
    if (headless) render = [this](const Value&, CallContext&) {
      render_called = true;
      return ok_json(Value{{"frames", 1}});
    };
    core = std::make_unique<McpCore>(bodies, render);
  }
  // Each request gets a new default context and the id 1, so nothing carries over from one ask to
  // the next except what the core itself keeps. A test that needs a peer or another id calls
  // handle directly.
  Reply ask(std::string method, Value params = Value::object()) {
    RequestContext context;
    return core->handle(Request{1, std::move(method), std::move(params)}, context);
  }
};

// Params that carry only the per-request metadata. With caps false the version is there but the
// client capabilities are missing, which the core must refuse.
Value meta(std::string_view version, bool caps = true) {
  Value m = {{META_PROTOCOL_VERSION, version}};
  if (caps) m[META_CLIENT_CAPABILITIES] = Value::object();
  return Value{{"_meta", m}};
}

TEST(Server, VersionNegotiation) {
  struct Case {
    const char* requested;
    const char* answered;
  };
  // A version that initialize can agree to comes back unchanged; the rest get 2025-11-25, whether
  // older (1999-01-01) or newer (2099-01-01). 2026-07-28 is among the latter although requests may
  // name it in their _meta, so it is never the outcome of this handshake.
  for (const Case c : {Case{"2025-03-26", "2025-03-26"}, Case{"2024-11-05", "2024-11-05"}, Case{"2026-07-28", "2025-11-25"},
                       Case{"1999-01-01", "2025-11-25"}, Case{"2099-01-01", "2025-11-25"}}) {
    Core s;
    const Reply r = s.ask("initialize", Value{{"protocolVersion", c.requested}});
    EXPECT_EQ(r.result["protocolVersion"], c.answered);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r.result["serverInfo"], (Value{{"name", "ostrel"}, {"version", OSTREL_VERSION}}));
    EXPECT_EQ(r.result["capabilities"], Value::parse(R"({"resources":{},"tools":{}})"));
    EXPECT_TRUE(r.result["instructions"].get<std::string>().ends_with("ostrel://commands for live JSON state."));
  }
}

TEST(Server, GenerationsAndFixedAnswers) {
  Core s;
  s.ask("initialize", Value{{"protocolVersion", "2025-11-25"}});
  EXPECT_EQ(s.ask("ping").result, Value::object());
  // The same ping that was just answered is refused once its metadata names the newest generation:
  // the generation is chosen per request, not fixed by the earlier initialize.
  EXPECT_EQ(s.ask("ping", meta("2026-07-28")).error->message, "ping");
  const Reply bad = s.ask("tools/list", meta("2099-01-01"));
  EXPECT_EQ(bad.error->code, -32022);
  EXPECT_EQ(bad.error->data["supported"].size(), 5u);
  // The metadata is checked before the method. With complete metadata this ping is refused by
  // name, but without the capabilities the error is about the missing field.
  const Reply no_caps = s.ask("ping", meta("2026-07-28", false));
  EXPECT_EQ(no_caps.error->code, -32602);
  EXPECT_EQ(no_caps.error->message,
            "request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities");
  EXPECT_EQ(s.ask("server/discover").result["supportedVersions"].size(), 5u);
  // Methods the protocol knows but this core does not serve here get the bare method name as
  // message, unlike the unknown ones below with the same code. These requests carry no metadata;
  // subscriptions/listen is accepted when it names 2026-07-28.
  for (const char* m : {"prompts/get", "logging/setLevel", "resources/subscribe", "tasks/get", "subscriptions/listen"}) {
    const Reply r = s.ask(m);
    EXPECT_EQ(r.error->code, -32601) << m;
    EXPECT_EQ(r.error->message, m);
  }
  // A method outside the protocol is said to be so, with the one it most likely meant.
  struct Unknown {
    const char* method;
    const char* message;
  };
  for (const Unknown& u : {Unknown{"foo/bar", "method not found: `foo/bar`"},
                           Unknown{"nosuch", "method not found: `nosuch`"},
                           Unknown{"tools/lisst", "method not found: `tools/lisst`; did you mean `tools/list`?"},
                           Unknown{"resources/raed",
                                   "method not found: `resources/raed`; did you mean `resources/read` or `resources/list`?"},
                           Unknown{"initialise", "method not found: `initialise`; did you mean `initialize`?"}}) {
    const Reply r = s.ask(u.method);
    EXPECT_EQ(r.error->code, -32601) << u.method;
    EXPECT_EQ(r.error->message, u.message);
  }
  // Prompts and completions are not among the announced capabilities, yet listing them gives an
  // empty answer rather than an error.
  EXPECT_EQ(s.ask("prompts/list").result, Value::parse(R"({"prompts":[]})"));
  EXPECT_EQ(s.ask("completion/complete").result, Value::parse(R"({"completion":{"values":[]}})"));
  // The cursor is arbitrary and does not matter: the list still comes back.
  const Value resources = s.ask("resources/list", Value{{"cursor", "x"}}).result;
  EXPECT_EQ(resources["resources"][1]["uri"], "ostrel://commands");
  EXPECT_EQ(resources["ttlMs"], 600000);
  EXPECT_EQ(resources["cacheScope"], "private");
}

// A subscription is acknowledged at once and then kept open by the transport, without a worker.
TEST(Server, SubscriptionIsKeptOpen) {
  struct Notes final : Peer {
    std::vector<std::string> methods;
    bool notify(std::string_view method, const Value&) override {
      methods.emplace_back(method);
      return true;
    }
  } peer;
  Core s;
  RequestContext context{&peer, nullptr, nullptr};
  const Reply r = s.core->handle(Request{7, "subscriptions/listen", meta("2026-07-28")}, context);
  EXPECT_TRUE(r.kept_open);
  // The subscription takes the id of the request that opened it, so 7 goes in and 7 comes out.
  EXPECT_EQ(r.result["_meta"]["io.modelcontextprotocol/subscriptionId"], 7);
  EXPECT_EQ(peer.methods, std::vector<std::string>{"notifications/subscriptions/acknowledged"});
  EXPECT_FALSE(s.core->runs_long("subscriptions/listen"));
  EXPECT_TRUE(s.core->runs_long("tools/call"));
}

// A key given twice anywhere in the arguments (found in the request's text) fails the call: in a
// record the tool reads, and in the params it passes on to a command, where the command would run
// with one of the two values.
TEST(Server, ArgumentKeyGivenTwice) {
  const struct {
    const char* line;
    std::optional<std::string> repeated;
  } cases[] = {
      {R"({"params":{"name":"doc_new","arguments":{"width":1,"height":2,"width":3}}})", "width"},
      {R"({"params":{"arguments":{"steps":[{"id":"a"},{"id":"b","params":{"k":1,"k":2},"id":"c"}]}}})", "k"},
      {R"({"params":{"arguments":{"id":"\u0061","i\u0064":"b"}}})", "id"},
      {R"({"params":{"arguments":{"id":"filter.blur.gaussianBlur","params":{"radius":"x","radius":1}}}})", "radius"},
      {R"({"params":{"arguments":{"steps":{"id":1,"id":2}}}})", "id"},
      {R"({"params":{"arguments":{"params":{"a":[{"x":1},{"x":2,"x":3}]}}}})", "x"},
      // Outside the arguments the request's own members are the protocol's.
      {R"({"params":{"name":"a","name":"b","arguments":{}}})", std::nullopt},
      {R"({"arguments":{"a":1,"a":2}})", std::nullopt},
      {R"({"params":{"arguments":{"a":[1,1],"b":{"a":1}}}})", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(repeated_argument_key(c.line), c.repeated) << c.line;

  Core s;
  RequestContext context;
  // The repeated key is passed separately because the arguments built here hold each key once, as
  // parsed arguments would.
  const auto call = [&](const char* tool, Value arguments, const char* repeated) {
    return s.core->call_tool(Value{{"name", tool}, {"arguments", std::move(arguments)}}, context, repeated);
  };
  EXPECT_EQ(std::get<RpcError>(call("command_batch", {{"steps", Value::array()}}, "steps")).message,
            "duplicate field `steps`");
  // The command tools report the repeat as a request error, whereas doc_new below reports it as
  // text in a tool result.
  EXPECT_EQ(std::get<RpcError>(call("command_run", {{"id", "x"}}, "id")).message, "duplicate field `id`");
  EXPECT_EQ(std::get<ToolResult>(call("doc_new", {{"width", 1}}, "width")).joined_text(),
            "failed to deserialize parameters: duplicate field `width`");
  // An unknown name is reported first, as before any reading.
  EXPECT_EQ(std::get<RpcError>(call("doc_new", {{"w", 1}}, "w")).message,
            "unknown argument `w` for doc_new; it takes background, depth, height, mode, name, width");
  EXPECT_TRUE(s.called.empty());
}

TEST(Server, ToolListAndCalls) {
  Core s;
  const Value tools = s.ask("tools/list").result["tools"];
  // The count and the two positions below pin the tool table, so adding or moving a tool means
  // updating them.
  ASSERT_EQ(tools.size(), 25u);
  EXPECT_EQ(tools[5]["name"], "doc_export");
  EXPECT_EQ(tools[6]["name"], "doc_export_data_sets");
  EXPECT_EQ(s.ask("tools/list").result, s.ask("tools/list").result);

  RequestContext context;
  const auto call = [&](Value params) { return s.core->call_tool(params, context); };
  // Also asserts that the call was refused as a request error: std::get throws if it holds a
  // ToolResult.
  const auto error = [&](Value params) { return std::get<RpcError>(call(std::move(params))).message; };
  // A wrong name says what the tool takes, or which tools there are, and the one most likely meant.
  EXPECT_EQ(
      error(Value{{"name", "doc_open"}, {"arguments", {{"path", "a"}, {"pathx", 1}, {"zz", 2}}}}),
      "unknown argument `pathx` for doc_open; it takes page, pagesAsLayers, path; did you mean `path`?");
  // The call above has two unknown names, pathx and zz, and is told of the first alone. Here a
  // letter is missing instead of added, and the suggestion is the same.
  EXPECT_EQ(error(Value{{"name", "doc_open"}, {"arguments", {{"pth", "a"}}}}),
            "unknown argument `pth` for doc_open; it takes page, pagesAsLayers, path; did you mean `path`?");
  EXPECT_EQ(error(Value{{"name", "doc_save"}, {"arguments", {{"qualty", 5}}}}),
            "unknown argument `qualty` for doc_save; it takes dpxBits, format, index, jpegSubsampling, path, "
            "quality, "
            "tgaBits, tiffLayers, wait; did you mean `quality`?");
  EXPECT_EQ(error(Value{{"name", "session_list"}, {"arguments", {{"x", 1}}}}),
            "unknown argument `x` for session_list; it takes no arguments");
  // serve's spelling of the command, in a run and in a batch's step, is told the one used here.
  EXPECT_EQ(error(Value{{"name", "command_run"}, {"arguments", {{"command", "layer.new.layer"}}}}),
            "unknown argument `command` for command_run; it takes id, params, wait; did you mean `id`?");
  // A step's fields are checked by a different reader than the tool's own arguments, hence the
  // other wording. Value::array keeps the single step a list of one.
  EXPECT_EQ(error(Value{{"name", "command_batch"},
                        {"arguments", {{"steps", Value::array({Value{{"command", "layer.new.layer"}}})}}}}),
            "unknown field `command`, expected one of `id`, `params`, `wait`; did you mean `id`?");
  // The tool name is looked up first, so the stray argument x goes unmentioned.
  EXPECT_EQ(error(Value{{"name", "nope"}, {"arguments", {{"x", 1}}}}), "tool not found: `nope`");
  EXPECT_EQ(error(Value{{"name", "doc_opn"}}), "tool not found: `doc_opn`; did you mean `doc_open`?");
  EXPECT_EQ(error(Value{{"name", "comand_run"}}), "tool not found: `comand_run`; did you mean `command_run`?");
  // A name from outside is repeated only so far, and costs no search however long it is.
  const std::string long_name(1 << 20, 'd');
  // Of the 1048576 characters, 256 are repeated, then an ellipsis, and no suggestion follows.
  EXPECT_EQ(error(Value{{"name", long_name}}), "tool not found: `" + std::string(256, 'd') + "\u2026`");
  EXPECT_EQ(error(Value{{"name", "command_batch"}}), "missing field `steps`");
  EXPECT_EQ(error(Value{{"name", "command_run"}, {"arguments", Value::object()}}), "missing field `id`");
  EXPECT_TRUE(std::holds_alternative<ToolResult>(call(Value{{"name", "session_list"}, {"arguments", Value::object()}})));
  call(Value{{"name", "command_run"}, {"arguments", {{"id", "file.export.renderVideo"}}}});
  EXPECT_TRUE(s.render_called);
  // One entry after all the calls above: the refused ones never reached a body, and the render
  // went to its own function without passing through the body of command_run.
  EXPECT_EQ(s.called, std::vector<std::string>{"session_list"});

  // In bridge mode command_run goes to its own body, whose reader reports in a tool result.
  Core bridge(false);
  RequestContext c2;
  auto r = bridge.core->call_tool(Value{{"name", "command_run"}, {"arguments", {{"id", "file.export.renderVideo"}}}}, c2);
  EXPECT_EQ(bridge.called, std::vector<std::string>{"command_run"});
  EXPECT_FALSE(std::get<ToolResult>(r).is_error);
}

TEST(Server, Resources) {
  Core s;
  const Reply doc = s.ask("resources/read", Value{{"uri", "ostrel://document"}});
  // A document read is a doc_inspect call with empty arguments. The body sets tool before args,
  // but the text has its keys in sorted order.
  EXPECT_EQ(doc.result["contents"][0]["text"], R"({"args":{},"tool":"doc_inspect"})");
  EXPECT_EQ(doc.result["ttlMs"], 0);
  const Reply failed = s.ask("resources/read", Value{{"uri", "ostrel://commands"}});
  EXPECT_EQ(failed.error->code, -32603);
  EXPECT_EQ(failed.error->message, "bridge: `engine.commands` failed: down");
  // A resource is matched by its exact address: another letter case, a trailing slash or a query
  // makes it unknown.
  for (const char* uri : {"ostrel://Document", "ostrel://document/", "ostrel://document?x=1"}) {
    const Reply r = s.ask("resources/read", Value{{"uri", uri}});
    EXPECT_EQ(r.error->code, -32002);
    EXPECT_EQ(r.error->message, fmt::format("unknown resource `{}`", uri));
  }
  Value new_gen = meta("2026-07-28");
  new_gen["uri"] = "x";
  // An unknown resource is -32602 under the newest generation, where the requests above without
  // metadata get -32002.
  EXPECT_EQ(s.ask("resources/read", new_gen).error->code, -32602);
}

}  // namespace
}  // namespace ostrel::mcp
