/*
 * Checks how colour profiles are found on disk, described, filtered, cached and listed by the
 * `edit.installedProfiles` command. The fixture tests write small files into a temporary folder
 * and pass it to `collect`, which picks candidates, or to `scan`, which also reads them through a
 * supplied reader. A text reader stands in for the colour library except in the test that links
 * sample ICC files. The cache outlives a single test, so the fixture empties it on the way out.
 * The folder test changes environment variables of the whole process and puts `HOME` back for the
 * tests after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "installed_profiles.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::installed_profiles {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using namespace std::chrono_literals;

// Test profiles are text files "class|space|description" ("mntr|RGB |sRGB display").
std::expected<ProfileHeader, std::string> test_reader(std::span<const std::uint8_t> bytes) {
  const std::string text(bytes.begin(), bytes.end());
  // Without a bar `a` is npos and `a + 1` wraps to 0, so the second search finds nothing either
  // and the next line refuses the text.
  const std::size_t a = text.find('|'), b = text.find('|', a + 1);
  if (a == std::string::npos || b == std::string::npos) return std::unexpected(std::string("not a profile"));
  ProfileHeader h;
  // In "mntr|RGB|p" the bars are at 4 and 8, so the space word starts at 5 and is 8 - 4 - 1 = 3
  // characters long.
  const std::string cls = text.substr(0, a), space = text.substr(a + 1, b - a - 1);
  h.profile_class = cls == "mntr"   ? ProfileClass::Display
                    : cls == "prtr" ? ProfileClass::Output
                    : cls == "abst" ? ProfileClass::Abstract
                                    : ProfileClass::Unknown;
  h.color_space.space = space == "RGB"    ? cms::ColorSpace::Rgb
                        : space == "CMYK" ? cms::ColorSpace::Cmyk
                        : space == "GRAY" ? cms::ColorSpace::Gray
                        : space == "Lab"  ? cms::ColorSpace::Lab
                                          : cms::ColorSpace::Color;
  // A word outside the four known ones, such as "nCLR" in the filter test, becomes `Color` with
  // the number 4.
  if (h.color_space.space == cms::ColorSpace::Color) h.color_space.number = 4;
  // Blanks are kept here, so the trimmed names the scan test expects have to come from `scan`
  // itself.
  h.description = text.substr(b + 1);
  return h;
}

class ProfilesTest : public ::testing::Test {
 protected:
  ProfilesTest() {
    root = folder_.path();
  }
  // Emptying the cache keeps a list made in one test from being served to the next.
  ~ProfilesTest() override {
    fs::remove_all(root);
    clear_cache();
  }

  fs::path put(const fs::path& relative, const std::string& contents) {
    const fs::path p = root / relative;
    fs::create_directories(p.parent_path());
    // The stream is a temporary: it closes at the end of this statement, so the contents are
    // written out before the path is returned.
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  std::vector<std::string> found() {
    std::vector<fs::path> list;
    collect(root, 0, list);
    std::vector<std::string> names;
    // The path is made relative by its text alone, without following links, so a symlink shows
    // under its own name and not its target's.
    for (const fs::path& p : list) names.push_back(p.lexically_relative(root).string());
    // Directory iteration has no fixed order, so the names are sorted before a test compares them.
    std::ranges::sort(names);
    return names;
  }
  std::vector<InstalledProfile> scanned() {
    const std::vector<fs::path> dirs = {root};
    return scan(dirs, test_reader);
  }

  ostrel::test_support::TempFolder folder_{"ostrel-profiles"};
  fs::path root;
};

// The extension counts in either case. ".icc" is a file name without an extension, and "d.icc.bak"
// ends in another one. A file three folders down is found, one four folders down is not.
TEST_F(ProfilesTest, CandidatesByExtensionAndDepth) {
  for (const char* name :
       {"a.icc", "b.ICC", "c.IcM", ".icc", "d.icc.bak", "e.txt", "f", "x/y/z/g.icc", "x/y/z/w/h.icc"}) {
    put(name, "mntr|RGB|p");
  }
  fs::create_directories(root / "elsewhere");
  put("elsewhere/deep.icc", "mntr|RGB|p");
  // A link to a folder is not entered, or deep.icc would be listed a second time below x. A link
  // to a file, as in the next line, is a candidate like the file itself.
  fs::create_directory_symlink(root / "elsewhere", root / "x/linked-folder");
  fs::create_symlink(root / "a.icc", root / "link.icc");
  const std::vector<std::string> expected = {"a.icc",    "b.ICC",      "c.IcM", "elsewhere/deep.icc",
                                             "link.icc", "x/y/z/g.icc"};
  EXPECT_EQ(found(), expected);
}

// Descriptions are trimmed and sorted without regard to case. A file that the reader refuses is
// left out and does not fail the scan.
TEST_F(ProfilesTest, ScanDescribesSortsAndSkips) {
  put("b.icc", "mntr|RGB|  Beta  ");
  put("B2.icc", "prtr|CMYK|beta");       // the same description but for case: sorted by path
  put("Zeta Wide.icc", "mntr|RGB|   ");  // blank: its file name stands in
  put("alpha.icm", "abst|Lab|Alpha");
  put("junk.icc", "not a profile");
  // Over the size limit: never read (a sparse file costs nothing).
  const fs::path big = put("big.icc", "mntr|RGB|Big");
  // One byte more than 32 MiB (33,554,432). The file still begins with a text the reader would
  // accept, so only its size can keep it out of the list.
  fs::resize_file(big, 33'554'433);
  fs::create_symlink(root / "alpha.icm", root / "link.icc");

  const std::vector<InstalledProfile> list = scanned();
  std::vector<std::pair<std::string, std::string>> got;
  for (const InstalledProfile& p : list)
    got.emplace_back(p.description, fs::path(p.path).filename().string());
  const std::vector<std::pair<std::string, std::string>> expected = {{"Alpha", "alpha.icm"},
                                                                     {"Alpha", "link.icc"},
                                                                     {"beta", "B2.icc"},
                                                                     {"Beta", "b.icc"},
                                                                     {"Zeta Wide", "Zeta Wide.icc"}};
  EXPECT_EQ(got, expected);
  // Both "Alpha" entries have the same description, so the path decides and alpha.icm comes before
  // link.icc.
  EXPECT_EQ(to_json(list[0]), (Value{{"class", "abstract"},
                                     {"colorSpace", "lab"},
                                     {"description", "Alpha"},
                                     {"path", (root / "alpha.icm").string()}}));

  // The same folder given twice lists each path once.
  const std::vector<fs::path> twice = {root, root};
  // Duplicates are judged by path, not by target: alpha.icm and the link to it both stay in the
  // list.
  EXPECT_EQ(scan(twice, test_reader).size(), list.size());
}

TEST_F(ProfilesTest, TheFiltersAndTheirMessages) {
  put("rgb.icc", "mntr|RGB|Display RGB");
  put("cmyk.icc", "prtr|CMYK|Press");
  put("lab.icc", "abst|Lab|Lab space");
  put("n.icc", "prtr|nCLR|Four inks");
  const std::vector<InstalledProfile> list = scanned();
  // This folder is never scanned; it only has to come back unchanged under "dirs".
  const std::vector<fs::path> dirs = {"/d"};
  // An error becomes a list holding just its message, so results and refusals can be compared in
  // the same way.
  auto descriptions = [&](const char* params) {
    auto r = list_of(list, dirs, *base::json::parse(params));
    if (!r) return std::vector<std::string>{r.error().message()};
    std::vector<std::string> out;
    for (const Value& p : (*r)["profiles"]) out.push_back(p["description"]);
    EXPECT_EQ((*r)["dirs"], Value::array({"/d"}));
    return out;
  };
  EXPECT_EQ(descriptions("null"),
            (std::vector<std::string>{"Display RGB", "Four inks", "Lab space", "Press"}));
  EXPECT_EQ(descriptions(R"({"class": "output"})"), (std::vector<std::string>{"Four inks", "Press"}));
  EXPECT_EQ(descriptions(R"({"class": "output", "colorSpace": "cmyk"})"), std::vector<std::string>{"Press"});
  EXPECT_EQ(descriptions(R"({"colorSpace": "gray"})"), std::vector<std::string>{});
  // A null value and the word "any" both mean no filter, so all four profiles remain.
  EXPECT_EQ(descriptions(R"({"class": null, "colorSpace": "any"})").size(), 4u);

  const std::string class_words = "any|input|display|output|deviceLink|colorSpace|abstract|namedColor";
  // Words are case-sensitive, and a wrong value is quoted as JSON, so 5 has no quotation marks.
  // "lab" is a space that entries can have but not one to filter by. With both values wrong, the
  // class is reported.
  const std::pair<const char*, std::string> errors[] = {
      {R"({"class": "Display"})", "class is " + class_words + ", not \"Display\""},
      {R"({"class": 5})", "class is " + class_words + ", not 5"},
      {R"({"colorSpace": "lab"})", "colorSpace is any|rgb|cmyk|gray, not \"lab\""},
      {R"({"class": "x", "colorSpace": "lab"})", "class is " + class_words + ", not \"x\""},
  };
  for (const auto& [params, message] : errors) {
    EXPECT_EQ(descriptions(params),
              std::vector<std::string>{"invalid parameters for `edit.installedProfiles`: " + message});
  }
  EXPECT_EQ(space_name({cms::ColorSpace::Unknown, 1230131532}), "unknown(1230131532)");
}

TEST_F(ProfilesTest, TheCacheServesTenSeconds) {
  clear_cache();
  int scans = 0;
  // The description tells which scan a result came from, and the shared counter tells how many
  // scans really ran.
  auto scan_as = [&](std::string description) {
    return [&scans, description] {
      ++scans;
      return std::vector<InstalledProfile>{
          {"/p.icc", description, ProfileClass::Display, {cms::ColorSpace::Rgb, 0}}};
    };
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cached(t0, scan_as("first"))[0].description, "first");
  EXPECT_EQ(cached(t0 + 9s, scan_as("second"))[0].description, "first");
  EXPECT_EQ(cached(t0 - 5s, scan_as("second"))[0].description, "first");  // a clock that went back
  EXPECT_EQ(scans, 1);
  // At exactly ten seconds the list is too old and is scanned again. The time then counts from
  // here, so at 11 s the list is one second old and "third" is never scanned.
  EXPECT_EQ(cached(t0 + 10s, scan_as("second"))[0].description, "second");
  EXPECT_EQ(cached(t0 + 11s, scan_as("third"))[0].description, "second");
  EXPECT_EQ(scans, 2);
}

TEST(ProfileDirs, FollowTheHomeFolder) {
  const char* home = std::getenv("HOME");
  // The value is copied because the pointer from `getenv` may no longer hold it once the
  // environment changes.
  const std::optional<std::string> saved = home ? std::optional<std::string>(home) : std::nullopt;
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  // With neither variable set, only the two system folders remain.
  EXPECT_EQ(profile_dirs(), (std::vector<fs::path>{"/usr/share/color/icc", "/usr/local/share/color/icc"}));
  ::setenv("USERPROFILE", "/u", 1);
  EXPECT_EQ(profile_dirs().back(), fs::path("/u/.color/icc"));
  ::setenv("HOME", "/h", 1);
  // `HOME` wins while both variables are set: no folder below /u is listed.
  EXPECT_EQ(profile_dirs(), (std::vector<fs::path>{"/usr/share/color/icc", "/usr/local/share/color/icc",
                                                   "/h/.local/share/color/icc", "/h/.color/icc"}));
  ::unsetenv("USERPROFILE");
  // An unset `HOME` is put back as unset, not as an empty string.
  if (saved)
    ::setenv("HOME", saved->c_str(), 1);
  else
    ::unsetenv("HOME");
}

// Real ICC files replace the text ones here, linked under new names, with one upper-case extension
// among them. The file that is no profile drops out as it does with the text reader.
TEST_F(ProfilesTest, TheColourLibraryReadsTheHeaders) {
  const fs::path icc = ostrel::sample_files::sample_path("icc");
  fs::create_symlink(icc / "lcms_test1_cmyk_v2.icc", root / "press.icc");
  fs::create_symlink(icc / "sGrey-v4.icc", root / "grey.ICM");
  fs::create_symlink(icc / "lab_identity_v4.icc", root / "lab.icc");
  fs::create_symlink(icc / "cmyk_linearization_devicelink_v4.icc", root / "link.icc");
  put("broken.icc", "not a profile at all");
  std::vector<InstalledProfile> listed;
  for (InstalledProfile& p : scan(std::vector<fs::path>{root}, cms_reader())) {
    // The temporary folder is not a fixed path, so only file names can be compared with the fixed
    // JSON below.
    p.path = fs::path(p.path).filename().string();
    listed.push_back(std::move(p));
  }
  std::vector<Value> json;
  for (const InstalledProfile& p : listed) json.push_back(to_json(p));
  EXPECT_EQ(Value(json), *base::json::parse(R"([
      {"class":"abstract","colorSpace":"lab","description":"Lab identity built-in","path":"lab.icc"},
      {"class":"deviceLink","colorSpace":"cmyk","description":"Linearization built-in","path":"link.icc"},
      {"class":"display","colorSpace":"gray","description":"sGry","path":"grey.ICM"},
      {"class":"output","colorSpace":"cmyk","description":"Test profile, not suitable for real use",
       "path":"press.icc"}])"))
      << Value(json).dump();
}

// The command looks in the real folders of the machine, whose contents are unknown. The test
// therefore checks only the number of folders and that each profile listed, if there is one,
// passed the filter.
TEST(InstalledProfilesCommand, ListsTheFoldersThroughDispatch) {
  Session session;
  auto r = session.execute("edit.installedProfiles", Value{{"colorSpace", "cmyk"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["dirs"].size(), profile_dirs().size());
  for (const Value& p : (*r)["profiles"]) EXPECT_EQ(p["colorSpace"], "cmyk") << p.dump();
  auto refused = session.execute("edit.installedProfiles", Value{{"class", "Input"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid parameters for `edit.installedProfiles`: class is "
            "any|input|display|output|deviceLink|colorSpace|abstract|namedColor, not \"Input\"");
}

}  // namespace
}  // namespace ostrel::cmds::installed_profiles
