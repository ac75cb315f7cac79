// The program under the limits a system sets other than memory: a limit on the size of the files
// it writes (ulimit -f) and one on the processes and threads it may start (ulimit -u, a container's
// pids limit). Either is a refusal or less speed, never the end of the program. And standard input,
// whose copy in the temporary folder is bounded and goes with the program however it ends.

#include <arpa/inet.h>
#include <elf.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "child.hpp"
#include "mcp_client.hpp"
#include "other_user.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

using namespace ostrel::cli_test;
using ostrel::base::json::Value;
using ostrel::test_support::TempFolder;
namespace fs = std::filesystem;

// Files past 4 MB are refused; the saves below make 9 MB.
constexpr std::uint64_t FILE_SIZE_LIMIT = 4 << 20;
const std::vector<std::string> FILE_SIZE_LIMITED = {"prlimit", "--fsize=" + std::to_string(FILE_SIZE_LIMIT), "--"};
const std::string TOKEN(64, 'f');

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A child refusing what it is given may end before it has read it all: the writes to it then fail
// instead of ending the test. Put back afterwards, as the children of other tests inherit it.
class PipeSignalIgnored {
 public:
  PipeSignalIgnored() : before_(std::signal(SIGPIPE, SIG_IGN)) {}
  ~PipeSignalIgnored() { std::signal(SIGPIPE, before_); }

 private:
  void (*before_)(int);
};

// TMPDIR for the children started while it lives.
class TemporaryFolderSet {
 public:
  explicit TemporaryFolderSet(const fs::path& folder) {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderSet() {
    if (before_)
      ::setenv("TMPDIR", before_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> before_;
};

std::string line(const Value& request) { return request.dump() + "\n"; }

Value request(int id, std::string_view method, Value params = Value::object()) {
  return Value{{"id", id}, {"method", method}, {"params", std::move(params)}};
}

// A noisy 2000 × 1500 document, whose TIFF is 9 MB, and its save as `big.tif`.
const Value NOISY_DOCUMENT = request(1, "doc.new", {{"width", 2000}, {"height", 1500}});
const Value NOISE = request(
    2, "engine.execute", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 40}}}});
const Value SAVE_BIG = request(3, "doc.save", {{"path", "big.tif"}});
const std::string PAST_THE_LIMIT =
    "automation write `big.tif` failed: the file is larger than the file-size limit (File too large)";

// A connection to a serve --port, authenticated.
class TcpClient {
 public:
  explicit TcpClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval patience{120, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    authenticated_ = call(request(0, "auth", {{"token", TOKEN}})).value("ok", false);
  }
  ~TcpClient() { ::close(fd_); }
  bool authenticated() const { return authenticated_; }
  // The reply; null when none came.
  Value call(const Value& request) {
    const std::string text = line(request);
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return Value();
    std::string reply;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') reply += c;
    return ostrel::base::json::parse(reply).value_or(Value());
  }

 private:
  int fd_;
  bool authenticated_ = false;
};

