// Where a save goes: a target ending in a separator is a folder bundle whatever its name, also
// beneath the write root of a confined session; another format for such a target is refused; and a
// target whose format nobody writes is refused with the whole target in the message.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/automation/files.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/io/output_format.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

namespace fs = std::filesystem;

// doc.save as the JSON-lines method runs it; no path writes back.
base::json::Value save_reply(SharedHeadless& shared, std::optional<std::string> path,
                             std::optional<std::string> format = std::nullopt) {
  base::json::Value params = base::json::Value::object();
  if (path) params["path"] = *path;
  if (format) params["format"] = *format;
  base::json::Value request = {{"method", "doc.save"}, {"params", params}};
  return rpc::respond(shared, base::json::to_text(request, base::json::Layout::Compact));
}

// The object files of a bundle folder by name, with the inode each has: a file rewritten is a new
// file, renamed into place.
std::map<std::string, ino_t> object_files(const fs::path& bundle) {
  std::map<std::string, ino_t> out;
  for (const char* sub : {"tiles", "blobs"})
    for (const auto& entry : fs::directory_iterator(bundle / sub)) {
      struct stat st {};
      EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
      out.emplace(std::string(sub) + "/" + entry.path().filename().string(), st.st_ino);
    }
  return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::ranges::sort(out);
  return out;
}

// base/in is the read root and base/out the write root of a confined session holding one document;
// base/elsewhere is a folder no save may reach.
struct ConfinedSession {
  testing::TempFolder base;
  fs::path out = base.path() / "out";
  fs::path elsewhere = base.path() / "elsewhere";
  SharedHeadless shared{[this] {
    fs::create_directories(base.path() / "in");
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    return Headless::confined(AuthorizedWorkspace::open(base / "in", out.string()).value());
  }()};
  ConfinedSession() {
    EXPECT_TRUE(shared.headless.command_start(
        "file.new", base::json::parse(R"({"width":300,"height":20})").value(), true));
  }
  const doc::Document& document() { return shared.headless.session().docs[0].document(); }
};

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

