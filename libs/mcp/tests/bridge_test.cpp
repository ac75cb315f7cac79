// Bridge mode against a stand-in editor on a loopback port: what each tool sends, what it makes of
// the reply, and the paths and commands it refuses before anything is sent.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "base64.hpp"
#include "ostrel/automation/bridge.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/mcp/server.hpp"
#include "pipes.hpp"

namespace ostrel::mcp {
namespace {

namespace fs = std::filesystem;
using testing::PipeClient;
using base::json::Value;

// Both ends of a test use this one value. FakeEditor answers "auth" with ok and does not look at
// what came with it, so no test here depends on the token's content.
const std::string TOKEN(64, 'c');

// Answers every control method with `answer(method, params)` after the "auth" request, and keeps
// what it was sent.
class FakeEditor {
 public:
  // Port 0 in the zeroed address makes the kernel pick a free port, so tests running side by side
  // do not collide. The number is known only after bind, hence getsockname before port_ is read.
  // Listening starts before the thread does, so a client that connects early waits in the backlog.
  explicit FakeEditor(std::function<Value(const std::string&, const Value&)> answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // There is no result to hand back from a constructor and no test can go on without the
    // listener, so a failure ends the whole test process.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 4) != 0) std::abort();
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started in the constructor body and not in the initializer list: thread_ is declared before
    // mutex_ and sent_, and serve() uses both, so they must exist first.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down wakes a serve() blocked in accept4, which then returns. A serve()
  // still reading from a connection leaves that loop only when the peer closes or the read fails,
  // so the bridge's side has to be gone before this runs, or join() waits.
  ~FakeEditor() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so a test can go through it while the thread is still
  // running. "auth" requests are not in it.
  std::vector<Value> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  // Runs on thread_ and handles one connection at a time; a second client waits until the first
  // one closes. A failing accept4 is the way out, which is how the destructor stops it.
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // One buffer per connection, so half a line left by a client that went away cannot run into
      // the next client's first request.
      std::string buffer;
      char chunk[65536];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Requests are separated by newlines, but a read follows no such borders: it may bring
        // half a request or several. Complete lines are taken off the front one by one and the
        // rest stays for the next read.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
          const Value request = Value::parse(buffer.substr(0, nl));
          buffer.erase(0, nl + 1);
          // The request's id is echoed so the caller can match the reply. For "auth" this is the
          // whole answer, without a "result".
          Value reply = {{"id", request["id"]}, {"ok", true}};
          if (request["method"] != "auth") {
            {
              // Recorded before the reply is written, so once a tool call has returned, its
              // request is already in sent(). The lock ends before answer_ runs, so an answer
              // function is not called with the mutex held.
              std::lock_guard lock(mutex_);
              sent_.push_back(request);
            }
            reply["result"] = answer_(request["method"], request["params"]);
          }
          const std::string line = reply.dump() + "\n";
          if (::write(fd, line.data(), line.size()) < 0) break;
        }
      }
      ::close(fd);
    }
  }

  // Called on the editor's thread, not the test's. Whatever it captures by reference has to
  // outlive this object.
  std::function<Value(const std::string&, const Value&)> answer_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  // Guards sent_, which the editor's thread fills and the test reads.
  std::mutex mutex_;
  std::vector<Value> sent_;
};

// A flat image with every byte at 200, encoded as PNG and then base64, the form in which the app
// returns a screenshot. 100 by 50 takes 100 * 50 * 4 = 20000 bytes; the cast comes first so the
// product is computed in std::size_t and not in 32 bits.
std::string png_base64(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 200);
  auto image = codecs::Image::from_raw(w, h, codecs::ChannelLayout::Rgba, codecs::SampleType::U8, std::move(px));
  return base64_encode(*codecs::encode(*image, codecs::Format::Png, codecs::EncodeOptions{}));
}

// A bridge server wired to a FakeEditor, with an MCP client in front of it. Member order matters:
// root is initialized from folder, and the server made in the constructor needs the editor's
// address.
struct Bridged {
  ostrel::test_support::TempFolder folder{"ostrel-mcp-bridge"};
  fs::path root;
  FakeEditor editor;
  std::unique_ptr<PipeClient> client;
  // Starts at 1 because the constructor uses id 0 for "initialize".
  int next_id = 1;

