#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <span>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "ostrel/base/json.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/atomic/streamed_file.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "running.hpp"
#include "session_fixture.hpp"
#include "fault_log.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using namespace std::chrono_literals;

Value parse(std::string_view text) {
  return *base::json::parse(text);
}

// Workers of the gated commands wait while this is closed (or until they are cancelled).
std::atomic<bool> gate_open{true};
// Set by a worker that saw its cancel flag.
std::atomic<bool> saw_cancel{false};

void wait_at_gate(const JobCtx& ctx) {
  while (!gate_open.load() && !ctx.cancelled()) std::this_thread::sleep_for(1ms);
}

// A gated edit job on the active layer: paints {"rect"} (default 0,0,4,4) after reporting 0.5.
EngineResult<Value> paint_job(Session& session, const Value& params) {
  const auto r = params.is_object() && params.contains("rect")
                     ? params.at("rect").get<std::array<std::int32_t, 4>>()
                     : std::array<std::int32_t, 4>{0, 0, 4, 4};
  return session.edit_job(
      "Paint Job",
      [r](doc::Document& document, std::optional<doc::LayerId>& active,
          const JobCtx& ctx) -> EngineResult<int> {
        ctx.progress(0.5f, "painting");
        wait_at_gate(ctx);
        if (ctx.cancelled()) {
          saw_cancel = true;
          return fail(EngineError::cancelled());
        }
        const float white[4] = {1, 1, 1, 1};
        document.layer_mut(*active)->content.raster()->fill_rect({r[0], r[1], r[2], r[3]}, white);
        return 7;
      },
      [](Session&, int value) -> EngineResult<Value> {
        return Value{{"painted", value}};
      });
}

EngineResult<Value> start_then_fail(Session& session, const Value& params) {
  if (auto started = paint_job(session, params); !started) return started;
  return fail(EngineError::failed("the handler failed after starting"));
}

EngineResult<Value> two_jobs(Session& session, const Value& params) {
  if (auto first = paint_job(session, params); !first) return first;
  return paint_job(session, params);
}

EngineResult<Value> print_job(Session& session, const Value&) {
  return session.run(
      "Print", false,
      [](const JobCtx& ctx) -> EngineResult<std::string> {
        wait_at_gate(ctx);
        return std::string("spooled");
      },
      [](Session&, std::string text) -> EngineResult<Value> { return Value(text); });
}

EngineResult<Value> panic_job(Session& session, const Value&) {
  return session.run(
      "Panic Job", true, [](const JobCtx&) -> EngineResult<int> { base::panic("worker bug"); },
      [](Session&, int) -> EngineResult<Value> { return Value(); });
}

bool path_refused() {
  return !file_access::check("/etc/hosts", file_access::Access::Read).has_value();
}

EngineResult<Value> access_job(Session& session, const Value&) {
  return session.run(
      "Access", false, [](const JobCtx&) -> EngineResult<bool> { return path_refused(); },
      [](Session&, bool refused_on_worker) -> EngineResult<Value> {
        Value out = Value::object();
        out["worker"] = refused_on_worker;
        out["apply"] = path_refused();
        return out;
      });
}

// A job whose worker waits for the gate whatever its cancel flag says.
EngineResult<Value> stubborn_job(Session& session, const Value&) {
  return session.run(
      "Stubborn", false,
      [](const JobCtx&) -> EngineResult<int> {
        while (!gate_open.load()) std::this_thread::sleep_for(1ms);
        return 1;
      },
      [](Session&, int value) -> EngineResult<Value> { return Value(value); });
}

EngineResult<Value> nothing(Session&, const Value&) {
  return Value();
}

// Set by a saving job's worker once it has tidied up after a cancel, a while after it saw it.
std::atomic<bool> tidied{false};

// A gated job that writes from a copy of the active document: cancelled, it takes its time to put
// things back as they were before it answers.
EngineResult<Value> save_job(Session& session, const Value&) {
  return session.save_job(
      "Save Job",
      [](const JobCtx& ctx) -> EngineResult<int> {
        wait_at_gate(ctx);
        if (ctx.cancelled()) {
          std::this_thread::sleep_for(50ms);
          ctx.progress(std::numeric_limits<float>::quiet_NaN(), "cancelled: nothing was written");
          tidied = true;
          return fail(EngineError::cancelled());
        }
        return 1;
      },
      [](Session&, int value) -> EngineResult<Value> {
        return Value{{"saved", value}};
      });
}

