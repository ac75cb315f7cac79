// The client's sockets and HTTP framing. Every request opens its own connection and closes it;
// nothing is retried. Sends never raise SIGPIPE: a server that went away is "Broken pipe".

#include "ostrel/print/ipp_client.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::print::ipp {
namespace {

using Clock = std::chrono::steady_clock;

std::string sys_error(int err) { return std::strerror(err); }

Error bad(std::string text) { return BadReply{std::move(text)}; }

// Read once, when a Deadline is made; a later change does not move a deadline that is already
// running.
thread_local std::chrono::milliseconds exchange_limit = EXCHANGE_LIMIT;

// The end of one exchange: every wait of it, connecting included, ends there at the latest.
class Deadline {
 public:
  // `at_` is computed from `limit_`, so `limit_` has to stay declared before it: members are
  // initialised in the order of their declaration.
  Deadline() : limit_(exchange_limit), at_(Clock::now() + limit_) {}
  // What is left, in whole milliseconds rounded up, for poll.
  int left_ms() const {
    // Rounding up turns 0.4 ms into 1, so 0 means that the time is really over. The clamp matters
    // too: poll takes a negative time-out as waiting without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
  }
  // Names the whole limit, not what was left of it: 60000 ms is reported as 60 seconds.
  Error expired() const {
    return bad(fmt::format("the print server did not finish the exchange within {} seconds",
                           base::format_number(static_cast<double>(limit_.count()) / 1000.0)));
  }

 private:
  std::chrono::milliseconds limit_;
  Clock::time_point at_;
};

// The deadline of the listing under way on this thread: its requests share one.
thread_local const Deadline* listing_deadline = nullptr;

// Puts a deadline in place for the current scope and restores the previous one after it. It keeps
// a pointer, so the Deadline has to outlive it; printers() declares the Deadline first for that
// reason.
class SharedDeadline {
 public:
  explicit SharedDeadline(const Deadline& deadline) : previous_(listing_deadline) {
    listing_deadline = &deadline;
  }
  SharedDeadline(const SharedDeadline&) = delete;
  SharedDeadline& operator=(const SharedDeadline&) = delete;
  ~SharedDeadline() { listing_deadline = previous_; }

 private:
  const Deadline* previous_;
};

// 0 when `fd` is ready for `events`, ETIMEDOUT when the deadline passed first, else the error.
int wait_ready(int fd, short events, const Deadline& deadline) {
  for (;;) {
    // Computed afresh on each turn, so a wait interrupted by a signal goes on with the time left
    // and does not start over.
    const int left = deadline.left_ms();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc == 0) return ETIMEDOUT;
    // An error or hang-up on the socket also counts as ready; the send or recv that follows
    // reports what happened.
    return 0;
  }
}

