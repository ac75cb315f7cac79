/*
 * Works out which control token a server or client uses, keeps tokens in files that only their
 * owner can use, judges authentication lines and bounds the connections being served. token_inputs
 * gathers flags and environment variables, and server_token or client_token turns them into one
 * token. Both pass given tokens through validated, so the two ends hold the same lower-case form
 * and can be compared byte by byte. ConnectionLimiter follows a connection by its ticket: admit
 * puts it among the waiting, authenticate moves it to the live ones and release drops it from
 * either, all under one mutex.
 */
#include "ostrel/automation/security.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <span>
#include <vector>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include <fmt/core.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "os.hpp"
#include "ostrel/base/nearest_name.hpp"

namespace ostrel::automation::security {
namespace {

using base::json::Value;

constexpr std::string_view TOKEN_ENV = "OSTREL_CONTROL_TOKEN";
constexpr std::string_view TOKEN_FILE_ENV = "OSTREL_CONTROL_TOKEN_FILE";
// generate_token draws 32 random bytes and hex writes two digits for each: 32 * 2 = 64.
constexpr std::size_t TOKEN_LENGTH = 64;
// A token file is a token and some white space; anything much longer is not one.
constexpr std::size_t TOKEN_FILE_MAX = 4096;

AutomationError bad_form() {
  return AutomationError::message("control token must contain exactly 64 hexadecimal characters");
}

AutomationError both_given() {
  return AutomationError::message("use either a control token or a control token file, not both");
}

AutomationError path_error(std::string_view path, int error) {
  return AutomationError::io(fmt::format("{}: {}", base::echoed_path(path), os::message(error)));
}

// Also the answer for a symbolic link at the path, which read_token_file learns of as ELOOP.
AutomationError not_regular(std::string_view path) {
  return AutomationError::io(fmt::format("{}: control token file is not a regular file", path));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Folds upper case to lower, as tokens_equal compares bytes: "AB" from a flag and "ab" from a file
// must end up as the same token.
AutomationResult<std::string> validated(std::string_view text) {
  if (text.size() != TOKEN_LENGTH) return fail(bad_form());
  std::string out(text);
  for (char& c : out) {
    if (!is_hex(c)) return fail(bad_form());
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns a copy, as the pointer from getenv does not outlive the unsetenv calls in token_inputs.
// With require_utf8, a value that is not UTF-8 counts as unset. A variable that is set but empty
// gives an empty string, not nullopt, and so still counts as given.
std::optional<std::string> take_env(std::string_view name, bool require_utf8) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  std::optional<std::string> out;
  if (value && (!require_utf8 || base::is_utf8(value))) out = value;
  return out;
}

// lstat looks at the name itself, so a link that leads nowhere still exists. Every failure of
// lstat reads as absent, not just ENOENT.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Checks and reads what an opened token file holds.
AutomationResult<std::string> read_opened(const std::string& path, int fd) {
  // Asked of the descriptor and not of the path, so the checks below hold for the very file that
  // is read, even if the name is given to another file meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(path_error(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(path));
  if (st.st_uid != ::geteuid())
    return fail(AutomationError::io(fmt::format(
        "{}: control token file belongs to another user (uid {}); it must belong to the user running ostrel-cli", path,
        st.st_uid)));
  // 077 covers the bits of group and others: 0640 & 077 = 040 is refused, 0600 & 077 = 0 passes.
  if ((st.st_mode & 077) != 0)
    return fail(AutomationError::io(fmt::format(
        "{}: control token file is readable by group or others (mode {:o}); restrict it to its owner (e.g. chmod 600)",
        path, st.st_mode & 0777)));
  // O_NONBLOCK was needed for the open alone; the file is known to be regular by now, so the reads
  // go back to blocking mode.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(path_error(path, errno));
  std::string text;
  char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path_error(path, errno));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    // Checked after each chunk, so a huge file costs little: at most 4096 + 1024 = 5120 bytes are
    // held before the read is given up.
    if (text.size() > TOKEN_FILE_MAX) return fail(bad_form());
  }
  if (!base::is_utf8(text)) return fail(AutomationError::io(fmt::format("{}: stream did not contain valid UTF-8", path)));
  std::string_view trimmed = text;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!trimmed.empty() && space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && space(trimmed.back())) trimmed.remove_suffix(1);
  // The case of the digits is left as it is in the file; server_token and client_token fold it
  // through validated.
  if (trimmed.size() != TOKEN_LENGTH || !std::ranges::all_of(trimmed, is_hex)) return fail(bad_form());
  return std::string(trimmed);
}

// The high half of a byte comes first: 0xA7 gives the digits 10 and 7, written "a7".
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

// An existing folder that only its owner, the current user, may use.
bool private_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

// A flag wins over the variable for the same field only. A token flag together with a file
// variable therefore leaves both fields set, which server_token and client_token refuse.
TokenInputs token_inputs(std::optional<std::string> token_flag, std::optional<std::string> file_flag) {
  TokenInputs inputs{std::move(token_flag), std::move(file_flag)};
  // Both variables are read first and then removed, even where a flag won, so that processes
  // started later do not inherit them. unsetenv changes the environment of the whole process, so
  // no other thread may be using it during this call, and a second call finds neither variable.
  std::optional<std::string> env_token = take_env(TOKEN_ENV, true);
  std::optional<std::string> env_file = take_env(TOKEN_FILE_ENV, false);
  if (!inputs.token) inputs.token = std::move(env_token);
  if (!inputs.file) inputs.file = std::move(env_file);
  ::unsetenv(std::string(TOKEN_ENV).c_str());
  ::unsetenv(std::string(TOKEN_FILE_ENV).c_str());
  return inputs;
}

AutomationResult<std::string> generate_token() {
  std::uint8_t bytes[32];
  std::size_t filled = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so each round goes on where the
  // last one ended: after 20 bytes the next asks for 12.
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AutomationError::message(fmt::format("cannot generate control token: {}", os::message(errno))));
    }
    filled += static_cast<std::size_t>(n);
  }
  return hex(bytes);
}

