// A save through the headless MCP server: one the call waits for tells a client that gave a progress
// token how far it is, and a cancel of the call stops it with nothing written, while the server
// answers the other calls; one the call does not wait for is a job that jobs_cancel stops.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/heif/heif.hpp"
#include "ostrel/mcp/server.hpp"
#include "pipes.hpp"

namespace ostrel::mcp {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using testing::PipeClient;

class HeldCodings {
 public:
  HeldCodings() { heif::hold_codings_apart_for_tests(true); }
  ~HeldCodings() { heif::hold_codings_apart_for_tests(false); }
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  return out;
}

struct Server {
  ostrel::test_support::TempFolder folder{"ostrel-mcp-saves"};
  fs::path out = [this] {
    fs::create_directories(folder.path() / "in");
    fs::create_directories(folder.path() / "out");
    return folder.path() / "out";
  }();
  std::unique_ptr<PipeClient> client = std::make_unique<PipeClient>([this](int in, int o) {
    auto server = OstrelMcp::headless_with_workspace(
        automation::AuthorizedWorkspace::open((folder.path() / "in").string(), out.string()).value());
    auto r = server.serve_io(in, o);
    return r ? std::string() : r.error().message();
  });
  int next_id = 1;

  Server() {
    client->send(Value{{"jsonrpc", "2.0"},
                       {"id", 0},
                       {"method", "initialize"},
                       {"params", {{"protocolVersion", "2025-06-18"}}}});
    client->reply(0);
    call("doc_new", {{"width", 64}, {"height", 64}});
  }
  void send_call(int id, std::string name, Value args, Value meta = nullptr) {
    Value params = {{"name", std::move(name)}, {"arguments", std::move(args)}};
    if (!meta.is_null()) params["_meta"] = std::move(meta);
    client->send(
        Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", std::move(params)}});
  }
  Value call(std::string name, Value args) {
    const int id = next_id++;
    send_call(id, std::move(name), std::move(args));
    return client->reply(id)["result"];
  }
  static Value json(const Value& result) {
    return Value::parse(result["content"].back()["text"].get<std::string>());
  }
};

TEST(McpSaves, AWaitedSaveTellsItsProgressAndACancelStopsIt) {
  const HeldCodings held;
  Server s;
  s.send_call(100, "doc_save", {{"path", "c.avif"}}, {{"progressToken", "tok"}});
  // Notifications until the share has risen twice; the call is not answered meanwhile.
  std::vector<double> heard;
  std::size_t rises = 0;
  while (rises < 2) {
    const Value m = s.client->message();
    ASSERT_FALSE(m.is_null()) << "the save stopped telling its progress";
    ASSERT_FALSE(m.contains("id")) << m.dump();
    ASSERT_EQ(m["method"], "notifications/progress") << m.dump();
    EXPECT_EQ(m["params"]["progressToken"], "tok");
    EXPECT_EQ(m["params"]["total"], 1.0);
    const double done = m["params"]["progress"].get<double>();
    EXPECT_TRUE(done >= 0.0 && done < 1.0) << done;
    if (!heard.empty() && done > heard.back()) ++rises;
    heard.push_back(done);
  }
  s.client->send(
      Value{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 100}}}});
  // The next call is answered: the save has let the session go, and its own call gets no answer.
  const int next = s.next_id++;
  s.send_call(next, "session_list", Value::object());
  const Value reply = s.client->reply(next);
  EXPECT_TRUE(reply.contains("result")) << reply.dump();
  for (const Value& m : s.client->notifications) EXPECT_FALSE(m.contains("id")) << m.dump();
  // Listed as serve lists the jobs its clients wait for: running until the cancel has stopped it,
  // then cancelled, with what became of its target.
  Value jobs;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    jobs = Server::json(s.call("jobs_list", Value::object()))["jobs"];
    ASSERT_EQ(jobs.size(), 1u) << jobs.dump();
  } while (jobs[0]["state"] == "running" && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(names_in(s.out), std::vector<std::string>{}) << "nothing written, no temporary";
  EXPECT_EQ(jobs[0]["command"], "doc.save");
  EXPECT_EQ(jobs[0]["state"], "cancelled");
  EXPECT_EQ(jobs[0]["message"], "cancelled: `c.avif` was left as it was");
}

// A waited save that ends is listed as done with the answer its call had.
TEST(McpSaves, AWaitedSaveIsListedWithItsAnswer) {
  Server s;
  const Value answer = Server::json(s.call("doc_save", {{"path", "w.png"}}));
  EXPECT_EQ(answer["path"], "w.png") << answer.dump();
  const Value jobs = Server::json(s.call("jobs_list", Value::object()))["jobs"];
  ASSERT_EQ(jobs.size(), 1u) << jobs.dump();
  EXPECT_EQ(jobs[0]["label"], "saving `w.png`");
  EXPECT_EQ(jobs[0]["state"], "done");
  EXPECT_EQ(jobs[0]["result"], answer);
  EXPECT_EQ(names_in(s.out), std::vector<std::string>{"w.png"});
}

TEST(McpSaves, ASaveNotWaitedForIsAJobThatJobsCancelStops) {
  const HeldCodings held;
  Server s;
  const Value started = Server::json(s.call("doc_save", {{"path", "c.avif"}, {"wait", false}}));
  ASSERT_EQ(started["pending"], true) << started.dump();
  const Value jobs = Server::json(s.call("jobs_list", Value::object()));
  ASSERT_EQ(jobs["jobs"].size(), 1u) << jobs.dump();
  EXPECT_EQ(jobs["jobs"][0]["command"], "doc.save");
  EXPECT_EQ(jobs["jobs"][0]["state"], "running");
  EXPECT_EQ(Server::json(s.call("jobs_cancel", {{"job", started["job"]}})), Value({{"cancelled", 1}}));
  EXPECT_EQ(names_in(s.out), std::vector<std::string>{});
  EXPECT_EQ(Server::json(s.call("jobs_list", Value::object()))["jobs"][0]["state"], "cancelled");
}

}  // namespace
}  // namespace ostrel::mcp