// Changes ASCII letters only and does not depend on the locale, as suits header names.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal (base 10) or hexadecimal digits with an optional leading plus, the whole text.
template <class T>
std::optional<T> parse_unsigned(std::string_view s, int base) {
  // std::from_chars does not accept a leading plus, so it is taken off here; a lone "+" is then
  // empty and refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // Refuses both overflow and leftovers: for a 16-bit port, "70000" is out of range and "631x"
  // stops before the end.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Gives the position of the first of the four bytes, so a body starts 4 further on; npos means
// that the head has not fully arrived.
std::size_t find_blank_line(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t MARK[] = {'\r', '\n', '\r', '\n'};
  const auto it = std::search(b.begin(), b.end(), std::begin(MARK), std::end(MARK));
  return it == b.end() ? std::string_view::npos : static_cast<std::size_t>(it - b.begin());
}

std::size_t find_crlf(std::span<const std::uint8_t> b, std::size_t from) {
  // A `from` at the end of the data is allowed: the loop does not run and the answer is npos.
  // reply_complete relies on this when a chunk ends exactly where the received bytes do.
  for (std::size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == '\r' && b[i + 1] == '\n') return i;
  return std::string_view::npos;
}

// The size of a chunk from its size line: the text up to its first ";", trimmed, in hexadecimal.
std::optional<std::uint64_t> chunk_size(std::span<const std::uint8_t> line) {
  // "1A;note=x" is cut to "1A" and gives 26.
  std::string text = base::utf8_lossy({reinterpret_cast<const char*>(line.data()), line.size()});
  if (const auto semi = text.find(';'); semi != std::string::npos) text.resize(semi);
  return parse_unsigned<std::uint64_t>(trim(text), 16);
}

// `name` and `contains` must be in lower case, because http_response lowers both names and values.
// The value is searched, not compared, so "gzip, chunked" holds "chunked".
bool has_header(const Headers& headers, std::string_view name, std::string_view contains) {
  for (const auto& [k, v] : headers)
    if (k == name && v.find(contains) != std::string::npos) return true;
  return false;
}

// Takes an unsigned char, so the bytes of a multi-byte character are 0x80 and up, match no range
// and get percent-encoded.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

Result<void> send_all(int fd, std::span<const std::uint8_t> data, const Deadline& deadline) {
  while (!data.empty()) {
    if (const int err = wait_ready(fd, POLLOUT, deadline); err == ETIMEDOUT)
      return std::unexpected(deadline.expired());
    else if (err != 0)
      return std::unexpected(bad("sending: " + sys_error(err)));
    // The socket itself is in blocking mode, and a large document could hold a plain send past the
    // deadline. MSG_DONTWAIT makes it take what fits, and the loop returns to the timed wait for
    // the rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::unexpected(bad("sending: " + sys_error(errno)));
    if (n == 0) return std::unexpected(bad("sending: " + sys_error(EPIPE)));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// post waits with poll and passes MSG_DONTWAIT, so these time-outs matter to plain blocking reads
// and writes on a Stream from connect().
void set_timeouts(int fd) {
  const timeval minute{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &minute, sizeof minute);
}

Result<Stream> connect_socket(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(Unreachable{path + " does not exist"});
  const auto refused = [&](int err) { return std::unexpected(Unreachable{fmt::format("{}: {}", path, sys_error(err))}); };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that fills the array is refused as well, since the zeroed `addr` must keep one byte for
  // the terminator.
  if (path.size() >= sizeof addr.sun_path) return refused(ENAMETOOLONG);
  // An embedded zero would end the path early and connect to whatever the part before it names.
  if (path.find('\0') != std::string::npos) return refused(EINVAL);
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refused(errno);
  // The Stream owns the descriptor from here on, so the returns below close it. In those returns
  // errno is read as an argument before that close can change it.
  Stream stream(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return refused(errno);
  set_timeouts(fd);
  return stream;
}

// Connecting waits at most 3 seconds, and never past the deadline.
Result<Stream> connect_tcp(const TcpAddress& tcp, const Deadline* deadline) {
  const auto refused = [&](std::string_view why) {
    return std::unexpected(Unreachable{fmt::format("{}:{}: {}", tcp.host, tcp.port, why)});
  };
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(tcp.port);
  if (const int rc = ::getaddrinfo(tcp.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return refused(rc == EAI_SYSTEM ? sys_error(errno) : ::gai_strerror(rc));
  if (!found) return refused("no address");
  // Both copies are needed because freeaddrinfo releases the list: `first` keeps the numbers,
  // while its ai_addr pointer goes stale, so the address bytes are copied into `address`.
  const addrinfo first = *found;
  sockaddr_storage address{};
  std::memcpy(&address, first.ai_addr, first.ai_addrlen);
  ::freeaddrinfo(found);
  // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can limit
  // the wait.
  const int fd = ::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, first.ai_protocol);
  if (fd < 0) return refused(sys_error(errno));
  Stream stream(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), first.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return refused(sys_error(errno));
    // With 800 ms left the wait is 800, otherwise 3000.
    const int wait = deadline ? std::min(3000, deadline->left_ms()) : 3000;
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do rc = ::poll(&p, 1, wait);
    while (rc < 0 && errno == EINTR);
    // A wait below 3000 means that the deadline was the tighter limit, so the exchange as a whole
    // is reported as expired. It also means that `deadline` is not null, since without one the
    // wait is exactly 3000.
    if (rc == 0 && wait < 3000) return std::unexpected(deadline->expired());
    if (rc == 0) return refused(sys_error(ETIMEDOUT));
    if (rc < 0) return refused(sys_error(errno));
    // Being writable tells only that the attempt has ended; SO_ERROR holds whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return refused(sys_error(err));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  set_timeouts(fd);
  return stream;
}

Result<Stream> connect_until(const Endpoint& endpoint, const Deadline* deadline) {
  if (const auto* s = std::get_if<SocketPath>(&endpoint.where)) return connect_socket(s->path);
  return connect_tcp(std::get<TcpAddress>(endpoint.where), deadline);
}

}  // namespace

// The old value is saved before it is overwritten, so nested limits unwind in order. The
// destructor has to run on the same thread, because the value it restores is thread-local.
ExchangeLimit::ExchangeLimit(std::chrono::milliseconds limit) : previous_(exchange_limit) {
  exchange_limit = limit;
}

ExchangeLimit::~ExchangeLimit() {
  exchange_limit = previous_;
}

// A moved-from Stream holds -1, so the descriptor is closed once, by its last owner.
Stream::~Stream() {
  if (fd_ >= 0) ::close(fd_);
}

Endpoint Endpoint::parse(std::string_view text) {
  if (!text.empty() && text.front() == '/') return {SocketPath{std::string(text)}};
  // "printhost:8631" splits into host and port. In "printhost:abc" or "printhost:70000" the end is
  // no port, so the whole text becomes the host, with port 631.
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos)
    if (const auto port = parse_unsigned<std::uint16_t>(text.substr(colon + 1), 10))
      return {TcpAddress{std::string(text.substr(0, colon)), *port}};
  return {TcpAddress{std::string(text), 631}};
}

std::optional<Endpoint> Endpoint::detect() {
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("CUPS_SERVER"); env && *env) {
    Endpoint named = parse(base::utf8_lossy(env));
    // The connection is just a probe: the temporary Stream closes it at once, and each later
    // request opens its own.
    if (connect(named)) return named;
    return std::nullopt;
  }
  const Endpoint places[] = {{SocketPath{"/run/cups/cups.sock"}},
                             {SocketPath{"/var/run/cups/cups.sock"}},
                             {SocketPath{"/private/var/run/cupsd"}},
                             {TcpAddress{"localhost", 631}}};
  for (const Endpoint& e : places)
    if (connect(e)) return e;
  return std::nullopt;
}

std::string Endpoint::display() const {
  if (const auto* s = std::get_if<SocketPath>(&where)) return s->path;
  const auto& t = std::get<TcpAddress>(where);
  return fmt::format("{}:{}", t.host, t.port);
}

std::string Endpoint::host_text() const {
  return std::holds_alternative<SocketPath>(where) ? std::string("localhost") : display();
}

// Without a deadline, a TCP connection is still limited to the 3 seconds of connect_tcp.
Result<Stream> connect(const Endpoint& endpoint) {
  return connect_until(endpoint, nullptr);
}

Result<HttpResponse> http_response(std::span<const std::uint8_t> bytes) {
  const std::size_t blank = find_blank_line(bytes);
  if (blank == std::string_view::npos) return std::unexpected(bad("no HTTP header"));
  const std::string head = base::utf8_lossy({reinterpret_cast<const char*>(bytes.data()), blank});
  HttpResponse out;
  std::size_t at = 0;
  bool first = true;
  // The `<=` lets the loop run once for an empty head, which then fails as a bad status line and
  // does not come back as a response with status 0.
  while (at <= head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string_view line = std::string_view(head).substr(at, end - at);
    if (first) {
      first = false;
      // The second white-space-separated word.
      std::optional<std::uint16_t> status;
      // In "HTTP/1.1 200 OK" the second word is "200"; the version and the words after the number
      // are not looked at.
      std::size_t p = 0, word = 0;
      const auto space = [](char c) { return c == ' ' || c == '\t'; };
      while (p < line.size()) {
        while (p < line.size() && space(line[p])) ++p;
        const std::size_t s = p;
        while (p < line.size() && !space(line[p])) ++p;
        if (p > s && ++word == 2) {
          status = parse_unsigned<std::uint16_t>(line.substr(s, p - s), 10);
          break;
        }
      }
      if (!status) return std::unexpected(bad(fmt::format("bad status line `{}`", line)));
      out.status = *status;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Values are lowered along with the names so that "Chunked" is recognised; a value whose
      // case matters cannot be taken from here.
      out.headers.emplace_back(lowered(trim(line.substr(0, colon))), lowered(trim(line.substr(colon + 1))));
    }
    at = end + 2;
  }
  // The body is copied as received: still in chunks if the server sent it so, which the caller
  // must undo with dechunk.
  out.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(blank + 4), bytes.end());
  return out;
}

// Given "4", CRLF, "abcd", CRLF, "0", CRLF: the first size line ends at 1, the data runs from 3 to
// 7, and the next size line starts at 9. There the size 0 ends the loop, and whatever follows it
// is ignored.
Result<std::vector<std::uint8_t>> dechunk(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t eol = bytes.size() - at < 2 ? std::string_view::npos : find_crlf(bytes, at);
    if (eol == std::string_view::npos) return std::unexpected(bad("cut chunk size"));
    const auto size = chunk_size(bytes.subspan(at, eol - at));
    if (!size) return std::unexpected(bad("bad chunk size"));
    if (*size == 0) return out;
    const std::size_t data = eol + 2;
    // Comparing with what is left comes first, so that a huge size cannot overflow the sums below.
    if (bytes.size() - data < *size) return std::unexpected(bad("cut chunk"));
    if (out.size() + *size > MAX_REPLY) return std::unexpected(bad("the reply is larger than 16 MiB"));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data),
               bytes.begin() + static_cast<std::ptrdiff_t>(data + *size));
    // The two bytes after the data must be there, or `at` would pass the end and the subtraction
    // at the top of the loop would wrap.
    if (bytes.size() - data - *size < 2) return std::unexpected(bad("cut chunk end"));
    at = data + *size + 2;
  }
}

