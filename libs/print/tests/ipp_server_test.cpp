// The client against print servers on the loopback address: a scripted one, and ippeveprinter
// when it can run here.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fake_ipp_server.hpp"
#include "ostrel/print/ipp_client.hpp"

namespace ostrel::print::ipp {
namespace {

using testing::Attr;
using testing::FakeIppServer;
using testing::http_ok;
using testing::int4;
using testing::ipp_reply;

std::uint16_t operation_of(const testing::Received& r) {
  return static_cast<std::uint16_t>((r.body.at(2) << 8) | r.body.at(3));
}

std::string cups_answer(std::size_t, const testing::Received& r) {
  switch (operation_of(r)) {
    case 0x4002:
      return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Office"},
                                   {4, 0x41, "printer-info", "Second floor"},
                                   {4, 0x23, "printer-state", int4(7)},
                                   {4, 0x22, "printer-is-accepting-jobs", std::string(1, '\0')},
                                   {4, 0x42, "printer-name", "Lab"},
                                   {4, 0x23, "printer-state", "\x01\x02"}}));
    case 0x4005:
      return http_ok(ipp_reply(0x0406, {}));
    case 0x4001:
      return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Lab"}}));
    case 0x0002:
      // Chunked, in mixed case, to show the names and values are compared in lower case.
      {
        const std::string body = ipp_reply(0, {{2, 0x21, "job-id", int4(42)}});
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
      }
  }
  return "HTTP/1.1 500 Oops\r\n\r\n";
}

TEST(IppServer, PrintersClassesAndTheDefault) {
  FakeIppServer server(cups_answer);
  auto list = printers(Endpoint::parse(server.address()));
  ASSERT_TRUE(list) << describe(list.error());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "Office");
  EXPECT_EQ((*list)[0].info, "Second floor");
  EXPECT_EQ((*list)[0].state, 5u);
  EXPECT_FALSE((*list)[0].accepting);
  EXPECT_FALSE((*list)[0].is_default);
  EXPECT_EQ((*list)[1].state, 3u);
  EXPECT_TRUE((*list)[1].accepting);
  EXPECT_TRUE((*list)[1].is_default);
  const auto got = server.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].head.starts_with("POST / HTTP/1.1\r\nHost: " + server.address() +
                                      "\r\nContent-Type: application/ipp\r\nContent-Length: "));
  EXPECT_NE(got[0].head.find("\r\nConnection: close"), std::string::npos);
}

TEST(IppServer, PrintJobGoesToTheEncodedQueuePath) {
  FakeIppServer server(cups_answer);
  const std::vector<std::uint8_t> pdf = {'%', 'P', 'D', 'F'};
  const Endpoint endpoint = Endpoint::parse(server.address());
  auto id = print_job(endpoint, {"Lab 2", "Poster", "ana", pdf, "application/pdf", 1500, true});
  ASSERT_TRUE(id) << describe(id.error());
  EXPECT_EQ(*id, 42u);
  auto one = print_job(endpoint, {"Office", "Poster", "ana", pdf, "application/pdf", 1, false});
  ASSERT_TRUE(one);
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].head.starts_with("POST /classes/Lab%202 HTTP/1.1\r\n"));
  const std::string body(got[0].body.begin(), got[0].body.end());
  EXPECT_NE(body.find("ipp://" + server.address() + "/classes/Lab%202"), std::string::npos);
  // Copies limited to 999, in the job group; the document after the end tag.
  EXPECT_NE(body.find(std::string("\x02\x21\x00\x06", 4) + "copies" + std::string("\x00\x04", 2) + int4(999)),
            std::string::npos);
  EXPECT_TRUE(body.ends_with(std::string("\x03") + "%PDF"));
  const std::string plain(got[1].body.begin(), got[1].body.end());
  EXPECT_EQ(plain.find("copies"), std::string::npos);
}