// A save past the file-size limit fails like one that finds the disk full: the client is told, the
// temporary goes, and the server goes on with this client and others. Without SIGXFSZ ignored the
// write ended the program, every client with it, and left the temporary in the write root.
TEST(FileSizeLimit, ASavePastItIsRefusedAndTheServersGoOn) {
  const TempFolder temp("ostrel-fsize");
  const std::string root = temp.path().string();
  const std::vector<std::string> roots = {"--automation-read-root", root, "--automation-write-root", root};

  {
    std::vector<std::string> words = {"serve"};
    words.insert(words.end(), roots.begin(), roots.end());
    const Outcome served =
        run(words, line(NOISY_DOCUMENT) + line(NOISE) + line(SAVE_BIG) + line(request(4, "session.list")), root,
            nullptr, FILE_SIZE_LIMITED);
    EXPECT_EQ(served.code, 0) << served.err;
    const auto replies = json_lines(served.out);
    ASSERT_EQ(replies.size(), 4u) << served.out;
    EXPECT_EQ(replies[2].value("error", ""), "I/O: " + PAST_THE_LIMIT) << replies[2];
    EXPECT_TRUE(replies[3].value("ok", false)) << replies[3];
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{}) << "serve on its standard streams";
  }

  {
    std::vector<std::string> words = {"serve", "--port", "0", "--control-token", TOKEN};
    words.insert(words.end(), roots.begin(), roots.end());
    Child server = spawn(words, root, FILE_SIZE_LIMITED);
    ::close(server.in);
    std::vector<std::string> startup;
    const auto port = serving_port(server, startup);
    ASSERT_TRUE(port) << testing::PrintToString(startup);
    {
      TcpClient saver(*port);
      ASSERT_TRUE(saver.authenticated());
      for (const Value& r : {NOISY_DOCUMENT, NOISE}) ASSERT_TRUE(saver.call(r).value("ok", false)) << r;
      EXPECT_EQ(saver.call(SAVE_BIG).value("error", ""), "I/O: " + PAST_THE_LIMIT);
      EXPECT_TRUE(saver.call(request(4, "session.list")).value("ok", false));
    }
    TcpClient other(*port);
    ASSERT_TRUE(other.authenticated());
    const Value listed = other.call(request(5, "session.list"));
    EXPECT_EQ(listed["result"]["documents"].size(), 1u) << listed;
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{}) << "serve on a port";
    ::kill(server.pid, SIGTERM);
    EXPECT_EQ(wait_for(server.pid), -SIGTERM);
    ::close(server.out);
    ::close(server.err);
  }

  {
    std::vector<std::string> words = {"mcp"};
    words.insert(words.end(), roots.begin(), roots.end());
    Child child = spawn(words, root, FILE_SIZE_LIMITED);
    McpClient mcp(child);
    ASSERT_TRUE(mcp.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}}).contains("result"));
    EXPECT_EQ(mcp.call(2, "doc_new", {{"width", 2000}, {"height", 1500}})["isError"], false);
    EXPECT_EQ(mcp.call(3, "command_run", {{"id", "filter.noise.addNoise"}, {"params", {{"amount", 40}}}})["isError"],
              false);
    const Value saved = mcp.call(4, "doc_save", {{"path", "big.tif"}});
    EXPECT_EQ(saved["isError"], true) << saved;
    EXPECT_NE(saved["content"][0].value("text", "").find(PAST_THE_LIMIT), std::string::npos) << saved;
    EXPECT_EQ(mcp.call(5, "doc_inspect", Value::object())["isError"], false);
    ::close(child.in);
    EXPECT_EQ(wait_for(child.pid), 0);
    ::close(child.out);
    ::close(child.err);
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{}) << "mcp";
  }
}