bool reply_complete(std::span<const std::uint8_t> buffer, std::size_t body_at, const Headers& headers,
                    std::size_t& keep) {
  // Unless a Content-Length says otherwise, the whole buffer is kept.
  keep = buffer.size();
  const auto body = buffer.subspan(body_at);
  // Chunked framing is looked at first, so a Content-Length beside it is not used.
  if (has_header(headers, "transfer-encoding", "chunked")) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t eol = find_crlf(body, at);
      if (eol == std::string_view::npos) return false;
      const auto size = chunk_size(body.subspan(at, eol - at));
      // A bad or oversized chunk size also counts as complete: more bytes would not mend it, and
      // dechunk then reports the error. Stopping at sizes above MAX_REPLY also keeps the sum below
      // from overflowing.
      if (!size || *size == 0 || *size > MAX_REPLY) return true;
      if (body.size() - (eol + 2) < *size + 2) return false;
      at = eol + 2 + *size + 2;
    }
  }
  for (const auto& [k, v] : headers) {
    if (k != "content-length") continue;
    const auto length = parse_unsigned<std::uint64_t>(v, 10);
    if (!length) return false;  // read until the server closes
    if (body.size() < *length) return false;
    // Bytes past the declared length are dropped: with a head of 200 bytes and a length of 100,
    // `keep` is 300.
    keep = body_at + *length;
    return true;
  }
  // With neither header the end cannot be told from the bytes, so the caller reads until the
  // server closes.
  return false;
}

