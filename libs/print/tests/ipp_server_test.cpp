// The client against print servers on the loopback address: a scripted one, a private cupsd and
// ippeveprinter.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fake_ipp_server.hpp"
#include "real_print_servers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/print/ipp_client.hpp"

namespace ostrel::print::ipp {
namespace {

using testing::Attr;
using testing::FakeIppServer;
using testing::http_ok;
using testing::int4;
using testing::ipp_reply;

// The operation code is the big-endian pair after the two version bytes, so 0x40, 0x02 reads as
// 0x4002. The body must hold at least four bytes, as at() throws on a shorter one, and here that
// would happen on the server's thread.
std::uint16_t operation_of(const testing::Received& r) {
  return static_cast<std::uint16_t>((r.body.at(2) << 8) | r.body.at(3));
}

// Chooses the reply by operation code and ignores the request number, so the tests that share it
// don't depend on the order in which the client asks. Other operations get an HTTP error with no
// IPP body.
std::string cups_answer(std::size_t, const testing::Received& r) {
  switch (operation_of(r)) {
    case 0x4002:
      // Both printers share one group, since ipp_reply writes a group tag only when the group
      // changes; the second printer-name is what begins the next printer. The state 7 lies outside
      // the range and the last state has two bytes instead of four, so both test what the client
      // makes of a bad state. Lab has no accepting attribute, which tests the default for a
      // missing one.
      return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Office"},
                                   {4, 0x41, "printer-info", "Second floor"},
                                   {4, 0x23, "printer-state", int4(7)},
                                   {4, 0x22, "printer-is-accepting-jobs", std::string(1, '\0')},
                                   {4, 0x42, "printer-name", "Lab"},
                                   {4, 0x23, "printer-state", "\x01\x02"}}));
    // Having no classes is reported as not found, and the listing must still succeed with the two
    // printers.
    case 0x4005:
      return http_ok(ipp_reply(0x0406, {}));
    case 0x4001:
      return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Lab"}}));
    case 0x0002:
      // Chunked, in mixed case, to show the names and values are compared in lower case.
      {
        // The body is 25 bytes: 8 of header, the group tag, 15 for the attribute (tag, two
        // lengths, a six-byte name, a four-byte value) and the end tag. The chunk size line is
        // therefore "19", in hexadecimal.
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
  // The server sent 7, and the client brings it to 5. Lab's two-byte state below is no integer, so
  // it comes back as 3.
  EXPECT_EQ((*list)[0].state, 5u);
  EXPECT_FALSE((*list)[0].accepting);
  EXPECT_FALSE((*list)[0].is_default);
  EXPECT_EQ((*list)[1].state, 3u);
  EXPECT_TRUE((*list)[1].accepting);
  EXPECT_TRUE((*list)[1].is_default);
  // The server stores each request before it replies to it, so once printers() has returned, its
  // requests are already here: one each for the printers, the classes and the default.
  const auto got = server.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].head.starts_with("POST / HTTP/1.1\r\nHost: " + server.address() +
                                      "\r\nContent-Type: application/ipp\r\nContent-Length: "));
  EXPECT_NE(got[0].head.find("\r\nConnection: close"), std::string::npos);
}