// An edit job whose pass asks for {"mb"} megabytes of new tiles and, refused them, fails in words
// of its own, as the road of a filter does.
EngineResult<Value> tiles_job(Session& session, const Value& params) {
  const std::uint64_t bytes = params.value("mb", std::uint64_t{0}) << 20;
  return session.edit_job(
      "Fill Tiles",
      [bytes](doc::Document&, std::optional<doc::LayerId>&, const JobCtx&) -> EngineResult<int> {
        if (!raster::tile_budget::admit(bytes)) return fail(EngineError::failed("not enough memory"));
        return 1;
      },
      [](Session&, int) -> EngineResult<Value> { return Value(); });
}

// What the program's allocator does when the memory account has no room for a block: the account
// refuses it and the road that asked fails in its own words. {"mb"} megabytes are asked past a
// ceiling 1 MB above what is held.
constexpr const char* TILE_REFUSED =
    "not enough memory while blending a pixel tile (not enough memory to allocate 262144 bytes); the document was "
    "not changed";
bool refused_by_account(const Value& params) {
  const std::uint64_t saved = base::memory_account::ceiling();
  base::memory_account::set_ceiling(base::memory_account::held() + (std::uint64_t{1} << 20));
  const bool taken = base::memory_account::take(params.value("mb", std::size_t{0}) << 20);
  base::memory_account::set_ceiling(saved);
  return !taken;
}

EngineResult<Value> refused_inside(Session&, const Value& params) {
  if (refused_by_account(params)) return fail(EngineError::failed(TILE_REFUSED));
  return Value();
}

// The same met by a job's worker, as an edit and as a save.
EngineResult<Value> refused_in_job(Session& session, const Value& params) {
  return session.edit_job(
      "Refused Job",
      [params](doc::Document&, std::optional<doc::LayerId>&, const JobCtx&) -> EngineResult<int> {
        if (refused_by_account(params)) return fail(EngineError::failed(TILE_REFUSED));
        return 1;
      },
      [](Session&, int) -> EngineResult<Value> { return Value(); });
}

EngineResult<Value> refused_in_save(Session& session, const Value& params) {
  return session.save_job(
      "Refused Save",
      [params](const JobCtx&) -> EngineResult<int> {
        if (refused_by_account(params)) throw std::bad_alloc();
        if (params.value("tiles", false) && !raster::tile_budget::admit(std::uint64_t{64} << 20))
          return fail(EngineError::failed("not enough memory"));
        return 1;
      },
      [](Session&, int) -> EngineResult<Value> { return Value(); });
}

const bool registered = [] {
  commands::testing::register_specs({
      {"test.job.paint", "Paint Job", {}, "{}", commands::has_layer, paint_job, std::nullopt, true},
      {"test.job.startThenFail", "Start", {}, "{}", commands::has_layer, start_then_fail, std::nullopt, true},
      {"test.job.two", "Two", {}, "{}", commands::has_layer, two_jobs, std::nullopt, true},
      {"test.job.print", "Print…", {}, "{}", commands::always, print_job, std::nullopt, false},
      {"test.job.panic", "Panic", {}, "{}", commands::has_doc, panic_job, std::nullopt, true},
      {"test.job.layerEdit", "Layer Edit", {}, "{}", commands::always, nothing, std::nullopt, true},
      {"view.test.zoom",
       "Zoom",
       {},
       "{}",
       commands::always,
       nothing,
       std::nullopt,
       true,
       CommandFlag::JobFree},
      {"test.job.access", "Access", {}, "{}", commands::always, access_job, std::nullopt, false},
      {"test.job.query", "Query", {}, "{}", commands::always, nothing, std::nullopt, false},
      {"test.job.stubborn", "Stubborn", {}, "{}", commands::always, stubborn_job, std::nullopt, false},
      {"test.job.save", "Save Job", {}, "{}", commands::has_doc, save_job, std::nullopt, true},
      {"test.refused.inside", "Refused", {}, "{\"mb\":int}", commands::has_layer, refused_inside, std::nullopt, true},
      {"test.refused.job", "Refused Job", {}, "{\"mb\":int}", commands::has_layer, refused_in_job, std::nullopt, true},
      {"test.refused.save",
       "Refused Save",
       {},
       "{\"mb\":int,\"tiles\":bool}",
       commands::has_doc,
       refused_in_save,
       std::nullopt,
       true},
      {"test.job.tiles",
       "Fill Tiles\u2026",
       {},
       "{\"mb\":int}",
       commands::has_layer,
       tiles_job,
       std::nullopt,
       true},
  });
  return true;
}();