  // `answer` decides what the app replies. `control_call` stays off unless a test asks for it, so
  // the default also serves the test of its refusal.
  Bridged(std::function<Value(const std::string&, const Value&)> answer, bool allow_control_call = false)
      : root(folder.path()), editor(std::move(answer)) {
    fs::create_directories(root / "in");
    // A sibling of "in", beneath the temporary folder but not beneath the automation root, so
    // "../outside/s.png" names a file that exists and is refused for where it lies.
    fs::create_directories(root / "outside");
    // One byte is enough: opening a file through the bridge checks and relays its path, and no
    // test here needs this to be a real image.
    std::ofstream(root / "in" / "a.png") << "x";
    std::ofstream(root / "outside" / "s.png") << "x";
    // The link itself lies inside the root and its target outside, so looking at the name alone
    // would let it through.
    fs::create_symlink(root / "outside" / "s.png", root / "in" / "link.png");
    ::mkfifo((root / "in" / "fifo.png").c_str(), 0600);
    // The same folder is both read root and write root, which is why opened and saved paths in
    // these tests all come out beneath "in".
    auto ws = automation::AuthorizedWorkspace::open((root / "in").string(), (root / "in").string());
    auto server = OstrelMcp::bridge(editor.address(), TOKEN, std::move(*ws), BridgeOptions{allow_control_call});
    EXPECT_TRUE(server);
    // The server moves into the lambda, which then owns it for as long as it serves; `mutable`
    // keeps the captured server non-const. An empty string stands for a clean end, anything else
    // is the error text.
    client = std::make_unique<PipeClient>([server = std::move(*server)](int in, int out) mutable {
      auto r = server.serve_io(in, out);
      return r ? std::string() : r.error().message();
    });
    // MCP wants the handshake before any tool call, so its reply is collected here and each test
    // can begin with call().
    client->send(Value{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-06-18"}}}});
    client->reply(0);
  }
  ~Bridged() {
    // The client goes first, before the folder is removed and before the editor's destructor,
    // which joins a thread that may still be reading from the bridge's connection.
    client.reset();
    fs::remove_all(root);
  }
  // Sends one tools/call under a fresh id and returns the "result" member of its reply. A tool
  // that refuses also answers with a result, marked by "isError", so callers can read refusals the
  // same way.
  Value call(std::string name, Value args) {
    const int id = next_id++;
    client->send(Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                       {"params", {{"name", std::move(name)}, {"arguments", std::move(args)}}}});
    return client->reply(id)["result"];
  }
  // Takes the last content item: a screenshot has its image first and its caption after it, while
  // a plain answer has a single item that is also the last.
  static std::string text(const Value& result) { return result["content"].back()["text"]; }
};

// `true` turns `control_call` on. Command "b" has no "enabled" field, which must count as enabled,
// while "a" says false and is filtered out.
TEST(Bridge, WhatEachToolSends) {
  Bridged b([](const std::string& method, const Value&) -> Value {
    if (method == "engine.commands") return Value{{"commands", Value::array({Value{{"id", "a"}, {"enabled", false}}, Value{{"id", "b"}}})}};
    return Value{{"echo", method}};
  }, true);
  const std::string in = (b.root / "in").string();
  b.call("ui_set", {{"fields", {{"zoom", 2}}}});
  b.call("control_call", {{"method", "ui.dialog.open"}});
  // A null `params` and a missing one must both arrive as an empty object.
  b.call("control_call", {{"method", "ui.dialog.open"}, {"params", nullptr}});
  b.call("ui_pointer", {{"events", Value::array({Value{{"kind", "hover"}}})}});
  // The relative path is made absolute beneath the write root, and `tiffLayers` set to false is
  // left out of the request while `tgaBits` goes along.
  b.call("doc_save", {{"path", "out.tga"}, {"tgaBits", 32}, {"tiffLayers", false}});
  b.call("doc_inspect", {{"index", 2}});
  b.call("doc_open", {{"path", "a.png"}});
  // The folder need not exist yet: "layers" is passed on as in + "/layers". The `index` does not
  // appear in what is sent.
  b.call("doc_export_layers", {{"dir", "layers"}, {"index", 3}});
  b.call("command_run", {{"id", "layer.new.layer"}});
  // The filter is applied in the bridge, not in the app: the request goes out with empty params
  // and the reply still lists both commands.
  EXPECT_EQ(Bridged::text(b.call("command_list", {{"enabled_only", true}})), R"([{"id":"b"}])");
  const std::vector<Value> sent = b.editor.sent();
  // In the order of the calls above, one entry per call. Tool names turn into control methods
  // here, and most document and command tools share "engine.execute" with the command's own params
  // nested one level deeper.
  const Value expected = Value::array({
      Value{{"method", "ui.set"}, {"params", {{"zoom", 2}}}},
      Value{{"method", "ui.dialog.open"}, {"params", Value::object()}},
      Value{{"method", "ui.dialog.open"}, {"params", Value::object()}},
      Value{{"method", "ui.pointer"}, {"params", {{"events", Value::array({Value{{"kind", "hover"}}})}}}},
      Value{{"method", "app.save"}, {"params", {{"path", in + "/out.tga"}, {"tgaBits", 32}}}},
      Value{{"method", "engine.execute"}, {"params", {{"command", "document.inspect"}, {"params", {{"document", 2}}}}}},
      Value{{"method", "app.open"}, {"params", {{"path", in + "/a.png"}}}},
      Value{{"method", "engine.execute"},
            {"params", {{"command", "file.export.layersToFiles"}, {"params", {{"dir", in + "/layers"}}}, {"wait", true}}}},
      Value{{"method", "engine.execute"},
            {"params", {{"command", "layer.new.layer"}, {"params", Value::object()}, {"wait", true}}}},
      Value{{"method", "engine.commands"}, {"params", Value::object()}},
  });
  // ASSERT and not EXPECT, since the loop indexes `expected` by the size of `sent`.
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Method and params are compared one by one because a recorded request also carries its id.
    EXPECT_EQ(sent[i]["method"], expected[i]["method"]);
    EXPECT_EQ(sent[i]["params"], expected[i]["params"]) << sent[i]["method"];
  }
}

