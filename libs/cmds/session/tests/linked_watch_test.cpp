/*
 * Checks how a session notices that files linked by smart objects have changed, and how it renders
 * their layers again. The watch keeps a stamp per document and file in `session.link_watch`: a
 * first check records it, and a later check that finds a difference renders the layers and then
 * records the new one. The fixture opens a document linking two small files and runs the watch
 * with a replaceable renderer, so success and failure can be chosen per call. Other tests cover
 * the real command, `refresh_smart` and the resolving of link paths.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "link_watch.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

namespace fs = std::filesystem;
using base::json::Value;

// A background job on the active document that works until it is cancelled.
EngineResult<Value> wait_job(Session& session, const Value&) {
  // The work polls for cancellation every millisecond and can end only in the cancelled error, so
  // the document stays busy for as long as the test needs.
  return session.edit_job(
      "Wait",
      [](doc::Document&, std::optional<doc::LayerId>&, const JobCtx& ctx) -> EngineResult<int> {
        while (!ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return fail(EngineError::cancelled());
      },
      [](Session&, int) -> EngineResult<Value> { return Value(); });
}

// The initializer runs for its side effect before the tests start, so that `dispatch` can find the
// command by its id. The value itself carries nothing.
const bool registered = [] {
  commands::testing::register_specs(
      {{"test.linkWatchWait", "Wait", {}, "{}", commands::always, wait_job, std::nullopt, false}});
  return true;
}();

doc::Layer smart_layer(std::string name, doc::SmartSource source) {
  doc::SmartObject smart;
  smart.source = std::move(source);
  return doc::Layer(std::move(name), doc::LayerContent(std::move(smart)));
}

doc::Layer linked_layer(std::string name, std::string path) {
  return smart_layer(std::move(name), doc::SmartSource::Linked{std::move(path)});
}

// Every test gets its own folder, session and record of rendered layers. Tests call `open`, then
// `check` once to record the stamps, and only then change a file; without that first check a
// change would pass as a first sighting.
class LinkWatchTest : public ::testing::Test {
 protected:
  LinkWatchTest() {
    dir = folder_.path();
    write("a.png", "aaaa");
    write("b.png", "bbbb");
  }
  ~LinkWatchTest() override { fs::remove_all(dir); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // A new modification time, the same contents.
  void touch(const std::string& name, int seconds) {
    const fs::path p = dir / name;
    // Moving the time explicitly avoids waiting: two quick writes could otherwise fall on the same
    // time stamp.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
  }

  // A saved document in `dir` whose smart objects link a.png twice (once inside a group), b.png by
  // its absolute path, and an embedded file.
  std::size_t open() {
    doc::Document d("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(linked_layer("A1", "a.png"));
    d.layers.push_back(test::group_layer("G", {linked_layer("A2", "a.png")}));
    // The absolute path needs no document folder, while "a.png" is resolved against the folder of
    // doc.ostrel.
    d.layers.push_back(linked_layer("B", (dir / "b.png").string()));
    d.layers.push_back(smart_layer("E", doc::SmartSource::Embedded{"e.png", nullptr}));
    // The path is handed over only so that relative links have a folder to start from; no such
    // file is written here.
    const std::size_t index = session.add_document(std::move(d), dir / "doc.ostrel");
    // The ids are stored now because `check` renames the layers it renders, after which a search
    // for "A1" finds nothing. A second `open` overwrites them.
    a1 = id("A1");
    a2 = id("A2");
    b = id("B");
    return index;
  }

  doc::LayerId id(std::string_view name) { return test::id_of(session.active_doc()->document(), name); }
  std::vector<std::string> history() { return session.active_doc()->history.entries(); }

  // Calls the watch with a renderer that answers `answer` and records the layers it was asked for.
  Value check(EngineResult<bool> answer = true) {
    auto r = link_watch::update_changed_with(session,
                                             [&](doc::Document& d, doc::LayerId layer) -> EngineResult<bool> {
                                               rendered.push_back(layer);
                                               // The added star is a visible edit of the document.
                                               // It is made only on success, so a name without one
                                               // shows that nothing was changed.
                                               if (answer && *answer) d.layer_mut(layer)->name += "*";
                                               return answer;
                                             });
    EXPECT_TRUE(r) << r.error().message();
    // A failed call has already been reported above; the null value lets the test run on without
    // reading a missing result.
    return r ? *r : Value();
  }

  Value updated(std::initializer_list<doc::LayerId> ids) {
    // Starting from an array makes an empty list compare as [] and not as null.
    Value list = Value::array();
    for (doc::LayerId i : ids) list.push_back(i.value);
    return Value{{"updated", list}};
  }

  ostrel::test_support::TempFolder folder_{"ostrel-link-watch"};
  fs::path dir;
  Session session;
  doc::LayerId a1, a2, b;  // of the document opened last
  // This grows over all calls of `check`, so a test that counts renderings within one step has to
  // clear it first.
  std::vector<doc::LayerId> rendered;
};

// Byte order puts "B" (0x42) before "a" (0x61). The file "b" has one entry with b1 and b2,
// although b2 lies in a group. Embedded smart objects and pixel layers give no entry.
TEST(LinkedFiles, OnePerPathInByteOrderWithTheLayersInTreeOrder) {
  doc::Document d("Doc", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(linked_layer("b1", "b"));
  d.layers.push_back(test::group_layer("G", {linked_layer("a", "a"), linked_layer("b2", "b")}));
  d.layers.push_back(linked_layer("B", "B"));
  d.layers.push_back(smart_layer("E", doc::SmartSource::Embedded{}));
  d.layers.push_back(test::pixel_layer("P"));
  const std::vector<link_watch::LinkedFile> expected = {
      {"B", {test::id_of(d, "B")}},
      {"a", {test::id_of(d, "a")}},
      {"b", {test::id_of(d, "b1"), test::id_of(d, "b2")}},
  };
  EXPECT_EQ(link_watch::linked_files(d), expected);
}

TEST_F(LinkWatchTest, FirstSightingOnlyRemembersAndAChangeReRendersEveryLayerOfTheFileInOneStep) {
  open();
  EXPECT_EQ(check(), updated({}));
  EXPECT_EQ(check(), updated({}));
  EXPECT_TRUE(rendered.empty());
  EXPECT_EQ(history(), std::vector<std::string>{"Open"});

  touch("a.png", 5);
  // Both layers of the file are rendered, yet the history gains a single step.
  EXPECT_EQ(check(), updated({a1, a2}));
  EXPECT_EQ(rendered.size(), 2u);
  EXPECT_EQ(history(), (std::vector<std::string>{"Open", "Update Modified Content"}));
  // The successful update has stored the new stamp, so the same change is not reported twice.
  EXPECT_EQ(check(), updated({}));

  // Same size, same time: not seen.
  const auto time = fs::last_write_time(dir / "b.png");
  write("b.png", "BBBB");
  // A stamp holds size and time, not contents: "BBBB" is four bytes like "bbbb", so with the old
  // time put back nothing differs. The five bytes written next are noticed by their size.
  fs::last_write_time(dir / "b.png", time);
  EXPECT_EQ(check(), updated({}));
  write("b.png", "BBBBB");
  EXPECT_EQ(check(), updated({b}));
  EXPECT_EQ(history().size(), 3u);
}

TEST_F(LinkWatchTest, AFileThatCouldNotBeRenderedIsNotReportedAndTriedAgain) {
  const std::pair<EngineResult<bool>, const char*> failures[] = {
      {false, "no pixels"},
      {fail(EngineError::failed("cannot decode a.png")), "render error"},
  };
  for (const auto& [failure, what] : failures) {
    // Each round starts without documents, so neither the stamps nor the history of the round
    // before can affect it.
    session.docs.clear();
    session.active.reset();
    open();
    check();
    touch("a.png", 7);
    rendered.clear();
    EXPECT_EQ(check(failure), updated({})) << what;
    // The first layer that fails ends the work on its file: a2 is not even tried.
    EXPECT_EQ(rendered, std::vector<doc::LayerId>{a1}) << what;
    EXPECT_EQ(history(), std::vector<std::string>{"Open"}) << what;
    EXPECT_EQ(session.active_doc()->document().layers[0].name, "A1") << what;

    // The change was not taken as seen: the next call tries again, and a render that works now
    // brings the layers up to date.
    rendered.clear();
    EXPECT_EQ(check(failure), updated({})) << what;
    EXPECT_EQ(rendered.size(), 1u) << what;
    EXPECT_EQ(check(), updated({a1, a2})) << what;
    EXPECT_EQ(check(), updated({})) << what;
  }
}

// The stamp outlives the absence of the file. Had it been dropped, the returned file would be a
// first sighting and would only be remembered; instead its 18 bytes are compared with the former 4
// and both layers are updated.
TEST_F(LinkWatchTest, AMissingFileIsSkippedUntilItComesBackChanged) {
  open();
  check();
  fs::remove(dir / "a.png");
  EXPECT_EQ(check(), updated({}));
  EXPECT_EQ(check(), updated({}));
  write("a.png", "a new and longer a");
  EXPECT_EQ(check(), updated({a1, a2}));
}

TEST_F(LinkWatchTest, EachDocumentHasItsOwnStamps) {
  open();
  check();
  // The second `open` replaces `a1` and `a2`, so the ids of the first document are kept aside.
  const doc::LayerId first_a1 = a1, first_a2 = a2;
  open();  // a second document linking the same file, the active one now
  check();
  touch("a.png", 9);
  ASSERT_TRUE(session.set_active(0));
  EXPECT_EQ(check(), updated({first_a1, first_a2}));
  ASSERT_TRUE(session.set_active(1));
  // The check of the first document has not used up the change for the second, which still holds
  // its own older stamp.
  EXPECT_EQ(check(), updated({a1, a2}));

  // A closed document's stamps go at the next check of any document.
  const std::uint64_t closed = session.docs[0].document().id;
  session.close(0);
  check();
  for (const auto& [key, stamp] : session.link_watch) EXPECT_NE(key.document, closed);
}

TEST_F(LinkWatchTest, AJobOnTheDocumentPostponesTheCheck) {
  open();
  check();
  touch("a.png", 11);
  auto started = session.dispatch("test.linkWatchWait", Value(), true);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->kind, Dispatched::Kind::Job);
  // While the job runs, the check neither renders nor records the new time, which is why the last
  // check of this test still finds the change.
  EXPECT_EQ(check(), updated({}));
  EXPECT_TRUE(rendered.empty());
  session.cancel_all_jobs();
  // The job ends on its own thread and is collected by polling. The loop gives up after 2000
  // rounds of at least a millisecond, so a stuck job fails the test instead of hanging it.
  for (int i = 0; i < 2000 && !session.running_jobs().empty(); ++i) {
    session.poll_jobs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(session.running_jobs().empty());
  EXPECT_EQ(check(), updated({a1, a2}));
}

TEST_F(LinkWatchTest, AConfiningPolicyKeepsTheWatchAwayFromRefusedFiles) {
  open();
  check();
  touch("a.png", 13);
  const auto before = session.link_watch;
  file_access::Policy policy = std::make_shared<const file_access::PolicyFn>(
      [&](const fs::path& path, file_access::Access access) -> std::expected<void, std::string> {
        EXPECT_EQ(access, file_access::Access::Read);
        if (path.filename() == "a.png") return std::unexpected(std::string("outside the read roots"));
        return {};
      });
  {
    // The policy holds only inside this block; the same checks after it succeed again.
    file_access::Scope confined(policy);
    EXPECT_EQ(check(), updated({}));
    EXPECT_TRUE(rendered.empty());
    EXPECT_EQ(history(), std::vector<std::string>{"Open"});
    // A refused file leaves its stamp as it was, neither dropped nor renewed, so the change is
    // still found once access is allowed.
    EXPECT_EQ(session.link_watch, before);
    EXPECT_EQ(file_access::check(dir / "a.png", file_access::Access::Read).error().message(),
              "reading `" + (dir / "a.png").string() + "` is not allowed: outside the read roots");
  }
  EXPECT_TRUE(file_access::check(dir / "a.png", file_access::Access::Read));
  EXPECT_EQ(check(), updated({a1, a2}));
}

// This goes through the real renderer. The four letters in a.png are no image, so the second call
// finds the change, cannot render it, and succeeds with an empty list and no history step.
TEST_F(LinkWatchTest, TheCommandThroughDispatch) {
  auto refused = session.execute("layer.smartObjects.updateChanged", Value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "command `layer.smartObjects.updateChanged` is not available right now: no document open");
  open();
  auto first = session.execute("layer.smartObjects.updateChanged", Value());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, updated({}));
  // a.png holds no image: the change is left for a later call.
  touch("a.png", 15);
  auto second = session.execute("layer.smartObjects.updateChanged", Value());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, updated({}));
  EXPECT_EQ(history(), std::vector<std::string>{"Open"});
}

TEST(SmartRefresh, RefusesOtherLayersAndAsksThePolicyBeforeReading) {
  doc::Document d("Doc", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::pixel_layer("P"));
  d.layers.push_back(linked_layer("L", "/outside/x.psd"));
  EXPECT_EQ(services().refresh_smart(d, test::id_of(d, "P")).error().message(), "the layer is not a smart object");
  // An id that is in no layer gives a different error from a layer of the wrong kind.
  EXPECT_EQ(services().refresh_smart(d, doc::LayerId{999'999'999}).error(),
            EngineError::no_such_layer({999'999'999}));
  std::vector<fs::path> asked;
  file_access::Scope confined(std::make_shared<const file_access::PolicyFn>(
      [&](const fs::path& path, file_access::Access) -> std::expected<void, std::string> {
        asked.push_back(path);
        return std::unexpected(std::string("outside the read roots"));
      }));
  // A refused file is a missing one: nothing is rendered and the layer keeps its pixels.
  const doc::Document before = d;
  auto refreshed = services().refresh_smart(d, test::id_of(d, "L"));
  ASSERT_TRUE(refreshed);
  // The call succeeds with false, which tells "nothing rendered" apart from an error.
  EXPECT_FALSE(*refreshed);
  EXPECT_EQ(asked, std::vector<fs::path>{"/outside/x.psd"});
  EXPECT_EQ(d.layers, before.layers);
}

TEST(LinkPath, Resolve) {
  const std::optional<fs::path> doc = fs::path("/work/docs/a.ostrel");
  struct Case {
    const char* link;
    bool with_document;
    const char* resolved;  // "" for none
  };
  // Relative links start from the folder of the document, and ".." is folded away. A file URL is
  // decoded and may name no host or localhost. Other hosts, http addresses, network shares and
  // device paths give no path, even with a saved document.
  const Case cases[] = {
      {"images/x.png", true, "/work/docs/images/x.png"},
      {"../x.png", true, "/work/x.png"},
      {"images/x.png", false, ""},  // relative, and the document was never saved
      {"/abs/x.png", false, "/abs/x.png"},
      {"file:///abs/x%20y.png", false, "/abs/x y.png"},
      {"file://localhost/abs/x.png", false, "/abs/x.png"},
      {"file://server/abs/x.png", true, ""},
      {"http://example.com/x.png", true, ""},
      {"//server/share/x.png", true, ""},
      {"\\\\.\\pipe\\x", true, ""},
      {"file:///abs/%zz.png", true, "/abs/%zz.png"},  // a broken escape stays as written
      {"", true, ""},
  };
  for (const Case& c : cases) {
    const auto r = link_path::resolve(c.link, c.with_document ? doc : std::nullopt);
    // No result is turned into an empty string, to match the "" in the table.
    EXPECT_EQ(r ? r->string() : std::string(), c.resolved) << c.link;
  }
}

}  // namespace
}  // namespace ostrel::engine
