// `-` and named pipes as a Unix user strings programs together: standard input and output for the
// documents of convert, run and info and for batch's actions file, a target with no extension
// written in the input's format, a FIFO whose run is refused released so that its reader ends, and a
// FIFO nobody reads said to be waited for. Pipelines run through /bin/sh with ImageMagick's identify
// at the far end, as users type them; FIFOs live in the test's own scratch folder.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/private_nodes.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = ostrel::test_support;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;

const std::string JPG = sample("jpeg/testorig.jpg");  // 227 × 149
const std::string PNG = sample("png/monkey16.png");   // 149 × 227, 16 bits
const std::string PSD = sample("psd/adj_clipped.psd");  // 200 × 200, four layers

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Shell {
  int code;
  std::string out, err;
};

class PipesCli : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTREL_NEED_PEERS("identify");
    fs::create_directories(dir / "bin");
    fs::create_symlink(OSTREL_CLI_PATH, dir / "bin/ostrel-cli");
  }

  // The script run by sh in the scratch folder, with ostrel-cli on the PATH, the samples named, and
  // a temporary folder of its own, which the program must leave empty.
  Shell sh(const std::string& script) {
    std::ofstream(dir / "script.sh") << "JPG='" << JPG << "'\nPNG='" << PNG << "'\nPSD='" << PSD << "'\n" << script;
    fs::create_directories(dir / "tmp");
    const std::string command = "cd '" + dir.string() + "' && PATH='" + (dir / "bin").string() +
                                "':\"$PATH\" TMPDIR='" + (dir / "tmp").string() +
                                "' /bin/sh -e script.sh > script.out 2> script.err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "script.out"), slurp(dir / "script.err")};
  }

  // The format, size and depth identify reads from the file.
  std::string identified(const fs::path& file) {
    return sh("identify -format '%m %wx%h %z' '" + file.string() + "'").out;
  }

  ts::TempFolder scratch{"ostrel-pipes-cli"};
  fs::path dir = scratch.path();
};