TEST(JobCtxProgress, OnlyGrowsWithinZeroToOne) {
  struct Step {
    float fraction;
    std::string_view message;
    float progress;
    std::string_view text;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Step steps[] = {
      {-0.5f, "start", 0.0f, "start"}, {-0.0f, "", 0.0f, "start"}, {0.5f, "half", 0.5f, "half"},
      {0.3f, "", 0.5f, "half"},        {nan, "nan", 0.5f, "nan"},  {inf, "", 0.5f, "nan"},
      {2.0f, "done", 1.0f, "done"},    {0.1f, "", 1.0f, "done"},
  };
  const JobCtx ctx;
  for (const Step& s : steps) {
    ctx.progress(s.fraction, s.message);
    EXPECT_EQ(ctx.progress_value(), s.progress) << s.fraction;
    EXPECT_FALSE(std::signbit(ctx.progress_value()));
    EXPECT_EQ(ctx.message(), s.text);
  }
  EXPECT_FALSE(ctx.cancelled());
  const JobCtx copy = ctx;
  copy.request_cancel();
  EXPECT_TRUE(ctx.cancelled());
}

TEST(JobCtxProgress, StageMapsItsSubProgress) {
  const JobCtx ctx;
  ctx.stage(0.2f, 0.6f, "stage", [&](auto probe, auto sink) {
    EXPECT_FALSE(probe());
    EXPECT_EQ(ctx.progress_value(), 0.2f);
    sink(0.5f);
    EXPECT_FLOAT_EQ(ctx.progress_value(), 0.4f);
    ctx.request_cancel();
    EXPECT_TRUE(probe());
  });
  EXPECT_EQ(ctx.message(), "stage");
}

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gate_open = true;
    saw_cancel = false;
    doc::Document d = test::document_with({"A"});
    d.name = "First";
    session.add_document(std::move(d), std::nullopt);
  }
  void TearDown() override {
    gate_open = true;
    // Let every worker end before the next test.
    for (const JobInfo& info : session.running_jobs()) (void)session.wait_job(info.id);
    while (!session.jobs.finishing_threads.empty()) {
      session.poll_jobs();
      std::this_thread::sleep_for(1ms);
    }
  }
  DocState& state() { return *session.active_doc(); }

  std::uint64_t start(std::string_view id, const Value& params = Value()) {
    EngineResult<Dispatched> d = session.dispatch(id, params, true);
    EXPECT_TRUE(d) << (d ? "" : d.error().message());
    if (!d) return 0;
    EXPECT_EQ(d->kind, Dispatched::Kind::Job);
    return d->job;
  }
  const JobInfo* listed(std::uint64_t id) {
    for (const JobInfo& info : listing) {
      if (info.id == id) return &info;
    }
    return nullptr;
  }
  void list() { listing = session.jobs_with_recent(); }

  Session session;
  std::vector<JobInfo> listing;
};

TEST_F(JobsTest, WithoutBackgroundTheCommandWorksInline) {
  EXPECT_EQ(session.execute("test.job.paint", Value()), parse(R"({"painted":7})"));
  EXPECT_EQ(session.jobs.next_id, 0u);
  EXPECT_TRUE(session.jobs_with_recent().empty());
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "Paint Job"}));
}

TEST_F(JobsTest, AJobIsListedAppliedAndRemembered) {
  gate_open = false;
  const std::uint64_t id = start("test.job.paint");
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(state().history.entries().size(), 1u);  // nothing applied yet
  while (session.running_jobs()[0].progress < 0.5f) std::this_thread::sleep_for(1ms);
  list();
  ASSERT_NE(listed(id), nullptr);
  EXPECT_EQ(listed(id)->state, "running");
  EXPECT_EQ(listed(id)->command, "test.job.paint");
  EXPECT_EQ(listed(id)->message, "painting");
  EXPECT_EQ(listed(id)->document, state().document().id);

  gate_open = true;
  EXPECT_EQ(session.wait_job(id), parse(R"({"painted":7})"));
  EXPECT_EQ(session.wait_job(id), parse(R"({"painted":7})"));  // the same outcome again
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "Paint Job"}));
  EXPECT_EQ(state().damage, (Damage{true, {0, 0, 4, 4}}));
  ASSERT_EQ(session.journal.size(), 1u);
  EXPECT_EQ(session.journal[0].id, "test.job.paint");
  list();
  EXPECT_EQ(listed(id)->state, "done");
  EXPECT_EQ(listed(id)->progress, 1.0f);

  const auto events = session.poll_jobs();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, id);
  EXPECT_TRUE(std::holds_alternative<JobDone>(events[0].outcome));
  EXPECT_TRUE(session.poll_jobs().empty());

  const Value row = to_json(session.jobs_with_recent()[0]);
  EXPECT_EQ(row["result"], parse(R"({"painted":7})"));
  EXPECT_FALSE(row.contains("error"));
  for (const char* key :
       {"id", "command", "label", "document", "state", "progress", "message", "elapsedMs"}) {
    EXPECT_TRUE(row.contains(key)) << key;
  }
}

