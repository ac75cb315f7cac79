// A save into a pipe whose reader holds it open and takes nothing: the request that saves waits on
// its own, with the session free for every other request meanwhile, until the reader takes the
// bytes, jobs.cancel stops it, or the stall limit gives it up. Only private pipes in a scratch folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/private_nodes.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Value call(SharedHeadless& shared, std::string_view method, Value params = Value::object()) {
  const Value request = {{"id", 1}, {"method", std::string(method)}, {"params", std::move(params)}};
  return rpc::respond(shared, base::json::to_text(request, base::json::Layout::Compact));
}

// A confined session with a 1000 × 1000 document, and out/stall.png a pipe that a reader holds open
// without reading: more than a pipe holds is waiting to go into it.
struct HeldPipe {
  testing::TempFolder base;
  fs::path out = base.path() / "out";
  SharedHeadless shared{[this] {
    fs::create_directories(base.path() / "in");
    fs::create_directories(out);
    return Headless::confined(AuthorizedWorkspace::open(base / "in", out.string()).value());
  }()};
  int reader = -1;

  HeldPipe() {
    EXPECT_EQ(call(shared, "doc.new", {{"width", 1000}, {"height", 1000}})["ok"], true);
    EXPECT_EQ(call(shared, "engine.execute", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 50}}}})["ok"],
              true);
    EXPECT_EQ(test_support::make_fifo(out / "stall.png"), "");
    reader = ::open((out / "stall.png").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~HeldPipe() { ::close(reader); }

  // doc.save into the pipe on a thread of its own, as another connection sends it; back once the
  // save is waiting on the pipe.
  std::future<Value> save() {
    auto saved = std::async(std::launch::async, [this] { return call(shared, "doc.save", {{"path", "stall.png"}}); });
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until && running_saves() == 0) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(running_saves(), 1u);
    if (saved.wait_for(milliseconds(0)) == std::future_status::ready) ADD_FAILURE() << saved.get();
    return saved;
  }
  std::size_t running_saves() {
    std::size_t n = 0;
    const Value listed = call(shared, "jobs.list");
    for (const Value& job : listed["result"]["jobs"])
      if (job["command"] == "doc.save" && job["state"] == "running") ++n;
    return n;
  }
};

class ShortStallLimit {
 public:
  explicit ShortStallLimit(milliseconds limit) { format::atomic::set_stall_limit_for_tests(limit); }
  ~ShortStallLimit() { format::atomic::set_stall_limit_for_tests(milliseconds(0)); }
};

// What other requests get while the save waits on the pipe: answers at once, whatever they ask.
TEST(HeldPipe, OtherRequestsAreAnsweredWhileASaveWaitsOnItsReader) {
  HeldPipe s;
  std::future<Value> saved = s.save();
  struct Case {
    const char* method;
    Value params;
    std::function<void(const Value&)> check;
  };
  const std::vector<Case> cases = {
      {"session.list", Value::object(), [](const Value& r) { EXPECT_EQ(r["ok"], true) << r; }},
      {"doc.inspect", Value::object(), [](const Value& r) { EXPECT_EQ(r["result"]["width"], 1000) << r; }},
      // Two writers into one pipe would mix their bytes.
      {"doc.save", Value{{"path", "stall.png"}},
       [](const Value& r) {
         EXPECT_EQ(r["error"], "`stall.png` is still being written by an earlier request; nothing was written");
       }},
      {"doc.save", Value{{"path", "copy.png"}}, [](const Value& r) { EXPECT_EQ(r["ok"], true) << r; }},
      // The document may even go: the save has its bytes.
      {"doc.close", Value::object(), [](const Value& r) { EXPECT_EQ(r["ok"], true) << r; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const auto started = Clock::now();
    c.check(call(s.shared, c.method, c.params));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  }
  EXPECT_EQ(saved.wait_for(milliseconds(0)), std::future_status::timeout);
  // Now the reader takes everything, and the save is done.
  std::vector<std::uint8_t> got, chunk(65536);
  const int flags = ::fcntl(s.reader, F_GETFL);
  ASSERT_EQ(::fcntl(s.reader, F_SETFL, flags & ~O_NONBLOCK), 0);
  for (ssize_t n; (n = ::read(s.reader, chunk.data(), chunk.size())) > 0;) got.insert(got.end(), chunk.begin(), chunk.begin() + n);
  const Value reply = saved.get();
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(std::string(got.begin(), got.end()), s.base.get("out/copy.png"));
  EXPECT_EQ(test_support::node_type(s.out / "stall.png"), S_IFIFO);
}

// How a save that its reader holds up ends when the reader never takes anything.
TEST(HeldPipe, ASaveHeldUpEndsByCancelOrByTheStallLimit) {
  const ShortStallLimit limit(milliseconds(1500));
  struct Case {
    const char* name;
    bool cancel;
    std::string error;
  };
  const Case cases[] = {
      {"jobs.cancel", true, "I/O: the save to `stall.png` was cancelled; nothing more was written"},
      {"the stall limit", false,
       "I/O: the program reading `stall.png` took nothing for 1.5 seconds; nothing more was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPipe s;
    std::future<Value> saved = s.save();
    if (c.cancel) {
      EXPECT_EQ(call(s.shared, "jobs.cancel")["result"], Value({{"cancelled", 1}}));
    }
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Value reply = saved.get();
    EXPECT_EQ(reply["error"], c.error) << reply;
    EXPECT_EQ(s.running_saves(), 0u);
    // The pipe is free for the next save once its reader takes what it is given.
    std::atomic<bool> saving = true;
    auto drained = std::async(std::launch::async, [&] {
      std::vector<std::uint8_t> chunk(65536);
      while (saving) {
        if (::read(s.reader, chunk.data(), chunk.size()) <= 0) std::this_thread::sleep_for(milliseconds(5));
      }
    });
    const Value again = call(s.shared, "doc.save", {{"path", "stall.png"}});
    saving = false;
    drained.get();
    EXPECT_EQ(again["ok"], true) << again;
  }
}

}  // namespace
}  // namespace ostrel::automation
