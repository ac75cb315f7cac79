// A save the client does not wait for ("wait": false) is a job of its own: answered at once, listed
// with its command, document and a progress that rises while the other requests are answered, ended
// by jobs.cancel with the target as it was, and when it finishes it has written what the waiting
// save writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/heif/heif.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using Clock = std::chrono::steady_clock;

Value call(SharedHeadless& shared, std::string_view method, Value params = Value::object()) {
  const Value request = {{"id", 1}, {"method", std::string(method)}, {"params", std::move(params)}};
  return rpc::respond(shared, base::json::to_text(request, base::json::Layout::Compact));
}

Value result(SharedHeadless& shared, std::string_view method, Value params = Value::object()) {
  const Value reply = call(shared, method, std::move(params));
  EXPECT_EQ(reply["ok"], true) << method << ": " << reply.dump();
  return reply["result"];
}

// The job's entry in jobs.list.
Value listed(SharedHeadless& shared, const Value& job) {
  const Value all = result(shared, "jobs.list");
  for (const Value& entry : all["jobs"])
    if (entry["id"] == job) return entry;
  ADD_FAILURE() << "job " << job.dump() << " is not listed: " << all.dump();
  return Value();
}

// Polls until the job has ended, as a client does.
Value ended(SharedHeadless& shared, const Value& job) {
  const auto until = Clock::now() + std::chrono::minutes(2);
  Value entry = listed(shared, job);
  while ((entry["state"] == "running" || entry["state"] == "queued") && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    entry = listed(shared, job);
  }
  return entry;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::ranges::sort(out);
  return out;
}

class HeldCodings {
 public:
  HeldCodings() { heif::hold_codings_apart_for_tests(true); }
  ~HeldCodings() { heif::hold_codings_apart_for_tests(false); }
};

// A session of either kind with a noisy document; `out` is where its saves go, named relative to
// the write root in a confined session and absolutely in a trusted one.
struct Saving {
  explicit Saving(bool confined)
      : confined(confined),
        shared(confined ? Headless::confined(
                              AuthorizedWorkspace::open((base.path() / "in").string(), out.string()).value())
                        : Headless::trusted_local()) {
    result(shared, "doc.new", {{"width", 96}, {"height", 64}});
    result(shared, "engine.execute", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 60}}}});
  }
  std::string target(std::string_view name) const {
    return confined ? std::string(name) : (out / name).string();
  }

  testing::TempFolder base;
  fs::path out = [this] {
    fs::create_directories(base.path() / "in");
    fs::create_directories(base.path() / "out" / "w");
    fs::create_directories(base.path() / "out" / "b");
    return base.path() / "out";
  }();
  bool confined;
  SharedHeadless shared;
};

TEST(BackgroundSaves, ASaveNotWaitedForIsAJobThatCancelLeavesAsItWas) {
  // The AV1 coding is held before it begins: the save is certainly under way when it is cancelled.
  const HeldCodings held;
  for (const bool confined : {true, false}) {
    for (const bool older : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << (confined ? "confined" : "trusted") << (older ? ", over an older file" : ""));
      Saving s(confined);
      if (older) s.base.put("out/c.avif", "older");
      const std::vector<std::string> before = names_in(s.out);
      const Value started = result(s.shared, "doc.save", {{"path", s.target("c.avif")}, {"wait", false}});
      ASSERT_EQ(started["pending"], true) << started.dump();
      const Value job = started["job"];
      // The session is free meanwhile.
      EXPECT_EQ(result(s.shared, "session.list")["documents"].size(), 1u);
      Value entry = listed(s.shared, job);
      EXPECT_EQ(entry["command"], "doc.save");
      EXPECT_EQ(entry["state"], "running");
      EXPECT_TRUE(entry["document"].is_number()) << entry.dump();
      EXPECT_TRUE(entry["elapsedMs"].is_number()) << entry.dump();
      // The estimate of the coding's share rises while it goes on.
      const double first = entry["progress"].get<double>();
      const auto until = Clock::now() + std::chrono::minutes(1);
      while (entry["progress"].get<double>() <= first && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        entry = listed(s.shared, job);
      }
      EXPECT_GT(entry["progress"].get<double>(), first);
      EXPECT_EQ(entry["state"], "running");

      EXPECT_EQ(result(s.shared, "jobs.cancel", {{"job", job}}), Value({{"cancelled", 1}}));
      EXPECT_EQ(names_in(s.out), before) << "no new file and no temporary";
      if (older) {
        EXPECT_EQ(s.base.get("out/c.avif"), "older");
      }
      entry = listed(s.shared, job);
      EXPECT_EQ(entry["state"], "cancelled");
      EXPECT_EQ(entry["message"], "cancelled: `" + s.target("c.avif") + "` was left as it was");
    }
  }
}