TEST(IppServer, ReplyFailures) {
  const struct {
    std::string reply;
    std::string error;
  } cases[] = {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "print server reply: HTTP 404"},
               {"HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n",
                "print server reply: the print server asks for authentication (HTTP 401)"},
               {"HTTP/1.1 403 No\r\nContent-Length: 0\r\n\r\n",
                "print server reply: the print server forbids this request (HTTP 403)"},
               {http_ok(ipp_reply(0x040A, {})), "print server refused (0x040a): unsupported document format"},
               {http_ok(ipp_reply(0, {{2, 0x21, "job-id", "\x01\x02"}})), "print server reply: no job id in the reply"},
               {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "print server reply: bad chunk size"}};
  const std::vector<std::uint8_t> pdf = {'%'};
  for (const auto& c : cases) {
    FakeIppServer server([&](std::size_t, const testing::Received&) { return c.reply; });
    auto id = print_job(Endpoint::parse(server.address()), {"Office", "x", "u", pdf, "application/pdf", 1, false});
    ASSERT_FALSE(id) << c.error;
    EXPECT_EQ(describe(id.error()), c.error);
  }
  // A server that lists no printers (0x0406) gives an empty list, not an error.
  FakeIppServer none([](std::size_t, const testing::Received&) { return http_ok(ipp_reply(0x0406, {})); });
  auto empty = printers(Endpoint::parse(none.address()));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(IppServer, ServerThatHangsUpGivesBrokenPipeNotASignal) {
  // The server closes as soon as it has accepted; a large document then meets a closed socket.
  FakeIppServer server([](std::size_t, const testing::Received&) { return std::string(); });
  const std::vector<std::uint8_t> big(64 << 20, 'x');
  auto id = print_job(Endpoint::parse(server.address()), {"Office", "x", "u", big, "application/pdf", 1, false});
  ASSERT_FALSE(id);
  const std::string text = describe(id.error());
  EXPECT_TRUE(text == "print server reply: sending: Broken pipe" ||
              text == "print server reply: sending: Connection reset by peer" ||
              text == "print server reply: no HTTP header")
      << text;
}

TEST(IppServer, DetectFollowsCupsServerOnly) {
  FakeIppServer server(cups_answer);
  ::setenv("CUPS_SERVER", server.address().c_str(), 1);
  auto found = Endpoint::detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->display(), server.address());
  ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  EXPECT_FALSE(Endpoint::detect());
  ::unsetenv("CUPS_SERVER");
}

// ippeveprinter answers IPP as a printer, not as a CUPS server: the operations CUPS adds come back
// refused, which still shows our framing round-trips through a real IPP implementation.
TEST(IppServer, IppEvePrinterPeer) {
  if (!std::filesystem::exists("/usr/sbin/ippeveprinter")) GTEST_SKIP() << "ippeveprinter (cups-ipp-utils) is not installed";
  const auto spool = std::filesystem::temp_directory_path() / ("ostrel_ipp_" + std::to_string(::getpid()));
  std::filesystem::create_directories(spool);
  const int port = 20000 + ::getpid() % 20000;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string p = std::to_string(port);
    ::execl("/usr/sbin/ippeveprinter", "ippeveprinter", "-p", p.c_str(), "-d", spool.c_str(), "-f",
            "application/pdf", "Office", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const Endpoint endpoint = Endpoint::parse("127.0.0.1:" + std::to_string(port));
  bool up = false;
  for (int i = 0; i < 40 && !up; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    up = connect(endpoint).has_value();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!up) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(spool);
    GTEST_SKIP() << "ippeveprinter did not start here (it needs a DNS-SD daemon)";
  }
  auto list = queues(endpoint, 0x4002, false);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(spool);
  ASSERT_FALSE(list);
  EXPECT_TRUE(std::holds_alternative<Rejected>(list.error())) << describe(list.error());
}

}  // namespace
}  // namespace ostrel::print::ipp