// A claimed job is left to the caller that waits for it without the session: polls pass it over
// though its worker has answered, and the caller applies it. Cancelling wakes the caller at once,
// even while the worker goes on.
TEST_F(JobsTest, AClaimedJobIsLeftToItsWaiter) {
  const std::uint64_t id = start("test.job.paint");
  const std::function<void()> answered = session.claim_job(id);
  ASSERT_TRUE(answered);
  answered();
  EXPECT_TRUE(session.poll_jobs().empty());
  EXPECT_EQ(session.running_jobs().size(), 1u);
  EXPECT_EQ(state().history.entries().size(), 1u);
  EXPECT_EQ(session.wait_job(id), parse(R"({"painted":7})"));
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "Paint Job"}));
  EXPECT_FALSE(session.claim_job(id));

  gate_open = false;
  const std::uint64_t held = start("test.job.stubborn");
  const std::function<void()> ended = session.claim_job(held);
  ASSERT_TRUE(ended);
  std::atomic<bool> woke{false};
  std::jthread waiter([&] {
    ended();
    woke = true;
  });
  EXPECT_TRUE(session.cancel_job(held));
  for (int k = 0; k < 10'000 && !woke; ++k) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(woke) << "the waiter slept through the cancel";
  gate_open = true;
  waiter.join();
  EXPECT_EQ(session.wait_job(held), std::unexpected(EngineError::cancelled()));
}

TEST_F(JobsTest, OnlyTheSixteenNewestEndedJobsAreRemembered) {
  const std::uint64_t first = start("test.job.paint");
  ASSERT_TRUE(session.wait_job(first));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(session.wait_job(start("test.job.paint")));
  EXPECT_EQ(session.wait_job(first), std::unexpected(EngineError::failed("no job 1")));
  EXPECT_EQ(session.jobs.recent.size(), 16u);
  EXPECT_EQ(session.wait_job(99), std::unexpected(EngineError::failed("no job 99")));
}

// A job that ended while no client looked stays until one has read how it ended, however many end
// after it; once read, it is one of the sixteen newest.
TEST_F(JobsTest, AnEndedJobStaysUntilAClientHasReadIt) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(start("test.job.paint"));
    // Ended as a server's next request finds it: applied by a poll, read by nobody.
    while (!session.running_jobs().empty()) {
      session.poll_jobs();
      std::this_thread::sleep_for(1ms);
    }
  }
  const auto ended_ids = [&] {
    std::vector<std::uint64_t> out;
    const Value listed = session.execute("jobs.list", Value()).value();
    for (const Value& job : listed["jobs"]) {
      EXPECT_EQ(job["state"], "done");
      out.push_back(job["id"].get<std::uint64_t>());
    }
    return out;
  };
  EXPECT_EQ(ended_ids(), ids);
  EXPECT_EQ(ended_ids(), std::vector<std::uint64_t>(ids.end() - 16, ids.end()));
  // Waiting for one reads it too.
  const std::uint64_t waited = start("test.job.paint");
  ASSERT_TRUE(session.wait_job(waited));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(session.wait_job(start("test.job.paint")));
  EXPECT_EQ(session.wait_job(waited), std::unexpected(EngineError::failed(fmt::format("no job {}", waited))));
}