Result<Reply> post(const Endpoint& endpoint, std::string_view path, std::span<const std::uint8_t> body) {
  // Made before connecting, so the time spent on that counts too. It goes unused while a listing
  // is under way on this thread, whose deadline is shared.
  const Deadline own;
  const Deadline& deadline = listing_deadline ? *listing_deadline : own;
  auto stream = connect_until(endpoint, &deadline);
  if (!stream) return std::unexpected(stream.error());
  // "Connection: close" asks the server to close after its reply, which marks the end when the
  // reply states no length.
  const std::string head = fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: application/ipp\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      path, endpoint.host_text(), body.size());
  if (auto sent =
          send_all(stream->fd(), {reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}, deadline);
      !sent)
    return std::unexpected(sent.error());
  if (auto sent = send_all(stream->fd(), body, deadline); !sent) return std::unexpected(sent.error());

  std::vector<std::uint8_t> buffer;
  std::optional<std::size_t> body_at;
  Headers headers;
  std::uint8_t piece[16384];
  for (;;) {
    if (const int err = wait_ready(stream->fd(), POLLIN, deadline); err == ETIMEDOUT)
      return std::unexpected(deadline.expired());
    else if (err != 0)
      return std::unexpected(bad("reading: " + sys_error(err)));
    const ssize_t n = ::recv(stream->fd(), piece, sizeof piece, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::unexpected(bad("reading: " + sys_error(errno)));
    // The server closing ends the reply too. Whatever has arrived is parsed below, so a close
    // before any byte gives "no HTTP header".
    if (n == 0) break;
    buffer.insert(buffer.end(), piece, piece + n);
    if (buffer.size() > MAX_REPLY) return std::unexpected(bad("the reply is larger than 16 MiB"));
    // The head is parsed once, as soon as its blank line is in; until then there are no headers to
    // judge completeness by.
    if (!body_at && buffer.size() >= 4) {
      const std::size_t blank = find_blank_line(buffer);
      if (blank == std::string_view::npos) continue;
      auto parsed = http_response(buffer);
      if (!parsed) return std::unexpected(parsed.error());
      headers = std::move(parsed->headers);
      body_at = blank + 4;
    }
    if (body_at) {
      std::size_t keep = 0;
      if (reply_complete(buffer, *body_at, headers, keep)) {
        buffer.resize(keep);
        break;
      }
    }
  }
  // Parsed again because the first pass saw just part of the body; by now the buffer is complete
  // and cut to `keep`.
  auto response = http_response(buffer);
  if (!response) return std::unexpected(response.error());
  if (response->status == 401) return std::unexpected(bad("the print server asks for authentication (HTTP 401)"));
  if (response->status == 403) return std::unexpected(bad("the print server forbids this request (HTTP 403)"));
  if (response->status != 200) return std::unexpected(bad(fmt::format("HTTP {}", response->status)));
  std::vector<std::uint8_t> ipp_body = std::move(response->body);
  if (has_header(response->headers, "transfer-encoding", "chunked")) {
    auto plain = dechunk(ipp_body);
    if (!plain) return std::unexpected(plain.error());
    ipp_body = std::move(*plain);
  }
  auto reply = Reply::parse_at(ipp_body);
  if (!reply) return std::unexpected(reply.error());
  // IPP has a status of its own inside an HTTP 200 reply. Values from 0x0400 up are errors and
  // become Rejected, which callers inspect to tell "not found" or an unknown operation from a real
  // failure.
  if (reply->status >= 0x0400) return std::unexpected(Rejected{reply->status, reply->status_message()});
  return reply;
}