// CUPS's order: one group per printer, its state before its name; classes listed among the
// printers as well as on their own.
TEST(IppServer, QueuesInGroupsOfTheirOwnWithTheNameLast) {
  // ipp_reply would run neighbouring attributes of group 4 together under one tag, so each printer
  // is encoded alone and then cut out of its message. For a lone printer-name "Paused" the message
  // has 33 bytes; dropping the 8 of the header and the end tag leaves 24, which begin with the
  // group tag.
  const auto groups = [](const std::vector<std::vector<Attr>>& each) {
    std::string out = ipp_reply(0, {});
    // Takes off the end tag, so that the groups follow the header directly; it is put back after
    // the last one.
    out.pop_back();
    for (const auto& g : each) {
      const std::string one = ipp_reply(0, g);  // the header, this group, the end tag
      out += one.substr(8, one.size() - 9);
    }
    return out + '\x03';
  };
  // With the state ahead of the name, a reader that began a printer at its name would give Pool's
  // state to Paused. The two differ, 5 and 4, so such a mix-up shows.
  const std::string listed = groups({{{4, 0x22, "printer-is-accepting-jobs", std::string(1, '\0')},
                                      {4, 0x23, "printer-state", int4(5)},
                                      {4, 0x42, "printer-name", "Paused"}},
                                     {{4, 0x23, "printer-state", int4(4)},
                                      {4, 0x42, "printer-name", "Pool"},
                                      {4, 0x41, "printer-info", "Both"}}});
  // The lambda holds `listed` by reference and runs on the server's thread. `listed` is declared
  // first, so it is destroyed after the server has joined that thread.
  FakeIppServer server([&](std::size_t, const testing::Received& r) {
    switch (operation_of(r)) {
      case 0x4002: return http_ok(listed);
      case 0x4005: return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Pool"}}));
    }
    return http_ok(ipp_reply(0x0406, {}));
  });
  auto list = printers(Endpoint::parse(server.address()));
  ASSERT_TRUE(list) << describe(list.error());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "Paused");
  EXPECT_EQ((*list)[0].state, 5u);
  EXPECT_FALSE((*list)[0].accepting);
  EXPECT_FALSE((*list)[0].is_class);
  EXPECT_EQ((*list)[1].name, "Pool");
  EXPECT_TRUE((*list)[1].is_class);
  EXPECT_TRUE((*list)[1].accepting);
  // The printer list on its own, without the classes merged in: Pool is there too, with the state
  // and info it was sent with.
  auto alone = queues(Endpoint::parse(server.address()), 0x4002, false);
  ASSERT_TRUE(alone);
  ASSERT_EQ(alone->size(), 2u);
  EXPECT_EQ((*alone)[1].state, 4u);
  EXPECT_EQ((*alone)[1].info, "Both");
}

TEST(IppServer, PrintJobGoesToTheEncodedQueuePath) {
  FakeIppServer server(cups_answer);
  const std::vector<std::uint8_t> pdf = {'%', 'P', 'D', 'F'};
  const Endpoint endpoint = Endpoint::parse(server.address());
  // The queue name has a space, the copies exceed the limit, and the last value makes it a class,
  // which selects /classes/ instead of /printers/.
  auto id = print_job(endpoint, {"Lab 2", "Poster", "ana", pdf, "application/pdf", 1500, true});
  ASSERT_TRUE(id) << describe(id.error());
  EXPECT_EQ(*id, 42u);
  auto one = print_job(endpoint, {"Office", "Poster", "ana", pdf, "application/pdf", 1, false});
  ASSERT_TRUE(one);
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].head.starts_with("POST /classes/Lab%202 HTTP/1.1\r\n"));
  // Held as a string so that it can be searched. IPP lengths contain zero bytes, so the pattern
  // below states its own length of 4; without it the literal would end after its second byte,
  // before the name length.
  const std::string body(got[0].body.begin(), got[0].body.end());
  EXPECT_NE(body.find("ipp://" + server.address() + "/classes/Lab%202"), std::string::npos);
  // Copies limited to 999, in the job group; the document after the end tag.
  EXPECT_NE(body.find(std::string("\x02\x21\x00\x06", 4) + "copies" + std::string("\x00\x04", 2) + int4(999)),
            std::string::npos);
  EXPECT_TRUE(body.ends_with(std::string("\x03") + "%PDF"));
  const std::string plain(got[1].body.begin(), got[1].body.end());
  // A single copy is the default, so the attribute is left out instead of being sent as 1.
  EXPECT_EQ(plain.find("copies"), std::string::npos);
}