TEST(Bridge, RefusedBeforeAnythingIsSent) {
  // The editor would accept anything, so each error below has to come from the bridge itself.
  Bridged b([](const std::string&, const Value&) { return Value::object(); });
  const std::string outside = (b.root / "outside" / "s.png").string();
  struct Case {
    const char* tool;
    Value args;
    std::string error;
  };
  // The last two rows show the order of the checks in doc_save: 422 is refused as a value, while
  // 444 passes that check and is then refused as a setting that bridge mode cannot apply. The row
  // before them shows that the offending fields are named together in one message.
  const Case cases[] = {
      {"doc_open", {{"path", "../outside/s.png"}}, "automation path rejected: parent traversal is not allowed: `../outside/s.png`"},
      {"doc_open", {{"path", outside}}, "automation path rejected: absolute paths must be inside the automation root: `" + outside + "`"},
      {"doc_open", {{"path", "link.png"}}, "automation path rejected: symbolic links are not followed: `link.png`"},
      {"doc_open", {{"path", "fifo.png"}}, "automation read path is not a regular file: `fifo.png`"},
      {"doc_place", {{"path", "link.png"}}, "automation path rejected: symbolic links are not followed: `link.png`"},
      {"doc_save", {{"path", "link.png"}}, "automation path rejected: symbolic links are not followed: `link.png`"},
      {"doc_save", Value::object(), "bridge mode saves only to a `path` beneath the automation write root: the document's own file in the app may lie outside it"},
      {"doc_import_data_sets", {{"path", "nope.csv"}}, "I/O: automation read `nope.csv` failed: No such file or directory"},
      {"command_run", {{"id", "file.open"}}, "automation command `file.open` uses ambient filesystem paths and is disabled; use capability-scoped document methods"},
      {"command_run", {{"id", "image.adjustments.colorLookup"}, {"params", {{"file", "x.cube"}}}}, "automation command `image.adjustments.colorLookup` uses ambient filesystem paths and is disabled; use capability-scoped document methods"},
      {"ui_menu_invoke", {{"id", "file.revert"}}, "automation command `file.revert` uses ambient filesystem paths and is disabled; use capability-scoped document methods"},
      {"control_call", {{"method", "app.open"}, {"params", {{"path", "/etc/passwd"}}}}, "`control_call` relays any control method with raw params, past the read and write roots and the command checks, so it is off: start the server with `--allow-control-call` to enable it"},
      {"doc_close", Value::object(), "`doc_close` is only available in headless mode (in the GUI use the window/tab UI or control_call)"},
      {"doc_render_preview", {{"index", 0}}, "`index` is only supported in headless mode; bridge previews capture the app window"},
      {"ui_screenshot", {{"max_side", 2049}}, "automation preview side exceeds 2048 pixels"},
      {"doc_save", {{"format", "png"}, {"quality", 5}, {"index", 1}}, "bridge mode saves with the app's current settings; `format`, `quality`, `index` need headless mode"},
      {"doc_save", {{"path", "a.jpg"}, {"jpegSubsampling", 444}}, "bridge mode saves with the app's current settings; `jpegSubsampling` need headless mode"},
      {"doc_save", {{"path", "a.jpg"}, {"jpegSubsampling", 422}}, "`jpegSubsampling` must be 420 or 444, got 422"},
  };
  for (const Case& c : cases) {
    const Value r = b.call(c.tool, c.args);
    EXPECT_EQ(r["isError"], true) << c.tool;
    EXPECT_EQ(Bridged::text(r), c.error);
  }
  // Checked after the whole table, so a request that slipped out in any row shows up here even if
  // its tool still reported the right error.
  EXPECT_TRUE(b.editor.sent().empty());
}