// Every kind of file, saved by a waiting request and by a job: the same bytes and the same answer;
// a save that keeps the whole document names the document after the job's file once it has ended.
TEST(BackgroundSaves, AJobWritesWhatTheWaitingSaveWrites) {
  for (const bool confined : {true, false}) {
    SCOPED_TRACE(confined ? "confined" : "trusted");
    Saving s(confined);
    for (const char* name : {"x.png", "x.webp", "x.avif", "x.jpg", "x.tif", "x.psd", "x.ostrel"}) {
      SCOPED_TRACE(name);
      const std::string waited = s.target(std::string("w/") + name),
                        background = s.target(std::string("b/") + name);
      const Value reply = result(s.shared, "doc.save", {{"path", waited}});
      const Value job = result(s.shared, "doc.save", {{"path", background}, {"wait", false}})["job"];
      const Value entry = ended(s.shared, job);
      ASSERT_EQ(entry["state"], "done") << entry.dump();
      EXPECT_EQ(entry["result"]["warnings"], reply["warnings"]);
      EXPECT_EQ(entry["result"]["path"], background);
      EXPECT_EQ(s.base.get(std::string("out/b/") + name), s.base.get(std::string("out/w/") + name));
      const Value documents = result(s.shared, "session.list")["documents"];
      if (std::string_view(name) == "x.psd" || std::string_view(name) == "x.ostrel") {
        EXPECT_EQ(documents[0]["path"], background);
        EXPECT_EQ(documents[0]["dirty"], false);
      }
    }
  }
}

// Twenty saves that end while the client asks other things: each one's answer is listed when the
// client comes to read them, none crowded out by the others.
TEST(BackgroundSaves, EveryEndedSaveIsListedUntilItHasBeenRead) {
  Saving s(true);
  std::vector<Value> jobs;
  for (int i = 0; i < 20; ++i)
    jobs.push_back(result(s.shared, "doc.save",
                          {{"path", s.target("b/" + std::to_string(i) + ".png")}, {"wait", false}})["job"]);
  // Each request applies what has ended; none of them reads it.
  const auto running = [&] {
    result(s.shared, "session.list");
    const std::lock_guard held(s.shared.mutex);
    return !s.shared.headless.session().running_jobs().empty();
  };
  const auto until = Clock::now() + std::chrono::minutes(2);
  while (running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Value listed = result(s.shared, "jobs.list")["jobs"];
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto entry = std::ranges::find(listed, jobs[i], [](const Value& e) { return e["id"]; });
    ASSERT_NE(entry, listed.end()) << "job " << jobs[i] << " is gone: " << listed.dump();
    EXPECT_EQ((*entry)["state"], "done");
    EXPECT_EQ((*entry)["result"]["path"], s.target("b/" + std::to_string(i) + ".png"));
  }
}

// The progress of a save follows its time: making a noisy picture takes a sliver of what coding it
// losslessly as AVIF takes, and the coding's estimate follows the time it is reckoned to take, so at
// half the save's time the save is near half done.
TEST(BackgroundSaves, AnAvifSavesProgressFollowsItsTime) {
  testing::TempFolder base;
  SharedHeadless shared(Headless::trusted_local());
  result(shared, "doc.new", {{"width", 4000}, {"height", 4000}});
  result(shared, "engine.execute", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 50}}}});
  const Clock::time_point start = Clock::now();
  const Value job =
      result(shared, "doc.save", {{"path", (base.path() / "n.avif").string()}, {"wait", false}})["job"];
  std::vector<std::pair<double, double>> heard;  // seconds since the start, progress
  Value entry = listed(shared, job);
  while (entry["state"] == "running") {
    heard.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(),
                       entry["progress"].get<double>());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    entry = listed(shared, job);
  }
  ASSERT_EQ(entry["state"], "done") << entry.dump();
  const double half = std::chrono::duration<double>(Clock::now() - start).count() / 2;
  double at_half = 0;
  for (const auto& [seconds, progress] : heard)
    if (seconds <= half) at_half = progress;
  EXPECT_GE(at_half, 0.25) << "after " << half << " s of " << 2 * half;
  EXPECT_LE(at_half, 0.75) << "after " << half << " s of " << 2 * half;
}

