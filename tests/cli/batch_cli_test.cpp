// batch and droplet end to end on real files: every output opened again and measured, a failing
// step failing only its input and leaving no file, and batch spread over file sets by GNU parallel
// as the README shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;


// Real files of several kinds; the one portrait picture is refused by the action below.
const std::vector<std::string> INPUTS = {"jpeg/testorig.jpg", "jpeg/pil_sample_rgb.jpg", "jpeg/progressive3.jpg",
                                         "jpeg/iptc.jpg",     "jpeg/gray.jpg",           "png/monkey16.png",
                                         "png/pngsuite/basn2c08.png"};

// "Thumb": portrait pictures stop at a conditional; the others are made 40 × 30 and inverted.
constexpr const char* ACTIONS = R"({"actions":[
  {"name":"Thumb","steps":[
    ["actions.conditional",{"if":"portrait","then":"Refuse"}],
    ["image.imageSize",{"width":40,"height":30,"resample":"bicubic"}],
    ["image.adjustments.invert",{}]]},
  {"name":"Refuse","steps":[["actions.stopMessage",{"message":"portrait"}]]},
  {"name":"Other","steps":[]}]})";

class BatchCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = folder_.path();
    fs::create_directories(dir / "in");
    // The inputs are links to the shared files, which stay where they are.
    for (const std::string& name : INPUTS)
      fs::create_symlink(ostrel::sample_files::sample_path(name), dir / "in" / fs::path(name).filename());
    std::ofstream(dir / "thumb.json") << ACTIONS;
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string stem(const std::string& name) { return fs::path(name).stem().string(); }
  static bool portrait(const std::string& name) { return stem(name) == "monkey16"; }

  // The file as the program reads it back: its size and mode.
  static Value info(const fs::path& path) {
    const Outcome o = run({"info", "--compact", path.string()});
    EXPECT_EQ(o.code, 0) << path << o.err;
    return ostrel::base::json::parse(o.out).value_or(Value());
  }
  // Every input but the portrait one has its 40 × 30 PNG in `out`; the portrait one has none.
  void expect_outputs(const fs::path& out) {
    for (const std::string& name : INPUTS) {
      const fs::path file = out / (stem(name) + ".png");
      if (portrait(name)) {
        EXPECT_FALSE(fs::exists(file)) << file;
        continue;
      }
      ASSERT_TRUE(fs::exists(file)) << file;
      const Value v = info(file);
      EXPECT_EQ(v["width"], 40) << file;
      EXPECT_EQ(v["height"], 30) << file;
    }
  }

  static double mean(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[64] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    return n ? std::atof(buffer) : -1;
  }

  ostrel::test_support::TempFolder folder_{"ostrel-batch-cli"};
  fs::path dir;
};