// Cancelling a job that has ended says how it ended, and a number no job had says so.
TEST_F(JobsTest, CancellingAnEndedJobSaysHowItEnded) {
  const std::uint64_t done = start("test.job.paint");
  ASSERT_TRUE(session.wait_job(done));
  const std::uint64_t written = start("test.job.save");
  ASSERT_TRUE(session.wait_job(written));
  gate_open = false;
  const std::uint64_t cancelled = start("test.job.paint");
  ASSERT_TRUE(session.execute("jobs.cancel", Value{{"job", cancelled}}));
  gate_open = true;
  const std::uint64_t failed = start("test.job.paint");
  ASSERT_TRUE(session.edit(
      "Edit", [](doc::Document&, std::optional<doc::LayerId>&) -> EngineResult<void> { return {}; }));
  (void)session.wait_job(failed);
  const struct {
    std::uint64_t job;
    std::string words;
  } cases[] = {
      {done, fmt::format("job {} has already ended: done", done)},
      {written, fmt::format("job {} has already ended: written", written)},
      {cancelled, fmt::format("job {} has already ended: cancelled", cancelled)},
      {failed,
       fmt::format("job {} has already ended: failed (`Paint Job`: the document changed while it ran; "
                   "the result was discarded)",
                   failed)},
      {99, "no running job 99"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session.execute("jobs.cancel", Value{{"job", c.job}}),
              std::unexpected(EngineError::failed(c.words)));
}

TEST_F(JobsTest, AHandlerThatFailsDropsItsJob) {
  gate_open = false;
  EXPECT_EQ(session.dispatch("test.job.startThenFail", Value(), true).error(),
            EngineError::failed("the handler failed after starting"));
  EXPECT_EQ(session.jobs.next_id, 1u);
  EXPECT_TRUE(session.jobs_with_recent().empty());
  EXPECT_TRUE(session.poll_jobs().empty());
  while (!saw_cancel) std::this_thread::sleep_for(1ms);

  EXPECT_EQ(session.dispatch("test.job.two", Value(), true).error(),
            EngineError::failed("`Paint Job` started a second background job in one command"));
  EXPECT_TRUE(session.jobs_with_recent().empty());
  EXPECT_EQ(state().history.entries().size(), 1u);
}

TEST_F(JobsTest, AResultForAChangedDocumentIsDiscarded) {
  gate_open = false;
  const std::uint64_t id = start("test.job.paint");
  ASSERT_TRUE(session.edit("Rename", [](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<int> {
    d.layers[0].name = "Renamed";
    return 0;
  }));
  gate_open = true;
  EXPECT_EQ(session.wait_job(id),
            std::unexpected(EngineError::failed(
                "`Paint Job`: the document changed while it ran; the result was discarded")));
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "Rename"}));
  EXPECT_TRUE(state().document().layers[0].content.raster()->tiles().empty());
}

TEST_F(JobsTest, ClosingTheDocumentCancelsItsJobs) {
  gate_open = false;
  const std::uint64_t id = start("test.job.paint");
  session.close(0);
  list();
  ASSERT_NE(listed(id), nullptr);
  EXPECT_EQ(listed(id)->state, "cancelled");
  EXPECT_EQ(session.wait_job(id), std::unexpected(EngineError::cancelled()));
  while (!saw_cancel) std::this_thread::sleep_for(1ms);
}

TEST_F(JobsTest, AResultForAVanishedDocumentIsDiscarded) {
  gate_open = false;
  const std::uint64_t id = start("test.job.paint");
  session.docs.clear();  // gone without the cancelling of close
  session.active.reset();
  gate_open = true;
  EXPECT_EQ(session.wait_job(id),
            std::unexpected(EngineError::failed("`Paint Job`: the document was closed")));
  EXPECT_TRUE(session.journal.empty());
}

TEST_F(JobsTest, ACancelledJobKeepsItsProgressAndNeverApplies) {
  gate_open = false;
  const std::uint64_t id = start("test.job.paint");
  while (session.running_jobs()[0].progress < 0.5f) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(session.execute("jobs.cancel", Value{{"job", id}}), parse(R"({"cancelled":1})"));
  list();
  EXPECT_EQ(listed(id)->state, "cancelled");
  EXPECT_EQ(listed(id)->progress, 0.5f);
  gate_open = true;
  EXPECT_EQ(session.execute("jobs.cancel", Value{{"job", id}}),
            std::unexpected(EngineError::failed("job 1 has already ended: cancelled")));
  EXPECT_EQ(state().history.entries().size(), 1u);
}

TEST_F(JobsTest, CancelParameters) {
  // Not a job id, whether a number or not: the command's own words.
  for (std::string_view bad : {R"({"job":-1})", R"({"job":1.5})", R"({"job":"3"})"}) {
    EXPECT_EQ(session.execute("jobs.cancel", parse(bad)),
              std::unexpected(EngineError::invalid_params("jobs.cancel", "`job` must be a job id")))
        << bad;
  }
  EXPECT_EQ(session.execute("jobs.cancel", Value()), parse(R"({"cancelled":0})"));
  EXPECT_EQ(session.execute("jobs.cancel", parse(R"({"job":7})")),
            std::unexpected(EngineError::failed("no running job 7")));

  gate_open = false;
  const std::uint64_t print = start("test.job.print");
  // Printing is told by the command id.
  session.jobs.running.back()->command = "file.print";
  start("test.job.paint");
  EXPECT_EQ(
      session.execute("jobs.cancel", Value{{"job", print}}),
      std::unexpected(EngineError::failed("printing cannot be cancelled here; use the system print queue")));
  EXPECT_EQ(session.execute("jobs.cancel", parse(R"({"job":null})")), parse(R"({"cancelled":1})"));
  ASSERT_EQ(session.running_jobs().size(), 1u);
  EXPECT_EQ(session.running_jobs()[0].id, print);
  EXPECT_EQ(session.running_jobs()[0].document, std::nullopt);
  gate_open = true;
  EXPECT_EQ(session.wait_job(print), Value("spooled"));

  const Value listed_jobs = *session.execute("jobs.list", Value());
  ASSERT_EQ(listed_jobs["jobs"].size(), 2u);
  EXPECT_EQ(listed_jobs["jobs"][1]["document"], Value());
}