namespace {

// The empty names make the three further keywords values of requested-attributes. The end tag is
// written here as well, so a caller must append its other attributes first, as lone_printer does
// with printer-uri.
void ask_for_queue_fields(Request& request) {
  request.attr(tag::KEYWORD, "requested-attributes", "printer-name");
  for (const char* more : {"printer-info", "printer-state", "printer-is-accepting-jobs"})
    request.attr(tag::KEYWORD, "", more);
  request.byte(tag::END);
}

// Callers turn this status into an empty list: having no queues is an answer, not a failure.
bool not_found(const Error& error) {
  const auto* r = std::get_if<Rejected>(&error);
  return r && r->status == 0x0406;
}

// How a server that is no CUPS refuses CUPS' own operations: bad-request (ippeveprinter, which
// looks for a printer-uri first), attributes-or-values-not-supported, operation-not-supported and
// version-not-supported.
bool unknown_operation(const Error& error) {
  const auto* r = std::get_if<Rejected>(&error);
  return r && (r->status == 0x0400 || r->status == 0x040B || r->status == 0x0501 || r->status == 0x0503);
}

std::vector<Printer> read_queues(const Reply& reply, bool is_class) {
  // A queue is each printer group, and within a group each printer-name: CUPS sends a
  // printer's state before its name, so what comes first in a group belongs to the queue it names.
  std::vector<Printer> out;
  Printer open;
  bool named = false;
  std::optional<std::uint32_t> group;
  // Stores the queue collected so far, if it got a name, and starts a blank one. A group without a
  // printer-name is thereby dropped.
  const auto close = [&] {
    if (named) out.push_back(std::move(open));
    open = Printer{};
    open.is_class = is_class;
    named = false;
  };
  for (const Attribute& a : reply.attributes) {
    if (a.group != tag::PRINTER) continue;
    // The optional is empty at first and so differs from any number, which makes the first printer
    // group open a queue as well.
    if (a.group_number != group) {
      close();
      group = a.group_number;
    }
    const std::vector<std::uint8_t>* first = a.values.empty() ? nullptr : &a.values.front();
    if (a.name == "printer-name") {
      // A second name within a group starts another queue. State 5, name "alpha", name "beta"
      // gives alpha the state 5 and beta the default 3.
      if (named) close();
      open.name = first ? text_of(*first) : std::string();
      named = true;
    } else if (a.name == "printer-info") {
      open.info = first ? text_of(*first) : std::string();
    } else if (a.name == "printer-state") {
      if (first && first->size() == 4) {
        const auto v = static_cast<std::int32_t>((std::uint32_t{(*first)[0]} << 24) | (std::uint32_t{(*first)[1]} << 16) |
                                                 (std::uint32_t{(*first)[2]} << 8) | (*first)[3]);
        // A value outside 0 to 5 is pulled to the nearest end; one that is not four bytes long
        // counts as idle, 3.
        open.state = static_cast<std::uint32_t>(std::clamp(v, 0, 5));
      } else {
        open.state = 3;
      }
    } else if (a.name == "printer-is-accepting-jobs") {
      // Only a first byte of 0 means that jobs are refused; an empty value leaves the queue
      // accepting.
      open.accepting = !(first && !first->empty() && (*first)[0] == 0);
    }
  }
  // The last queue has no following group or name to close it.
  close();
  return out;
}

// A lone IPP printer, asked about itself at the path driverless printers answer at.
Result<std::vector<Printer>> lone_printer(const Endpoint& endpoint) {
  Request request(0x000B, 1);  // Get-Printer-Attributes
  request.attr(tag::URI, "printer-uri", "ipp://" + endpoint.host_text() + std::string(PRINTER_RESOURCE));
  ask_for_queue_fields(request);
  auto reply = post(endpoint, PRINTER_RESOURCE, request.bytes);
  if (!reply) {
    if (not_found(reply.error())) return std::vector<Printer>{};
    return std::unexpected(reply.error());
  }
  std::vector<Printer> out = read_queues(*reply, false);
  // With its own path set, a job for this printer can be posted there and not to a path made from
  // its name.
  for (Printer& p : out) p.resource = std::string(PRINTER_RESOURCE);
  return out;
}

}  // namespace