TEST(IppServer, ReplyFailures) {
  // The cases follow a reply inwards: the HTTP status, with texts of their own for 401 and 403,
  // then the IPP status, then the attributes, and last the chunked framing. A job id of two bytes
  // counts as missing. The 0x040A reply carries no message, so its text is the client's own for
  // that code.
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

// Without protection, writing to a closed socket raises SIGPIPE, which by default ends the whole
// test process, so the error must come back as a value.
TEST(IppServer, ServerThatHangsUpGivesBrokenPipeNotASignal) {
  // The server closes as soon as it has accepted; a large document then meets a closed socket.
  FakeIppServer server([](std::size_t, const testing::Received&) { return std::string(); });
  const std::vector<std::uint8_t> big(64 << 20, 'x');
  auto id = print_job(Endpoint::parse(server.address()), {"Office", "x", "u", big, "application/pdf", 1, false});
  ASSERT_FALSE(id);
  const std::string text = describe(id.error());
  // Which text appears depends on when the connection ends: a break while the document is still
  // being sent gives one of the two sending errors, and an end after it gives an empty reply,
  // which has no header.
  EXPECT_TRUE(text == "print server reply: sending: Broken pipe" ||
              text == "print server reply: sending: Connection reset by peer" ||
              text == "print server reply: no HTTP header")
      << text;
}

TEST(IppServer, DetectFollowsCupsServerOnly) {
  FakeIppServer server(cups_answer);
  ::setenv("CUPS_SERVER", server.address().c_str(), 1);
  // Detection tries the address by connecting. The fake server takes a connection that closes
  // without data as such a trial and goes on to the next one, so nothing is recorded for it.
  auto found = Endpoint::detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->display(), server.address());
  ::setenv("CUPS_SERVER", "127.0.0.1:1", 1);
  // Nothing is expected to listen on port 1. Detection must then find nothing, and not go on to
  // another place such as a local cupsd. The variable belongs to the whole process, so it is
  // removed afterwards for the tests that follow.
  EXPECT_FALSE(Endpoint::detect());
  ::unsetenv("CUPS_SERVER");
}

// The job's attributes as the server keeps them (Get-Job-Attributes).
Result<Reply> job_attributes(const Endpoint& endpoint, std::string_view queue, std::uint32_t id) {
  // The constructor writes the header, with operation 0x0009 and request number 7, and the charset
  // and language attributes that must come first. The printer URI and the job id together then
  // name the job.
  Request request(0x0009, 7);
  request.attr(tag::URI, "printer-uri", "ipp://" + endpoint.host_text() + queue_path(queue, false));
  request.attr(tag::INTEGER, "job-id", int4(static_cast<std::int32_t>(id)));
  request.attr(tag::NAME, "requesting-user-name", "ana");
  request.attr(tag::KEYWORD, "requested-attributes", "job-state");
  // An attribute with an empty name is a further value of the one before it, so these lines must
  // directly follow requested-attributes. The request asks for three values under one name.
  request.attr(tag::KEYWORD, "", "job-name");
  request.attr(tag::KEYWORD, "", "job-originating-user-name");
  // attr() doesn't close the message, so the end tag is added by hand; no document follows it.
  request.byte(tag::END);
  return post(endpoint, "/jobs", request.bytes);
}

// Reads a big-endian integer, so 00 00 00 09 gives 9. An attribute that is missing, has no value
// or isn't four bytes long gives -1, which the polling loop below treats as a job not yet
// completed.
std::int32_t int_of(const Attribute* a) {
  if (!a || a->values.empty() || a->values[0].size() != 4) return -1;
  const auto& v = a->values[0];
  return static_cast<std::int32_t>(std::uint32_t(v[0]) << 24 | std::uint32_t(v[1]) << 16 | std::uint32_t(v[2]) << 8 | v[3]);
}

// A small PDF: the server keeps it as it came.
const std::string SMALL_PDF =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 72]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// GoogleTest makes a new fixture for each test, so each has a cupsd of its own and jobs or queue
// states don't carry over. The endpoint is usable only while server_ lives.
class Cups : public ::testing::Test {
 protected:
  // The server is started here and not in a constructor, so that the check for its program comes
  // first. If the start fails, the ASSERT makes GoogleTest leave out the test body.
  void SetUp() override {
    OSTREL_NEED_PEERS(testing::CupsServer::PROGRAM);
    server_ = std::make_unique<testing::CupsServer>();
    ASSERT_EQ(server_->failure(), "");
    endpoint_ = Endpoint::parse(server_->address());
  }
  std::unique_ptr<testing::CupsServer> server_;
  Endpoint endpoint_;
};

// CUPS lists the class among the printers as well: it comes back once, as a class.
TEST_F(Cups, PrintersClassesAndTheDefault) {
  auto list = printers(endpoint_);
  ASSERT_TRUE(list) << describe(list.error());
  // Three and not four, though Pool arrives in both lists. The references below point into the
  // list, so the size must be asserted before they are taken.
  ASSERT_EQ(list->size(), 3u);
  const Printer& paused = (*list)[0];
  const Printer& test = (*list)[1];
  const Printer& pool = (*list)[2];
  EXPECT_EQ(paused.name, "Paused");
  EXPECT_EQ(paused.state, 5u);
  EXPECT_FALSE(paused.accepting);
  EXPECT_FALSE(paused.is_default);
  EXPECT_EQ(test.name, "Test");
  EXPECT_EQ(test.info, "Test queue");
  EXPECT_EQ(test.state, 3u);
  EXPECT_TRUE(test.accepting);
  EXPECT_TRUE(test.is_default);
  EXPECT_FALSE(test.is_class);
  EXPECT_EQ(pool.name, "Pool");
  EXPECT_TRUE(pool.is_class);
  EXPECT_FALSE(pool.is_default);
  // Asks for the default on its own; it must agree with the printer flagged as the default in the
  // listing above.
  auto def = default_printer(endpoint_);
  ASSERT_TRUE(def) << describe(def.error());
  EXPECT_EQ(*def, "Test");
}