TEST_F(JobsTest, ARunningJobHoldsOffRecordableCommandsOnItsDocument) {
  gate_open = false;
  start("test.job.paint");
  const std::string reason =
      "\u201cPaint Job\u201d is still running on this document; wait for it to finish or cancel it (Esc)";
  EXPECT_EQ(session.dispatch("test.job.layerEdit", Value()).error(),
            EngineError::unavailable("test.job.layerEdit", reason));
  EXPECT_EQ(session.disabled_reason_with("test.job.layerEdit", Value()), reason);
  for (std::string_view free : {"view.test.zoom", "jobs.list", "test.job.query"}) {
    EXPECT_TRUE(session.dispatch(free, Value())) << free;
  }
  session.add_document(test::document_with({"B"}), std::nullopt);
  EXPECT_TRUE(session.dispatch("test.job.layerEdit", Value()));
}

TEST_F(JobsTest, TheJobsDocumentIsActiveWhileItsResultIsApplied) {
  gate_open = false;
  start("test.job.paint");
  doc::Document second = test::document_with({"B"});
  second.name = "Second";
  session.add_document(std::move(second), std::nullopt);
  gate_open = true;
  std::vector<JobEvent> events;
  while (events.empty()) {
    events = session.poll_jobs();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(std::holds_alternative<JobDone>(events[0].outcome));
  EXPECT_EQ(session.active_doc()->document().name, "Second");
  EXPECT_EQ(session.docs[0].history.entries(), (std::vector<std::string>{"Open", "Paint Job"}));
  EXPECT_EQ(session.docs[1].history.entries().size(), 1u);
}

TEST_F(JobsTest, AWorkerThatDiesIsReported) {
  std::vector<std::string> lines;
  static std::vector<std::string>* sink_lines;
  sink_lines = &lines;
  const fault_log::Sink previous =
      fault_log::set_sink([](std::string_view l) { sink_lines->emplace_back(l); });
  const std::uint64_t waited = start("test.job.panic");
  EXPECT_EQ(session.wait_job(waited),
            std::unexpected(EngineError::failed("`Panic Job` stopped unexpectedly")));
  EXPECT_EQ(session.poll_jobs().size(), 1u);  // the waited job's end
  const std::uint64_t polled = start("test.job.panic");
  std::vector<JobEvent> events;
  while (events.empty()) {
    events = session.poll_jobs();
    std::this_thread::sleep_for(1ms);
  }
  fault_log::set_sink(previous);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, polled);
  const auto* failed = std::get_if<JobFailed>(&events[0].outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "`Panic Job` stopped unexpectedly; the document is unchanged");
  EXPECT_EQ(lines.size(), 2u);
}

// A pass refused its tiles by the budget is what the command answers, inline and as a background job,
// in the budget's words and under the command's name, whatever its road made of the refusal; the
// document keeps its history, and the next command starts with the refusal forgotten.
// A block the memory account refused inside a command, inline or in a job's worker, is answered in
// the road's own words with what it needed more of, what the open documents hold and the preference
// that would have let it through; a save's, also one refused its tiles, says nothing was written.
TEST_F(JobsTest, ARefusalMetInsideSaysWhatItNeeded) {
  session.prefs.prefs.performance.memory_usage_mb = 10;
  const auto refusal = [&](std::string_view id, std::string_view params) {
    const EngineResult<Value> r = session.execute(id, parse(params));
    return r ? std::string("done") : r.error().message();
  };
  const std::string figures =
      ": it needs more than 64 MB; the open documents hold 0 MB of the 10 MB memory preference, and a preference "
      "of more than 80 MB would admit it; ";
  const std::string tile = "not enough memory while blending a pixel tile (not enough memory to allocate 262144 bytes)";
  EXPECT_EQ(refusal("test.refused.inside", R"({"mb":64})"), tile + figures + "the document was not changed");
  EXPECT_EQ(refusal("test.refused.job", R"({"mb":64})"), tile + figures + "the document was not changed");
  EXPECT_EQ(refusal("test.refused.save", R"({"mb":64})"),
            "not enough memory for `test.refused.save`" + figures + "nothing was written");
  const EngineResult<Value> in_background = session.wait_job(start("test.refused.save", parse(R"({"mb":64})")));
  ASSERT_FALSE(in_background);
  EXPECT_EQ(in_background.error().message(), "not enough memory for `Refused Save`" + figures + "nothing was written");
  const std::uint64_t room = allocation::documents_room(session);
  EXPECT_EQ(refusal("test.refused.save", R"({"tiles":true})"),
            "not enough memory for Refused Save: it needs 64 MB and the memory budget leaves " +
                std::to_string(room >> 20) +
                " MB; the open documents hold 0 MB of the 10 MB memory preference, and a preference of 81 MB would "
                "admit it; nothing was written");
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open"}));
  // What was refused before is not the next command's.
  EXPECT_EQ(refusal("test.refused.inside", R"({"mb":0})"), "done");
  EXPECT_EQ(refusal("test.refused.job", R"({"mb":0})"), "done");
}