// The checks a confined session makes while a command runs (the steps an action is given, what a
// gallery or a smart filter reads, the images a data set names) are made before a command is
// relayed; what cannot be seen from here is refused, and nothing is sent.
TEST(Bridge, NestedCommandsAndPathsAreCheckedBeforeAnythingIsSent) {
  Bridged b([](const std::string&, const Value&) { return Value::object(); });
  const std::string in = (b.root / "in").string();
  // A string_view carries its length, so the NUL inside the path survives into the expected
  // message.
  const auto nul_refusal = [](std::string_view path) {
    return "automation path rejected: NUL bytes are not allowed: `" + std::string(path) + "`";
  };
  // `id` is the command that is refused, not the one that carries it: for a displace step inside
  // two nested actions.insert the message names filter.distort.displace.
  const auto refused = [](std::string_view id) {
    return "automation command `" + std::string(id) +
           "` uses ambient filesystem paths and is disabled; use capability-scoped document methods";
  };
  const auto unchecked = [](std::string_view id) {
    return "bridge mode cannot check the commands that `" + std::string(id) +
           "` runs or loads in the app, so it is refused; send them one by one with command_run or "
           "command_batch";
  };
  // `index` counts from zero within `effects`: with "cutout" first and "displace" second the
  // message says effect 1. `named` brings its own backticks, because an effect without a filter is
  // reported as "no `filter`".
  const auto effect = [](std::string_view index, std::string_view named) {
    return "bridge mode cannot check Filter Gallery effect " + std::string(index) + " (" +
           std::string(named) + "), so it is refused: only the gallery's own effects are relayed";
  };
  // `where` is the place of the value, its keys and array positions joined by slashes, as in
  // params/effects/0/params/mapPath.
  const auto path_in = [](std::string_view where) {
    return "bridge mode cannot check the file path in `" + std::string(where) +
           "`, so it is refused; name files through the document tools, which keep them beneath the "
           "automation roots";
  };
  // The length is given because a plain literal would end at the NUL and leave only "..". It is 2
  // dots, 1 NUL and 14 characters of "/outside/s.png", 17 in all.
  const std::string nul_parent("..\0/outside/s.png", 17);
  struct Case {
    const char* tool;
    std::string args;  // JSON
    std::string error;
  };
  const Case cases[] = {
      // A NUL cuts a component short: "..\0" would be walked as "..".
      {"doc_open", R"({"path":"..\u0000/outside/s.png"})", nul_refusal(nul_parent)},
      {"doc_open", R"({"path":")" + in + R"(/..\u0000/outside/s.png"})", nul_refusal(in + "/" + nul_parent)},
      {"doc_place", R"({"path":"..\u0000/outside/s.png"})", nul_refusal(nul_parent)},
      {"doc_import_data_sets", R"({"path":"..\u0000/outside/s.png"})", nul_refusal(nul_parent)},
      {"doc_save", R"({"path":"..\u0000/outside/s.png"})", nul_refusal(nul_parent)},
      {"doc_export_layers", R"({"dir":"..\u0000/outside/s.png"})", nul_refusal(nul_parent)},
      {"doc_export_data_sets", R"({"dir":"..\u0000/outside/s.png"})", nul_refusal(nul_parent)},
      // Steps an action is given are the commands it will run.
      {"command_run",
       R"({"id":"actions.insert","params":{"action":0,"id":"file.open","params":{"path":"/etc/passwd"}}})",
       refused("file.open")},
      {"command_run",
       R"({"id":"actions.insert","params":{"action":0,"id":"actions.insert",
           "params":{"action":1,"id":"filter.distort.displace","params":{"mapPath":"m.psd"}}}})",
       refused("filter.distort.displace")},
      {"command_run",
       R"({"id":"actions.insert","params":{"action":0,"id":"actions.play","params":{"action":1}}})",
       unchecked("actions.play")},
      {"command_run",
       R"({"id":"actions.insert","params":{"action":0,"id":"filter.filterGallery",
           "params":{"effects":[{"filter":"displace","params":{"mapPath":"/etc/passwd"}}]}}})",
       effect("0", "`displace`")},
      // What an action stored in the app runs is out of sight.
      {"command_run", R"({"id":"actions.play","params":{"action":"Export all"}})", unchecked("actions.play")},
      {"command_run", R"({"id":"actions.conditional","params":{"if":"documentIsLandscape","then":"A"}})",
       unchecked("actions.conditional")},
      {"command_run", R"({"id":"actions.load","params":{"data":"OEJQUw=="}})", unchecked("actions.load")},
      {"ui_menu_invoke", R"({"id":"actions.play"})", unchecked("actions.play")},
      // A gallery renders its own effects from numbers, choices and colours.
      {"command_run",
       R"({"id":"filter.filterGallery","params":{"effects":[{"filter":"cutout"},{"filter":"displace","params":{"mapPath":"/etc/passwd"}}]}})",
       effect("1", "`displace`")},
      {"command_run", R"({"id":"filter.filterGallery","params":{"effects":[{"params":{}}]}})",
       effect("0", "no `filter`")},
      {"command_run",
       R"({"id":"filter.filterGallery","params":{"effects":[{"filter":"glass","params":{"mapPath":"m.psd"}}]}})",
       path_in("params/effects/0/params/mapPath")},
      {"command_run",
       R"({"id":"layer.smartFilter.setParams","params":{"index":0,"params":{"mapPath":"/etc/passwd"}}})",
       path_in("params/params/mapPath")},
      {"command_run",
       R"({"id":"layer.smartFilter.setParams","params":{"params":{"horizontal":5,"map":"../outside/s.png"}}})",
       path_in("params/params/map")},
      // The images of a data set are read beneath the read root.
      {"command_run",
       R"({"id":"image.variables.dataSets","params":{"dataSets":[{"name":"a","values":[{"variable":"v","kind":"pixels","value":"../outside/s.png"}]}]}})",
       "automation path rejected: parent traversal is not allowed: `../outside/s.png`"},
      {"command_batch",
       R"({"steps":[{"id":"actions.insert","params":{"action":0,"id":"file.open","params":{"path":"/etc/passwd"}}}]})",
       R"({"completed":0,"failed":1,"results":[{"error":")" + refused("file.open") + R"(","ok":false}]})"},
      // Fields of the editor's UI that name files or folders.
      {"ui_set", R"({"fields":{"zoom":2,"lastFolder":"/etc"}})", path_in("fields/lastFolder")},
      {"ui_set", R"({"fields":{"recent":["a.png","../../x.png"]}})", path_in("fields/recent/1")},
      {"ui_set", R"({"fields":{"panel":{"documentFile":"notes.txt"}}})",
       path_in("fields/panel/documentFile")},
  };
  for (const Case& c : cases) {
    const Value r = b.call(c.tool, Value::parse(c.args));
    // A batch reports a refused step inside its own result, so its text is compared as parsed
    // JSON, where key order does not matter, and the isError check below is skipped.
    if (std::string_view(c.tool) == "command_batch") {
      EXPECT_EQ(Value::parse(Bridged::text(r)), Value::parse(c.error));
      continue;
    }
    EXPECT_EQ(r["isError"], true) << c.tool << " " << c.args;
    EXPECT_EQ(Bridged::text(r), c.error) << c.args;
  }
  EXPECT_TRUE(b.editor.sent().empty());
}

