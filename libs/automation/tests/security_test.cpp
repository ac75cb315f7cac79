#include "ostrel/automation/security.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/core.h>

#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/base/json.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation::security {
namespace {

using base::json::Value;
namespace fs = std::filesystem;

const std::string TOKEN(64, 'a');
const std::string FORM = "control token must contain exactly 64 hexadecimal characters";

TEST(Token, FormOfAGivenToken) {
  EXPECT_EQ(server_token({std::string(64, 'A'), std::nullopt}).value(), TOKEN);
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                 TOKEN + "\n", std::string()})
    EXPECT_EQ(server_token({bad, std::nullopt}).error(), AutomationError::message(FORM)) << bad;
  EXPECT_EQ(server_token({TOKEN, "f"}).error().message(), "use either a control token or a control token file, not both");
  EXPECT_EQ(client_token({std::nullopt, std::nullopt}).error().message(),
            "bridge mode needs --control-token, --control-token-file, OSTREL_CONTROL_TOKEN, or "
            "OSTREL_CONTROL_TOKEN_FILE");
  const std::string generated = server_token({}).value();
  EXPECT_EQ(generated.size(), 64u);
  EXPECT_EQ(generated.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Token, EnvironmentIsReadOnceAndCleared) {
  ::setenv("OSTREL_CONTROL_TOKEN", TOKEN.c_str(), 1);
  ::setenv("OSTREL_CONTROL_TOKEN_FILE", "/x/token", 1);
  const TokenInputs inputs = token_inputs("flag", std::nullopt);
  EXPECT_EQ(inputs.token, "flag");
  EXPECT_EQ(inputs.file, "/x/token");
  EXPECT_EQ(std::getenv("OSTREL_CONTROL_TOKEN"), nullptr);
  EXPECT_EQ(std::getenv("OSTREL_CONTROL_TOKEN_FILE"), nullptr);
}

TEST(Token, Files) {
  testing::TempFolder dir;
  dir.put("good", "  " + std::string(64, 'B') + "\n");
  ASSERT_EQ(::chmod((dir / "good").c_str(), 0600), 0);
  EXPECT_EQ(client_token({std::nullopt, dir / "good"}).value(), std::string(64, 'b'));

  for (const unsigned mode : {0640u, 0602u}) {
    ASSERT_EQ(::chmod((dir / "good").c_str(), mode), 0);
    EXPECT_EQ(read_token_file(dir / "good").error().message(),
              fmt::format("I/O: {}: control token file is readable by group or others (mode {:o}); restrict it to "
                          "its owner (e.g. chmod 600)",
                          dir / "good", mode));
  }
  ASSERT_EQ(::chmod((dir / "good").c_str(), 0600), 0);
  fs::create_symlink(dir / "good", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "folder", "fifo"})
    EXPECT_EQ(read_token_file(dir / name).error().message(), "I/O: " + (dir / name) + ": control token file is not a regular file");

  // A server creates a missing file and its folders; a client never does.
  const std::string fresh = dir / "new/deeper/token";
  EXPECT_EQ(client_token({std::nullopt, fresh}).error().kind(), AutomationError::Kind::Io);
  const std::string made = server_token({std::nullopt, fresh}).value();
  EXPECT_EQ(dir.get("new/deeper/token"), made + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server_token({std::nullopt, fresh}).value(), made);
}

// Two servers started at once on the same missing file end with one token.
TEST(Token, TwoProcessesCreatingOneFileAgree) {
  for (int round = 0; round < 50; ++round) {
    testing::TempFolder dir;
    const std::string path = dir / "token";
    int pipes[2][2];
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(::pipe(pipes[k]), 0);
      children[k] = ::fork();
      ASSERT_GE(children[k], 0);
      if (children[k] == 0) {
        const auto token = server_token({std::nullopt, path});
        const std::string text = token ? *token : "error: " + token.error().message();
        (void)!::write(pipes[k][1], text.data(), text.size());
        ::_exit(0);
      }
      ::close(pipes[k][1]);
    }
    std::string seen[2];
    for (int k = 0; k < 2; ++k) {
      char buffer[256];
      ssize_t n;
      while ((n = ::read(pipes[k][0], buffer, sizeof buffer)) > 0) seen[k].append(buffer, static_cast<std::size_t>(n));
      ::close(pipes[k][0]);
      int status = 0;
      ::waitpid(children[k], &status, 0);
    }
    ASSERT_EQ(seen[0].size(), 64u) << seen[0];
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(dir.get("token"), seen[0] + "\n");
  }
}

