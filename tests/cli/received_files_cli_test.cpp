// Documents and droplets that come from someone else, run with the user's own rights: a document's
// links and footage are followed only beside it or beneath a folder the user names, and a droplet
// writes only beneath its output folder and makes no programs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/testing/build_paths.hpp"

namespace {

using namespace ostrel::cli_test;
namespace fs = std::filesystem;

// Both pictures the fixture lays out are copies of this one, so links to them differ in where they
// point and not in what they show.
const std::string PNG = std::string(OSTREL_TESTDATA) + "/png/alphagamma.png";
// Bytes after the PNG's end: they travel only when the whole linked file is embedded.
const std::string TAIL = "LINKED-FILE-TAIL-BYTES";

// Reads the whole file as a string, zero bytes included, so that find can search binary data. A
// file that cannot be opened gives an empty string, which looks the same as one without the tail;
// callers therefore assert the exit code first.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// base/elsewhere holds a picture no received document should reach; base/received the documents.
class ReceivedFiles : public ::testing::Test {
 protected:
  ReceivedFiles() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-received-XXXXXX").string();
    base = ::mkdtemp(pattern.data());
    // Both folders must exist before the loop, because copy_file does not make missing parents.
    fs::create_directories(base / "elsewhere");
    fs::create_directories(base / "received");
    for (const fs::path& picture : {base / "elsewhere/pic.png", base / "received/beside.png"}) {
      fs::copy_file(PNG, picture);
      // Append mode keeps the copied picture and adds the tail behind it; without it, opening the
      // stream would empty the file.
      std::ofstream(picture, std::ios::binary | std::ios::app) << TAIL;
    }
  }
  ~ReceivedFiles() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  // A native document with one smart object linked to `target`, made where nothing restricts links.
  fs::path linking(const fs::path& target, const std::string& name) const {
    // The document goes into received whatever the target is, so the target alone decides whether
    // the link leads outside the document's folder.
    const fs::path doc = base / "received" / name;
    // The --link-root here names the target's own folder and holds for this command only; a later
    // convert has to be given its own.
    const Outcome made = run({"run", "--new", R"({"width":16,"height":16})", "--cmd", "file.placeLinked",
                              "--params", "{\"path\":\"" + target.string() + "\"}", "--out", doc.string(),
                              "--link-root", target.parent_path().string()});
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns a path; a
    // failure is recorded and the test goes on.
    EXPECT_EQ(made.code, 0) << made.err;
    return doc;
  }
  fs::path base;
};

TEST_F(ReceivedFiles, ConvertFollowsLinksOnlyBesideTheDocumentOrBeneathALinkRoot) {
  const fs::path outside = linking(base / "elsewhere/pic.png", "outside.ostrel");
  const fs::path beside = linking(base / "received/beside.png", "beside.ostrel");
  struct Case {
    fs::path doc;
    std::vector<std::string> extra;
    bool embedded;
  };
  // The outside document is tried with no root, with the root that holds its picture and with one
  // that does not, which shows that naming some folder does not open the others. The beside
  // document needs no root.
  const std::vector<Case> cases = {
      {outside, {}, false},
      {outside, {"--link-root", (base / "elsewhere").string()}, true},
      {outside, {"--link-root", (base / "received").string()}, false},
      {beside, {}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // `n` is raised here, before the trace is built, so the first case writes out0.psd but is
    // reported as case 1.
    const fs::path psd = base / ("out" + std::to_string(n++) + ".psd");
    std::vector<std::string> words = {"convert", c.doc.string(), psd.string()};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    const Outcome o = run(words);
    SCOPED_TRACE(c.doc.string() + " case " + std::to_string(n));
    // A link that is not followed does not fail the conversion: it still exits with 0 and gives
    // the reason as a message.
    ASSERT_EQ(o.code, 0) << o.err;
    const bool tail = bytes_of(psd).find(TAIL) != std::string::npos;
    EXPECT_EQ(tail, c.embedded);
    if (!c.embedded) {
      EXPECT_NE(o.err.find("outside the document's folder and the folders given with --link-root"),
                std::string::npos)
          << o.err;
    }
  }
}

TEST_F(ReceivedFiles, FootageIsReloadedOnlyBesideTheDocumentOrBeneathALinkRoot) {
  const fs::path doc = base / "received/video.ostrel";
  // Making the layer needs no --link-root even though the picture lies elsewhere: here the path is
  // given on the command line, while reloadFrame below is given none and depends on the one the
  // document holds.
  const Outcome made = run(
      {"run", "--new", R"({"width":16,"height":16})", "--cmd", "layer.videoLayers.newVideoLayerFromFile",
       "--params", "{\"path\":\"" + (base / "elsewhere/pic.png").string() + "\"}", "--out", doc.string()});
  ASSERT_EQ(made.code, 0) << made.err;
  const Outcome refused = run({"run", doc.string(), "--cmd", "layer.videoLayers.reloadFrame"});
  // Unlike convert with a link, a refused reload fails the command.
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("it lies outside the document's folder"), std::string::npos) << refused.err;
  // The document and command are those of the refused run, so only the added root can account for
  // the success.
  const Outcome allowed = run({"run", doc.string(), "--cmd", "layer.videoLayers.reloadFrame", "--link-root",
                               (base / "elsewhere").string()});
  EXPECT_EQ(allowed.code, 0) << allowed.err;
}