TEST_F(Cups, PrintJobIsAcceptedKeptAndCompleted) {
  const std::vector<std::uint8_t> pdf(SMALL_PDF.begin(), SMALL_PDF.end());
  auto id = print_job(endpoint_, {"Test", "Poster", "ana", pdf, "application/pdf", 2, false});
  ASSERT_TRUE(id) << describe(id.error());
  EXPECT_GT(*id, 0u);
  // A job for a class goes through another path, but the server numbers it in the same sequence,
  // so its id is the higher one.
  auto to_class = print_job(endpoint_, {"Pool", "Poster", "ana", pdf, "application/pdf", 1, true});
  ASSERT_TRUE(to_class) << describe(to_class.error());
  EXPECT_GT(*to_class, *id);

  // The raw queue sends the document to /dev/null: the job runs to completed (9).
  std::int32_t state = -1;
  // Keeps the last reply for the checks after the loop, as `job` ends with each round.
  std::optional<Reply> last;
  // The job runs on the server's side after print_job has returned, so its state is polled every
  // 50 ms for up to 15 seconds. The steady clock keeps that limit apart from changes to the system
  // time. If it runs out, the check for 9 below fails.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (state != 9 && std::chrono::steady_clock::now() < end) {
    auto job = job_attributes(endpoint_, "Test", *id);
    ASSERT_TRUE(job) << describe(job.error());
    state = int_of(job->find("job-state"));
    last = *job;
    if (state != 9) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(state, 9);
  ASSERT_TRUE(last);
  EXPECT_EQ(text_of(last->find("job-name")->values.at(0)), "Poster");
  EXPECT_EQ(text_of(last->find("job-originating-user-name")->values.at(0)), "ana");
  // The document the server kept must equal what was sent, byte for byte, so neither the IPP
  // attributes nor the HTTP framing has leaked into it.
  EXPECT_EQ(testing::read_text(server_->document_of(*id)), SMALL_PDF);
}

TEST_F(Cups, RefusalsCarryTheServersMessage) {
  const std::vector<std::uint8_t> pdf(SMALL_PDF.begin(), SMALL_PDF.end());
  // These texts come from the server's status-message attribute, in place of the client's own
  // wording for the code. Both a client error (0x04xx) and a server error (0x05xx) are reported as
  // refusals.
  const struct {
    std::string_view queue;
    bool is_class;
    std::string error;
  } cases[] = {{"Nobody", false, "print server refused (0x0406): The printer or class does not exist."},
               {"Paused", false, "print server refused (0x0506): Destination \"Paused\" is not accepting jobs."}};
  for (const auto& c : cases) {
    auto id = print_job(endpoint_, {c.queue, "x", "ana", pdf, "application/pdf", 1, c.is_class});
    ASSERT_FALSE(id) << c.queue;
    EXPECT_EQ(describe(id.error()), c.error);
  }
  // A new server has no job 999. The answer must be a refusal by IPP status, which shows that the
  // exchange itself worked.
  auto unknown = job_attributes(endpoint_, "Test", 999);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(std::holds_alternative<Rejected>(unknown.error())) << describe(unknown.error());
}