TEST_F(BatchCli, PlaysAnActionsSetOverAFolder) {
  const Outcome o = run({"batch", "--actions", (dir / "thumb.json").string(), "--action", "Thumb", "--in",
                         (dir / "in").string(), "--out", (dir / "out").string(), "--format", ".png"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("6 succeeded, 1 failed\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("FAIL  " + (dir / "in" / "monkey16.png").string() +
                       ": `actions.play`: action `Thumb` step 1 failed: action `Refuse` step 1 failed: stopped by the "
                       "action: portrait\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(o.err.ends_with("error: 1 file(s) failed\n")) << o.err;
  EXPECT_NE(o.out.find("ok    " + (dir / "in" / "gray.jpg").string() + " -> " + (dir / "out" / "gray.png").string()),
            std::string::npos);
  expect_outputs(dir / "out");
  // The pixels are those of the action: ImageMagick's resize and negation of the input give the same
  // mean within resampling noise.
  if (ostrel::base::testing::need_peer("convert")) {
    for (const char* name : {"testorig", "progressive3"}) {
      const std::string input = (dir / "in" / name).string() + ".jpg";
      const std::string output = (dir / "out" / name).string() + ".png";
      const double expected = mean("convert '" + input + "' -resize '40x30!' -negate -format '%[fx:mean]' info:");
      const double got = mean("convert '" + output + "' -format '%[fx:mean]' info:");
      EXPECT_NEAR(got, expected, 0.02) << name;
    }
  }
}

// A file name is text from outside, and a log line must stay one line: a name holding a line feed
// would otherwise print a `FAIL` line for a file that does not exist, and one holding a terminal's
// escape sequence would speak to the terminal. batch and droplet print such names escaped, and
// still read and write the files under their real names.
TEST(BatchLogs, NamesWithControlCharactersCannotForgeALine) {
  const ostrel::test_support::TempFolder scratch("ostrel-batch-names");
  const fs::path dir = scratch.path();
  const std::string forged = "b\nFAIL  ghost.png: no such file\nc.png";
  const std::string coloured = "d\x1b[2K\re.png";
  fs::create_directories(dir / "in");
  fs::copy_file(sample("png/pngsuite/basn2c08.png"), dir / "in" / forged);
  std::ofstream(dir / "in" / coloured) << "not a picture";
  std::ofstream(dir / "steps.json") << R"([["image.adjustments.invert",{}]])";
  std::ofstream(dir / "Invert.ostreldroplet")
      << R"({"ostrelDroplet":1,"name":"Invert","action":{"name":"Invert","steps":[["image.adjustments.invert",{}]]},"options":{}})";
  const std::string in = (dir / "in").string(), out = (dir / "out").string(), dropped = (dir / "dropped").string();
  const std::string forged_shown = "b\\nFAIL  ghost.png: no such file\\nc.png";
  const std::string coloured_shown = "d\\u{1b}[2K\\re.png";
  struct Case {
    std::vector<std::string> words;
    std::string ok_line, fail_start;
    fs::path written;
  };
  const Case cases[] = {
      {{"batch", "--actions", (dir / "steps.json").string(), "--in", in, "--out", out},
       "ok    " + in + "/" + forged_shown + " -> " + out + "/" + forged_shown, "FAIL  " + in + "/" + coloured_shown + ": ",
       dir / "out" / forged},
      {{"droplet", (dir / "Invert.ostreldroplet").string(), in, "--out", dropped},
       "ok    " + in + "/" + forged_shown + " -> " + dropped + "/" + forged_shown,
       "FAIL  " + in + "/" + coloured_shown + ": ", dir / "dropped" / forged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const Outcome o = run(c.words);
    EXPECT_EQ(o.code, 1) << o.err;
    const std::vector<std::string> out_lines = lines_of(o.out), err_lines = lines_of(o.err);
    ASSERT_FALSE(out_lines.empty()) << o.out;
    EXPECT_EQ(out_lines[0], c.ok_line);
    // One line per file and the end; nothing a name holds starts a line.
    ASSERT_EQ(err_lines.size(), 2u) << o.err;
    EXPECT_TRUE(err_lines[0].starts_with(c.fail_start)) << err_lines[0];
    EXPECT_EQ(err_lines[1], "error: 1 file(s) failed");
    for (const std::string& l : out_lines) EXPECT_EQ(l.find_first_of("\r\x1b"), std::string::npos) << l;
    for (const std::string& l : err_lines) EXPECT_EQ(l.find_first_of("\r\x1b"), std::string::npos) << l;
    EXPECT_TRUE(fs::exists(c.written)) << c.written;
  }
}

TEST_F(BatchCli, LoaderMessages) {
  std::ofstream(dir / "steps.json") << R"([["image.adjustments.invert",{}]])";
  std::ofstream(dir / "bad.json") << R"({"actions":[{"name":"A"},{"name":"A","steps":3}]})";
  const std::string in = (dir / "in").string();
  const std::string out = (dir / "o").string();
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--actions", (dir / "thumb.json").string()},
       "the Actions set holds 3 actions: pick one with --action <name> (`Thumb`, `Refuse`, `Other`)"},
      {{"--actions", (dir / "thumb.json").string(), "--action", "None"},
       "no action named `None` in the set (it holds `Thumb`, `Refuse`, `Other`)"},
      {{"--actions", (dir / "steps.json").string(), "--action", "A"},
       "--action picks an action from an Actions set ({\"actions\": [{\"name\", \"steps\"}…]}), but this file holds "
       "one action's steps"},
      {{"--actions", (dir / "bad.json").string(), "--action", "A"},
       "Actions set: invalid type: integer `3`, expected a sequence"},
      {{"--actions", (dir / "none.json").string()}, (dir / "none.json").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"batch"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    words.insert(words.end(), {"--in", in, "--out", out});
    const Outcome o = run(words);
    EXPECT_EQ(o.code, 1) << c.error;
    EXPECT_EQ(o.err, "error: " + c.error + "\n") << c.words[1];
  }
  // The same folder for both is refused unless asked for.
  const Outcome same = run({"batch", "--actions", (dir / "steps.json").string(), "--in", in, "--out", in + "/."});
  EXPECT_EQ(same.code, 1);
  EXPECT_NE(same.err.find("is the --in folder, so the results would replace the originals"), std::string::npos);
  // An empty folder is a run of nothing.
  fs::create_directories(dir / "empty");
  const Outcome empty =
      run({"batch", "--actions", (dir / "steps.json").string(), "--in", (dir / "empty").string(), "--out", out});
  EXPECT_EQ(empty, (Outcome{0, "0 succeeded, 0 failed\n", ""}));
}

// AVIF files are inputs and outputs: a 10-bit file and a PNG become AVIF files (lossless, without
// --quality), and an image sequence fails its own line with the reason.
TEST_F(BatchCli, TakesAndWritesAvif) {
  fs::create_directories(dir / "avif");
  for (const char* name : {"avif/test-10bit.avif", "avif/star.avifs", "png/pngsuite/basn2c08.png"})
    fs::create_symlink(ostrel::sample_files::sample_path(name), dir / "avif" / fs::path(name).filename());
  fs::rename(dir / "avif" / "star.avifs", dir / "avif" / "star.avif");
  const Outcome o = run({"batch", "--actions", (dir / "thumb.json").string(), "--action", "Other", "--in",
                         (dir / "avif").string(), "--out", (dir / "out").string(), "--format", "avif"});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.out.find("2 succeeded, 1 failed\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("FAIL  " + (dir / "avif" / "star.avif").string() + ": "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("this file holds an image sequence; only AVIF still images can be opened"), std::string::npos)
      << o.err;
  const Value ten = info(dir / "out" / "test-10bit.avif");
  EXPECT_EQ(ten["width"], 16);
  EXPECT_EQ(ten["depth"], 16);
  const Value png = info(dir / "out" / "basn2c08.avif");
  EXPECT_EQ(png["width"], 32);
  EXPECT_EQ(png["depth"], 8);
  EXPECT_FALSE(fs::exists(dir / "out" / "star.avif"));
}

TEST_F(BatchCli, PlaysAPhotoshopActionFile) {
  const std::string atn = sample("presets/atn/Transforms.atn");
  fs::create_directories(dir / "two");
  for (const char* name : {"testorig.jpg", "basn2c08.png"}) fs::copy_symlink(dir / "in" / name, dir / "two" / name);
  const Outcome rotated = run({"batch", "--actions", atn, "--action", "Rotate 90 Degrees", "--in", (dir / "two").string(),
                               "--out", (dir / "rot").string(), "--format", "png"});
  EXPECT_EQ(rotated.code, 0) << rotated.err;
  EXPECT_NE(rotated.out.find("2 succeeded, 0 failed\n"), std::string::npos) << rotated.out;
  for (const char* name : {"testorig", "basn2c08"}) {
    const Value before = info(dir / "two" / (std::string(name) + (name[0] == 't' ? ".jpg" : ".png")));
    const Value after = info(dir / "rot" / (std::string(name) + ".png"));
    EXPECT_EQ(after["width"], before["height"]) << name;
    EXPECT_EQ(after["height"], before["width"]) << name;
  }
  // A step with no counterpart is named once before the inputs, then fails each of them.
  const Outcome kept = run({"batch", "--actions", atn, "--action", "1:1 to 2:1 Aspect Ratio Expand", "--in",
                            (dir / "two").string(), "--out", (dir / "kept").string()});
  EXPECT_EQ(kept.code, 1);
  EXPECT_TRUE(kept.err.starts_with("warning: `1:1 to 2:1 Aspect Ratio Expand` step 1: Photoshop's \"Image Size\" "
                                   "(imageSize) has no Zelvora Ostrel equivalent yet\nFAIL  "))
      << kept.err;
  EXPECT_NE(kept.out.find("0 succeeded, 2 failed\n"), std::string::npos) << kept.out;
  EXPECT_FALSE(fs::exists(dir / "kept" / "testorig.jpg"));

  const Outcome none = run({"batch", "--actions", atn, "--action", "None", "--in", (dir / "two").string(), "--out",
                            (dir / "o").string()});
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(none.err.starts_with("error: no action named `None` in the set `Transforms` (it holds `1:1 to 2:1 "
                                   "Aspect Ratio Expand`, `2:1 to 1:1 Aspect Ratio Reduce`, "))
      << none.err;
  const Outcome many = run({"batch", "--actions", atn, "--in", (dir / "two").string(), "--out", (dir / "o").string()});
  EXPECT_TRUE(many.err.starts_with("error: the set `Transforms` holds 15 actions: pick one with --action <name> ("))
      << many.err;
  // Recognised by its first bytes whatever its name, and refused with the reader's fault.
  fs::copy_file(atn, dir / "set.bin");
  std::ofstream(dir / "bad.atn", std::ios::binary) << std::string("\0\0\0\x10\0", 5);
  const Outcome by_bytes = run({"batch", "--actions", (dir / "set.bin").string(), "--action", "Flip Vertical", "--in",
                                (dir / "two").string(), "--out", (dir / "flip").string()});
  EXPECT_EQ(by_bytes.code, 0) << by_bytes.err;
  const Outcome bad = run({"batch", "--actions", (dir / "bad.atn").string(), "--in", (dir / "two").string(), "--out",
                           (dir / "o").string()});
  EXPECT_EQ(bad.err, "error: " + (dir / "bad.atn").string() +
                         ": unexpected end of data at offset 4 (needed 3 more bytes)\n");
  EXPECT_FALSE(fs::exists(dir / "o"));
}

TEST_F(BatchCli, DropletsRunOnFilesAndFoldersThroughTheirShim) {
  const std::string droplet = (dir / "Thumb").string();
  const std::string create = Value{{"path", droplet},
                                   {"steps", ostrel::base::json::parse(R"([["actions.play",{"action":"Thumb"}]])").value()},
                                   {"format", "png"},
                                   {"output", (dir / "from-droplet").string()}}
                                 .dump();
  // The droplet is made in a session that holds the actions it calls.
  const Outcome made = run({"run", "--new", R"({"width":4,"height":4})", "--cmd", "actions.record", "--params",
                            R"({"name":"Refuse"})", "--cmd", "actions.stop", "--cmd", "actions.insert", "--params",
                            R"({"action":"Refuse","id":"actions.stopMessage","params":{"message":"portrait"}})",
                            "--cmd", "actions.record", "--params", R"({"name":"Thumb"})", "--cmd", "actions.stop",
                            "--cmd", "actions.insert", "--params",
                            R"({"action":"Thumb","id":"actions.conditional","params":{"if":"portrait","then":"Refuse"}})",
                            "--cmd", "actions.insert", "--params",
                            R"({"action":"Thumb","id":"image.imageSize","params":{"width":40,"height":30}})",
                            "--cmd", "actions.insert", "--params", R"({"action":"Thumb","id":"image.adjustments.invert"})",
                            "--cmd", "file.automate.createDroplet", "--params", create});
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_TRUE(fs::exists(dir / "Thumb.ostreldroplet"));

  const Outcome o = run({"droplet", droplet + ".ostreldroplet", (dir / "in").string()});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 6) << o.out;
  EXPECT_NE(o.err.find("FAIL  " + (dir / "in" / "monkey16.png").string() + ": action `Thumb` step 1 failed:"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(o.err.ends_with("error: 1 file(s) failed\n")) << o.err;
  expect_outputs(dir / "from-droplet");

  // The shim runs the program OSTREL_CLI names on the files dropped on it.
  const std::string command = "cd / && OSTREL_CLI='" + std::string(OSTREL_CLI_PATH) + "' sh '" +
                              (dir / "Thumb.command").string() + "' '" + (dir / "in" / "gray.jpg").string() +
                              "' --out '" + (dir / "shim-out").string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(info(dir / "shim-out" / "gray.png")["width"], 40);
}

// The README's recipe for many machines, here with two local job slots (-S 2/:): one batch process
// per file set, every result in its own output folder.
TEST_F(BatchCli, RunsOverFileSetsThroughGnuParallel) {
  OSTREL_NEED_PEERS("parallel");
  for (std::size_t i = 0; i < INPUTS.size(); ++i) {
    const fs::path set = dir / "sets" / ("set" + std::to_string(i % 3));
    fs::create_directories(set);
    fs::create_symlink(sample(INPUTS[i]), set / fs::path(INPUTS[i]).filename());
  }
  const std::string command = "cd '" + dir.string() + "' && parallel --will-cite -S 2/: '" +
                              std::string(OSTREL_CLI_PATH) +
                              "' batch --actions thumb.json --action Thumb --in {} --out results/{/} --format png "
                              "::: sets/* >parallel.out 2>parallel.err";
  const int status = std::system(command.c_str());
  // GNU parallel's exit status counts the jobs that failed: the set holding the portrait picture.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  for (std::size_t i = 0; i < INPUTS.size(); ++i) {
    const fs::path out = dir / "results" / ("set" + std::to_string(i % 3));
    const fs::path file = out / (stem(INPUTS[i]) + ".png");
    if (portrait(INPUTS[i])) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      ASSERT_TRUE(fs::exists(file)) << file;
      const Value v = info(file);
      EXPECT_EQ(v["width"], 40);
      EXPECT_EQ(v["height"], 30);
    }
  }
}

}  // namespace
