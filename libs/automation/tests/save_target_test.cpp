// Where a save goes: a target ending in a separator is a folder bundle whatever its name, and a
// target whose format nobody writes is refused with the whole target in the message.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ostrel/automation/files.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

namespace fs = std::filesystem;

// doc.save of a trusted session, as the JSON-lines method runs it.
base::json::Value save_reply(SharedHeadless& shared, const std::string& path) {
  base::json::Value request = {{"method", "doc.save"}, {"params", {{"path", path}}}};
  return rpc::respond(shared, base::json::to_text(request, base::json::Layout::Compact));
}

TEST(SaveTargets, TrailingSeparatorWritesAFolderBundle) {
  testing::TempFolder dir;
  SharedHeadless shared(Headless::trusted_local());
  ASSERT_TRUE(shared.headless.command_start("file.new", base::json::parse(R"({"width":20,"height":10})").value(), true));
  for (const char* name : {"plain/", "pictures.png/", "deep/er/", "Bundle.OSTREL/"}) {
    const std::string target = dir / name;
    const base::json::Value reply = save_reply(shared, target);
    ASSERT_EQ(reply["ok"], true) << name << ": " << reply.dump();
    EXPECT_TRUE(fs::is_regular_file(fs::path(target) / "manifest.json")) << name;
    EXPECT_TRUE(fs::is_directory(fs::path(target) / "tiles")) << name;
    auto opened = files::open(target);
    ASSERT_TRUE(opened) << name << ": " << opened.error().message();
    EXPECT_EQ(opened->document.size.width, 20u);
  }
  // The same through the file routine convert uses, and a format given still wins.
  const doc::Document& document = shared.headless.session().docs[0].document();
  ASSERT_TRUE(files::save(document, dir / "again/", std::nullopt, ExportOptions{}, nullptr));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "again/manifest.json"));
  ASSERT_TRUE(files::save(document, dir / "flat.dat", "png", ExportOptions{}, nullptr));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "flat.dat"));
}

// A confined session writes single files beneath its root: a folder target is refused before
// anything is written, rather than written as one file named like the folder.
TEST(SaveTargets, ConfinedSessionRefusesAFolderBundle) {
  testing::TempFolder root;
  fs::create_directories(root.path() / "in");
  fs::create_directories(root.path() / "out");
  SharedHeadless shared(Headless::confined(AuthorizedWorkspace::open(root / "in", root / "out").value()));
  ASSERT_TRUE(shared.headless.command_start("file.new", base::json::parse(R"({"width":8,"height":8})").value(), true));
  for (const std::string& target : {std::string("kept/"), (root.path() / "out" / "kept/").string()}) {
    const base::json::Value reply = save_reply(shared, target);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "a folder bundle cannot be saved through the automation workspace: `" + target +
                                  "`; name a .ostrel file instead");
  }
  EXPECT_TRUE(fs::is_empty(root.path() / "out"));
}

TEST(SaveTargets, UnknownFormatNamesTheWholeTarget) {
  testing::TempFolder dir;
  SharedHeadless shared(Headless::trusted_local());
  ASSERT_TRUE(shared.headless.command_start("file.new", base::json::parse(R"({"width":8,"height":8})").value(), true));
  for (const char* name : {"x.xyz", "some.folder/Picture.Nope"}) {
    const std::string target = dir / name;
    const base::json::Value reply = save_reply(shared, target);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "unknown file format: " + target);
    EXPECT_FALSE(fs::exists(target));
  }
  const doc::Document& document = shared.headless.session().docs[0].document();
  EXPECT_EQ(files::save_bytes(document, "x.xyz", std::nullopt, ExportOptions{}).error().message(),
            "unknown file format: x.xyz");
  // A format given names itself.
  EXPECT_EQ(files::save(document, dir / "x.png", "xyz", ExportOptions{}, nullptr).error().message(),
            "unknown file format: xyz");
}

}  // namespace
}  // namespace ostrel::automation