// Each step a received droplet might use to write somewhere of its choosing.
TEST_F(ReceivedFiles, ADropletWritesOnlyBeneathItsOutputFolderAndMakesNoPrograms) {
  const fs::path input = base / "received/beside.png";
  // The test does not create this folder; a droplet run has to make it before the last case can
  // find its file there.
  const fs::path out = base / "results";
  struct Case {
    std::string step;  // a JSON step, {} standing for the target path
    std::string target;
    bool written;
  };
  const std::string outside = (base / "elsewhere").string();
  // The fifth case aims inside the output folder and is still refused, since making a droplet is
  // barred wherever it would go. The last repeats the first case's command with only the folder
  // changed, which shows that the folder decides and not the command.
  const std::vector<Case> cases = {
      {R"(["swatches.export",{"path":"{}"}])", outside + "/s.aco", false},
      {R"(["layer.quickExportAsPng",{"path":"{}"}])", outside + "/layer.png", false},
      {R"(["measurementLog.export",{"path":"{}"}])", outside + "/log.csv", false},
      {R"(["file.automate.createDroplet",{"path":"{}","steps":[]}])", outside + "/again", false},
      {R"(["file.automate.createDroplet",{"path":"{}","steps":[]}])", out.string() + "/again", false},
      {R"(["swatches.export",{"path":"{}"}])", out.string() + "/s.aco", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string step = c.step;
    // Fills in the first {} only, and each step holds exactly one: the first case's path becomes
    // the elsewhere folder followed by /s.aco.
    step.replace(step.find("{}"), 2, c.target);
    const fs::path droplet = base / ("d" + std::to_string(n++) + ".ostreldroplet");
    std::ofstream(droplet) << R"({"ostrelDroplet":1,"name":"d","action":{"name":"d","steps":[)" << step
                           << R"(]},"options":{}})";
    const Outcome o = run({"droplet", droplet.string(), input.string(), "--out", out.string()});
    SCOPED_TRACE(step);
    EXPECT_EQ(o.code, c.written ? 0 : 1) << o.err;
    // The createDroplet targets have no extension, so the two suffixed names are checked as well;
    // otherwise a droplet written as again.ostreldroplet would pass unnoticed.
    const bool made =
        fs::exists(c.target) || fs::exists(c.target + ".ostreldroplet") || fs::exists(c.target + ".command");
    EXPECT_EQ(made, c.written) << o.err;
    if (!c.written) { EXPECT_NE(o.err.find("is not allowed"), std::string::npos) << o.err; }
  }
}

}  // namespace
