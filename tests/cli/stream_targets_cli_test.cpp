// Outputs that are not plain files, end to end: a named pipe another program reads gets the whole
// file and stays a pipe, a standard output that is a pipe gets it too (`convert in.psd /dev/stdout |
// next-tool`), a device that refuses the bytes fails the run, and a socket or block device is
// refused by name; and the output is checked before any input is read. Only private nodes in a
// scratch folder are used; device nodes need root and are skipped without.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child.hpp"
#include "other_user.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/private_nodes.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/io/output_format.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = ostrel::test_support;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;

const std::string PSD = sample("psd/adj_clipped.psd");  // 200 × 200, four layers
const std::string PNG = sample("png/monkey16.png");     // 149 × 227, 16 bits

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StreamTargets : public ::testing::Test {
 protected:
  ts::TempFolder scratch{"ostrel-stream-cli"};
  fs::path dir = scratch.path();

  // What the program reads back from the bytes: its size, or null when it cannot read them.
  Value size_of(const std::string& bytes, const std::string& name) {
    const fs::path file = dir / "read-back" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    const Outcome o = run({"info", "--compact", file.string()});
    const Value v = ostrel::base::json::parse(o.out).value_or(Value());
    fs::remove_all(file.parent_path());
    if (o.code != 0 || !v.is_object()) return Value();
    return Value::array({v["width"], v["height"]});
  }
  // A 1600 × 1200 noise PNG: big enough for the band road (more than 4 MiB of pixels) and for more
  // than one chunk of image data into a pipe. Empty when it could not be made.
  std::string noise_png() {
    const std::string made = (dir / "made").string();
    fs::create_directories(made);
    const Value requests[] = {
        Value{{"method", "doc.new"}, {"params", {{"width", 1600}, {"height", 1200}}}},
        Value{{"method", "engine.execute"},
              {"params", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 20}}}}}},
        Value{{"method", "doc.save"}, {"params", {{"path", "noise.png"}}}},
    };
    std::string input;
    for (const Value& r : requests) input += r.dump() + "\n";
    if (run({"serve", "--automation-write-root", made}, input).code != 0) return {};
    return made + "/noise.png";
  }
  // The same output written to a regular file, for comparison.
  std::string as_a_file(std::vector<std::string> words, std::size_t out_at, const std::string& name) {
    words[out_at] = (dir / name).string();
    const Outcome o = run(words);
    EXPECT_EQ(o.code, 0) << o.err;
    std::string bytes = slurp(dir / name);
    fs::remove(dir / name);
    return bytes;
  }
};

// The pipe's reader gets a file it can read, of every writer: one that writes straight through,
// and ones that go back over what they wrote (TIFF, PSD) or write an archive (the native bundle).
TEST_F(StreamTargets, ConvertRunAndBatchWriteIntoAPipeAnotherProgramReads) {
  std::ofstream(dir / "steps.json") << R"(["image.adjustments.invert"])";
  fs::create_directories(dir / "in");
  fs::copy_file(PNG, dir / "in/shot.png");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string fifo;
    Value size = Value::array({200, 200});
  };
  const std::string pipe = (dir / "pipe").string();
  const std::vector<Case> cases = {
      {"convert png", {"convert", PSD, pipe, "--format", "png"}, pipe},
      {"convert tif", {"convert", PSD, pipe, "--format", "tif"}, pipe},
      {"convert psd", {"convert", PSD, pipe, "--format", "psd"}, pipe},
      {"convert ostrel", {"convert", PSD, pipe, "--format", "ostrel"}, pipe},
      {"run", {"run", PNG, "--cmd", "image.adjustments.invert", "--out", pipe, "--format", "tif"}, pipe,
       Value::array({149, 227})},
      {"run flat", {"run", PNG, "--out", pipe, "--format", "png"}, pipe, Value::array({149, 227})},
      {"batch",
       {"batch", "--actions", (dir / "steps.json").string(), "--in", (dir / "in").string(), "--out",
        (dir / "out").string(), "--format", "png"},
       (dir / "out/shot.png").string(), Value::array({149, 227})},
  };
  fs::create_directories(dir / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ts::make_fifo(c.fifo), "");
    ts::PipeReader reader(c.fifo);
    const Outcome o = run(c.words);
    ASSERT_EQ(o.code, 0) << o.err;
    const std::string got = reader.text();
    EXPECT_EQ(size_of(got, "got." + c.words.back()), c.size);
    EXPECT_EQ(ts::node_type(c.fifo), S_IFIFO);
    fs::remove(c.fifo);
  }
  // Nothing was left beside the pipes.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"in", "out", "steps.json"}));
}

// `convert in.psd /dev/stdout --format png | next-tool`: the standard output, here a pipe to this
// test, named as /dev/stdout names it, gets the same bytes a file would. BMP is a format whose size
// is known beforehand, held against the free space of the file system it goes to (for a pipe, none).
TEST_F(StreamTargets, AStandardOutputThatIsAPipeGetsTheFile) {
  for (const char* format : {"png", "bmp", "tif"}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> words = {"convert", PSD, "/proc/self/fd/1", "--format", format};
    const Outcome o = run(words);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, as_a_file(words, 2, std::string("file.") + format));
    EXPECT_EQ(size_of(o.out, std::string("out.") + format), Value::array({200, 200}));
  }
}

