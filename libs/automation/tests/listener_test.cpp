// The loopback accept loop on a real loopback listener: first lines read side by side on one
// thread, the room's limits, and what a connection that gets its own thread is served.

#include "ostrel/automation/listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/automation/security.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::automation::rpc {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const std::string TOKEN(64, 'c');
const std::string AUTH = R"({"id":1,"method":"auth","params":{"token":")" + TOKEN + "\"}}\n";
const std::string AUTHENTICATED = R"({"id":1,"ok":true,"result":{"authenticated":true}})";

// A persistent accept failure (no descriptors left) must not spin a core: the loop rests, longer
// each time, up to a second, and starts short again after a success.
TEST(Listener, AcceptBackOff) {
  milliseconds delay{0};
  const milliseconds expected[] = {milliseconds{10},  milliseconds{20},   milliseconds{40},
                                   milliseconds{80},  milliseconds{160},  milliseconds{320},
                                   milliseconds{640}, milliseconds{1000}, milliseconds{1000}};
  for (const milliseconds want : expected) {
    delay = next_accept_delay(delay);
    EXPECT_EQ(delay, want);
  }
}

int threads_of_this_process() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

// Waits up to ten seconds for `ready`.
template <class Ready>
bool eventually(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// serve_listener on a free loopback port, stopped when the test ends.
class Served : public ::testing::Test {
 protected:
  Served() : shared(Headless::no_access()) {}
  ~Served() override {
    for (const int fd : clients) ::close(fd);
    if (server.joinable()) {
      server.request_stop();
      server.join();
    }
    if (listener >= 0) ::close(listener);
  }

  void start(std::uint32_t room, milliseconds window = 30s, milliseconds grace = 0ms) {
    limiter.emplace(2, room, grace);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 512), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    port = ntohs(a.sin_port);
    server = std::jthread([this, window](std::stop_token stop) {
      ended = serve_listener(shared, listener, TOKEN, *limiter, window, stop);
    });
  }

  // A connected client, closed when the test ends.
  int connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const timeval patience{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    clients.push_back(fd);
    return fd;
  }
  static void send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next reply line, or "" when the server closed the connection first.
  static std::string line(int fd) {
    std::string out;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') return out;
      out += c;
    }
    return "";
  }
  // Whether the server has ended the connection, waiting for it up to a second.
  static bool ended_by_server(int fd) {
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK) == 0;
  }

  SharedHeadless shared;
  std::optional<security::ConnectionLimiter> limiter;
  int listener = -1;
  std::uint16_t port = 0;
  int ended = -1;
  std::vector<int> clients;
  std::jthread server;
};

// Connections that never finish their line wait without a thread each, and one with the token is
// served beside them; with two authenticated, a third is turned away.
TEST_F(Served, ACrowdOfHalfLinesCostsNoThreads) {
  start(400);
  ASSERT_TRUE(eventually([&] { return threads_of_this_process() > 0; }));
  const int before = threads_of_this_process();
  for (int i = 0; i < 300; ++i) send(connect(), R"({"id":1,)");
  ASSERT_TRUE(eventually([&] { return limiter->waiting() == 300; }));
  EXPECT_LE(threads_of_this_process(), before + 2);

  const int honest = connect();
  // Blank lines first, and a request right behind the authentication in the same write.
  send(honest, "\n \r\n" + AUTH +
                   R"({"id":2,"method":"methods"})"
                   "\n");
  EXPECT_EQ(line(honest), AUTHENTICATED);
  EXPECT_TRUE(line(honest).starts_with(R"({"id":2,"ok":true,"result":)"));
  const int second = connect();
  send(second, AUTH);
  EXPECT_EQ(line(second), AUTHENTICATED);
  const int third = connect();
  send(third, AUTH);
  EXPECT_EQ(line(third), R"({"error":"connection limit reached","id":null,"ok":false})");
  EXPECT_EQ(limiter->live(), 2u);
  EXPECT_EQ(limiter->waiting(), 300u);
}

// A full room takes a newcomer in place of the one that has sent least (its peer sees the end);
// the newcomer with the token is served.
TEST_F(Served, AFullRoomPushesOutWhoSentLeast) {
  start(3);
  const int more = connect(), least = connect(), some = connect();
  send(more, R"({"id":1,"method":"auth","params":{"tok)");
  send(least, R"({"id":1,)");
  send(some, R"({"id":1,"method":)");
  ASSERT_TRUE(eventually([&] { return limiter->waiting() == 3; }));
  const int honest = connect();
  send(honest, AUTH);
  EXPECT_EQ(line(honest), AUTHENTICATED);
  EXPECT_TRUE(ended_by_server(least));
  EXPECT_FALSE(ended_by_server(more));
  EXPECT_FALSE(ended_by_server(some));
  EXPECT_EQ(limiter->waiting(), 2u);
}

// A connection silent past its window is closed without a reply and leaves the room.
TEST_F(Served, SilenceEndsAtTheWindow) {
  start(4, 300ms);
  const int silent = connect();
  send(silent, R"({"id":1,)");
  ASSERT_TRUE(eventually([&] { return limiter->waiting() == 1; }));
  EXPECT_EQ(line(silent), "");
  EXPECT_EQ(limiter->waiting(), 0u);
}