// ippeveprinter answers IPP as one printer, not as a CUPS server: it refuses CUPS-Get-Printers
// as a bad request, so it is asked about itself at its own path, and its jobs go there too.
TEST(IppServer, IppEvePrinterIsListedAndPrintedToAsOnePrinter) {
  OSTREL_NEED_PEERS(testing::IppEvePrinter::PROGRAM, testing::IppEvePrinter::BUS);
  testing::IppEvePrinter printer("Office");
  ASSERT_EQ(printer.failure(), "");
  const Endpoint endpoint = Endpoint::parse(printer.address());
  // queues() reports the refusal as it is. The step from there to asking the printer itself
  // belongs to printers(), which succeeds on the same endpoint below.
  auto cups_only = queues(endpoint, 0x4002, false);
  ASSERT_FALSE(cups_only);
  EXPECT_EQ(describe(cups_only.error()), "print server refused (0x0400): Missing required attributes.");
  auto list = printers(endpoint);
  ASSERT_TRUE(list) << describe(list.error());
  ASSERT_EQ(list->size(), 1u);
  const Printer& office = list->front();
  EXPECT_EQ(office.name, "Office");
  EXPECT_EQ(office.state, 3u);
  EXPECT_TRUE(office.accepting);
  EXPECT_FALSE(office.is_class);
  EXPECT_EQ(office.resource, "/ipp/print");
  const std::vector<std::uint8_t> pdf(SMALL_PDF.begin(), SMALL_PDF.end());
  // The ticket's last value is the path taken from the listing. It replaces the one built from the
  // queue name, which would be /printers/Office.
  auto id = print_job(endpoint, {office.name, "x", "ana", pdf, "application/pdf", 1, false, office.resource});
  ASSERT_TRUE(id) << describe(id.error());
  EXPECT_GT(*id, 0u);
  // Its name alone does not reach it: there is no CUPS queue of that name.
  auto by_name = print_job(endpoint, {"Office", "x", "ana", pdf, "application/pdf", 1, false});
  ASSERT_FALSE(by_name);
  EXPECT_EQ(describe(by_name.error()), "print server refused (0x0406): printer-uri ipp://" +
                                           printer.address() + "/printers/Office not found.");
}

// Which refusals of CUPS-Get-Printers mean "no CUPS here, ask the printer itself", and which are
// the server's answer.
TEST(IppServer, OnlyAnUnknownOperationFallsBackToThePrinterItself) {
  const struct {
    std::uint16_t status;
    std::string listed;  // the printers' names, or the error
  } cases[] = {{0x0400, "Desk"},
               {0x040B, "Desk"},
               {0x0501, "Desk"},
               {0x0503, "Desk"},
               {0x0401, "print server refused (0x0401): forbidden"},
               {0x0500, "print server refused (0x0500): internal server error"}};
  for (const auto& c : cases) {
    FakeIppServer server([&](std::size_t, const testing::Received& r) {
      // Get-Printer-Attributes, the question to the printer itself, succeeds in each case. "Desk"
      // can thus turn up only if the client fell back, while every other operation gets the status
      // under test.
      if (operation_of(r) == 0x000B)
        return http_ok(
            ipp_reply(0, {{4, 0x42, "printer-name", "Desk"}, {4, 0x23, "printer-state", int4(4)}}));
      return http_ok(ipp_reply(c.status, {}));
    });
    const Endpoint endpoint = Endpoint::parse(server.address());
    auto list = printers(endpoint);
    std::string listed;
    if (!list)
      listed = describe(list.error());
    else
      for (const Printer& p : *list) listed += p.name;
    EXPECT_EQ(listed, c.listed) << c.status;
    // The refused cases end here, since there is no list to look into.
    if (!list) continue;
    EXPECT_EQ(list->front().state, 4u);
    EXPECT_FALSE(list->front().is_default);
    // Asked at its own path and printer URI, and nothing more after it answered.
    const auto got = server.received();
    // One refused CUPS-Get-Printers and one question to the printer itself. The classes and the
    // default aren't asked for, which is why the printer isn't marked as the default.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].head.starts_with("POST /ipp/print HTTP/1.1\r\n"));
    const std::string asked(got[1].body.begin(), got[1].body.end());
    EXPECT_NE(asked.find("ipp://" + server.address() + "/ipp/print"), std::string::npos);
  }
  FakeIppServer server(cups_answer);
  const std::vector<std::uint8_t> pdf = {'%', 'P', 'D', 'F'};
  // The second half of the path: a job whose ticket holds a resource goes there, both in the
  // request line and in the printer URI.
  auto id = print_job(Endpoint::parse(server.address()),
                      {"Desk", "Poster", "ana", pdf, "application/pdf", 1, false, "/ipp/print"});
  ASSERT_TRUE(id) << describe(id.error());
  const auto got = server.received();
  EXPECT_TRUE(got.back().head.starts_with("POST /ipp/print HTTP/1.1\r\n"));
  const std::string job(got.back().body.begin(), got.back().body.end());
  EXPECT_NE(job.find("ipp://" + server.address() + "/ipp/print"), std::string::npos);
}