AutomationResult<std::string> read_token_file(const std::string& path) {
  // O_NOFOLLOW: a link could lead anywhere, to a file the user never meant as a secret.
  // O_NONBLOCK: a FIFO would otherwise hold the start until something wrote to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // O_NOFOLLOW concerns the last component only, where a link ends in ELOOP; links among the
    // folders before it are still followed.
    if (errno == ELOOP) return fail(not_regular(path));
    return fail(path_error(path, errno));
  }
  os::Fd file(fd);
  return read_opened(path, file.get());
}

// Writes the token into a temporary and links that to the final name, so no reader meets a
// half-written token there. A target that exists is left as it is and the call fails with EEXIST.
AutomationResult<void> create_token_file(const std::string& path, std::string_view token) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AutomationError::io(fmt::format("{}: {}", folder.string(), ec.message())));
  }
  static std::atomic<std::uint64_t> counter{0};
  // The temporary lies in the target's own folder because a hard link cannot cross file systems.
  // The process id keeps processes apart and the counter keeps calls within one apart: for "ctl"
  // in process 41 the names are ".ctl.41-0.token.tmp", then ".ctl.41-1.token.tmp".
  const std::filesystem::path temp =
      (folder.empty() ? std::filesystem::path(".") : folder) /
      fmt::format(".{}.{}-{}.token.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
  // Private from the moment it exists, as read_opened refuses any access for group or others.
  // O_EXCL fails on a name already there instead of writing into that file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(path_error(path, errno));
  os::Fd file(fd);
  // The first failure is kept in error while the steps run on to the unlink, so the temporary goes
  // whether or not the link was made. The sync comes before the link so that the name does not
  // appear ahead of its contents.
  int error = os::write_all(fd, std::string(token) + "\n");
  if (error == 0) error = os::sync(fd);
  file.reset();
  // link() never replaces: of two creators exactly one places its complete file, and the other
  // sees EEXIST and reads the winner's.
  if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temp.c_str());
  if (error != 0) return fail(path_error(path, error));
  return {};
}

// A given token is used as it is. With a file, the token in the file decides, and a new one is
// stored only if there is no file; with neither, the new token is returned without being stored.
AutomationResult<std::string> server_token(const TokenInputs& inputs) {
  if (inputs.token) {
    if (inputs.file) return fail(both_given());
    return validated(*inputs.token);
  }
  // Drawn before the file is looked at, and simply dropped if the file turns out to hold a token.
  auto generated = generate_token();
  if (!generated) return generated;
  if (!inputs.file) return generated;
  const std::string& path = *inputs.file;
  auto read = read_token_file(path);
  if (read) return validated(*read);
  // A missing file is an Io error and may be created below. An error of another kind, such as
  // bad_form, means the file was read but holds no token; it is reported and the file stays
  // untouched.
  if (read.error().kind() != AutomationError::Kind::Io) return fail(std::move(read.error()));
  if (!path_exists(path)) {
    auto created = create_token_file(path, *generated);
    if (created) return generated;
    // A failed creation is forgiven only if the file is there now, as when another server's link
    // came first. On a full disk there is still no file, and the error is returned.
    if (created.error().kind() != AutomationError::Kind::Io || !path_exists(path)) return fail(std::move(created.error()));
  }
  // The file is there now, placed by another server after the first read or there all along:
  // a fresh read decides, so a stale "no such file" is never the answer.
  auto again = read_token_file(path);
  if (!again) return fail(std::move(again.error()));
  return validated(*again);
}