// The same for the command line: the file beside the target, standard input's copy and the file
// made in the temporary folder for a pipe go, and the message names the limit.
TEST(FileSizeLimit, ConvertAndStandardInputsCopyAreRefusedWithNothingLeft) {
  const PipeSignalIgnored ignored;
  const TempFolder temp("ostrel-fsize");
  const fs::path own = temp.path() / "own", spool = temp.path() / "spool";
  fs::create_directories(own);
  fs::create_directories(spool);
  const std::string noisy = (own / "noisy.png").string();
  const Outcome made = run({"run", "--new", R"({"width":2000,"height":1500})", "--cmd", "filter.noise.addNoise",
                            "--params", R"({"amount":40})", "--out", noisy});
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_GT(fs::file_size(noisy), FILE_SIZE_LIMIT);

  const std::string big = (own / "big.tif").string();
  const Outcome converted = run({"convert", noisy, big}, {}, {}, nullptr, FILE_SIZE_LIMITED);
  EXPECT_EQ(converted.code, 1);
  EXPECT_EQ(converted.err, "error: I/O: cannot save " + big +
                               ": the file is larger than the file-size limit (File too large); the original file "
                               "was not changed\n");
  EXPECT_EQ(names_in(own), std::vector<std::string>{"noisy.png"});

  std::ifstream in(noisy, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  const TemporaryFolderSet spooled(spool);
  const Outcome piped = run({"info", "-"}, bytes, {}, nullptr, FILE_SIZE_LIMITED);
  EXPECT_EQ(piped.code, 1);
  EXPECT_EQ(piped.err, "error: cannot keep standard input in the temporary folder " + spool.string() +
                           " (TMPDIR): it is larger than the file-size limit (File too large)\n");
  EXPECT_EQ(names_in(spool), std::vector<std::string>{});

  // A TIFF for a pipe is made whole in the temporary folder before it is sent.
  const fs::path fifo = own / "pipe.tif";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    std::ifstream from(fifo, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(from), {});
  });
  const Outcome streamed = run({"convert", noisy, fifo.string()}, {}, {}, nullptr, FILE_SIZE_LIMITED);
  reader.join();
  EXPECT_EQ(streamed.code, 1);
  EXPECT_EQ(streamed.err, "error: I/O: cannot save " + fifo.string() +
                              ": the file is larger than the file-size limit (File too large), so the temporary "
                              "folder " + spool.string() +
                              " (TMPDIR), which holds the file whole before it is sent, cannot hold it; nothing "
                              "was written\n");
  EXPECT_EQ(got, "");
  EXPECT_EQ(names_in(spool), std::vector<std::string>{});
}

// ---- a limit on processes and threads ----

// The words that run ostrel-cli as the user a limit on tasks holds: user nobody when the test runs
// as root, whom the kernel does not hold to it.
std::vector<std::string> as_limited_user() {
  std::vector<std::string> words;
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer looks for leaks from a thread of its own, for which a program that takes every
  // task the limit leaves has none: under the limit the sanitizer watches all else.
  const char* options = std::getenv("ASAN_OPTIONS");
  words.push_back("env");
  words.push_back("ASAN_OPTIONS=" + (options && *options ? std::string(options) + ":" : std::string()) +
                  "detect_leaks=0");
#endif
  if (::geteuid() == 0)
    for (std::string& w : as_nobody()) words.push_back(std::move(w));
  return words;
}

// The same under a limit of `tasks` on that user's processes and threads.
std::vector<std::string> task_limited(int tasks) {
  std::vector<std::string> words = as_limited_user();
  for (const std::string& w : {std::string("prlimit"), "--nproc=" + std::to_string(tasks), std::string("--")})
    words.push_back(w);
  return words;
}