TEST_F(JobsTest, TilesTheBudgetRefusesAreWhatTheCommandAnswers) {
  session.prefs.prefs.performance.memory_usage_mb = 10;
  const std::uint64_t room = allocation::documents_room(session);
  ASSERT_GT(room, std::uint64_t{1} << 20);
  const std::string refusal = "not enough memory for Fill Tiles: it needs 64 MB and the memory budget leaves " +
                              std::to_string(room >> 20) + " MB; " +
                              *base::memory_refusal::preference_words(allocation::memory_facts(session),
                                                                      {std::uint64_t{64} << 20, {}, false}) +
                              "; the document was not changed";
  const Value big = parse(R"({"mb":64})");
  EXPECT_EQ(session.execute("test.job.tiles", big), std::unexpected(EngineError::failed(refusal)));
  EXPECT_EQ(session.wait_job(start("test.job.tiles", big)), std::unexpected(EngineError::failed(refusal)));
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open"}));
  EXPECT_TRUE(session.execute("test.job.tiles", parse(R"({"mb":1})")));
  EXPECT_TRUE(session.wait_job(start("test.job.tiles", parse(R"({"mb":1})"))));
  // Outside every command nothing is weighed.
  EXPECT_TRUE(raster::tile_budget::admit(std::uint64_t{1} << 60));
}

// A confined caller's job reads paths under the same policy, on the worker and when applied.
TEST_F(JobsTest, AJobKeepsTheCallersFileAccessPolicy) {
  file_access::Scope confined(std::make_shared<const file_access::PolicyFn>(
      [](const std::filesystem::path&, file_access::Access) -> std::expected<void, std::string> {
        return std::unexpected(std::string("outside the allowed folders"));
      }));
  const std::uint64_t id = start("test.job.access");
  EXPECT_EQ(session.wait_job(id), parse(R"({"apply":true,"worker":true})"));
}

// A job that saves a copy of the document is listed with the document but holds nothing of it: the
// document may be edited meanwhile and the job still ends as done; a cancel answers once the
// worker has put things back, with the worker's own last words.
TEST_F(JobsTest, ASavingJobIsListedWithItsDocumentAndItsCancelWaitsForTheWorker) {
  const std::uint64_t document = state().document().id;
  gate_open = false;
  const std::uint64_t saved = start("test.job.save");
  ASSERT_EQ(session.running_jobs().size(), 1u);
  EXPECT_EQ(session.running_jobs()[0].document, document);
  EXPECT_TRUE(session.dispatch("test.job.layerEdit", Value()));
  ASSERT_TRUE(session.edit("Edit", [](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    d.name = "Edited";
    return {};
  }));
  gate_open = true;
  EXPECT_EQ(session.wait_job(saved), parse(R"({"saved":1})"));

  gate_open = false;
  tidied = false;
  const std::uint64_t cancelled = start("test.job.save");
  EXPECT_EQ(session.execute("jobs.cancel", Value{{"job", cancelled}}), parse(R"({"cancelled":1})"));
  EXPECT_TRUE(tidied) << "the cancel answered before the worker had tidied up";
  list();
  EXPECT_EQ(listed(cancelled)->state, "cancelled");
  EXPECT_EQ(listed(cancelled)->message, "cancelled: nothing was written");
  EXPECT_EQ(listed(cancelled)->document, document);
}

// A session that ends with a save under way gives it the time a cancel gives it to tidy up.
TEST_F(JobsTest, ASessionThatEndsLetsItsSavesTidyUp) {
  gate_open = false;
  tidied = false;
  {
    Session ending;
    ending.add_document(test::document_with({"A"}), std::nullopt);
    EngineResult<Dispatched> started = ending.dispatch("test.job.save", Value(), true);
    ASSERT_TRUE(started && started->kind == Dispatched::Kind::Job);
  }
  EXPECT_TRUE(tidied);
}

