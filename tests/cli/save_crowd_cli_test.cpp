// A crowd of saves a client does not wait for, with an edit between each, under the smallest memory
// preference: the saves run side by side as far as the room holds them and wait their turn while it
// does not, the edits give way to the saves waiting rather than fill the room the copies of the
// document those saves keep need, and every save is written; none is refused inside its coder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;
using Clock = std::chrono::steady_clock;

// A megapixel of noise: one lossless AV1 coding of it fits the preference beside the document, two
// do not; two or three lossy WebP codings do. The client asks about as fast as one that looks at the
// server between its requests, so that saves end while others are asked for: where the edits took
// the room the saves waiting needed, a crowd this large had a part of its saves refused.
constexpr int SIDE = 1000;
constexpr int PREFERENCE_MB = 256;

class Server {
 public:
  Server() {
    const std::string root = folder.path().string();
    child_ = spawn({"serve", "--automation-read-root", root, "--automation-write-root", root});
  }
  ~Server() {
    if (child_.pid > 0 && ::waitpid(child_.pid, nullptr, WNOHANG) == 0) {
      ::kill(child_.pid, SIGKILL);
      (void)wait_for(child_.pid);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Value call(const char* method, Value params = Value::object()) {
    const int id = ++id_;
    const std::string line = Value{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    EXPECT_EQ(::write(child_.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return reply_with_id(child_.out, buffer_, id);
  }
  Value result(const char* method, Value params = Value::object()) {
    const Value reply = call(method, std::move(params));
    EXPECT_EQ(reply["ok"], true) << method << ": " << reply.dump();
    return reply["result"];
  }
  int close() {
    ::close(child_.in);
    const int code = wait_for(child_.pid);
    child_.pid = -1;
    return code;
  }

  ostrel::test_support::TempFolder folder{"ostrel-save-crowd"};

 private:
  Child child_;
  std::string buffer_;
  int id_ = 0;
};

// Each job's end as jobs.list shows it, polled as a client polls until none is running or queued.
std::map<std::uint64_t, Value> ends_of(Server& server, const std::vector<std::uint64_t>& jobs) {
  std::map<std::uint64_t, Value> ended;
  for (const auto until = Clock::now() + std::chrono::minutes(4); ended.size() < jobs.size() && Clock::now() < until;) {
    const Value listed = server.result("jobs.list");
    for (const Value& entry : listed["jobs"]) {
      const std::uint64_t id = entry["id"].get<std::uint64_t>();
      if (entry["state"] != "running" && entry["state"] != "queued" && std::ranges::count(jobs, id))
        ended.emplace(id, entry);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ended;
}

TEST(SaveCrowd, EverySaveOfACrowdBetweenEditsIsWritten) {
  for (const auto& [format, count] : {std::pair{"avif", 40}, std::pair{"webp", 60}}) {
    SCOPED_TRACE(format);
    Server server;
    server.result("engine.execute", {{"command", "prefs.set"},
                                     {"params", {{"path", "performance.memoryUsageMb"}, {"value", PREFERENCE_MB}}}});
    server.result("doc.new", {{"width", SIDE}, {"height", SIDE}});
    server.result("engine.execute", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 100}}}});
    std::vector<std::uint64_t> jobs;
    for (int i = 0; i < count; ++i) {
      const std::string name = "s" + std::to_string(i) + "." + format;
      jobs.push_back(server.result("doc.save", {{"path", name}, {"wait", false}})["job"].get<std::uint64_t>());
      // An edit the saves waiting leave no room for is refused at its door, the document as it was.
      const Value edit = server.call("engine.execute", {{"command", "image.adjustments.invert"}});
      if (edit["ok"] != true) {
        EXPECT_TRUE(edit["error"].get<std::string>().starts_with("not enough memory for Invert: it needs "))
            << edit.dump();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    const std::map<std::uint64_t, Value> ended = ends_of(server, jobs);
    ASSERT_EQ(ended.size(), jobs.size()) << "a save is still running";
    int written = 0;
    for (const auto& [job, entry] : ended) {
      if (entry["state"] == "done") {
        ++written;
      } else {
        ADD_FAILURE() << "job " << job << ": " << entry.dump();
      }
    }
    EXPECT_EQ(written, count);
    EXPECT_EQ(server.close(), 0);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(server.folder.path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
      files += entry.path().extension() == std::string(".") + format;
    }
    EXPECT_EQ(files, static_cast<std::size_t>(count));
  }
}

}  // namespace