// Under every small limit on tasks the command line, serve's Add Noise and MCP's command_run do
// their work on the threads there are, or refuse what needs a thread that cannot start; a worker of
// the pool that could not start used to abort the program (status 134). What the limit's user runs
// elsewhere only leaves fewer threads.
TEST(TaskLimit, EveryLimitLeavesTheWorkDoneOrARefusalNeverAnAbort) {
  const PipeSignalIgnored ignored;
  const ProgramForOthers others;
  const char* program = others.program();
  const fs::path out = others.work();
  const std::string here = out.string();
  const std::string serve_input = line(request(1, "doc.new", {{"width", 1500}, {"height", 1000}})) + line(NOISE) +
                                  line(request(3, "session.list"));
  for (const int tasks : {1, 2, 3, 5, 8, 11, 14}) {
    const std::string under = " under --nproc=" + std::to_string(tasks);
    const std::string noisy = (out / "noisy.png").string(), tiff = (out / "noisy.tif").string();
    fs::remove(noisy);
    const Outcome made = run({"run", "--new", R"({"width":1500,"height":1000})", "--cmd", "filter.noise.addNoise",
                              "--params", R"({"amount":40})", "--out", noisy},
                             {}, here, nullptr, task_limited(tasks), program);
    EXPECT_EQ(made.code, 0) << under << ": " << made.err;
    const Outcome converted = run({"convert", noisy, tiff}, {}, here, nullptr, task_limited(tasks), program);
    EXPECT_EQ(converted.code, 0) << under << ": " << converted.err;
    EXPECT_TRUE(fs::exists(tiff)) << under;

    const Outcome served = run({"serve"}, serve_input, here, nullptr, task_limited(tasks), program);
    EXPECT_EQ(served.code, 0) << under << ": " << served.err;
    const auto replies = json_lines(served.out);
    ASSERT_EQ(replies.size(), 3u) << under << ": " << served.out;
    // A command is run in a job of its own thread, so that the server answers meanwhile.
    if (!replies[1].value("ok", false)) {
      EXPECT_EQ(replies[1].value("error", ""), "could not start a background job: Resource temporarily unavailable")
          << under;
    }
    EXPECT_TRUE(replies[2].value("ok", false)) << under;

    Child child = spawn({"mcp"}, here, task_limited(tasks), program);
    McpClient mcp(child);
    const Value started = mcp.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}});
    if (started.contains("result")) {
      EXPECT_EQ(mcp.call(2, "doc_new", {{"width", 1500}, {"height", 1000}})["isError"], false) << under;
      const Value noise = mcp.call(3, "command_run", {{"id", "filter.noise.addNoise"}, {"params", {{"amount", 40}}}});
      EXPECT_EQ(noise["isError"], false) << under << ": " << noise;
    }
    ::close(child.in);
    const int code = wait_for(child.pid);
    std::string said;
    for (char c; ::read(child.err, &c, 1) == 1;) said += c;
    ::close(child.out);
    ::close(child.err);
    // Its two pumps are threads it cannot do without.
    if (started.contains("result")) {
      EXPECT_EQ(code, 0) << under << ": " << said;
    } else {
      EXPECT_EQ(code, 1) << under;
      EXPECT_EQ(said,
                "error: cannot start the server's input and output threads: Resource temporarily unavailable (a "
                "limit on threads or on memory leaves too few)\n")
          << under;
    }
  }
}

// Sets a limit of `tasks` on the running `pid`, as `prlimit --pid` does to a running server: as its
// user, since root without CAP_SYS_RESOURCE (in a container) may not change another user's limits.
void lower_task_limit(pid_t pid, int tasks) {
  const rlimit limit{static_cast<rlim_t>(tasks), static_cast<rlim_t>(tasks)};
  if (::geteuid() != 0) {
    ASSERT_EQ(::prlimit(pid, RLIMIT_NPROC, &limit, nullptr), 0) << std::strerror(errno);
    return;
  }
  const pid_t setter = ::fork();
  ASSERT_GE(setter, 0);
  if (setter == 0) {
    const bool set = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                     ::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0;
    ::_exit(set ? 0 : 1);
  }
  ASSERT_EQ(wait_for(setter), 0);
}