// The counterpart of the refusals above: the same kinds of command with harmless params must go
// through, and unchanged except for the image path.
TEST(Bridge, CheckedNestedCommandsAreRelayed) {
  Bridged b([](const std::string&, const Value&) { return Value::object(); });
  const std::string in = (b.root / "in").string();
  const Value insert = {{"action", 0}, {"id", "filter.blur.gaussianBlur"}, {"params", {{"radius", 3}}}};
  const Value gallery = {
      {"effects", Value::array({Value{{"filter", "cutout"}, {"params", {{"numberOfLevels", 4}}}},
                                Value{{"filter", "Glass"}, {"texture", "frosted"}}})},
      {"foreground", "#102030"}};
  // Builds both the input and the expected output. With "a.png" it is what the client sends; with
  // in + "/a.png" it is what the app must receive. "1/2 price" holds a slash on purpose, as a text
  // value that could be taken for a path.
  const auto data_sets = [](std::string image) {
    return Value{
        {"dataSets",
         Value::array({Value{
             {"name", "a"},
             {"values",
              Value::array({Value{{"variable", "photo"}, {"kind", "pixels"}, {"value", image}},
                            Value{{"variable", "title"}, {"kind", "text"}, {"value", "1/2 price"}}})}}})}};
  };
  b.call("command_run", {{"id", "actions.insert"}, {"params", insert}});
  b.call("command_run", {{"id", "filter.filterGallery"}, {"params", gallery}});
  b.call("command_run", {{"id", "layer.smartFilter.setParams"}, {"params", {{"params", {{"radius", 2}}}}}});
  b.call("command_run", {{"id", "image.variables.dataSets"}, {"params", data_sets("a.png")}});
  b.call("ui_set", {{"fields", {{"zoom", 2}, {"tool", "brush"}}}});
  const std::vector<Value> sent = b.editor.sent();
  ASSERT_EQ(sent.size(), 5u);
  // The outer "params" belongs to engine.execute, the inner one to the command itself.
  EXPECT_EQ(sent[0]["params"]["params"], insert);
  EXPECT_EQ(sent[1]["params"]["params"], gallery);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(sent[2]["params"]["params"], (Value{{"params", {{"radius", 2}}}}));
  // A text value is text; only the image is made absolute beneath the read root.
  EXPECT_EQ(sent[3]["params"]["params"], data_sets(in + "/a.png"));
  // ui.set takes the fields directly, so there is one level of "params" here and not two.
  EXPECT_EQ(sent[4]["params"], (Value{{"zoom", 2}, {"tool", "brush"}}));
}