// Unlike server_token it never creates a file: a token made up here would match no server's.
AutomationResult<std::string> client_token(const TokenInputs& inputs) {
  if (inputs.token) {
    if (inputs.file) return fail(both_given());
    return validated(*inputs.token);
  }
  if (inputs.file) {
    auto read = read_token_file(*inputs.file);
    if (!read) return read;
    return validated(*read);
  }
  return fail(AutomationError::message(
      "bridge mode needs --control-token, --control-token-file, OSTREL_CONTROL_TOKEN, or OSTREL_CONTROL_TOKEN_FILE"));
}

// Stores the token in a new file and returns its path. XDG_RUNTIME_DIR is taken only if it is
// absolute and passes private_folder; otherwise the file goes into a folder under HOME that must
// pass the same test.
AutomationResult<std::string> store_generated_token(std::string_view token) {
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && private_folder(runtime)) {
    folder = runtime;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
      return fail(AutomationError::message(
          "cannot store the control token: neither XDG_RUNTIME_DIR nor HOME names a folder of the user's"));
    folder = std::string(home) + "/.cache/ostrel-cli";
    // This result is not looked at: if .cache could not be made, the mkdir below fails and reports
    // why.
    std::error_code ec;
    std::filesystem::create_directories(std::string(home) + "/.cache", ec);
    // mkdir gives the folder its private mode as it is made. EEXIST is no failure yet, because
    // private_folder judges the folder next, and it refuses a link or another user's folder of
    // that name.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(path_error(folder, errno));
    if (!private_folder(folder))
      return fail(AutomationError::io(
          fmt::format("{}: the token folder must be a folder of the current user with no access for others", folder)));
  }
  // A separate draw, so the file name reveals nothing of the token. Process ids are used again
  // over time; the 8 digits, 32 random bits, keep a new name from meeting an old file's.
  auto suffix = generate_token();
  if (!suffix) return fail(std::move(suffix.error()));
  const std::string path = fmt::format("{}/ostrel-cli-serve-{}-{}.token", folder, ::getpid(), suffix->substr(0, 8));
  if (auto created = create_token_file(path, token); !created) return fail(std::move(created.error()));
  return path;
}

// The 30 seconds bound each single receive or send, not the whole exchange. Returns 0 or the errno
// value; if the second call fails, the first timeout stays set.
int configure_stream(int socket) {
  const timeval timeout{30, 0};
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return errno;
  if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return errno;
  return 0;
}

// Goes through all bytes even after a mismatch, so the time taken does not tell how much of a
// guess was right. Differing bits gather in difference: 'a' ^ 'b' = 3 keeps it nonzero to the end.
// volatile keeps the compiler from ending the loop early.
bool tokens_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return difference == 0;
}

// Returns the reply and whether the line authenticates its sender. The id is echoed on refusal
// too, so the client can match the answer to its request, and every refusal has the same text,
// whatever was wrong.
std::pair<Value, bool> authentication_reply(std::string_view line, std::string_view token) {
  auto parsed = base::json::parse(line);
  Value id;
  bool accepted = false;
  if (parsed && parsed->is_object()) {
    if (const auto it = parsed->find("id"); it != parsed->end()) id = *it;
    const auto method = parsed->find("method");
    const auto params = parsed->find("params");
    if (method != parsed->end() && *method == "auth" && params != parsed->end() && params->is_object()) {
      const auto given = params->find("token");
      if (given != params->end() && given->is_string()) {
        const std::string& text = given->get_ref<const std::string&>();
        // Both lengths are held to 64 because tokens_equal alone would accept two empty strings.
        accepted = text.size() == TOKEN_LENGTH && token.size() == TOKEN_LENGTH && tokens_equal(text, token);
      }
    }
  }
  if (accepted) return {Value{{"id", std::move(id)}, {"ok", true}, {"result", {{"authenticated", true}}}}, true};
  return {Value{{"error", "authentication required"}, {"id", std::move(id)}, {"ok", false}}, false};
}

// nullopt means the line is no "auth" request, malformed JSON included, and is left to the caller.
// The token in a repeated request is not looked at.
std::optional<Value> repeat_auth_reply(std::string_view line) {
  auto parsed = base::json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto method = parsed->find("method");
  if (method == parsed->end() || *method != "auth") return std::nullopt;
  const auto id = parsed->find("id");
  return Value{{"error", "already authenticated"}, {"id", id == parsed->end() ? Value() : *id}, {"ok", false}};
}