// A limit on tasks set on a running server (`prlimit --nproc`, a pids group's `pids.max` lowered by
// `systemctl set-property … TasksMax=`), before the pool is first used and after it has run and its
// job's thread has ended: the filter that follows is done or refused, and the server answers its
// clients and goes on, on its standard streams, on a port and over MCP. A worker of the pool that
// could not start then used to end the server with every client (status 134).
TEST(TaskLimit, ALimitSetOnARunningServerEndsNoRequest) {
  const PipeSignalIgnored ignored;
  const Value blur =
      request(3, "engine.execute", {{"command", "filter.blur.gaussianBlur"}, {"params", {{"radius", 8}}}});
  const Value document = request(1, "doc.new", {{"width", 1500}, {"height", 1000}});
  // No reply (null) is a server that ended.
  const auto ok = [](const Value& reply) { return reply.is_object() && reply.value("ok", false); };
  // A refusal says what it could not start; anything else is the work done.
  const auto done_or_refused = [&](const Value& reply) {
    return ok(reply) || (reply.is_object() && reply.value("error", "").starts_with("could not start"));
  };
  const ProgramForOthers others;
  const char* program = others.program();
  for (const int tasks : {5, 8, 12}) {
    for (const bool pool_ran : {false, true}) {
      const std::string under =
          " under --nproc=" + std::to_string(tasks) + (pool_ran ? " after the pool ran" : "");
      {
        Child child = spawn({"serve"}, "/", as_limited_user(), program);
        const auto ask = [&](const Value& r) {
          const std::string text = line(r);
          EXPECT_EQ(::write(child.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
          std::string reply;
          for (char c; ::read(child.out, &c, 1) == 1 && c != '\n';) reply += c;
          return ostrel::base::json::parse(reply).value_or(Value());
        };
        EXPECT_TRUE(ok(ask(document))) << under;
        if (pool_ran) {
          EXPECT_TRUE(ok(ask(NOISE))) << under;
        }
        lower_task_limit(child.pid, tasks);
        const Value blurred = ask(blur);
        EXPECT_TRUE(done_or_refused(blurred)) << under << ": " << blurred;
        EXPECT_TRUE(ok(ask(request(4, "session.list")))) << under;
        const Outcome ended = close_and_wait(child);
        EXPECT_EQ(ended.code, 0) << under << ": " << ended.err;
      }
      {
        Child server = spawn({"serve", "--port", "0", "--control-token", TOKEN}, "/", as_limited_user(), program);
        ::close(server.in);
        std::vector<std::string> startup;
        const auto port = serving_port(server, startup);
        ASSERT_TRUE(port) << testing::PrintToString(startup);
        {
          TcpClient first(*port), other(*port);
          ASSERT_TRUE(first.authenticated() && other.authenticated()) << under;
          EXPECT_TRUE(ok(first.call(document))) << under;
          if (pool_ran) {
            EXPECT_TRUE(ok(first.call(NOISE))) << under;
          }
          lower_task_limit(server.pid, tasks);
          const Value blurred = first.call(blur);
          EXPECT_TRUE(done_or_refused(blurred)) << under << ": " << blurred;
          EXPECT_TRUE(ok(other.call(request(5, "session.list")))) << under;
          EXPECT_TRUE(ok(first.call(request(6, "session.list")))) << under;
        }
        ::kill(server.pid, SIGTERM);
        EXPECT_EQ(wait_for(server.pid), -SIGTERM) << under;
        ::close(server.out);
        ::close(server.err);
      }
      {
        Child child = spawn({"mcp"}, "/", as_limited_user(), program);
        McpClient mcp(child);
        ASSERT_TRUE(mcp.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}}).contains("result"))
            << under;
        EXPECT_EQ(mcp.call(2, "doc_new", {{"width", 1500}, {"height", 1000}})["isError"], false) << under;
        if (pool_ran) {
          const Value noise =
              mcp.call(3, "command_run", {{"id", "filter.noise.addNoise"}, {"params", {{"amount", 40}}}});
          EXPECT_EQ(noise["isError"], false) << under;
        }
        lower_task_limit(child.pid, tasks);
        const Value blurred =
            mcp.call(4, "command_run", {{"id", "filter.blur.gaussianBlur"}, {"params", {{"radius", 8}}}});
        EXPECT_TRUE(blurred.is_object()) << under;
        EXPECT_EQ(mcp.call(5, "doc_inspect", Value::object())["isError"], false) << under;
        const Outcome ended = close_and_wait(child);
        EXPECT_EQ(ended.code, 0) << under << ": " << ended.err;
      }
    }
  }
}

// ---- standard input ----

// Three gigabytes of zeros, which no reader takes, are refused from their first bytes: the
// generator is cut off after what the pipe holds, where the whole stream used to be copied into
// the temporary folder before the format was looked at. A stream that looks like a file is copied
// up to what the memory budget lets a document take (here under an address-space limit) and no
// further.
TEST(TaskLimit, EachWorkerStartsWithLittleStorageOfItsOwn) {
  // The pool starts all its workers at its first use, and each new thread has the program's
  // thread-local storage zero-filled: a table of tens of kilobytes kept there (a GIF coder's) cost
  // every conversion a megabyte and a half with fifteen workers, whether it coded a GIF or not.
  std::ifstream program(OSTREL_CLI_PATH, std::ios::binary);
  Elf64_Ehdr header{};
  ASSERT_TRUE(program.read(reinterpret_cast<char*>(&header), sizeof header));
  ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
  std::optional<std::uint64_t> storage;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    program.seekg(static_cast<std::streamoff>(header.e_phoff + std::uint64_t{i} * header.e_phentsize));
    ASSERT_TRUE(program.read(reinterpret_cast<char*>(&segment), sizeof segment));
    if (segment.p_type == PT_TLS) storage = segment.p_memsz;
  }
  ASSERT_TRUE(storage);
  EXPECT_LT(*storage, 16u * 1024);
}