Result<std::vector<Printer>> queues(const Endpoint& endpoint, std::uint16_t operation, bool is_class) {
  Request request(operation, 1);
  ask_for_queue_fields(request);
  auto reply = post(endpoint, "/", request.bytes);
  if (!reply) {
    if (not_found(reply.error())) return std::vector<Printer>{};
    return std::unexpected(reply.error());
  }
  return read_queues(*reply, is_class);
}

// Having no default is a success with an empty optional, in three cases: the server says "not
// found", the reply has no printer-name, or the name is empty. Other errors are passed on.
Result<std::optional<std::string>> default_printer(const Endpoint& endpoint) {
  Request request(0x4001, 2);
  request.attr(tag::KEYWORD, "requested-attributes", "printer-name");
  request.byte(tag::END);
  auto reply = post(endpoint, "/", request.bytes);
  if (!reply) {
    if (const auto* r = std::get_if<Rejected>(&reply.error()); r && r->status == 0x0406)
      return std::optional<std::string>{};
    return std::unexpected(reply.error());
  }
  const Attribute* a = reply->find("printer-name");
  if (!a || a->values.empty()) return std::optional<std::string>{};
  std::string name = text_of(a->values.front());
  if (name.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(name));
}

Result<std::vector<Printer>> printers(const Endpoint& endpoint) {
  // The printers, the classes and the default are one listing to the caller, within one limit.
  const Deadline deadline;
  // From here on each post on this thread uses this deadline, lone_printer's request included, so
  // a slow server cannot take the full limit once per request.
  const SharedDeadline shared(deadline);
  auto list = queues(endpoint, 0x4002, false);
  // Such a server has neither classes nor a default to ask for.
  if (!list && unknown_operation(list.error())) return lone_printer(endpoint);
  if (!list) return list;
  // Failing to list the classes is not an error: the printers found are still returned. Likewise,
  // a failed question about the default just leaves no entry marked.
  if (auto classes = queues(endpoint, 0x4005, true)) {
    // CUPS lists its classes among the printers too: each is kept once, as the class it is.
    std::erase_if(*list, [&](const Printer& p) {
      return std::any_of(classes->begin(), classes->end(), [&](const Printer& c) { return c.name == p.name; });
    });
    // With printers "alpha" and "team" and a class "team", the list ends as alpha, then team with
    // is_class set.
    list->insert(list->end(), std::make_move_iterator(classes->begin()), std::make_move_iterator(classes->end()));
  }
  std::optional<std::string> def;
  if (auto d = default_printer(endpoint)) def = std::move(*d);
  for (Printer& p : *list) p.is_default = def && p.name == *def;
  return list;
}