// First lines however they arrive: in pieces, long, over the limit, wrong or not UTF-8.
TEST_F(Served, FirstLinesAsTheyCome) {
  start(16);
  const std::string long_id(100'000, 'i');
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    std::string reply;
  } cases[] = {
      {"in pieces", {AUTH.substr(0, 5), AUTH.substr(5, 40), AUTH.substr(45)}, AUTHENTICATED},
      {"a long id",
       {R"({"id":")" + long_id + R"(","method":"auth","params":{"token":")" + TOKEN + "\"}}\n"},
       R"({"id":")" + long_id + R"(","ok":true,"result":{"authenticated":true}})"},
      {"a wrong token",
       {R"({"id":7,"method":"auth","params":{"token":")" + std::string(64, 'd') + "\"}}\n"},
       R"({"error":"authentication required","id":7,"ok":false})"},
      {"another method first",
       {"{\"id\":8,\"method\":\"methods\"}\n"},
       R"({"error":"authentication required","id":8,"ok":false})"},
      {"over the limit",
       {std::string(REQUEST_LINE_LIMIT + 1, ' ')},
       R"({"error":"request exceeds 1048576 bytes","id":null,"ok":false})"},
      {"not UTF-8", {"{\"id\":\"\xff\"}\n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connect();
    for (const std::string& piece : c.pieces) {
      send(fd, piece);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(line(fd), c.reply);
    if (c.reply != AUTHENTICATED && !c.reply.starts_with(R"({"id":")")) { EXPECT_TRUE(ended_by_server(fd)); }
    ::shutdown(fd, SHUT_RDWR);
  }
}

// Many long first lines at once: those past the room's reading budget wait their turn, and each is
// answered.
TEST_F(Served, LongFirstLinesAllGetTheirTurn) {
  start(128);
  constexpr int CLIENTS = 80;
  const std::string over(REQUEST_LINE_LIMIT + 1, 'x');
  std::vector<std::string> replies(CLIENTS);
  std::vector<int> fds;
  for (int i = 0; i < CLIENTS; ++i) fds.push_back(connect());
  {
    std::vector<std::jthread> senders;
    for (int i = 0; i < CLIENTS; ++i)
      senders.emplace_back([&, i] {
        send(fds[static_cast<std::size_t>(i)], over);
        replies[static_cast<std::size_t>(i)] = line(fds[static_cast<std::size_t>(i)]);
      });
  }
  for (int i = 0; i < CLIENTS; ++i)
    EXPECT_EQ(replies[static_cast<std::size_t>(i)],
              R"({"error":"request exceeds 1048576 bytes","id":null,"ok":false})")
        << i;
}

// A megabyte of unknown command id is refused at once, naming only its start and guessing nothing,
// and without the session: it is answered while another request holds the session, whose own
// client is answered as soon as that one lets go.
TEST_F(Served, AnUnknownIdOfAMegabyteHoldsUpNobody) {
  start(16);
  const int slow = connect(), other = connect();
  send(slow, AUTH);
  send(other, AUTH);
  ASSERT_EQ(line(slow), AUTHENTICATED);
  ASSERT_EQ(line(other), AUTHENTICATED);
  const std::string id(REQUEST_LINE_LIMIT - 100, 'q');
  std::string reply;
  {
    std::unique_lock busy(shared.mutex);
    send(other, R"({"id":2,"method":"session.list"})" "\n");
    send(slow, R"({"id":1,"method":"engine.execute","params":{"command":")" + id + "\"}}\n");
    reply = line(slow);
  }
  const auto refused = base::json::parse(reply);
  ASSERT_TRUE(refused) << reply.substr(0, 300);
  EXPECT_EQ((*refused)["error"], "unknown command `" + std::string(256, 'q') + "\u2026`");
  EXPECT_EQ((*refused)["id"], 1);
  EXPECT_TRUE(line(other).starts_with(R"({"id":2,"ok":true,"result":{"active":null)"));
}

// One deadline for the whole of a reply: a client that takes it a little at a time, which would
// renew a wait for each piece, is cut off when the deadline passes, long before it has it all.
TEST(ReplyDeadline, ATrickleOfReadingDoesNotRenewIt) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const int server_end = ends[0], client = ends[1];
  const int small = 4096;
  ::setsockopt(server_end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  SharedHeadless shared(Headless::no_access());
  std::promise<int> ended;
  std::future<int> result = ended.get_future();
  std::jthread server([&] {
    ended.set_value(serve_tcp_connection(shared, server_end, TOKEN, 10s, {}, {}, {}, 300ms));
    ::shutdown(server_end, SHUT_RDWR);
  });
  const std::string requests = AUTH + R"({"id":2,"method":"engine.commands"})" "\n";
  ASSERT_EQ(::send(client, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  // The list of every command is some hundreds of kilobytes; this client takes 25 KB a second.
  std::string got;
  char piece[512];
  for (;;) {
    const ssize_t n = ::recv(client, piece, sizeof piece, 0);
    if (n <= 0) break;
    got.append(piece, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), ETIMEDOUT);
  const std::size_t first = got.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(got.substr(0, first), AUTHENTICATED);
  // The list never came whole.
  EXPECT_EQ(got.find('\n', first + 1), std::string::npos);
  EXPECT_LT(got.size(), 200'000u);
  ::close(client);
  server.join();
  ::close(server_end);
}

}  // namespace
}  // namespace ostrel::automation::rpc
