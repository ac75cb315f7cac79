/*
 * Checks the IPP encoder and decoder, and the HTTP handling beneath them, against byte sequences
 * built in memory, so no print server is needed. Requests are compared byte by byte, while replies
 * are cut short or malformed at successive points to pin down the error each gives. The later
 * tests cover how places and queue names become addresses and paths, and two kinds of socket path
 * that cannot be connected to. The cases are independent and share just the two helpers at the
 * top.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/print/ipp.hpp"
#include "ostrel/print/ipp_client.hpp"

namespace ostrel::print::ipp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A literal passed here ends at its first zero byte, so this suits the HTTP texts; the IPP
// messages are written as byte lists.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Another kind of error gives a fixed text instead of an exception, so a comparison fails with a
// readable message.
std::string bad_text(const Error& e) {
  const auto* b = std::get_if<BadReply>(&e);
  return b ? b->text : "not a bad reply";
}

TEST(IppMessage, RequestHeaderAndFurtherValues) {
  Request r(0x4001, 2);
  // Version, operation, request number, then group tag 1 and the charset attribute. Each name and
  // value has a two-byte length before it: 0x12 is the 18 letters of "attributes-charset", and
  // 0x1B below the 27 of the language attribute.
  Bytes expected = {0x02, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x47, 0x00, 0x12};
  for (char c : std::string_view("attributes-charset")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0x00, 0x05, 'u', 't', 'f', '-', '8', 0x48, 0x00, 0x1B});
  for (char c : std::string_view("attributes-natural-language")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0x00, 0x02, 'e', 'n'});
  EXPECT_EQ(r.bytes, expected);
  const std::size_t before = r.bytes.size();
  // The empty name makes this a further value: its name length is 0 and the value follows at once.
  r.attr(0x44, "", "printer-info");
  const Bytes tail(r.bytes.begin() + static_cast<std::ptrdiff_t>(before), r.bytes.end());
  Bytes want = {0x44, 0x00, 0x00, 0x00, 0x0C};
  for (char c : std::string_view("printer-info")) want.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(tail, want);
  // Over-long names and values are cut at 65535 bytes.
  Request big(1, 1);
  big.attr(0x42, std::string(70000, 'n'), std::string(70000, 'v'));
  // r ends with the further value, so its 5 + 12 bytes are taken off to get the 71 that each new
  // request starts with. The attribute adds a tag and two lengths with 65535 bytes each, 131146 in
  // all. That is the most a two-byte length can state; 70000 would wrap round to 4464.
  EXPECT_EQ(big.bytes.size(), r.bytes.size() - 5 - 12 + 1 + 2 + 65535 + 2 + 65535);
}

TEST(IppMessage, ReplyDecoding) {
  // The shortest valid reply: eight bytes of header and the end tag. The first two failures derive
  // from it, one without the end tag and one with a group tag in its place.
  const Bytes ok = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03};
  ASSERT_TRUE(Reply::parse_at(ok));
  EXPECT_EQ(Reply::parse_at(ok)->status, 0);
  const Bytes head(ok.begin(), ok.begin() + 8);
  Bytes open = ok;
  open.back() = 0x04;
  // From here each reply breaks off one field later: after the value tag, within a name said to
  // have 9 bytes, and within a value said to have 5.
  Bytes lone_value = {0x02, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x44};
  Bytes long_name = {0x02, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x44, 0x00, 0x09, 'a'};
  Bytes long_value = {0x02, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x44, 0x00, 0x01, 'a', 0x00, 0x05, 'x'};
  Bytes orphan = {0x02, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x44, 0x00, 0x00, 0x00, 0x01, 'x', 0x03};
  // 'y' has an empty name but comes after a new group tag. It must not be added to 'a' of the
  // group before, so a group tag has to clear the current attribute.
  Bytes new_group = {0x02, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x44, 0x00, 0x01, 'a', 0x00, 0x01, 'x',
                     0x04, 0x44, 0x00, 0x00, 0x00, 0x01, 'y', 0x03};
  // A second group with the same tag (the next printer's) begins afresh too.
  Bytes same_tag_again = {0x02, 0, 0, 0, 0, 0, 0, 1, 0x04, 0x44, 0x00, 0x01, 'a', 0x00, 0x01, 'x',
                          0x04, 0x44, 0x00, 0x00, 0x00, 0x01, 'y', 0x03};
  const struct {
    Bytes in;
    const char* error;
  } cases[] = {{head, "reply shorter than an IPP header"},
               {open, "reply ends before the end-of-attributes tag"},
               {lone_value, "cut attribute"},
               {long_name, "cut attribute name"},
               {long_value, "cut attribute value"},
               {orphan, "an additional value with no attribute before it"},
               {new_group, "an additional value with no attribute before it"},
               {same_tag_again, "an additional value with no attribute before it"}};
  for (const auto& c : cases) {
    auto r = Reply::parse_at(c.in);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(bad_text(r.error()), c.error);
  }
}

TEST(IppMessage, AttributeLimit) {
  Bytes reply = {0x02, 0, 0, 0, 0, 0, 0, 1, 0x04};
  // Each attribute takes six bytes: the tag, a name of one letter and an empty value. The repeated
  // name isn't merged, so each one counts towards the limit.
  for (std::size_t i = 0; i < MAX_ATTRIBUTES; ++i) reply.insert(reply.end(), {0x44, 0x00, 0x01, 'a', 0x00, 0x00});
  Bytes at_limit = reply;
  at_limit.push_back(0x03);
  auto ok = Reply::parse_at(at_limit);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->attributes.size(), MAX_ATTRIBUTES);
  EXPECT_EQ(ok->attributes[5].group, 0x04);
  // One attribute more than the limit, still in the open group. The message is otherwise well
  // formed, so the count alone makes it fail.
  reply.insert(reply.end(), {0x44, 0x00, 0x01, 'a', 0x00, 0x00, 0x03});
  EXPECT_EQ(bad_text(Reply::parse_at(reply).error()), "too many attributes");
}

TEST(IppMessage, StatusMessages) {
  Reply r;
  r.status = 0x0406;
  EXPECT_EQ(r.status_message(), "not found");
  // A message with an empty value counts as none, so the text for the code remains. Once it has
  // content, the server's own words take precedence.
  r.attributes.push_back({"status-message", {{}}, 1, 0x41});
  EXPECT_EQ(r.status_message(), "not found");
  r.attributes.front().values = {bytes("queue gone")};
  EXPECT_EQ(r.status_message(), "queue gone");
  r.attributes.clear();
  // A code without a text of its own falls back to the general word.
  r.status = 0x0409;
  EXPECT_EQ(r.status_message(), "error");
  EXPECT_EQ(describe(Rejected{0x040a, "unsupported document format"}),
            "print server refused (0x040a): unsupported document format");
}

TEST(IppClient, EndpointParsing) {
  // A leading slash means a socket path. Otherwise the part after the colon is a port only if it
  // is a number up to 65535, and a plus sign is accepted. If not, the whole text is taken as the
  // host and gets port 631, as with "printhost:70000".
  const struct {
    const char* text;
    std::string display;
    bool socket;
  } cases[] = {{"/run/cups/cups.sock", "/run/cups/cups.sock", true},
               {"printhost", "printhost:631", false},
               {"printhost:8631", "printhost:8631", false},
               {"printhost:+8631", "printhost:8631", false},
               {"printhost:ipp", "printhost:ipp:631", false},
               {"printhost:70000", "printhost:70000:631", false},
               {"", ":631", false}};
  for (const auto& c : cases) {
    const Endpoint e = Endpoint::parse(c.text);
    EXPECT_EQ(e.display(), c.display) << c.text;
    EXPECT_EQ(std::holds_alternative<SocketPath>(e.where), c.socket) << c.text;
  }
  // A socket path has no host, yet the printer URI needs one.
  EXPECT_EQ(Endpoint::parse("/x").host_text(), "localhost");
}

TEST(IppClient, HttpFraming) {
  // The header line without a colon is skipped, which leaves one header, with its name and value
  // in lower case.
  auto r = http_response(bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nX-Odd line\r\n\r\nbody"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(r->headers.size(), 1u);
  EXPECT_EQ(r->headers[0], (std::pair<std::string, std::string>{"transfer-encoding", "chunked"}));
  EXPECT_EQ(r->body, bytes("body"));
  EXPECT_EQ(bad_text(http_response(bytes("HTTP/1.1 200 OK\r\n")).error()), "no HTTP header");
  EXPECT_EQ(bad_text(http_response(bytes("HTTP/1.1 OK\r\n\r\n")).error()), "bad status line `HTTP/1.1 OK`");

  EXPECT_EQ(*dechunk(bytes("5\r\nhello\r\n0\r\n\r\n")), bytes("hello"));
  // Whatever follows the semicolon is a chunk extension and doesn't belong to the size.
  EXPECT_EQ(*dechunk(bytes("5;name=x\r\nhello\r\n0\r\n\r\n")), bytes("hello"));
  const struct {
    const char* in;
    const char* error;
  } cases[] = {{"zz\r\nhello\r\n", "bad chunk size"},
               {"5", "cut chunk size"},
               {"5\r\nhel", "cut chunk"},
               {"5\r\nhello", "cut chunk end"}};
  for (const auto& c : cases) EXPECT_EQ(bad_text(dechunk(bytes(c.in)).error()), c.error) << c.in;

  // A length cuts the body at its end; a length that is no number reads until the server closes.
  const Bytes reply = bytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789ab");
  std::size_t keep = 0;
  const Headers length{{"content-length", "10"}};
  // The body starts 12 bytes before the end and is said to have 10, so the reply is complete and
  // `keep` leaves out the last two bytes.
  EXPECT_TRUE(reply_complete(reply, reply.size() - 12, length, keep));
  EXPECT_EQ(keep, reply.size() - 2);
  EXPECT_FALSE(reply_complete(reply, reply.size() - 12, Headers{{"content-length", "ten"}}, keep));
}

TEST(IppClient, QueueNamesAreEncodedInPaths) {
  EXPECT_EQ(queue_path("Office", false), "/printers/Office");
  // The slashes in the name are encoded, so it stays a single path segment and ".." cannot climb
  // out of /classes/.
  EXPECT_EQ(queue_path("Lab 2/../x?y", true), "/classes/Lab%202%2F..%2Fx%3Fy");
  const Bytes pdf = bytes("%PDF");
  // The socket doesn't exist, so getting the error about the name, not one about the connection,
  // shows that the name is checked before connecting. A line break in it could otherwise end the
  // request line early.
  JobTicket ticket{"Office\r\nHost: evil", "doc", "ana", pdf, "application/pdf", 1, false};
  auto refused = print_job(Endpoint::parse("/nonexistent/socket"), ticket);
  ASSERT_FALSE(refused);
  EXPECT_EQ(bad_text(refused.error()), "the queue name holds a control character, so the job was not sent");
}

TEST(IppClient, UnreachablePlaces) {
  auto missing = connect(Endpoint::parse("/nonexistent/cups.sock"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(std::get<Unreachable>(missing.error()).text, "/nonexistent/cups.sock does not exist");
  // This path exists but is no socket, so the failure comes from connecting and carries the
  // system's text, unlike the missing path above.
  auto not_a_socket = connect(Endpoint::parse("/dev/null"));
  ASSERT_FALSE(not_a_socket);
  EXPECT_EQ(std::get<Unreachable>(not_a_socket.error()).text, "/dev/null: Connection refused");
}

}  // namespace
}  // namespace ostrel::print::ipp