TEST(Bridge, Screenshots) {
  std::string reply_png = png_base64(100, 50);
  // The answer function reads this by reference, so each assignment below changes what the next
  // call gets. Declared before `b`, it outlives the editor's thread.
  Value reply = {{"base64", reply_png}};
  Bridged b([&](const std::string&, const Value&) { return reply; });
  // The image is 100 by 50, so its longer side has to shrink from 100 to 10, which the decoded
  // width confirms.
  Value r = b.call("ui_screenshot", {{"max_side", 10}});
  ASSERT_EQ(r["isError"], false) << r;
  auto png = base64_decode(r["content"][0]["data"].get<std::string>());
  EXPECT_EQ(codecs::decode(*png)->width, 10u);
  EXPECT_EQ(Bridged::text(r), "screenshot of the live app window");
  r = b.call("doc_render_preview", Value::object());
  EXPECT_EQ(r["content"][0]["data"], reply_png) << "smaller than the default side: kept as sent";
  // A number where the base64 string belongs gets a message of its own, different from text that
  // is a string but does not decode.
  reply = {{"base64", 5}};
  EXPECT_EQ(Bridged::text(b.call("ui_screenshot", Value::object())), "app screenshot response did not contain PNG data");
  reply = {{"base64", "a*=="}};
  // Only the start is compared; what follows comes from the base64 decoder, which meets a `*`
  // outside its alphabet.
  EXPECT_TRUE(Bridged::text(b.call("ui_screenshot", Value::object())).starts_with("app screenshot data: "));
}

