/*
 * Tests opening a smart object's contents as a child document and writing the edited contents back
 * into the parent. editContents adds the child to session.docs and makes it active; paint_child
 * then changes it, and saveContents or file.close carries the change back into the layers that
 * share the contents id. session.smart_children keeps the link between child and parent, which
 * goes when either of them closes. Commands act on the active document, so the tests call
 * set_active before they turn to the parent again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "contents.hpp"
#include "edit_contents.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::test::id_of;
using engine::test::painted_layer;

// Contents: a 16 × 16 document with one layer painted red over (0, 0)-(4, 4).
doc::SharedBytes red_contents(std::string name = "Contents") {
  doc::Document d(std::move(name), 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(painted_layer("R", {0, 0, 4, 4}));
  return doc::share_bytes(*encode_source(d));
}

// No cache is set, so a cache found on such a layer later must come from a write back. In
// placement the last two numbers are the offset.
doc::Layer smart_layer(std::string name, doc::SmartSource source, std::uint64_t contents_id,
                       std::array<double, 6> placement = {1, 0, 0, 1, 0, 0}) {
  doc::SmartObject s;
  s.source = std::move(source);
  s.contents_id = contents_id;
  s.transform.m = placement;
  return doc::Layer(std::move(name), doc::LayerContent(std::move(s)));
}

// A parent with two instances of one contents (S1, S2) and a smart object of other contents (T).
std::size_t open_parent(engine::Session& session, std::string file_name = "photo.jpg") {
  doc::Document d("Parent", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  const doc::SharedBytes bytes = red_contents();
  d.layers.push_back(smart_layer("S1", doc::SmartSource::Embedded{file_name, bytes}, 7001));
  d.layers.push_back(
      smart_layer("S2", doc::SmartSource::Embedded{file_name, bytes}, 7001, {1, 0, 0, 1, 20, 20}));
  // T holds the very same bytes as S1 and S2 but another contents id, so the tests can tell that
  // instances are matched by id and not by equal contents.
  d.layers.push_back(smart_layer("T", doc::SmartSource::Embedded{"other.ostrel", bytes}, 7002));
  return session.add_document(std::move(d), std::nullopt);
}

Value layer_of(const engine::Session& s, std::size_t doc, std::string_view name) {
  return Value{{"layer", id_of(s.docs[doc].document(), name).value}};
}

// Paints the top layer of the active document green, as one step of its own.
void paint_child(engine::Session& session) {
  // The step makes the child dirty, which a write back on close depends on. The rectangle covers
  // the whole 16 × 16 canvas, so points outside the red 4 × 4 square turn green as well.
  auto r =
      session.edit("Paint", [](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
        const float green[4] = {0, 1, 0, 1};
        const geom::Rect all{0, 0, static_cast<std::int32_t>(d.size.width),
                             static_cast<std::int32_t>(d.size.height)};
        d.layers.back().content.raster()->fill_rect(all, green);
        return {};
      });
  ASSERT_TRUE(r) << r.error().message();
}

// The opening state counts as an entry: a document fresh from add_document has 1 step, and one
// edit makes it 2.
std::size_t steps(const engine::Session& s, std::size_t doc) {
  return s.docs[doc].history.entries().size();
}

TEST(EditContents, OpensOneChildPerContentsAndBringsItForward) {
  engine::Session session;
  const std::size_t parent = open_parent(session);
  auto first = session.execute("layer.smartObjects.editContents", layer_of(session, parent, "S1"));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (Value{{"document", 1}, {"parentLayer", layer_of(session, parent, "S1")["layer"]}}));
  EXPECT_EQ(session.active, 1u);
  EXPECT_EQ(session.docs[1].document().layers.size(), 1u);
  EXPECT_FALSE(session.docs[1].path);
  EXPECT_EQ(steps(session, parent), 1u);  // nothing recorded

  // editContents left the child active, and S2 is a layer of the parent, so the parent has to come
  // forward first.
  session.set_active(parent);
  auto again =
      session.execute("layer.smartObjects.editContents", layer_of(session, parent, "S2"));  // an instance
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["document"], 1);
  // S2 shares contents id 7001 with S1, so the open child comes forward again; parent and one
  // child make 2 documents. T with 7002 then gets a child of its own, at index 2.
  EXPECT_EQ(session.docs.size(), 2u);
  session.set_active(parent);
  auto other = session.execute("layer.smartObjects.editContents", layer_of(session, parent, "T"));
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["document"], 2);
}

TEST(EditContents, SavingOrClosingWritesBackIntoEveryInstanceOnce) {
  engine::Session session;
  const std::size_t parent = open_parent(session);
  ASSERT_TRUE(session.execute("layer.smartObjects.editContents", layer_of(session, parent, "S1")));
  const std::uint64_t before_id = session.docs[parent].document().id;

  // Closing a child without changes writes nothing.
  ASSERT_TRUE(session.execute("file.close", Value::object()));
  EXPECT_EQ(steps(session, parent), 1u);

  session.set_active(parent);
  ASSERT_TRUE(session.execute("layer.smartObjects.editContents", layer_of(session, parent, "S1")));
  paint_child(session);
  auto saved = session.execute("layer.smartObjects.saveContents", Value::object());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, (Value{{"updated", true}}));
  EXPECT_EQ(session.active, 1u);  // the child stays in front
  // Saving clears the dirty mark, so closing the child below has nothing left to write.
  EXPECT_FALSE(session.docs[1].dirty());
  const doc::Document& p = session.docs[parent].document();
  EXPECT_EQ(p.id, before_id);
  EXPECT_EQ(session.docs[parent].history.current_label(), "Edit Contents");
  for (const char* name : {"S1", "S2"}) {
    SCOPED_TRACE(name);
    const doc::SmartObject& s = *p.layer(id_of(p, name))->content.smart();
    EXPECT_EQ(s.source.embedded()->file_name, "photo.ostrel");
    ASSERT_TRUE(s.cache);
    // Contents point (10, 10) moved by the instance's offset: (10, 10) for S1 and (30, 30) for S2.
    // It lies outside the red square, so its green comes from the painted contents.
    const raster::Rgba green = s.cache->rgba(static_cast<std::int32_t>(s.transform.m[4]) + 10,
                                             static_cast<std::int32_t>(s.transform.m[5]) + 10);
    EXPECT_EQ(green[1], 1.0f);
  }
  EXPECT_FALSE(p.layer(id_of(p, "T"))->content.smart()->cache);  // other contents untouched

  const std::size_t after_save = steps(session, parent);
  ASSERT_TRUE(session.execute("file.close", Value::object()));  // saved: nothing written again
  EXPECT_EQ(steps(session, parent), after_save);

  // Closing with unsaved changes is enough.
  session.set_active(parent);
  ASSERT_TRUE(session.execute("layer.smartObjects.editContents", layer_of(session, parent, "T")));
  paint_child(session);
  auto closed = session.execute("file.close", Value::object());
  ASSERT_TRUE(closed);
  // Null means there is nothing to report; a failed write back would give an object with warnings.
  EXPECT_TRUE(closed->is_null());
  EXPECT_EQ(steps(session, parent), after_save + 1);
  EXPECT_EQ(session.docs[parent].history.current_label(), "Edit Contents");
}

TEST(EditContents, AFailedWriteBackOnCloseIsReportedNotDropped) {
  engine::Session session;
  const std::size_t parent = open_parent(session);
  ASSERT_TRUE(session.execute("layer.smartObjects.editContents", layer_of(session, parent, "T")));
  paint_child(session);
  session.set_active(parent);
  // The parent loses T while its child is still open with unsaved changes, so the write back finds
  // no layer to go to.
  ASSERT_TRUE(session.execute("layer.delete", layer_of(session, parent, "T")));
  session.set_active(1);

  auto saved = session.execute("layer.smartObjects.saveContents", Value::object());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "the smart object's instances were removed");
  EXPECT_TRUE(session.docs[1].dirty());  // a later close tries again
  EXPECT_EQ(session.active, 1u);

  // Saving failed with an error, but closing succeeds and passes the same reason on as a warning,
  // since the child is closed either way.
  auto closed = session.execute("file.close", Value::object());
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(*closed,
            (Value{{"warnings",
                    {"the edited contents of \"Contents\" were not written back to the smart object: "
                     "the smart object's instances were removed"}}}));
  EXPECT_EQ(session.docs.size(), 1u);  // closed all the same
  EXPECT_TRUE(session.smart_children.empty());
}

TEST(EditContents, SaveContentsOutsideAChildAndAfterTheParentClosed) {
  engine::Session session;
  const std::size_t parent = open_parent(session);
  // Called directly, without session.execute: in a document that isn't a child, saving is no error
  // and just reports that nothing was updated.
  EXPECT_EQ(*save_contents(session, Value::object()), (Value{{"updated", false}}));
  ASSERT_TRUE(session.execute("layer.smartObjects.editContents", layer_of(session, parent, "S1")));
  paint_child(session);
  ASSERT_TRUE(session.close(parent));
  EXPECT_TRUE(session.smart_children.empty());  // the link went with the parent
  EXPECT_EQ(*save_contents(session, Value::object()), (Value{{"updated", false}}));
}

TEST(EditContents, WrittenBackNames) {
  struct Case {
    doc::SmartSource source;
    std::string written;
  };
  const doc::SharedBytes bytes = red_contents("Child Doc");
  // The last extension is replaced or, if there is none, added: a.b.png becomes a.b.ostrel. In the
  // last case the folders, the control character and .png go, which leaves evil.
  const Case cases[] = {
      {doc::SmartSource::Embedded{"photo.jpg", bytes}, "photo.ostrel"},
      {doc::SmartSource::Embedded{"plain", bytes}, "plain.ostrel"},
      {doc::SmartSource::Embedded{"a.b.png", bytes}, "a.b.ostrel"},
      // A name from inside a file never carries folders or control characters along.
      {doc::SmartSource::Embedded{"../../up/evil\x01.png", bytes}, "evil.ostrel"},
  };
  for (const Case& c : cases) {
    engine::Session session;
    doc::Document d("Parent", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(smart_layer("S", c.source, 9001));
    session.add_document(std::move(d), std::nullopt);
    ASSERT_TRUE(session.execute("layer.smartObjects.editContents", Value::object()));
    paint_child(session);
    ASSERT_TRUE(session.execute("layer.smartObjects.saveContents", Value::object()));
    const doc::Document& p = session.docs[0].document();
    EXPECT_EQ(p.layers[0].content.smart()->source.embedded()->file_name, c.written);
  }
}

TEST(EditContents, ALinkedFileIsReadOnlyWhenTheHookAndThePolicyAllowIt) {
  namespace fs = std::filesystem;
  const ostrel::test_support::TempFolder temp("ostrel-edit-contents");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "sub");
  const doc::SharedBytes bytes = red_contents("Linked");
  {
    // The inner block closes the stream, which flushes the bytes to disk before the session reads
    // the file.
    std::ofstream out(dir / "linked.ostrel", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  engine::Session session;
  doc::Document d("Parent", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(smart_layer("S", doc::SmartSource::Linked{"../linked.ostrel"}, 9101));
  // The parent's own path matters here: the link is resolved against its folder, so
  // ../linked.ostrel from dir/sub means dir/linked.ostrel.
  session.add_document(std::move(d), dir / "sub" / "parent.ostrel");

  std::vector<std::string> asked;
  session.command_hook = std::make_shared<const engine::CommandHookFn>(
      [&](std::string_view id, const Value& params) -> std::expected<void, engine::EngineError> {
        // The command is run with empty parameters, so a path can only appear when the handler
        // asks the hook again, this time with the link it is about to open.
        if (id == "layer.smartObjects.editContents" && params.contains("path")) {
          asked.push_back(params.dump());
          return engine::fail(engine::EngineError::failed("paths are not for automation"));
        }
        return {};
      });
  auto hooked = session.execute("layer.smartObjects.editContents", Value::object());
  ASSERT_FALSE(hooked);
  EXPECT_EQ(hooked.error().message(), "paths are not for automation");
  EXPECT_EQ(asked, std::vector<std::string>{R"({"path":"../linked.ostrel"})"});
  // Without the hook, the next refusal can only come from the file policy.
  session.command_hook = nullptr;

  std::vector<fs::path> judged;
  {
    // The policy holds until the end of this block, so the same command can open the file right
    // after it.
    engine::file_access::Scope confined(std::make_shared<const engine::file_access::PolicyFn>(
        [&](const fs::path& path, engine::file_access::Access) -> std::expected<void, std::string> {
          judged.push_back(path);
          return std::unexpected(std::string("outside the read root"));
        }));
    auto refused = session.execute("layer.smartObjects.editContents", Value::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the smart object's contents are unavailable");
  }
  EXPECT_EQ(judged, std::vector<fs::path>{dir / "linked.ostrel"});  // absolute, against the document's folder
  EXPECT_EQ(session.docs.size(), 1u);

  auto opened = session.execute("layer.smartObjects.editContents", Value::object());
  ASSERT_TRUE(opened) << opened.error().message();
  paint_child(session);
  ASSERT_TRUE(session.execute("layer.smartObjects.saveContents", Value::object()));
  const doc::SmartObject& s = *session.docs[0].document().layers[0].content.smart();
  ASSERT_TRUE(s.source.embedded());  // written back as embedded contents; the file stays as it was
  // The name comes from the title of the contents document, Linked with a capital L, and not from
  // the file linked.ostrel.
  EXPECT_EQ(s.source.embedded()->file_name, "Linked.ostrel");
  EXPECT_EQ(fs::file_size(dir / "linked.ostrel"), bytes->size());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