// Looks at decoded characters, not bytes: "É" is C3 89, and its second byte alone would look like
// a C1 control.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, i, base::Utf8Invalid::Replace);
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) return true;
    i += c.length;
  }
  return false;
}

// "Büro 2" becomes "/printers/B%C3%BCro%202". A slash is encoded too, so the name stays a single
// path segment.
std::string queue_path(std::string_view name, bool is_class) {
  std::string out = is_class ? "/classes/" : "/printers/";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) out += ch;
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<std::uint32_t> print_job(const Endpoint& endpoint, const JobTicket& ticket) {
  if (has_control(ticket.printer))
    return std::unexpected(bad("the queue name holds a control character, so the job was not sent"));
  Request request(0x0002, 3);
  const std::string path =
      ticket.resource.empty() ? queue_path(ticket.printer, ticket.is_class) : std::string(ticket.resource);
  // The URI and the path of the POST are built from the same `path`, so both name the same
  // destination.
  request.attr(tag::URI, "printer-uri", "ipp://" + endpoint.host_text() + path);
  request.attr(tag::NAME, "requesting-user-name", ticket.user);
  request.attr(tag::NAME, "job-name", ticket.job_name);
  request.attr(tag::MIME, "document-format", ticket.format);
  // A single copy sends no job group at all. Higher counts are capped at 999, so 5000 goes out as
  // 999, in four big-endian bytes.
  if (ticket.copies > 1) {
    const std::uint32_t copies = std::min<std::uint32_t>(ticket.copies, 999);
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(copies >> 24), static_cast<std::uint8_t>(copies >> 16),
                                   static_cast<std::uint8_t>(copies >> 8), static_cast<std::uint8_t>(copies)};
    // The job delimiter has to follow the operation attributes, since an attribute belongs to the
    // last delimiter before it.
    request.byte(tag::JOB);
    request.attr(tag::INTEGER, "copies", std::span<const std::uint8_t>(value));
  }
  // The document starts right after the end tag; an attribute appended later would become part of
  // the document.
  request.byte(tag::END);
  request.append(ticket.document);
  auto reply = post(endpoint, path, request.bytes);
  if (!reply) return std::unexpected(reply.error());
  const Attribute* id = reply->find("job-id");
  if (!id || id->values.empty() || id->values.front().size() != 4)
    return std::unexpected(bad("no job id in the reply"));
  const auto& v = id->values.front();
  const auto n = static_cast<std::int32_t>((std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) |
                                           (std::uint32_t{v[2]} << 8) | v[3]);
  // A negative id is returned as 0.
  return static_cast<std::uint32_t>(std::max(n, 0));
}

}  // namespace ostrel::print::ipp