// `-` is the standard output the program was given, written through its descriptor: a pipe that
// another user made takes the file (here the test's own pipes, made as root, to the program run as
// user nobody), where opening it again by the name /dev/stdout gives it was refused ("Permission
// denied") and nothing was written.
TEST_F(StreamTargets, DashWritesTheStandardOutputItWasGivenEvenAnotherUsersPipe) {
  const std::vector<std::string> words = {"convert", PNG, "-", "--format", "png"};
  const std::string expected = as_a_file(words, 2, "file.png");
  const Outcome own = run(words);
  ASSERT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(own.out, expected);
  if (::geteuid() != 0) GTEST_SKIP() << "another user's pipe needs root; the format tests hold the descriptor road";
  const ProgramForOthers others;
  const fs::path in = others.work() / "in.png";
  fs::copy_file(PNG, in);
  fs::permissions(in, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Outcome theirs =
      run({"convert", in.string(), "-", "--format", "png"}, {}, others.work().string(), nullptr, as_nobody(),
          others.program());
  ASSERT_EQ(theirs.code, 0) << theirs.err;
  EXPECT_EQ(theirs.out, expected);
}

TEST_F(StreamTargets, DevicesThatRefuseTheBytesFailTheRunAndSocketsAreRefusedByName) {
  struct Case {
    const char* name;
    mode_t type;
    unsigned major, minor;
    int code;
    std::string error;  // the last line of standard error
  };
  const auto at = [&](const char* name) { return (dir / name).string(); };
  const std::vector<Case> cases = {
      {"sock", S_IFSOCK, 0, 0, 1,
       "error: I/O: cannot save `" + at("sock") + "`: it is a socket, not a file; nothing was written\n"},
      {"null", S_IFCHR, 1, 3, 0, ""},
      {"full", S_IFCHR, 1, 7, 1, "error: I/O: no space left on `" + at("full") + "`\n"},
      {"disk", S_IFBLK, 7, 250, 1,
       "error: I/O: cannot save `" + at("disk") + "`: it is a block device, not a file; nothing was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.type == S_IFSOCK) {
      ASSERT_EQ(ts::make_socket(at(c.name)), "");
    } else if (!ts::can_make_devices()) {
      continue;
    } else {
      ASSERT_EQ(ts::make_device(at(c.name), c.type, c.major, c.minor), "");
    }
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"convert", PSD, at(c.name), "--format", "png"},
          std::vector<std::string>{"run", PNG, "--cmd", "image.adjustments.invert", "--out", at(c.name), "--format",
                                   "tif"}}) {
      const Outcome o = run(words);
      EXPECT_EQ(o.code, c.code) << words[0] << ": " << o.err;
      EXPECT_TRUE(o.err.ends_with(c.error)) << words[0] << ": " << o.err;
      EXPECT_EQ(ts::node_type(at(c.name)), c.type) << words[0];
    }
  }
  if (!ts::can_make_devices()) GTEST_SKIP() << "the devices need root; the socket was checked";
}

// serve's writes stay beneath its write root and follow no link there, as before; a pipe there is
// written into, one nobody reads is refused at once (the server must not wait for a reader).
TEST_F(StreamTargets, ServeWritesIntoAPipeBeneathItsWriteRoot) {
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  fs::copy_file(PNG, dir / "in/a.png");
  ASSERT_EQ(ts::make_fifo(dir / "out/save.png"), "");
  ASSERT_EQ(ts::make_fifo(dir / "out/render.png"), "");
  ASSERT_EQ(ts::make_fifo(dir / "out/nobody.png"), "");
  ts::PipeReader saved(dir / "out/save.png");
  ts::PipeReader rendered(dir / "out/render.png");
  const Value requests[] = {
      Value{{"id", 1}, {"method", "doc.open"}, {"params", {{"path", "a.png"}}}},
      Value{{"id", 2}, {"method", "doc.save"}, {"params", {{"path", "save.png"}}}},
      Value{{"id", 3}, {"method", "doc.render"}, {"params", {{"path", "render.png"}}}},
      Value{{"id", 4}, {"method", "doc.save"}, {"params", {{"path", "nobody.png"}}}},
  };
  std::string input;
  for (const Value& r : requests) input += r.dump() + "\n";
  const Outcome o = run({"serve", "--automation-read-root", (dir / "in").string(), "--automation-write-root",
                         (dir / "out").string()},
                        input);
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<Value> replies = json_lines(o.out);
  ASSERT_EQ(replies.size(), 4u) << o.out;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i]["ok"], true) << replies[i];
  EXPECT_EQ(replies[3]["error"], "I/O: no program is reading the pipe `nobody.png`; nothing was written");
  EXPECT_EQ(size_of(saved.text(), "saved.png"), Value::array({149, 227}));
  EXPECT_EQ(size_of(rendered.text(), "rendered.png"), Value::array({149, 227}));
  for (const char* name : {"save.png", "render.png", "nobody.png"})
    EXPECT_EQ(ts::node_type(dir / "out" / name), S_IFIFO) << name;
}