// A confined session saves a folder bundle into a folder it opens beneath its write root, creating
// it as needed; saved again, the bundle keeps its object files, and without a path the document is
// written back to the folder.
TEST(SaveTargets, ConfinedSessionWritesAFolderBundleBeneathTheRoot) {
  ConfinedSession s;
  const std::string absolute = (s.out / "abs.ostrel").string() + "/";
  for (const std::string& target :
       {std::string("out/"), std::string("name.png/"), std::string("deep/er/"), absolute}) {
    const base::json::Value reply = save_reply(s.shared, target);
    ASSERT_EQ(reply["ok"], true) << target << ": " << reply.dump();
    EXPECT_EQ(reply["result"]["path"], target);
    const fs::path bundle = target.starts_with('/') ? fs::path(target) : s.out / target;
    EXPECT_TRUE(fs::is_regular_file(bundle / "manifest.json")) << target;
    auto opened = files::open(bundle.string());
    ASSERT_TRUE(opened) << target << ": " << opened.error().message();
    EXPECT_EQ(opened->document.size.width, 300u);
  }
  EXPECT_EQ(names_in(s.out), (std::vector<std::string>{"abs.ostrel", "deep", "name.png", "out"}));
  EXPECT_TRUE(fs::is_empty(s.elsewhere));
  // The last save named the document after its folder.
  EXPECT_EQ(s.document().name, "abs.ostrel");

  // Saved again unchanged, every object file stays the file it was; after an edit, only new
  // objects are written, and the save goes back to the folder the document was saved to.
  ASSERT_EQ(save_reply(s.shared, "out/")["ok"], true);
  const auto before = object_files(s.out / "out");
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(save_reply(s.shared, "out/")["ok"], true);
  EXPECT_EQ(object_files(s.out / "out"), before);
  const std::size_t layers = s.document().layer_count();
  ASSERT_TRUE(s.shared.headless.command_start("layer.newFillLayer.solidColor",
                                              base::json::parse(R"({"color":"#2a5ac8"})").value(), true));
  const base::json::Value back = save_reply(s.shared, std::nullopt);
  ASSERT_EQ(back["ok"], true) << back.dump();
  EXPECT_EQ(back["result"]["path"], "out/");
  const auto after = object_files(s.out / "out");
  for (const auto& [name, inode] : before)
    if (after.contains(name)) { EXPECT_EQ(after.at(name), inode) << name; }
  auto reopened = files::open((s.out / "out").string());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->document.layer_count(), layers + 1);
  // Write-back keeps the format it was saved in.
  EXPECT_EQ(save_reply(s.shared, std::nullopt, "png")["ok"], false);
}

// The folder is made only once the content is ready: a document the bundle cannot hold is refused
// first.
TEST(SaveTargets, AFolderIsOpenedOnlyForADocumentThatCanBeStored) {
  doc::Document document("d", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  document.resolution_dpi = std::numeric_limits<float>::quiet_NaN();
  format::store::QelpakWriter writer;
  bool opened = false;
  const auto saved =
      files::save_folder(document, "out/", writer, [&]() -> AutomationResult<std::shared_ptr<const int>> {
        opened = true;
        return fail(AutomationError::message("not reached"));
      });
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("`document.resolution_dpi` is NaN or infinite"))
      << saved.error().message();
  EXPECT_FALSE(opened);
}

// Links where the bundle folder, a folder above it, or its object folders would go are refused and
// never followed; neither are paths that climb out of the root, by ".." or through a NUL byte.
TEST(SaveTargets, ConfinedFolderBundleStaysBeneathTheRoot) {
  ConfinedSession s;
  fs::create_directory_symlink(s.elsewhere, s.out / "linked");
  fs::create_directory_symlink(s.base.path(), s.out / "up");
  struct Case {
    std::string target;
    std::string error;
  };
  const auto rejected = [](std::string_view reason, std::string_view path) {
    return "automation path rejected: " + std::string(reason) + ": `" + std::string(path) + "`";
  };
  const std::string nul = std::string("..\0/b/", 6);
  const std::string outside = (s.elsewhere / "b").string() + "/";
  const Case cases[] = {
      {"linked/", rejected("symbolic links are not followed", "linked/")},
      {"linked/b/", rejected("symbolic links are not followed", "linked/b/")},
      {"up/elsewhere/", rejected("symbolic links are not followed", "up/elsewhere/")},
      {"../elsewhere/", rejected("parent traversal is not allowed", "../elsewhere/")},
      {"a/../../elsewhere/", rejected("parent traversal is not allowed", "a/../../elsewhere/")},
      {nul, rejected("NUL bytes are not allowed", nul)},
      {outside, rejected("absolute paths must be inside the automation root", outside)},
      {s.out.string() + "/", rejected("path is empty", s.out.string() + "/")},
      {"b//", rejected("empty path components are not allowed", "b//")},
      {"b\\", rejected("alternate separators are not allowed; use `/`", "b\\")},
  };
  for (const Case& c : cases) {
    const base::json::Value reply = save_reply(s.shared, c.target);
    EXPECT_EQ(reply["ok"], false) << c.target;
    EXPECT_EQ(reply["error"], c.error) << c.target;
  }
  EXPECT_EQ(names_in(s.out), (std::vector<std::string>{"linked", "up"}));

  // A link planted in a bundle folder where an object folder would go, before the first save or
  // after one.
  for (const char* sub : {"tiles", "blobs"}) {
    fs::create_directories(s.out / "fresh");
    fs::create_directory_symlink(s.elsewhere, s.out / "fresh" / sub);
    const base::json::Value fresh = save_reply(s.shared, "fresh/");
    EXPECT_EQ(fresh["ok"], false) << sub;
    EXPECT_EQ(fresh["error"], "I/O: refusing directory bundle save: fresh/" + std::string(sub) +
                                  " is a symlink or not a directory");
    fs::remove_all(s.out / "fresh");

    ASSERT_EQ(save_reply(s.shared, "saved/")["ok"], true);
    fs::rename(s.out / "saved" / sub, s.out / "moved");
    fs::create_directory_symlink(s.elsewhere, s.out / "saved" / sub);
    EXPECT_EQ(save_reply(s.shared, "saved/")["ok"], false) << sub;
    fs::remove(s.out / "saved" / sub);
    fs::rename(s.out / "moved", s.out / "saved" / sub);
  }
  EXPECT_TRUE(fs::is_empty(s.elsewhere));
}

// Only the native bundle is saved as a folder: another format for a target ending in a separator
// is refused before anything is made, in a confined session and in a trusted one.
TEST(SaveTargets, AFlatFormatForAFolderTargetIsRefused) {
  ConfinedSession s;
  const std::string absolute = (s.out / "abs.png").string() + "/";
  const struct {
    std::string target, format;
  } cases[] = {{"shot/", "png"}, {"shot.png/", ".PNG"}, {absolute, "jpg"}, {"deep/er/", "tiff"}};
  for (const auto& c : cases) {
    const base::json::Value reply = save_reply(s.shared, c.target, c.format);
    EXPECT_EQ(reply["ok"], false) << c.target;
    std::string format = c.format;
    std::erase(format, '.');
    EXPECT_EQ(reply["error"], "`" + c.target + "` ends in a separator, which names a folder bundle; a " +
                                  format + " file needs a file name");
  }
  EXPECT_TRUE(fs::is_empty(s.out));
  // A render, one file, is not written under a folder's name either.
  EXPECT_FALSE(s.shared.headless.write_render(absolute, std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(fs::is_empty(s.out));
  // The native format is still a folder bundle.
  ASSERT_EQ(save_reply(s.shared, "native/", "ostrel")["ok"], true);
  EXPECT_TRUE(fs::is_regular_file(s.out / "native/manifest.json"));

  testing::TempFolder dir;
  SharedHeadless trusted(Headless::trusted_local());
  ASSERT_TRUE(trusted.headless.command_start("file.new",
                                             base::json::parse(R"({"width":8,"height":8})").value(), true));
  const std::string target = dir / "flat/";
  EXPECT_EQ(
      save_reply(trusted, target, "png")["error"],
      "`" + target + "` ends in a separator, which names a folder bundle; a png file needs a file name");
  const doc::Document& document = trusted.headless.session().docs[0].document();
  EXPECT_FALSE(files::save(document, target, "webp", ExportOptions{}, nullptr));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SaveTargets, UnknownFormatNamesTheWholeTarget) {
  testing::TempFolder dir;
  SharedHeadless shared(Headless::trusted_local());
  ASSERT_TRUE(shared.headless.command_start("file.new", base::json::parse(R"({"width":8,"height":8})").value(), true));
  for (const char* name : {"x.xyz", "some.folder/Picture.Nope"}) {
    const std::string target = dir / name;
    const base::json::Value reply = save_reply(shared, target);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "unknown file format: " + target + "; the formats that can be written are " + io::writable_formats());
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