TEST_F(JobsTest, ABoundJobNeedsADocument) {
  Session empty;
  empty.run_in_background = true;
  EXPECT_EQ(panic_job(empty, Value()), std::unexpected(EngineError::no_document()));
  EXPECT_FALSE(empty.jobs.pending);
}

// Many jobs, cancellations and edits on three documents at once; run it under a sanitizer.
TEST_F(JobsTest, JobsCancellationsAndDispatchTogether) {
  session.add_document(test::document_with({"B"}), std::nullopt);
  session.add_document(test::document_with({"C"}), std::nullopt);
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    session.set_active(random() % 3);
    const std::int32_t x = static_cast<std::int32_t>(random() % 500);
    const Value params{{"rect", {x, x, x + 40, x + 300}}};
    switch (random() % 6) {
      case 0:
      case 1:
        (void)session.dispatch("test.job.paint", params, true);  // refused while one runs here
        break;
      case 2:
        if (!session.running_jobs().empty()) session.cancel_job(session.running_jobs()[0].id);
        break;
      case 3:
        (void)session.dispatch("jobs.list", Value());
        (void)session.dispatch("test.job.layerEdit", Value());
        break;
      case 4:
        (void)session.edit("Touch",
                           [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<int> {
                             const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
                             d.layer_mut(*active)->content.raster()->fill_rect({x, 0, x + 20, 20}, grey);
                             return 0;
                           });
        break;
      default:
        session.poll_jobs();
    }
  }
  session.cancel_all_jobs();
  EXPECT_TRUE(session.running_jobs().empty());
  for (const DocState& s : session.docs) {
    // No step was lost or installed twice: every state before the current one is another snapshot.
    for (const ops::HistoryState& h : s.history.undo_entries()) EXPECT_NE(h.document, s.doc);
  }
  EXPECT_LE(std::ranges::count(session.jobs.recent, true, &JobInfo::read), std::ptrdiff_t{Jobs::RECENT});
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

// A save job refused a block it did not catch says so under its label, which quotes its own file.
TEST(RefusedSave, IsNamedByItsLabel) {
  Session session;
  OutsideJob job;
  job.command = "doc.save";
  job.label = "saving `t.bin`";
  job.settles = true;
  job.work = [](const JobCtx&) -> EngineResult<JobBox> { throw std::bad_alloc(); };
  const auto id = session.start_outside_job(std::move(job));
  ASSERT_TRUE(id);
  const auto ended = session.wait_job(*id);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().message().starts_with("not enough memory for saving `t.bin`"))
      << ended.error().message();
  EXPECT_TRUE(ended.error().message().ends_with("nothing was written")) << ended.error().message();
}

// A saving job whose writer does not stop when cancelled (a library call that asks nothing) still
// ends within the cancel's time: the cancel removes the temporary it was writing, which then never
// becomes the target, and says so.
TEST(StalledSave, ACancelRemovesTheTemporaryOfAWriterThatDoesNotStop) {
  namespace fs = std::filesystem;
  const test_support::TempFolder folder;
  const fs::path target = folder.path() / "t.bin";
  {
    std::ofstream(target) << "OLD";
  }
  Session session;
  std::atomic<bool> written{false}, go_on{false};
  OutsideJob job;
  job.command = "doc.save";
  job.label = "saving `t.bin`";
  job.settles = true;
  job.work = [&](const JobCtx&) -> EngineResult<JobBox> {
    auto file = format::atomic::StreamedFile::create(target);
    if (!file) return fail(EngineError::failed(file.error().message()));
    (void)file->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("NEW"), 3));
    written = true;
    // Deaf to the cancel, as a writer inside a library call is.
    while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)file->commit();
    return JobBox::of<Value>(Value());
  };
  const auto id = session.start_outside_job(std::move(job));
  ASSERT_TRUE(id);
  while (!written) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto count = [&] { return std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator{}); };
  EXPECT_EQ(count(), 2) << "the target and its temporary";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.cancel_job(*id));
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GE(took, STOP_WAIT);
  EXPECT_EQ(count(), 1) << "the temporary is gone as the cancel answers";
  const std::vector<JobInfo> listing = session.jobs_with_recent();
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing.back().state, "cancelled");
  EXPECT_NE(listing.back().message.find("did not stop within 4 s"), std::string::npos) << listing.back().message;
  // The writer, once it goes on, finds nothing to put in place.
  go_on = true;
  for (int i = 0; i < 400 && !session.jobs.finishing_threads.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)session.poll_jobs();
  }
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "OLD");
  EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace ostrel::engine
