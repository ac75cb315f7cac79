/*
 * Runs the commands that open, revert, close, reveal and copy documents through a Session, and
 * checks both their JSON answers and the state they leave behind. A call goes in as a command id
 * with a JSON object and comes back as a value or an error, whose text is compared word for word
 * where the reason matters. Revert and reveal work from the path a document remembers, so those
 * tests open a picture or set `path` by hand. The launcher behind reveal lives outside the
 * Session, so the test that swaps it has to put it back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "file_test_support.hpp"
#include "ostrel/engine/reveal.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

class DocumentCmds : public test::Scratch {
 protected:
  // Opens the file as the user would: a document remembering its path.
  void open(const std::string& path) {
    auto r = s.execute("file.openAs", Value{{"path", path}});
    // A failed ASSERT_TRUE leaves only this helper, not the calling test, which then goes on to
    // dereference active_doc().
    ASSERT_TRUE(r) << error_of(r);
  }
  Session s;
};

TEST_F(DocumentCmds, RevertReloadsAsOneUndoableStepAndKeepsNameAndId) {
  const std::string path = image("a.png", 8, 8, 1, 0, 0);
  open(path);
  const std::uint64_t id = s.active_doc()->document().id;
  const std::string name = s.active_doc()->document().name;
  // Unsaved work for the revert to drop: the PNG reloads as a single layer, hence `layers` is 1
  // below.
  ASSERT_TRUE(s.execute("layer.new.layer", Value::object()));
  // The file is replaced on disk by another picture.
  image("a.png", 4, 2, 0, 1, 0);
  auto r = s.execute("file.revert", Value::object());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["layers"], 1);
  EXPECT_EQ((*r)["path"], path);
  const DocState& st = *s.active_doc();
  EXPECT_EQ(st.document().id, id);
  EXPECT_EQ(std::string(st.document().name), name);
  EXPECT_EQ(st.document().size.width, 4u);
  // The revert is recorded as an undo step, yet the content now equals the file, so the document
  // counts as unmodified.
  EXPECT_FALSE(st.dirty());
  // The layer active before the revert went with the old content; the active id must name a layer
  // of the reloaded document.
  EXPECT_EQ(st.active, st.document().layers.back().id);
  // One undo leads from the 4 pixel wide picture straight back to the 8 pixel wide one, so the
  // reload is a single step.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.active_doc()->document().size.width, 8u);
}

TEST_F(DocumentCmds, RevertPredicateReasons) {
  s.add_document(test::document_with({"A"}), std::nullopt);
  EXPECT_EQ(s.disabled_reason_with("file.revert", Value::object()), "the document has never been saved");
  // A folder exists on disk but is no regular file, so a mere existence check would miss this
  // case.
  s.active_doc()->path = dir;
  EXPECT_EQ(s.disabled_reason_with("file.revert", Value::object()), dir.string() + " is not a file on disk");
  // With no document open, revert and saveACopy are disabled, while openAs and batch need none and
  // stay enabled.
  Session empty;
  EXPECT_EQ(empty.disabled_reason_with("file.revert", Value::object()), "no document open");
  EXPECT_EQ(empty.disabled_reason_with("file.openAs", Value::object()), std::nullopt);
  EXPECT_EQ(empty.disabled_reason_with("file.automate.batch", Value::object()), std::nullopt);
  EXPECT_EQ(empty.disabled_reason_with("file.saveACopy", Value::object()), "no document open");
}

TEST_F(DocumentCmds, CloseAllAndCloseOthers) {
  for (const char* name : {"A", "B", "C"}) {
    doc::Document d = test::document_with({"L"});
    d.name = std::string(name);
    s.add_document(std::move(d), std::nullopt);
  }
  auto r = s.execute("file.closeOthers", parse(R"({"document":5})"));
  EXPECT_EQ(error_of(r), "invalid parameters for `file.closeOthers`: no document 5");
  EXPECT_EQ(s.docs.size(), 3u);
  // Indices count from 0: of A, B and C, index 1 keeps B and closes two.
  r = s.execute("file.closeOthers", parse(R"({"document":1})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["closed"], 2);
  ASSERT_EQ(s.docs.size(), 1u);
  EXPECT_EQ(std::string(s.active_doc()->document().name), "B");
  s.add_document(test::document_with({"L"}), std::nullopt);
  // An index that is no number is refused; a number that is no index keeps the active document.
  EXPECT_EQ(error_of(s.execute("file.closeOthers", parse(R"({"document":"x"})"))),
            "invalid parameters for `file.closeOthers`: `document` must be a number, not \"x\"");
  EXPECT_EQ(s.docs.size(), 2u);
  // The session holds B at 0 and the document just added at 1. The latter is active, so -1 closes
  // B.
  r = s.execute("file.closeOthers", parse(R"({"document":-1})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(s.docs.size(), 1u);
  EXPECT_EQ(std::string(s.active_doc()->document().name), "Untitled");
  r = s.execute("file.closeAll", Value::object());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["closed"], 1);
  EXPECT_TRUE(s.docs.empty());
}

TEST_F(DocumentCmds, RevealShowsTheFolderWithoutAShell) {
  s.add_document(test::document_with({"L"}), std::nullopt);
  EXPECT_EQ(error_of(s.execute("file.revealInFinder", parse(R"({"document":"x"})"))),
            "invalid parameters for `file.revealInFinder`: `document` must be an index");
  // A negative index is an error here, while closeOthers falls back to the active document.
  EXPECT_EQ(error_of(s.execute("file.revealInFinder", parse(R"({"document":-1})"))),
            "invalid parameters for `file.revealInFinder`: `document` must be an index");
  EXPECT_EQ(error_of(s.execute("file.revealInFinder", Value::object())),
            "invalid parameters for `file.revealInFinder`: document 0 has no saved file");
  // A name that looks like an option, and a relative path: the folder is what opens, after "--".
  s.active_doc()->path = std::filesystem::path("-rf photo.png");
  auto dry = s.execute("file.revealInFinder", parse(R"({"dryRun":true})"));
  ASSERT_TRUE(dry) << error_of(dry);
  EXPECT_EQ((*dry)["program"], "gio");
  const Value& args = (*dry)["args"];
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], "--");
  // The relative path names no folder, so it resolves against the current directory, and the file
  // name itself never reaches the arguments.
  EXPECT_EQ(args[2], std::filesystem::current_path().string());
  std::vector<std::string> ran;
  // The launcher is global and this one captures the local `ran` by reference, so it must be reset
  // before the test ends.
  reveal::set_launcher(
      [&](const std::string& program, const std::vector<std::string>& a) -> std::expected<void, std::string> {
        ran = a;
        ran.insert(ran.begin(), program);
        return {};
      });
  s.active_doc()->path = dir / "x.png";
  // EXPECT rather than ASSERT: a failure here must not skip the reset on the next line. x.png is
  // never created, since only its folder is opened.
  EXPECT_TRUE(s.execute("file.revealInFinder", Value::object()));
  reveal::set_launcher({});
  EXPECT_EQ(ran, (std::vector<std::string>{"gio", "open", "--", dir.string()}));
}

TEST_F(DocumentCmds, SaveACopyLeavesTheDocumentAlone) {
  doc::Document d = test::document_with({"A", "B", "C"});
  s.add_document(std::move(d), std::nullopt);
  const std::size_t steps = test::steps(s);
  // `layers` false merges the three layers into one, which the written file calls "Background".
  auto r = s.execute("file.saveACopy", Value{{"path", at("flat.psd")}, {"layers", false}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["path"], at("flat.psd"));
  const doc::Document written = test::opened(at("flat.psd"));
  ASSERT_EQ(written.layers.size(), 1u);
  EXPECT_EQ(std::string(written.layers[0].name), "Background");
  EXPECT_EQ(s.active_doc()->document().layers.size(), 3u);
  EXPECT_EQ(test::steps(s), steps);
  // The copy does not become the document's own file: it still has no path, and no undo step was
  // added.
  EXPECT_FALSE(s.active_doc()->path);
  // Only a boolean says whether to flatten.
  EXPECT_EQ(error_of(s.execute("file.saveACopy", Value{{"path", at("keep.psd")}, {"layers", 0}})),
            "invalid parameters for `file.saveACopy`: `layers` must be a boolean, not 0");
  // Parameters are checked before anything is written, so a refused call leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(at("keep.psd")));
  ASSERT_TRUE(s.execute("file.saveACopy", Value{{"path", at("keep.psd")}, {"layers", true}}));
  EXPECT_EQ(test::opened(at("keep.psd")).layers.size(), 3u);
  r = s.execute("file.saveACopy", Value{{"path", at("x.tga")}, {"tgaBits", 16}});
  EXPECT_EQ(error_of(r), "invalid parameters for `file.saveACopy`: `tgaBits` must be 24 or 32, got 16");
  EXPECT_FALSE(std::filesystem::exists(at("x.tga")));
}

TEST_F(DocumentCmds, SaveACopyFlattensSpecialModesInTheirWorkingMode) {
  for (const auto& [mode, flat] : {std::pair{color::ColorMode::Duotone, color::ColorMode::Grayscale},
                                   std::pair{color::ColorMode::Indexed, color::ColorMode::Rgb}}) {
    doc::Document d("D", 4, 4, mode, color::SampleType::U8);
    // Asks the helper directly for the mode to flatten in: a duotone document works in grayscale,
    // an indexed one in RGB.
    EXPECT_EQ(cmds::file_cmds::working_format(d).mode, flat);
  }
}

TEST_F(DocumentCmds, OpenAsForcesTheFormatAndTemplatesOpenUntitled) {
  const std::string png = image("p.png");
  std::filesystem::copy_file(png, at("photo.bin"));
  // The extension .bin says nothing about the content, so `as` names the decoder. The document
  // still takes the name and path of the file.
  auto r = s.execute("file.openAs", Value{{"path", at("photo.bin")}, {"as", "png"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["document"], 0);
  EXPECT_EQ(std::string(s.active_doc()->document().name), "photo.bin");
  EXPECT_EQ(s.active_doc()->path, std::filesystem::path(at("photo.bin")));
  // `format` is accepted in place of `as`, and a leading dot is allowed. The same file opens again
  // as a second document.
  EXPECT_TRUE(s.execute("file.openAs", Value{{"path", at("photo.bin")}, {"format", ".png"}}));
  std::filesystem::copy_file(png, at("Card.psdt"));
  // The .psdt extension makes this a template even though `as` forces PNG decoding: the document
  // gets a fresh name and no path back to the template.
  r = s.execute("file.openAs", Value{{"path", at("Card.psdt")}, {"as", "png"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(std::string(s.active_doc()->document().name), "Untitled-1");
  EXPECT_FALSE(s.active_doc()->path);
  EXPECT_EQ(s.docs.size(), 3u);
  // A failed open adds no document, so the count stays at three.
  EXPECT_FALSE(s.execute("file.openAs", Value{{"path", at("missing.png")}}));
  EXPECT_EQ(s.docs.size(), 3u);
}

}  // namespace
}  // namespace ostrel::engine