// The pipelines of the issue and their neighbours: what comes out of the pipe is the file a
// peer reads, in the format asked for or else in the input's own.
TEST_F(PipesCli, StandardStreamsCarryTheDocument) {
  struct Case {
    const char* script;
    const char* identified;  // what `identify -` at the end of the script's pipe, or of out.*, says
    const char* err;
  };
  const Case cases[] = {
      {"ostrel-cli convert \"$JPG\" - | identify -format '%m %wx%h %z' -", "JPEG 227x149 8",
       "warning: lossy compression\n"},
      {"cat \"$PNG\" | ostrel-cli convert - out.tif && identify -format '%m %wx%h %z' out.tif", "TIFF 149x227 16", ""},
      {"cat \"$PNG\" | ostrel-cli convert - - | identify -format '%m %wx%h %z' -", "PNG 149x227 16", ""},
      {"ostrel-cli convert \"$PSD\" - --format tif | identify -format '%m %wx%h %z' -", "TIFF 200x200 8",
       "warning: 4 layer(s) flattened; layers, masks and blend modes are not kept\n"},
      // The input's format for a name without an extension, as for a pipe: the layers kept.
      {"ostrel-cli convert \"$PSD\" layered && identify -format '%m %wx%h %z %n\\n' layered | head -n 1",
       "PSD 200x200 8 4\n", ""},
      // The steps' results go to standard error when the document has standard output.
      {"ostrel-cli run - --cmd image.adjustments.invert --out - < \"$JPG\" | identify -format '%m %wx%h %z' -",
       "JPEG 227x149 8", "{\"command\":\"image.adjustments.invert\",\"result\":null}\nwarning: lossy compression\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Shell s = sh(c.script);
    EXPECT_EQ(s.code, 0) << s.err;
    EXPECT_EQ(s.out, c.identified);
    EXPECT_EQ(s.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  // info reads standard input and names it as typed; the document has no file to go back to.
  const Outcome info = run({"info", "--compact", "-"}, slurp(PNG));
  ASSERT_EQ(info.code, 0) << info.err;
  const Value v = ostrel::base::json::parse(info.out).value_or(Value());
  EXPECT_EQ(v["file"], "-");
  EXPECT_EQ(v["path"], Value());
  EXPECT_EQ(v["width"], 149);
  // batch takes its actions from standard input.
  fs::create_directories(dir / "in");
  fs::copy_file(JPG, dir / "in/a.jpg");
  const Outcome batch = run({"batch", "--actions", "-", "--in", (dir / "in").string(), "--out",
                             (dir / "out").string(), "--format", "png"},
                            R"([["image.adjustments.invert",{}]])");
  EXPECT_EQ(batch.code, 0) << batch.err;
  EXPECT_TRUE(batch.out.ends_with("1 succeeded, 0 failed\n")) << batch.out;
  EXPECT_EQ(identified(dir / "out/a.png"), "PNG 227x149 8");
}

// An actions file that is a pipe is read as standard input is: a FIFO, and a pipe named by its
// descriptor as a shell's `<(…)` names one; what the pipe holds is still bounded and checked.
TEST_F(PipesCli, BatchReadsItsActionsFromAPipe) {
  fs::create_directories(dir / "in");
  fs::copy_file(JPG, dir / "in/a.jpg");
  struct Case {
    const char* script;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      // A pipe has no size to check first: it is bounded as it is read. The writer is cut off when
      // the read stops, and what it says of its broken pipe is its own, not the program's.
      {"mkfifo big\n{ yes | head -c 70000000; } 2> writer.err > big &\n"
       "ostrel-cli batch --actions big --in in --out out || echo $?\n",
       "1\n", "error: big: an actions file holds at most 67108864 bytes\n"},
      {"mkfifo steps\nprintf '[[\"image.adjustments.invert\",{}]]' > steps &\n"
       "ostrel-cli batch --actions steps --in in --out out --format png\n",
       "ok    in/a.jpg -> out/a.png\n1 succeeded, 0 failed\n", ""},
      {"printf '[[\"image.adjustments.invert\",{}]]' | ostrel-cli batch --actions /proc/self/fd/0 --in in --out out "
       "--format png\n",
       "ok    in/a.jpg -> out/a.png\n1 succeeded, 0 failed\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(dir / "out");
    const Shell s = sh(c.script);
    EXPECT_EQ(s.code, 0) << s.err;
    EXPECT_EQ(s.out, c.out);
    EXPECT_EQ(s.err, c.err);
  }
  EXPECT_EQ(identified(dir / "out/a.png"), "PNG 227x149 8");
}

// Standard output that is a file is written where it stands, as any program's output is: `>`
// gets the file, `>>` puts it after what the file held.
TEST_F(PipesCli, StandardOutputThatIsAFileGetsTheBytesWhereItStands) {
  const Outcome direct = run({"convert", PNG, (dir / "direct.bmp").string()});
  ASSERT_EQ(direct.code, 0) << direct.err;
  const std::string bmp = slurp(dir / "direct.bmp");
  const Shell s = sh("ostrel-cli convert \"$PNG\" - --format bmp > new.bmp\n"
                     "printf 'kept ' > log\n"
                     "ostrel-cli convert \"$PNG\" - --format bmp >> log\n");
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(slurp(dir / "new.bmp"), bmp);
  EXPECT_EQ(slurp(dir / "log"), "kept " + bmp);
  // What was kept in the temporary folder on the way is gone.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// A run that is refused writes nothing into its FIFO, but opens it and closes it again, so that a
// `cat` waiting there ends instead of waiting for ever; each refusal says why, as for a file.
TEST_F(PipesCli, ARefusedFifoLetsItsReaderEnd) {
  const std::string fifo = (dir / "pipe").string();
  std::ofstream(dir / "steps.json") << R"([["image.adjustments.invert",{}]])";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const Case cases[] = {
      {{"convert", PNG, fifo, "--quality", "0"}, "error: bad --quality `0`: expected a whole number from 1 to 100\n"},
      {{"run", "--new", R"({"width":4,"height":4})", "--out", fifo},
       "error: cannot tell the format of `" + fifo + "`; pass a format\n"},
      {{"run", PNG, "--cmd", "image.imageSize", "--params", R"({"widht":10})", "--out", fifo, "--format", "png"}, ""},
      {{"convert", (dir / "missing.png").string(), fifo, "--format", "png"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    ASSERT_EQ(ts::make_fifo(fifo), "");
    const auto start = std::chrono::steady_clock::now();
    // `cat pipe`, with a deadline of its own (20 seconds) so that a reader left waiting fails the test.
    ts::PipeReader reader(fifo);
    const Outcome o = run(c.words);
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err.starts_with("error: ")) << o.err;
    if (!c.error.empty()) { EXPECT_EQ(o.err, c.error); }
    EXPECT_EQ(reader.text(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the reader was left waiting";
    EXPECT_EQ(ts::node_type(fifo), S_IFIFO);
    fs::remove(fifo);
  }
  // The shell's own `cat` ends with the refusal. The refusal can release only a reader that is
  // there: the script waits until `cat` waits in the FIFO's open (a refusal can come sooner than a
  // background `cat` starts), or five seconds where the kernel does not tell.
  const Shell s = sh("mkfifo p\ncat p > got &\n"
                     "n=0; until grep -qs wait_for_partner /proc/$!/wchan || [ $n -ge 500 ]; do sleep 0.01; "
                     "n=$((n + 1)); done\n"
                     "ostrel-cli convert \"$PNG\" p --tga-bits 7 || true\nwait\n"
                     "test ! -s got && echo ended\n");
  EXPECT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.out, "ended\n");
}

// A FIFO that no program has open for reading yet is waited for, as a shell's `>` waits, but the
// wait is said after a second instead of looking like a hung program; a reader that is there at
// once hears nothing of it.
TEST_F(PipesCli, AFifoNobodyReadsIsSaidToBeWaitedFor) {
  const std::string fifo = (dir / "later.png").string();
  for (const auto after : {std::chrono::milliseconds(0), std::chrono::milliseconds(1'800)}) {
    SCOPED_TRACE(after.count());
    ASSERT_EQ(ts::make_fifo(fifo), "");
    std::string got;
    std::thread reader([&] {
      std::this_thread::sleep_for(after);
      ts::PipeReader pipe(fifo);
      got = pipe.text();
    });
    const Outcome o = run({"convert", PNG, fifo});
    reader.join();
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, after.count() == 0 ? "" : "waiting for a program to read `" + fifo + "`\n");
    std::ofstream(dir / "got.png", std::ios::binary) << got;
    EXPECT_EQ(identified(dir / "got.png"), "PNG 149x227 16");
    fs::remove(fifo);
  }
}

// What cannot be read from standard input is said of standard input, never of the copy kept of it.
TEST_F(PipesCli, StandardInputThatHoldsNoDocumentIsSaidSo) {
  struct Case {
    std::vector<std::string> words;
    std::string input, error;
  };
  const Case cases[] = {
      {{"info", "-"}, "", "error: standard input is empty: there is no document to read\n"},
      {{"convert", "-", (dir / "x.png").string()}, "", "error: standard input is empty: there is no document to read\n"},
      {{"convert", "-", "-"}, "not a picture at all", "error: standard input: unrecognized image format\n"},
      // A kind the program reads and does not write gives the pipe no format of its own.
      {{"convert", "-", "-"}, R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)",
       "error: cannot tell the format of `-`; pass a format\n"},
      {{"batch", "--actions", "-", "--in", dir.string(), "--out", (dir / "o").string()}, "[1,",
       "error: actions JSON: EOF while parsing a value at line 1 column 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const Outcome o = run(c.words, c.input);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.error);
  }
}

// Started with standard streams closed, the program opens none of its files as one of them: run
// writes its target and ends well (its temporary once became descriptor 1, took the result line and
// failed "Bad file descriptor"), and `-` for a stream that was closed is refused.
TEST_F(PipesCli, ClosedStandardStreamsAreNeverAFileTheProgramOpens) {
  const Shell s = sh(
      "ostrel-cli run \"$JPG\" --cmd image.adjustments.invert --out out.png >&-\n"
      "ostrel-cli run \"$JPG\" --cmd image.adjustments.invert --out none.png <&- >&- 2>&-\n"
      "ostrel-cli convert \"$JPG\" - >&- || echo \"convert to - $?\" >&2\n"
      "ostrel-cli convert - in.png <&- || echo \"convert from - $?\" >&2\n");
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err,
            "error: cannot write to standard output: Bad file descriptor\nconvert to - 1\n"
            "error: cannot read standard input: Bad file descriptor\nconvert from - 1\n");
  EXPECT_EQ(identified(dir / "out.png"), "PNG 227x149 8");
  EXPECT_EQ(identified(dir / "none.png"), "PNG 227x149 8");
  EXPECT_FALSE(fs::exists(dir / "in.png"));
}

// A file is not written to a terminal (a pseudo-terminal of the test's own): convert and run refuse
// `-` there with a hint, as compressors do, and write nothing on it.
TEST_F(PipesCli, AFileIsNotWrittenToATerminal) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"convert", JPG, "-", "--format", "png"},
        std::vector<std::string>{"run", JPG, "--cmd", "image.adjustments.invert", "--out", "-", "--format", "png"}}) {
    SCOPED_TRACE(words[0]);
    int terminal = -1, side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    int in_pipe[2], err_pipe[2];
    ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    close(in_pipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, side, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> w = words;
    auto argv = argv_of(w);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, OSTREL_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(side);
    close(in_pipe[0]);
    close(err_pipe[1]);
    ASSERT_EQ(rc, 0);
    std::string err;
    for (char c; read(err_pipe[0], &c, 1) == 1;) err += c;
    close(err_pipe[0]);
    EXPECT_EQ(wait_for(pid), 1);
    EXPECT_EQ(err, "error: standard output is a terminal; the file is not written to it: redirect it to a file or "
                   "a pipe (`> picture.png`, `| program`)\n");
    // Nothing reached the terminal.
    pollfd ready{terminal, POLLIN, 0};
    std::string shown;
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    EXPECT_EQ(shown, "");
  }
}

}  // namespace
