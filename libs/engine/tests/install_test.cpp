#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "installation.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

EngineResult<Value> answer(Session&, const Value& params) {
  return Value{{"ran", "answer"}, {"params", params}};
}

EngineResult<Value> own_id(Session&, std::string_view id, const Value&) {
  return Value(std::string(id));
}

EngineResult<void> positive_size(const Session&, const Value& params) {
  if (params.is_object() && params.value("size", 1) <= 0) {
    return fail(EngineError::invalid_params("test.install.validated", "`size` must be positive"));
  }
  return {};
}

// Runs the answering command instead, with parameters of its own, while a document is open.
std::optional<std::pair<std::string, Value>> to_answer(const Session& session) {
  if (!session.active_doc()) return std::nullopt;
  return std::pair{std::string("test.install.answer"), Value{{"from", "redirect"}}};
}

std::optional<std::pair<std::string, Value>> to_itself(const Session&) {
  return std::pair{std::string("test.install.self"), Value()};
}

std::vector<std::string>& observed() {
  static std::vector<std::string> seen;
  return seen;
}

void observe(Session&, std::string_view id, const Value& params) {
  observed().push_back(std::string(id) + " " + params.dump());
}

// Families install before the command table is first used, as a program's start-up does.
const bool installed = [] {
  Installer& in = installer();
  in.bind("test.install.answer", commands::always, answer);
  in.bind("test.install.validated", commands::always, answer).validate("test.install.validated", positive_size);
  in.bind("test.install.redirected", commands::always, answer).redirect("test.install.redirected", to_answer);
  in.bind("test.install.self", commands::always, answer).redirect("test.install.self", to_itself);
  in.bind("test.install.first", commands::always, own_id);
  in.bind("test.install.second", commands::always, own_id);
  in.bind("test.install.worded", commands::always, answer)
      .own_words("test.install.worded", {"angle", "mode"})
      .own_words("test.install.worded", {"angle"})
      .own_unknown_words("test.install.worded");
  in.observe(observe);
  return true;
}();

TEST(Install, BoundIdsWithoutARowFollowTheTable) {
  const auto& specs = commands::registry().specs;
  const CommandSpec* answer_spec = commands::find("test.install.answer");
  ASSERT_NE(answer_spec, nullptr);
  EXPECT_GE(answer_spec - specs.data(), static_cast<std::ptrdiff_t>(command_table::rows().size()));
  EXPECT_EQ(answer_spec->handler, Handler(answer));
}

TEST(Install, ValidateRunsBeforeAdmission) {
  Session session;  // no document: admission would not get as far as the predicate anyway
  EXPECT_EQ(session.execute("test.install.validated", Value{{"size", 0}}).error().message(),
            "invalid parameters for `test.install.validated`: `size` must be positive");
  EXPECT_EQ(session.execute("test.install.validated", Value{{"size", 2}})->at("ran"), "answer");
}

TEST(Install, TheKeysACommandWordsItselfReachItsRecord) {
  const CommandSpec* worded = commands::find("test.install.worded");
  ASSERT_NE(worded, nullptr);
  EXPECT_EQ(worded->worded_keys, (std::vector<std::string>{"angle", "mode"}));
  EXPECT_TRUE(worded->worded_unknown);
  const CommandSpec* plain = commands::find("test.install.answer");
  EXPECT_TRUE(plain->worded_keys.empty());
  EXPECT_FALSE(plain->worded_unknown);
}

TEST(Install, RedirectRunsTheOtherCommand) {
  Session session;
  EXPECT_EQ(session.execute("test.install.redirected", Value{{"x", 1}}),
            (Value{{"ran", "answer"}, {"params", {{"x", 1}}}}));  // no document: no redirect
  session.add_document(test::document_with({"A"}), std::nullopt);
  EXPECT_EQ(session.execute("test.install.redirected", Value{{"x", 1}}),
            (Value{{"ran", "answer"}, {"params", {{"from", "redirect"}}}}));
  // A redirect to the command itself runs it with the caller's parameters.
  EXPECT_EQ(session.execute("test.install.self", Value{{"x", 2}})->at("params"), (Value{{"x", 2}}));
}

TEST(Install, OneHandlerServesSeveralRowsByTheirIds) {
  Session session;
  EXPECT_EQ(session.execute("test.install.first", Value()), Value("test.install.first"));
  EXPECT_EQ(session.execute("test.install.second", Value()), Value("test.install.second"));
}

TEST(Install, ObserversSeeEverySuccessWithTheCallersParams) {
  Session session;
  observed().clear();
  ASSERT_TRUE(session.execute("test.install.answer", Value{{"k", true}}));
  ASSERT_FALSE(session.execute("test.install.validated", Value{{"size", -1}}));
  ASSERT_FALSE(session.execute("no.such.command", Value()));
  EXPECT_EQ(observed(), std::vector<std::string>{R"(test.install.answer {"k":true})"});
}

TEST(Install, InstallingAfterTheTableIsBuiltIsAProgrammingError) {
  (void)commands::registry();
  EXPECT_THROW(installer().bind("test.install.late", commands::always, answer), base::Panic);
  EXPECT_THROW(installer().observe(observe), base::Panic);
}

// A row that no family binds would be listed and fail in a way nobody can act on: building the
// table refuses it, naming the row.
TEST(Install, AnUnboundRowIsAProgrammingError) {
  (void)commands::registry();
  std::vector<command_table::Row> rows(command_table::rows().begin(), command_table::rows().end());
  rows.push_back(command_table::Row{"test.install.unbound", "Unbound", "", "{}", "", false, {}, ""});
  try {
    (void)installation::seal_with(rows);
    ADD_FAILURE() << "no panic";
  } catch (const base::Panic& e) {
    EXPECT_STREQ(e.what(), "no command family bound a predicate and handler to `test.install.unbound`");
  }
  EXPECT_NO_THROW((void)installation::seal_with(command_table::rows()));
}

// The families' installs find their ids through the table's own index: every row at its place, an
// id that is only a prefix, an extension or a near miss of one nowhere.
TEST(Install, TheTableFindsEveryRowByItsId) {
  const std::span<const command_table::Row> rows = command_table::rows();
  ASSERT_EQ(rows.size(), command_table::row_count());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_EQ(command_table::row_of(rows[k].id), k) << rows[k].id;
    ASSERT_EQ(command_table::id_of(k), rows[k].id);
  }
  for (std::string_view id : {"", "file", "file.new.", "file.ne", "File.new", "test.install.answer"})
    EXPECT_EQ(command_table::row_of(id), std::nullopt) << id;
}

// The core's public headers are what families and front ends include; what only the core uses
// stays private to it.
TEST(Install, TheCoreKeepsAtMostFortyPublicHeaders) {
  std::size_t headers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(OSTREL_ENGINE_HEADERS))
    headers += entry.path().extension() == ".hpp";
  EXPECT_LE(headers, 40u);
}

}  // namespace
}  // namespace ostrel::engine