TEST(StandardInput, AStreamNoReaderTakesIsRefusedFromItsFirstBytes) {
  const PipeSignalIgnored ignored;
  const TempFolder temp("ostrel-stdin");
  const fs::path spool = temp.path() / "spool", sent = temp.path() / "sent.txt";
  fs::create_directories(spool);
  const TemporaryFolderSet spooled(spool);
  struct Case {
    std::string start;
    std::vector<std::string> wrapper;
    std::string error;
  };
  const Case cases[] = {
      {"", {}, "error: standard input: unrecognized image format\n"},
      // The start of a ZIP archive, which may be a native document.
      {"PK\\x03\\x04",
       {"prlimit", "--as=1073741824", "--"},
       "error: standard input holds more than the {} MB of the memory budget, which bounds what is read from "
       "it; give the file by its name\n"},
  };
  for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow cannot live under an address-space limit.
    if (std::ranges::any_of(c.wrapper, [](const std::string& w) { return w.starts_with("--as="); })) continue;
#endif
    // Writes the start and then zeros up to 3 GB, and how much the program took before it ended.
    const std::string generator =
        "import os, sys\n"
        "n = os.write(1, b'" + c.start + "')\n"
        "zeros = bytes(1 << 20)\n"
        "try:\n"
        "    while n < 3000000000:\n"
        "        n += os.write(1, zeros)\n"
        "except BrokenPipeError:\n"
        "    pass\n"
        "open(sys.argv[1], 'w').write(str(n))\n";
    std::vector<std::string> wrapper = {"sh", "-c", "python3 -c \"$GENERATOR\" '" + sent.string() + "' | \"$@\"", "sh"};
    wrapper.insert(wrapper.end(), c.wrapper.begin(), c.wrapper.end());
    ::setenv("GENERATOR", generator.c_str(), 1);
    const Outcome o = run({"info", "-"}, {}, {}, nullptr, wrapper);
    ::unsetenv("GENERATOR");
    EXPECT_EQ(o.code, 1) << c.start;
    std::ifstream said(sent);
    std::uint64_t taken = 0;
    said >> taken;
    if (c.error.find("{}") == std::string::npos) {
      EXPECT_EQ(o.err, c.error);
      EXPECT_LT(taken, std::uint64_t{64} << 20) << "bytes written before the program ended";
    } else {
      // The bound is the budget the limit leaves, which the message tells.
      const std::size_t at = c.error.find("{}");
      ASSERT_TRUE(o.err.starts_with(c.error.substr(0, at))) << o.err;
      const std::uint64_t bound_mb = std::stoull(o.err.substr(at));
      EXPECT_EQ(o.err, c.error.substr(0, at) + std::to_string(bound_mb) + c.error.substr(at + 2));
      EXPECT_LT(taken, (bound_mb + 64) << 20);
    }
    EXPECT_EQ(names_in(spool), std::vector<std::string>{}) << c.start;
  }
}