TEST(Authentication, Replies) {
  const auto reply = [](std::string_view line) {
    auto [value, accepted] = authentication_reply(line, TOKEN);
    return std::pair(base::json::to_text(value, base::json::Layout::Compact), accepted);
  };
  EXPECT_EQ(reply(R"({"id":7,"method":"auth","params":{"token":")" + TOKEN + "\"}}"),
            std::pair(std::string(R"({"id":7,"ok":true,"result":{"authenticated":true}})"), true));
  const std::string refused = R"({"error":"authentication required","id":7,"ok":false})";
  EXPECT_EQ(reply(R"({"id":7,"method":"auth","params":{"token":")" + std::string(64, 'A') + "\"}}"), std::pair(refused, false));
  EXPECT_EQ(reply(R"({"id":7,"method":"methods"})"), std::pair(refused, false));
  EXPECT_EQ(reply("not json").first, R"({"error":"authentication required","id":null,"ok":false})");
  EXPECT_FALSE(repeat_auth_reply(R"({"method":"methods"})"));
  EXPECT_EQ(base::json::to_text(*repeat_auth_reply(R"({"id":2,"method":"auth"})"), base::json::Layout::Compact),
            R"({"error":"already authenticated","id":2,"ok":false})");
  EXPECT_TRUE(tokens_equal(TOKEN, TOKEN));
  EXPECT_FALSE(tokens_equal(TOKEN, std::string(63, 'a') + "b"));
  EXPECT_FALSE(tokens_equal(TOKEN, "a"));
}