TEST(Bridge, BatchRelaysEachStep) {
  // Echoes the command id, so each result in the batch shows which step it belongs to.
  Bridged b([](const std::string&, const Value& params) { return params["command"]; });
  // Steps are checked as they come, not all up front: "a.b" is sent, "file.saveAs" is refused, and
  // the batch stops there, so "c.d" is neither sent nor listed. That gives completed 1, failed 1
  // and a single request.
  const Value r = b.call("command_batch", {{"steps", Value::array({Value{{"id", "a.b"}}, Value{{"id", "file.saveAs"}},
                                                                    Value{{"id", "c.d"}}})}});
  EXPECT_EQ(Value::parse(Bridged::text(r)),
            Value::parse(R"({"completed":1,"failed":1,"results":[{"ok":true,"result":"a.b"},{"ok":false,"error":"automation command `file.saveAs` uses ambient filesystem paths and is disabled; use capability-scoped document methods"}]})"));
  EXPECT_EQ(b.editor.sent().size(), 1u);
}

}  // namespace
}  // namespace ostrel::mcp

namespace ostrel::mcp {
namespace {

// Only the host before the last colon decides, and a loopback host alone, without a port, is taken:
// connecting to it is what fails, without anything being sent.
TEST(Bridge, LoopbackAddresses) {
  // Building the bridge does not connect, so these addresses need nothing listening on them. The
  // workspace has no read or write root, which plays no part in the address check.
  const auto open = [](const std::string& address) {
    return OstrelMcp::bridge(address, TOKEN, std::move(*automation::AuthorizedWorkspace::open(std::nullopt, std::nullopt)));
  };
  // "::1:7777" works without brackets because the split is at the last colon, leaving "::1" as the
  // host.
  for (const char* accepted : {"127.0.0.1:7777", "localhost:7777", "[::1]:7777", "::1:7777", "localhost"})
    EXPECT_TRUE(open(accepted)) << accepted;
  for (const char* refused : {"LOCALHOST:7777", "127.0.0.2:7777", "0.0.0.0:7777", "::1", ":7777", ""}) {
    const auto server = open(refused);
    // Stops at once if the address was taken, since a server that was created has no error to read
    // in the next line.
    ASSERT_FALSE(server) << refused;
    EXPECT_EQ(server.error().message(), fmt::format("bridge address must be loopback, got `{}`", refused));
  }

  // Without a port "localhost" passes the host check, so create() succeeds and the failure comes
  // from the first call, with a message saying that the request was not sent.
  auto client = automation::BridgeClient::create("localhost", TOKEN).value();
  EXPECT_EQ(client->call("methods", Value::object()).error().message(),
            "bridge: `methods` failed: cannot connect to localhost (invalid socket address); start the app with "
            "`ostrel --control <port>` and matching control credentials; the request was not sent");
}

}  // namespace
}  // namespace ostrel::mcp
