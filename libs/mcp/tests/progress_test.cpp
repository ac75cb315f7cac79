// Progress notifications of Render Video: what a client receives for the reports of a render, on a
// clock the test moves by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "progress.hpp"

namespace ostrel::mcp {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

class Recorder final : public Peer {
 public:
  bool notify(std::string_view method, const Value& params) override {
    EXPECT_EQ(method, "notifications/progress");
    sent.push_back(params);
    return true;
  }
  std::vector<Value> sent;
};

struct Render {
  Recorder peer;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  RequestContext rpc{&peer, cancelled, nullptr};
  CallContext call{rpc, nullptr};
  Time now{};
  ProgressReporter reporter{call, [this] { return now; }};

  explicit Render(Value token) { call.progress_token = std::move(token); }
  // The (done, total) pairs the client received.
  std::vector<std::pair<double, double>> received() const {
    std::vector<std::pair<double, double>> out;
    for (const Value& p : peer.sent) {
      EXPECT_EQ(p["progressToken"], call.progress_token);
      out.emplace_back(p["progress"].get<double>(), p["total"].get<double>());
    }
    return out;
  }
};

TEST(Progress, ThrottledGrowingAndLastAlways) {
  struct Step {
    std::chrono::milliseconds at;
    std::uint64_t done;
  };
  // An animated GIF of 12 frames reports (0, 12) to (11, 12), (11, 12) again, then (12, 12) once
  // its file is written; the second 11 is due by the clock but repeats a value.
  const Step steps[] = {{0ms, 0},    {40ms, 1},   {99ms, 2},   {100ms, 3},  {150ms, 4},  {260ms, 5},
                        {270ms, 6},  {280ms, 7},  {290ms, 8},  {300ms, 9},  {365ms, 10}, {470ms, 11},
                        {580ms, 11}, {581ms, 12}, {582ms, 12}};
  Render r(Value("tok"));
  for (const Step& s : steps) {
    r.now = Time{} + s.at;
    EXPECT_TRUE(r.reporter.report(s.done, 12));
  }
  const std::vector<std::pair<double, double>> expected = {{0, 12}, {3, 12}, {5, 12}, {10, 12}, {11, 12}, {12, 12}};
  EXPECT_EQ(r.received(), expected);
}

TEST(Progress, ClockBackwardsMakesOnlyTheLastStepDue) {
  Render r(Value(7));
  r.now = Time{} + 1s;
  r.reporter.report(0, 3);
  r.now = Time{} + 500ms;
  r.reporter.report(1, 3);
  r.reporter.report(3, 3);
  const std::vector<std::pair<double, double>> expected = {{0, 3}, {3, 3}};
  EXPECT_EQ(r.received(), expected);
}

TEST(Progress, NothingWithoutATokenOrAfterCancellation) {
  Render silent(nullptr);
  EXPECT_TRUE(silent.reporter.report(0, 1));
  EXPECT_TRUE(silent.reporter.report(1, 1));
  EXPECT_TRUE(silent.peer.sent.empty());

  Render r(Value("tok"));
  EXPECT_TRUE(r.reporter.report(0, 10));
  r.cancelled->store(true);
  r.now += 1s;
  EXPECT_FALSE(r.reporter.report(6, 10)) << "a cancelled request asks the render to stop";
  EXPECT_FALSE(r.reporter.report(10, 10));
  EXPECT_EQ(r.peer.sent.size(), 1u);
}

}  // namespace
}  // namespace ostrel::mcp