// However long a coding takes past its reckoning, its estimated progress says the save is far from
// done: the coding is held before it begins, and its estimate rises toward 0.9 of the coding's share.
TEST(BackgroundSaves, AnEstimatedProgressStaysUnderItsEnd) {
  const HeldCodings held;
  Saving s(true);
  const Value job = result(s.shared, "doc.save", {{"path", s.target("c.avif")}, {"wait", false}})["job"];
  // The picture is reckoned at a tenth of a second: six seconds are sixty times that.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const Value entry = listed(s.shared, job);
  EXPECT_EQ(entry["state"], "running");
  EXPECT_GT(entry["progress"].get<double>(), 0.8) << entry.dump();
  EXPECT_LT(entry["progress"].get<double>(), 0.95) << entry.dump();
  EXPECT_EQ(result(s.shared, "jobs.cancel", {{"job", job}}), Value({{"cancelled", 1}}));
}

// Polls until the job is listed in `state`.
Value reaches(SharedHeadless& shared, const Value& job, std::string_view state) {
  const auto until = Clock::now() + std::chrono::minutes(1);
  Value entry = listed(shared, job);
  while (entry["state"] != state && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    entry = listed(shared, job);
  }
  return entry;
}

// Saves beside one another are weighed together: under a preference that holds one AV1 coding
// and not two, the second waits, listed as queued, while the first runs; it runs once the first
// has ended, and writes what it would have alone. A queued save cancels at once.
TEST(BackgroundSaves, ASaveThatDoesNotFitBesideTheOthersWaitsItsTurn) {
  std::optional<HeldCodings> held(std::in_place);
  Saving s(true);
  // A flat picture of a megapixel is weighed as screen content, at 188 MB.
  result(s.shared, "doc.new", {{"width", 1000}, {"height", 1000}});
  result(s.shared, "engine.execute",
         {{"command", "prefs.set"}, {"params", {{"path", "performance.memoryUsageMb"}, {"value", 256}}}});
  const Value first = result(s.shared, "doc.save", {{"path", "a.avif"}, {"wait", false}})["job"];
  // Past its door: its coding's estimate rises.
  for (const auto until = Clock::now() + std::chrono::minutes(1);
       listed(s.shared, first)["progress"].get<double>() < 0.5 && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Value second = result(s.shared, "doc.save", {{"path", "b.avif"}, {"wait", false}})["job"];
  const Value third = result(s.shared, "doc.save", {{"path", "c.avif"}, {"wait", false}})["job"];
  EXPECT_EQ(reaches(s.shared, second, "queued")["state"], "queued");
  EXPECT_EQ(reaches(s.shared, third, "queued")["state"], "queued");
  // The first's coder is held: while it runs, the others stay where they are.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(listed(s.shared, second)["state"], "queued");
  EXPECT_EQ(listed(s.shared, first)["state"], "running");

  const auto asked = Clock::now();
  EXPECT_EQ(result(s.shared, "jobs.cancel", {{"job", third}}), Value({{"cancelled", 1}}));
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1)) << "a queued save has nothing to wait for";
  held.reset();
  EXPECT_EQ(result(s.shared, "jobs.cancel", {{"job", first}}), Value({{"cancelled", 1}}));
  const Value entry = ended(s.shared, second);
  ASSERT_EQ(entry["state"], "done") << entry.dump();
  EXPECT_EQ(names_in(s.out), (std::vector<std::string>{"b", "b.avif", "w"}));
  const Value alone = result(s.shared, "doc.save", {{"path", "w/alone.avif"}});
  EXPECT_EQ(s.base.get("out/b.avif"), s.base.get("out/w/alone.avif"));
}