// Standard input's copy goes with the program whichever signal ends it while the copy is made; a
// signal that it ignores (a write past the file-size limit fails instead, a reader that went
// away makes the write fail) ends nothing, and the copy goes when the run ends.
TEST(StandardInput, ItsCopyGoesWhicheverSignalEndsTheProgram) {
  const PipeSignalIgnored ignored;
  const TempFolder temp("ostrel-stdin");
  const fs::path spool = temp.path() / "spool";
  fs::create_directories(spool);
  const TemporaryFolderSet spooled(spool);
  struct Case {
    int signal_number;
    bool ends;
  };
  const Case cases[] = {{SIGHUP, true},   {SIGINT, true},  {SIGQUIT, true},   {SIGTERM, true},   {SIGUSR1, true},
                        {SIGUSR2, true},  {SIGALRM, true}, {SIGVTALRM, true}, {SIGPROF, true},   {SIGXCPU, true},
                        {SIGPOLL, true},  {SIGPWR, true},  {SIGXFSZ, false},  {SIGPIPE, false}};
  for (const Case& c : cases) {
    const std::string name = ::strsignal(c.signal_number);
    // No core file of SIGQUIT or SIGXCPU where the test does not own.
    Child child = spawn({"info", "-"}, {}, {"prlimit", "--core=0", "--"});
    // A start any reader might take, then the stream holds.
    ASSERT_EQ(::write(child.in, "PK\x03\x04", 4), 4);
    const std::string chunk(1 << 16, '\0');
    ASSERT_EQ(::write(child.in, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    const auto copy_made = [&] {
      for (const auto& entry : fs::recursive_directory_iterator(spool))
        if (entry.path().filename() == "stdin" && fs::file_size(entry.path()) > 4) return true;
      return false;
    };
    for (int wait = 0; wait < 3000 && !copy_made(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(copy_made()) << name;
    ASSERT_EQ(::kill(child.pid, c.signal_number), 0);
    if (!c.ends) {
      // Given time to be delivered before the stream ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(child.in);
    }
    const int code = wait_for(child.pid);
    if (c.ends) {
      ::close(child.in);
      EXPECT_EQ(code, -c.signal_number) << name;
    } else {
      // The copy read to its end is no document.
      EXPECT_EQ(code, 1) << name;
    }
    ::close(child.out);
    ::close(child.err);
    EXPECT_EQ(names_in(spool), std::vector<std::string>{}) << name;
  }
}

// ---- a temporary folder that takes nothing ----

// A PSD's merged image is made before its place in the file comes, and what memory does not hold of
// it waits beside the save, on the disk the save was given: a temporary folder the program may not
// write in, as a full one, refuses no PSD, on the command line or beneath a server's write root
// (the client never named that folder), and nothing is left beside the file.
TEST(TemporaryFolder, OneThatTakesNothingRefusesNoPsd) {
  const ProgramForOthers others;
  const fs::path shut = others.work() / "shut", root = others.work() / "root";
  fs::create_directories(shut);
  fs::create_directories(root);
  fs::permissions(root, fs::perms::all);
  // Read and pass only, for the program's user (user nobody when the test runs as root).
  fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const TemporaryFolderSet set(shut);
  const std::string here = root.string();
  // Noise whose merged image, about 12 MB packed, outgrows what memory holds of it.
  const std::string made = R"({"width":2000,"height":2000})", noise = R"({"amount":100})";
  const Outcome served =
      run({"serve", "--automation-read-root", here, "--automation-write-root", here},
          line(request(1, "doc.new", {{"width", 2000}, {"height", 2000}})) +
              line(request(2, "engine.execute",
                           {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 100}}}})) +
              line(request(3, "doc.save", {{"path", "big.psd"}})),
          here, nullptr, as_limited_user(), others.program());
  const auto replies = json_lines(served.out);
  ASSERT_EQ(replies.size(), 3u) << served.out << served.err;
  EXPECT_TRUE(replies[2].value("ok", false)) << replies[2];
  EXPECT_EQ(names_in(root), std::vector<std::string>{"big.psd"});
  fs::remove(root / "big.psd");
  const Outcome ran = run({"run", "--new", made, "--cmd", "filter.noise.addNoise", "--params", noise, "--out",
                           (root / "big.psd").string()},
                          {}, here, nullptr, as_limited_user(), others.program());
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(names_in(root), std::vector<std::string>{"big.psd"});
  EXPECT_GT(fs::file_size(root / "big.psd"), std::uintmax_t{20} << 20);
}

}  // namespace