// A server on the loopback address that reads nothing and, once a client connects, sends one byte
// of a reply every 20 ms, never finishing it.
class TrickleServer {
 public:
  TrickleServer() {
    fd_ = ostrel::print::testing::listen_on_loopback(port_);
    // Serves one client at a time. A client that gives up makes a later send fail, which ends the
    // inner loop and frees the thread for the next connection.
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
        // Goes round the reply again and again. The header alone has 40 bytes, so it takes about
        // 40 × 20 ms = 0.8 seconds to arrive, and the limits of 0.3 and 0.2 seconds in the tests
        // run out before it is complete.
        for (std::size_t i = 0; !stop.stop_requested(); ++i) {
          if (::send(c, &reply[i % reply.size()], 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(c);
      }
    });
  }
  // The stop request ends the sending loop within about one pause, and shutdown wakes a thread
  // that waits in accept. The join itself comes afterwards, when thread_ is destroyed.
  ~TrickleServer() {
    thread_.request_stop();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Declared last so that it is destroyed, and thereby joined, before the members its thread uses.
  std::jthread thread_;
};

// However steadily a server sends, one limit covers the whole exchange: the listing and a job
// whose reply trickles in fail with it, and so does a document the server never reads.
TEST(IppServer, OneLimitCoversTheWholeExchange) {
  TrickleServer server;
  const Endpoint endpoint = Endpoint::parse(server.address());
  // Holds for the calls made on this thread until the end of the test. Each byte arrives well
  // within 300 ms, so a timeout that started anew with each read would never expire here.
  const ExchangeLimit limit(std::chrono::milliseconds(300));
  const std::string expired =
      "print server reply: the print server did not finish the exchange within 0.3 seconds";
  auto list = printers(endpoint);
  ASSERT_FALSE(list);
  EXPECT_EQ(describe(list.error()), expired);
  const std::vector<std::uint8_t> small = {'%', 'P', 'D', 'F'};
  auto id = print_job(endpoint, {"Office", "x", "u", small, "application/pdf", 1, false});
  ASSERT_FALSE(id);
  EXPECT_EQ(describe(id.error()), expired);
  // Far more than the socket buffers hold: sending stalls, as the server reads nothing.
  const std::vector<std::uint8_t> big(64 << 20, 'x');
  auto stalled = print_job(endpoint, {"Office", "x", "u", big, "application/pdf", 1, false});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(describe(stalled.error()), expired);
}

// The printers, the classes and the default are one listing: what the slow printer list and the
// stalled class list used up is not given anew to the default.
TEST(IppServer, TheListingSharesOneLimit) {
  FakeIppServer server([](std::size_t, const testing::Received& r) {
    switch (operation_of(r)) {
      case 0x4002:
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Office"}}));
      case 0x4005:
        // The printers take 300 of the 600 ms, so the classes are cut off after another 300. This
        // thread stays busy until 1200 ms. If each request had 600 ms of its own, the classes
        // would be given up at 900 ms and the default, allowed until 1500 ms, would still be
        // answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        return http_ok(ipp_reply(0x0406, {}));
      default:
        return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Office"}}));
    }
  });
  const ExchangeLimit limit(std::chrono::milliseconds(600));
  auto list = printers(Endpoint::parse(server.address()));
  // Running out of time after the printers have arrived doesn't fail the listing: it returns what
  // it has, with no default marked, though the server would have named Office.
  ASSERT_TRUE(list) << describe(list.error());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE(list->front().is_default);
}

// The limit belongs to the thread that set it, and only while it is set.
TEST(IppServer, TheExchangeLimitIsRestored) {
  TrickleServer server;
  const Endpoint endpoint = Endpoint::parse(server.address());
  {
    // The inner limit is set and gone before the listing starts. Its destructor must put back the
    // 200 ms of the outer one, and the error text shows which was in force: 0.2 seconds, not 0.1.
    const ExchangeLimit outer(std::chrono::milliseconds(200));
    { const ExchangeLimit inner(std::chrono::milliseconds(100)); }
    auto list = printers(endpoint);
    ASSERT_FALSE(list);
    EXPECT_EQ(describe(list.error()),
              "print server reply: the print server did not finish the exchange within 0.2 seconds");
  }
}

}  // namespace
}  // namespace ostrel::print::ipp