// A coder that needs more than its coding was weighed at is the save's refusal, waited for or not:
// nothing written, no temporary, the target as it was, and the session goes on with its documents.
TEST(BackgroundSaves, ACoderShortOfMemoryRefusesTheSave) {
  heif::limit_codings_for_tests(std::uint64_t{1} << 20);
  Saving s(true);
  // Nine megapixels' coding holds far more than the coder's own allowance beside its weight, on one thread as on many.
  result(s.shared, "doc.new", {{"width", 3000}, {"height", 3000}});
  result(s.shared, "engine.execute", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 60}}}});
  s.base.put("out/r.avif", "older");
  const std::string said =
      "not enough memory to save r.avif: its AV1 coder needed more than the 1 MB it was weighed at; nothing was "
      "written";
  const Value waited = call(s.shared, "doc.save", {{"path", "r.avif"}});
  EXPECT_EQ(waited["ok"], false);
  EXPECT_NE(waited.dump().find(said), std::string::npos) << waited.dump();
  const Value entry = ended(s.shared, result(s.shared, "doc.save", {{"path", "r.avif"}, {"wait", false}})["job"]);
  heif::limit_codings_for_tests(0);
  EXPECT_EQ(entry["state"], "failed");
  EXPECT_EQ(entry["error"], said);
  EXPECT_EQ(s.base.get("out/r.avif"), "older");
  EXPECT_EQ(names_in(s.out), (std::vector<std::string>{"b", "r.avif", "w"}));
  EXPECT_EQ(result(s.shared, "session.list")["documents"].size(), 2u);
}

std::vector<std::string> files_in(const fs::path& folder) {
  return fs::exists(folder) ? names_in(folder) : std::vector<std::string>{};
}

// A render to a file and Layers to Files do the same as jobs, in either kind of session; an export
// cancelled while it codes a file leaves no file of it.
TEST(BackgroundSaves, RendersAndExportsAreJobsToo) {
  for (const bool confined : {true, false}) {
    SCOPED_TRACE(confined ? "confined" : "trusted");
    Saving s(confined);
    result(s.shared, "engine.execute", {{"command", "layer.new.layer"}});
    const struct {
      const char* method;
      const char* key;
      const char* name;
      Value more;
      const char* trusted_command;  // what a trusted session runs
    } cases[] = {{"doc.render", "path", "r.png", {{"maxSide", 0}}, "doc.render"},
                 {"doc.exportLayers", "dir", "layers", {{"format", "webp"}}, "file.export.layersToFiles"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method);
      Value waited = c.more, background = c.more;
      waited[c.key] = s.target(std::string("w/") + c.name);
      background[c.key] = s.target(std::string("b/") + c.name);
      background["wait"] = false;
      const Value reply = result(s.shared, c.method, waited);
      const Value entry = ended(s.shared, result(s.shared, c.method, background)["job"]);
      ASSERT_EQ(entry["state"], "done") << entry.dump();
      EXPECT_EQ(entry["command"], confined ? c.method : c.trusted_command);
      const fs::path w = s.out / "w" / c.name, b = s.out / "b" / c.name;
      if (fs::is_directory(w)) {
        EXPECT_EQ(entry["result"]["files"].size(), reply["files"].size());
        ASSERT_EQ(files_in(b), files_in(w));
        for (const std::string& name : files_in(w))
          EXPECT_EQ(s.base.get("out/b/" + std::string(c.name) + "/" + name),
                    s.base.get("out/w/" + std::string(c.name) + "/" + name));
      } else {
        EXPECT_EQ(entry["result"]["bytes"], reply["bytes"]);
        EXPECT_EQ(s.base.get(std::string("out/b/") + c.name), s.base.get(std::string("out/w/") + c.name));
      }
    }
    const HeldCodings held;
    const Value job = result(s.shared, "doc.exportLayers",
                             {{"dir", s.target("b/held")}, {"format", "avif"}, {"wait", false}})["job"];
    Value entry = listed(s.shared, job);
    EXPECT_EQ(entry["state"], "running") << entry.dump();
    EXPECT_EQ(result(s.shared, "jobs.cancel", {{"job", job}}), Value({{"cancelled", 1}}));
    EXPECT_EQ(files_in(s.out / "b" / "held"), std::vector<std::string>{});
    EXPECT_EQ(listed(s.shared, job)["state"], "cancelled");
  }
}

}  // namespace
}  // namespace ostrel::automation