// Only authenticated connections fill the limit. Those still to authenticate have a room of their
// own, in which, of equals past their grace, the one that has waited longest is cut off (its peer
// sees the end) for a newcomer.
TEST(Authentication, WaitingConnectionsKeepNobodyOut) {
  int pairs[5][2];
  for (auto& p : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  const auto cut_off = [&](int k) {
    char c;
    return ::recv(pairs[k][0], &c, 1, MSG_DONTWAIT) == 0;
  };
  ConnectionLimiter limiter(2, 2, std::chrono::milliseconds(0));
  const auto a = limiter.admit(pairs[0][1]);
  const auto b = limiter.admit(pairs[1][1]);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(limiter.authenticate(*a));
  EXPECT_TRUE(limiter.authenticate(*b));
  EXPECT_FALSE(limiter.admit(pairs[2][1]));
  limiter.release(*b);

  const auto c = limiter.admit(pairs[2][1]);
  const auto d = limiter.admit(pairs[3][1]);
  const auto e = limiter.admit(pairs[4][1]);
  ASSERT_TRUE(c && d && e);
  EXPECT_EQ(limiter.waiting(), 2u);
  EXPECT_TRUE(cut_off(2));
  EXPECT_FALSE(cut_off(3));
  EXPECT_FALSE(limiter.authenticate(*c));
  EXPECT_TRUE(limiter.authenticate(*e));
  EXPECT_FALSE(limiter.authenticate(*d));
  EXPECT_EQ(limiter.live(), 2u);
  for (const auto t : {*a, *c, *d, *e}) limiter.release(t);
  EXPECT_EQ(limiter.live(), 0u);
  EXPECT_EQ(limiter.waiting(), 0u);
  for (auto& p : pairs) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

// When the waiting room is full, a newcomer takes the place of one that has had its grace and has
// sent least, never of one whose line has come in whole, nor of one still within its grace however
// little it has sent; with everyone within their grace the newcomer is turned away.
TEST(Authentication, WaitingRoomCutsOffWhoHasSentLeast) {
  int pairs[12][2];
  for (auto& p : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  const auto cut_off = [&](int k) {
    char c;
    return ::recv(pairs[k][0], &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
  };
  {
    // No grace: everyone waiting is fair game but the one whose line is in.
    ConnectionLimiter limiter(4, 3, std::chrono::milliseconds(0));
    const auto honest = limiter.admit(pairs[0][1]);
    const auto slow = limiter.admit(pairs[1][1]);
    const auto silent = limiter.admit(pairs[2][1]);
    ASSERT_TRUE(honest && slow && silent);
    ASSERT_EQ(::send(pairs[0][0], "{\"id\":1}\n", 9, 0), 9);  // arrived, not read yet
    limiter.heard(*slow, 38);
    ASSERT_TRUE(limiter.admit(pairs[3][1]));
    EXPECT_TRUE(cut_off(2));
    EXPECT_FALSE(cut_off(0));
    EXPECT_FALSE(cut_off(1));
    ASSERT_TRUE(limiter.admit(pairs[4][1]));
    EXPECT_TRUE(cut_off(3));  // nothing sent, as the slow one sent 38 bytes
    EXPECT_FALSE(cut_off(1));
    EXPECT_TRUE(limiter.authenticate(*honest));
  }
  {
    // Within their grace nobody gives way, not even one that has sent nothing: the newcomer is
    // turned away, and let in once a place is free.
    ConnectionLimiter limiter(4, 2, std::chrono::hours(1));
    const auto first = limiter.admit(pairs[5][1]);
    const auto half = limiter.admit(pairs[6][1]);
    ASSERT_TRUE(first && half);
    limiter.heard(*half, 38);
    EXPECT_FALSE(limiter.admit(pairs[7][1]));
    EXPECT_FALSE(cut_off(5));
    EXPECT_FALSE(cut_off(6));
    EXPECT_EQ(limiter.waiting(), 2u);
    limiter.release(*first);
    const auto newcomer = limiter.admit(pairs[7][1]);
    EXPECT_TRUE(newcomer && limiter.authenticate(*newcomer));
  }
  {
    // Past their grace, the one that sent least goes even when a newer one within its grace has
    // sent nothing yet.
    ConnectionLimiter limiter(4, 3, std::chrono::milliseconds(500));
    const auto more = limiter.admit(pairs[8][1]);
    const auto less = limiter.admit(pairs[9][1]);
    ASSERT_TRUE(more && less);
    limiter.heard(*more, 38);
    limiter.heard(*less, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto fresh = limiter.admit(pairs[10][1]);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(limiter.admit(pairs[11][1]));
    EXPECT_TRUE(cut_off(9));
    EXPECT_FALSE(cut_off(8));
    EXPECT_FALSE(cut_off(10));
    EXPECT_TRUE(limiter.authenticate(*fresh));
  }
  for (auto& p : pairs) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

// One connection served in this process over a socket pair.
class Connection : public ::testing::Test {
 protected:
  // Generous, so a loaded machine never cuts off a client that is about to speak; the silent
  // client's test shortens it.
  explicit Connection(std::chrono::milliseconds deadline = std::chrono::seconds(30)) : shared(Headless::no_access()) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    client = pair[0];
    server = std::thread([this, fd = pair[1], deadline] {
      ended = rpc::serve_tcp_connection(shared, fd, TOKEN, deadline);
      ::close(fd);
    });
  }
  ~Connection() override {
    ::shutdown(client, SHUT_RDWR);
    server.join();
    ::close(client);
  }
  void send(std::string_view bytes) { ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // The next reply line, or "" when the server closed the connection.
  std::string line() {
    std::string out;
    char c;
    while (::recv(client, &c, 1, 0) == 1) {
      if (c == '\n') return out;
      out += c;
    }
    return out;
  }

  SharedHeadless shared;
  int client = -1;
  int ended = -1;
  std::thread server;
};

TEST_F(Connection, AuthenticatesThenAnswers) {
  send("\n   \n");
  send(R"({"id":1,"method":"auth","params":{"token":")" + TOKEN + "\"}}\n");
  EXPECT_EQ(line(), R"({"id":1,"ok":true,"result":{"authenticated":true}})");
  send("{\"id\":2,\"method\":\"auth\"}\n{\"id\":3,\"method\":\"doc.inspect\"}\n");
  EXPECT_EQ(line(), R"({"error":"already authenticated","id":2,"ok":false})");
  EXPECT_EQ(line(), R"({"error":"no document open","id":3,"ok":false})");
  // One byte over the limit ends the connection with one reply.
  send("{\"id\":4,\"method\":\"methods\",\"x\":\"" + std::string(rpc::REQUEST_LINE_LIMIT, 'x') + "\"}\n");
  EXPECT_EQ(line(), R"({"error":"request exceeds 1048576 bytes","id":null,"ok":false})");
  EXPECT_EQ(line(), "");
}

TEST_F(Connection, LongestLineIsServed) {
  send(R"({"id":1,"method":"auth","params":{"token":")" + TOKEN + "\"}}\n");
  EXPECT_EQ(line(), R"({"id":1,"ok":true,"result":{"authenticated":true}})");
  std::string request = R"({"id":5,"method":"methods","pad":")";
  request += std::string(rpc::REQUEST_LINE_LIMIT - request.size() - 3, 'p') + "\"}\n";
  ASSERT_EQ(request.size(), rpc::REQUEST_LINE_LIMIT);
  send(request);
  EXPECT_TRUE(line().starts_with(R"({"id":5,"ok":true)"));
  send("\xFF\n");
  EXPECT_EQ(line(), "");
}

TEST_F(Connection, WrongTokenIsRefusedAndClosed) {
  send(R"({"id":7,"method":"methods"})" "\n");
  EXPECT_EQ(line(), R"({"error":"authentication required","id":7,"ok":false})");
  EXPECT_EQ(line(), "");
}

class SilentConnection : public Connection {
 protected:
  SilentConnection() : Connection(std::chrono::milliseconds(300)) {}
};

TEST_F(SilentConnection, SilentClientIsCutOffAtTheDeadline) {
  EXPECT_EQ(line(), "");
  server.join();
  server = std::thread([] {});
  // The socket's own time-out ends the wait, as a would-block error.
  EXPECT_TRUE(ended == EAGAIN || ended == ETIMEDOUT) << ended;
}

}  // namespace
}  // namespace ostrel::automation::security