namespace {

// What a waiting connection has sent but its thread has not read yet, and whether a line feed is
// among it.
struct Pending {
  std::uint64_t bytes = 0;
  bool line = false;
};

// Looks without taking: MSG_PEEK leaves the data for the connection's own thread, and MSG_DONTWAIT
// keeps admit from blocking while it holds the mutex. bytes counts all that is queued, while the
// line feed is sought in the first 4096 bytes. A socket that fails or has nothing queued gives
// zero and no line.
Pending pending(int socket) {
  Pending out;
  int queued = 0;
  if (::ioctl(socket, FIONREAD, &queued) != 0 || queued <= 0) return out;
  out.bytes = static_cast<std::uint64_t>(queued);
  char peek[4096];
  const ssize_t n = ::recv(socket, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
  out.line = n > 0 && std::memchr(peek, '\n', static_cast<std::size_t>(n)) != nullptr;
  return out;
}

}  // namespace

// Returns the ticket for a new waiting connection, or nullopt if it must be turned away: the live
// places are full, or the waiting ones are and nobody may be dropped for it.
std::optional<std::uint64_t> ConnectionLimiter::admit(int socket) {
  std::lock_guard lock(mutex_);
  if (live_.size() >= limit_) return std::nullopt;
  if (waiting_.size() >= waiting_limit_) {
    // Only a connection that has had its grace may go, so that every client has time to send its
    // line however fast others connect; of those the one that has sent least, the longest waiting
    // of equals. Tickets grow with the time of arrival, so those within their grace are the last.
    // The sockets are asked only for the few that come first by what their threads have read: one
    // whose line is in is passed over, as its thread is about to authenticate it.
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::map<std::uint64_t, Waiting>::iterator> old;
    for (auto it = waiting_.begin(); it != waiting_.end() && now - it->second.since >= grace_; ++it)
      old.push_back(it);
    std::ranges::stable_sort(old, {}, [](const auto& it) { return it->second.heard; });
    auto victim = waiting_.end();
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    constexpr std::size_t ASKED = 8;
    // Each socket asked costs up to two system calls under the mutex, so a round makes at most 16.
    for (std::size_t k = 0; k < old.size() && k < ASKED; ++k) {
      const Pending p = pending(old[k]->second.socket);
      if (p.line) continue;
      // With 10 bytes read and 30 queued a connection counts as 40, so one with 20 read and none
      // queued is dropped before it. The strict comparison keeps the earlier of equals.
      if (const std::uint64_t sent = old[k]->second.heard + p.bytes; sent < least) {
        least = sent;
        victim = old[k];
      }
    }
    if (victim == waiting_.end()) return std::nullopt;
    // Its thread sees the end of the stream and ends; the socket is still open, as its thread
    // releases the ticket before closing it.
    ::shutdown(victim->second.socket, SHUT_RDWR);
    // Frees the place at once. The dropped connection's thread learns of it when heard or
    // authenticate returns false, and its later release finds nothing to remove.
    waiting_.erase(victim);
  }
  const std::uint64_t ticket = next_ticket_++;
  waiting_.emplace(ticket, Waiting{socket, std::chrono::steady_clock::now()});
  return ticket;
}

// False means the ticket no longer waits: it was dropped by admit, released or already
// authenticated.
bool ConnectionLimiter::heard(std::uint64_t ticket, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  const auto it = waiting_.find(ticket);
  if (it == waiting_.end()) return false;
  it->second.heard += bytes;
  return true;
}

// The limit is tested again because admit reserves no live place: with a limit of 2 and one live,
// three clients may be waiting, and only the first to authenticate gets in. At the limit the
// ticket is not erased and keeps its waiting place until release.
bool ConnectionLimiter::authenticate(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (live_.size() >= limit_ || waiting_.erase(ticket) == 0) return false;
  live_.insert(ticket);
  return true;
}

// Takes a ticket in either state, or in neither after admit dropped it. It must come before the
// socket is closed: admit may still query or shut down a waiting socket, and a closed descriptor's
// number can already belong to another connection.
void ConnectionLimiter::release(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (waiting_.erase(ticket) == 0) live_.erase(ticket);
}

std::uint32_t ConnectionLimiter::live() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint32_t>(live_.size());
}

std::uint32_t ConnectionLimiter::waiting() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint32_t>(waiting_.size());
}

}  // namespace ostrel::automation::security