// The image data of a PNG file, its IDAT chunks joined, and how many chunks held it.
std::pair<std::string, int> png_image_data(const std::string& file) {
  std::string data;
  int chunks = 0;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + k])); };
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (file.compare(at + 4, 4, "IDAT") == 0) {
      data += file.substr(at + 8, length);
      ++chunks;
    }
    at += 12 + length;
  }
  return {data, chunks};
}

// A PNG goes into a pipe as it is made, its image data that of the same file saved to disk, in
// chunks whose length is known before they are sent.
TEST_F(StreamTargets, APngGoesIntoAPipeAsItIsMade) {
  const std::string noise = noise_png();
  ASSERT_FALSE(noise.empty());
  const std::string pipe = (dir / "pipe.png").string();
  ASSERT_EQ(ts::make_fifo(pipe), "");
  ts::PipeReader reader(pipe);
  const Outcome o = run({"convert", noise, pipe});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string got = reader.text();
  const std::string file = as_a_file({"convert", noise, "x"}, 2, "file.png");
  const auto [got_data, got_chunks] = png_image_data(got);
  const auto [file_data, file_chunks] = png_image_data(file);
  EXPECT_EQ(got_data.size(), file_data.size());
  EXPECT_TRUE(got_data == file_data);
  EXPECT_GT(got_chunks, 1);
  EXPECT_EQ(file_chunks, 1);
  EXPECT_EQ(size_of(got, "got.png"), Value::array({1600, 1200}));
  EXPECT_EQ(ts::node_type(pipe), S_IFIFO);
}

// A run whose one command changes the picture band by band writes into the pipe as it goes; when the
// reader leaves after the first bytes, what it got cannot be taken back, so the run fails and says so
// instead of opening the pipe again to write a second file after the first one's beginning.
TEST_F(StreamTargets, ABandRoadWhoseReaderLeftFailsWithoutASecondFile) {
  const std::string noise = noise_png();
  ASSERT_FALSE(noise.empty());
  const std::string pipe = (dir / "pipe.png").string();
  ASSERT_EQ(ts::make_fifo(pipe), "");
  {
    ts::PipeReader reader(pipe, 4096);
    const Outcome o = run({"run", noise, "--cmd", "image.adjustments.invert", "--out", pipe});
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("stopped before the whole file was written"), std::string::npos) << o.err;
    EXPECT_EQ(reader.got().size(), 4096u);
  }
  EXPECT_EQ(ts::node_type(pipe), S_IFIFO);
}

// An export command writes where its "path" says; a pipe there gets the file.
TEST_F(StreamTargets, AnExportCommandWritesIntoAPipe) {
  const std::string pipe = (dir / "layer.png").string();
  ASSERT_EQ(ts::make_fifo(pipe), "");
  ts::PipeReader reader(pipe);
  const Outcome o = run({"run", PNG, "--cmd", "layer.exportAs", "--params", Value{{"path", pipe}}.dump()});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(size_of(reader.text(), "layer.png"), Value::array({149, 227}));
  EXPECT_EQ(ts::node_type(pipe), S_IFIFO);
}

// A format nothing writes is refused before the input is read: these inputs do not exist, and the
// refusal is the output's, naming the formats that can be written.
TEST_F(StreamTargets, TheOutputIsCheckedBeforeAnyInputIsRead) {
  const std::string missing = (dir / "missing.png").string();
  const std::string list = "; the formats that can be written are " + ostrel::io::writable_formats();
  std::ofstream(dir / "steps.json") << R"(["image.adjustments.invert"])";
  std::ofstream(dir / "d.ostreldroplet") << R"({"ostrelDroplet":1,"action":{"steps":[]},"options":{"format":"pgn"}})";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"convert", missing, "x.pgn"}, "unknown file format: x.pgn" + list},
      {{"run", missing, "--cmd", "image.adjustments.invert", "--out", "x.pgn"}, "unknown file format: x.pgn" + list},
      {{"run", missing, "--out", "x.png", "--format", "jpg"},
       "the format `jpg` (JPEG) contradicts the name `x.png`, whose extension is PNG's; leave the format out or name "
       "the file for it"},
      {{"batch", "--actions", (dir / "steps.json").string(), "--in", (dir / "none").string(), "--out",
        (dir / "out").string(), "--format", "pgn"},
       "unknown file format: pgn" + list},
      {{"droplet", (dir / "d.ostreldroplet").string(), missing},
       "invalid parameters for `file.automate.batch`: unknown file format: pgn" + list},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.words, {}, dir.string());
    EXPECT_EQ(o.code, 1) << c.words[0];
    EXPECT_EQ(o.err, "error: " + c.error + "\n") << c.words[0];
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  // What the command line takes stays taken: a name that names no format holds the one asked for.
  const Outcome dat = run({"convert", PNG, (dir / "a.dat").string(), "--format", ".PNG"});
  EXPECT_EQ(dat.code, 0) << dat.err;
  EXPECT_EQ(size_of(slurp(dir / "a.dat"), "a.png"), Value::array({149, 227}));
}

}  // namespace
