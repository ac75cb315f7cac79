// lp and lpstat as child processes with their standard streams on pipes. The document goes in on
// a writer thread while this thread drains both outputs, so no size of document can dead-lock
// against what lp prints. The writer blocks SIGPIPE for itself: an lp that stops reading gives
// "Broken pipe", never the end of the process.

#include "ostrel/print/spooler.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ostrel/base/utf8.hpp"

// Turns a job into argument words for lp, feeds it the document and gives back its reply as one
// line fit for display; the same plumbing runs lpstat, whose text becomes the printer list. Both
// paths go through spawn, then drain, then Child::wait, and each needs the child's standard input
// closed on this side before the child can see its end. The building of arguments and the parsing
// of output start no process, so they work on plain values and text alone.
extern char** environ;

namespace ostrel::print::spool {
namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trimmed of Unicode white space at both ends; the text is valid UTF-8.
std::string trimmed(std::string_view s) {
  // A begin equal to s.size() means that no visible character has been seen yet. For " a b " begin
  // becomes 1 and end finishes at 4, which gives "a b"; text of nothing but white space leaves end
  // at 0 and gives an empty string.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, i, base::Utf8Invalid::Replace);
    if (!white_space(c.value)) {
      if (begin == s.size()) begin = i;
      end = i + c.length;
    }
    i += c.length;
  }
  return begin >= end ? std::string() : std::string(s.substr(begin, end - begin));
}

std::string lossy(std::span<const std::uint8_t> bytes) {
  return base::utf8_lossy({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// What lp says reaches a terminal through our message: its control characters and line breaks
// escaped as a print server's words are, so that it can neither act on the terminal nor fake a
// line of our own.
std::string shown(std::string_view text) { return base::escaped_line_text(text); }

// Accepts 1 to 64 bytes of printable ASCII without the space. '=' is refused because lp_args joins
// key and value with it, so a joined option holds exactly one.
bool safe_option_text(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E || c == '"' || c == '/' || c == ':' || c == '=') return false;
  }
  return true;
}

std::string_view sides_word(Sides s) {
  switch (s) {
    case Sides::OneSided: return "sides=one-sided";
    case Sides::TwoSidedLongEdge: return "sides=two-sided-long-edge";
    case Sides::TwoSidedShortEdge: return "sides=two-sided-short-edge";
  }
  return {};
}

// Owns both descriptors of a pipe; -1 marks an end that is closed or was never opened. Closing an
// end twice is harmless, so the early closes in the callers and the destructor do not collide.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_both(); }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void close_both() {
    close_end(0);
    close_end(1);
  }
};

struct Child {
  pid_t pid = -1;
  int wait_status = 0;
  // Reaps the child, starting again when a signal interrupts the wait. The result is 0 or an error
  // number; how the child ended is left in wait_status, which means nothing unless 0 came back.
  int wait() {
    for (;;) {
      if (::waitpid(pid, &wait_status, 0) >= 0) return 0;
      if (errno != EINTR) return errno;
    }
  }
};

// Starts the program with the three pipes; the system's error number when it cannot start.
int spawn(const Command& command, Pipe& in, Pipe& out, Pipe& err, Child& child) {
  // O_CLOEXEC keeps the original descriptors out of the child: an lp that inherited the write end
  // of its own input would never see that input end. The copies made by dup2 below do not carry
  // the flag and stay open.
  if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) return errno;
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // The '=' right after the key makes this a match of the whole name: a key of LANG replaces
    // "LANG=de" but leaves "LANGUAGE=de" in place.
    for (const auto& [k, v] : command.env) replaced = replaced || (entry.starts_with(k) && entry.size() > k.size() && entry[k.size()] == '=');
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [k, v] : command.env) env_text.push_back(k + "=" + v);
  // envp, like argv below, holds pointers into the strings, so it is filled only once env_text has
  // stopped growing; a later push_back there could leave the pointers dangling.
  std::vector<char*> envp;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{command.program};
  words.insert(words.end(), command.words.begin(), command.words.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  // The child starts with the default SIGPIPE and SIGXFSZ whatever this process does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The child would otherwise inherit the signal mask of the calling thread; the empty set lets it
  // start with nothing blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int rc = ::posix_spawnp(&child.pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops its copies of the child's ends, whether or not the start succeeded. With a
  // write end of out or err still open here, drain would never read an end; with the read end of
  // in open, a write to a dead lp would block and not fail with EPIPE.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  return rc;
}

// Reads both pipes to their ends at once; the system's error number when a read fails.
int drain(int out_fd, int err_fd, std::vector<std::uint8_t>& out, std::vector<std::uint8_t>& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::vector<std::uint8_t>* sinks[2] = {&out, &err};
  std::uint8_t piece[16384];
  int open = 2;
  while (open > 0) {
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    for (int i = 0; i < 2; ++i) {
      // revents is tested as a whole and not for POLLIN alone, since a closed pipe may report only
      // POLLHUP; the read then returns 0 and counts as the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) {
        // poll skips negative descriptors and sets their revents to 0, so the other pipe can go on
        // alone. The descriptor itself still belongs to its Pipe, which closes it.
        fds[i].fd = -1;
        --open;
        continue;
      }
      sinks[i]->insert(sinks[i]->end(), piece, piece + n);
    }
  }
  return 0;
}

// Writes the whole document; the system's error number of the first failed write, else 0.
int write_all(int fd, std::span<const std::uint8_t> data) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask of the calling thread is changed and not put back, so this belongs on a thread that
  // ends after the write.
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  int result = 0;
  while (!data.empty()) {
    const std::size_t n = std::min<std::size_t>(data.size(), 2147483647);
    const ssize_t w = ::write(fd, data.data(), n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      result = errno;
      break;
    }
    // Without this, a write that accepts nothing and reports no error would repeat for ever.
    if (w == 0) {
      result = EIO;
      break;
    }
    // A pipe may take only part of the data; the next round goes on from the first byte not yet
    // written.
    data = data.subspan(static_cast<std::size_t>(w));
  }
  if (result == EPIPE) {
    // The signal this write raised stays with this thread; take it so that it is never delivered.
    const timespec now{0, 0};
    ::sigtimedwait(&pipe_signal, nullptr, &now);
  }
  return result;
}

}  // namespace

// Each word reaches lp as an argument of its own, with no shell between, so spaces or quotes in a
// title need no escaping. Without a printer there is no -d, and lp picks its default destination.
std::vector<std::string> lp_args(const Job& job) {
  std::vector<std::string> w;
  if (job.printer) {
    w.emplace_back("-d");
    w.push_back(*job.printer);
  }
  w.emplace_back("-n");
  // The count is held within 1 to 999: 0 asks for one copy, 5000 for 999.
  w.push_back(std::to_string(std::clamp<std::uint32_t>(job.copies, 1, 999)));
  w.emplace_back("-t");
  w.push_back(job.title);
  w.emplace_back("-o");
  w.emplace_back(job.collate ? "collate=true" : "collate=false");
  if (job.sides) {
    w.emplace_back("-o");
    w.emplace_back(sides_word(*job.sides));
  }
  if (job.monochrome) {
    w.emplace_back("-o");
    w.emplace_back("print-color-mode=monochrome");
  }
  w.emplace_back("-o");
  w.emplace_back(job.fit_to_page ? "print-scaling=auto-fit" : "fit-to-page=false");
  static constexpr std::string_view RESERVED[] = {"Duplex", "Collate", "PageSize", "PageRegion", "ImageableArea",
                                                  "PaperDimension"};
  for (const auto& [key, value] : job.options) {
    // An option that fails the test is left out without an error and the rest of the job goes on.
    // The reserved names below are dropped in the same way, so they cannot compete with the words
    // already set for sides, collation and scaling.
    if (!safe_option_text(key) || !safe_option_text(value)) continue;
    if (std::find(std::begin(RESERVED), std::end(RESERVED), key) != std::end(RESERVED)) continue;
    w.emplace_back("-o");
    w.push_back(key + "=" + value);
  }
  return w;
}

// Shows the same words that submit_with_progress runs, because both take them from lp_args;
// nothing is started.
std::expected<std::vector<std::string>, Error> command_preview(const Job& job) {
  std::vector<std::string> words{"lp"};
  auto args = lp_args(job);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string job_message(std::span<const std::uint8_t> bytes) {
  std::string text = trimmed(lossy(bytes));
  static constexpr std::string_view SUFFIX = "(0 file(s))";
  if (text.size() >= SUFFIX.size() && std::string_view(text).ends_with(SUFFIX)) {
    text.resize(text.size() - SUFFIX.size());
    // Cutting the suffix leaves the space before it: "request id is Office-12 (0 file(s))" becomes
    // "request id is Office-12 " and needs this second trim. The first trim had to come earlier,
    // as a trailing line break would hide the suffix.
    text = trimmed(text);
  }
  return shown(text);
}

std::expected<std::string, Error> submit_with_progress(std::span<const std::uint8_t> document, const Job& job) {
  Pipe in, out, err;
  Child child;
  const Command command{"lp", lp_args(job), {}};
  if (const int rc = spawn(command, in, out, err, child); rc != 0)
    return std::unexpected("the print spooler is not available: " + std::string(std::strerror(rc)));

  int write_error = 0;
  std::vector<std::uint8_t> out_bytes, err_bytes;
  int read_error = 0, wait_error = 0;
  {
    // The end of this block joins the writer, so write_error is read below only after the thread
    // has finished with it. The variables the thread refers to are declared outside the block and
    // outlive it.
    std::jthread writer;
    try {
      writer = std::jthread([&] {
        pthread_setname_np(pthread_self(), "print job");
        write_error = in.fd[1] < 0 ? -1 : write_all(in.fd[1], document);
        // This close tells lp that the document is complete. If it were left out, lp would wait
        // for more input and drain would wait for lp.
        in.close_end(1);
      });
    } catch (const std::system_error& e) {
      ::kill(child.pid, SIGKILL);
      // The kill comes before this close, since lp could take the end of its input for a complete,
      // empty document. The wait then reaps the child.
      in.close_end(1);
      child.wait();
      return std::unexpected("the print job could not be sent to the spooler: " + std::string(e.code().message()));
    }
    read_error = drain(out.fd[0], err.fd[0], out_bytes, err_bytes);
    wait_error = child.wait();
  }
  if (read_error || wait_error)
    return std::unexpected("the print spooler is not available: " + std::string(std::strerror(read_error ? read_error : wait_error)));
  // The exit status is judged before write_error: an lp that refuses a job early also breaks the
  // pipe, and its own words say more than "Broken pipe". A death by signal counts as a refusal
  // too.
  if (!WIFEXITED(child.wait_status) || WEXITSTATUS(child.wait_status) != 0) {
    const std::string text = trimmed(lossy(err_bytes));
    return std::unexpected(text.empty() ? std::string("the print job was refused") : shown(text));
  }
  if (write_error == -1) return std::unexpected(std::string("the print job could not be sent to the spooler: no pipe to the spooler"));
  if (write_error != 0)
    return std::unexpected("the print job could not be sent to the spooler: " + std::string(std::strerror(write_error)));
  return job_message(out_bytes);
}

// The C locale keeps the output in the fixed English wording that the parsers below match, such as
// "printer " and "system default destination:".
Command lpstat_with(std::vector<std::string> words) {
  return Command{"lpstat", std::move(words), {{"LC_ALL", "C"}, {"LANG", "C"}, {"SOFTWARE", "Wendle"}}};
}

// Gives nullopt only when the start or a read fails. The exit status is not looked at, so a
// program that fails without output gives an empty string; its error output is read, so that it
// cannot block, and then dropped.
std::optional<std::string> capture(const Command& command) {
  Pipe in, out, err;
  Child child;
  if (spawn(command, in, out, err, child) != 0) return std::nullopt;
  in.close_end(1);
  std::vector<std::uint8_t> out_bytes, err_bytes;
  const int read_error = drain(out.fd[0], err.fd[0], out_bytes, err_bytes);
  child.wait();
  if (read_error) return std::nullopt;
  return lossy(out_bytes);
}

namespace {

template <class F>
void each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The first matching line wins. Without one the result is nullopt, which marks no printer as the
// default.
std::optional<std::string> default_destination(std::string_view text) {
  std::optional<std::string> found;
  each_line(text, [&](std::string_view line) {
    static constexpr std::string_view PREFIX = "system default destination:";
    if (!found && line.starts_with(PREFIX)) found = trimmed(line.substr(PREFIX.size()));
  });
  return found;
}

}  // namespace

std::vector<Printer> parse_lpstat(std::string_view text) {
  const auto def = default_destination(text);
  std::vector<Printer> out;
  each_line(text, [&](std::string_view line) {
    if (!line.starts_with("printer ")) return;
    std::string rest = trimmed(line.substr(8));
    // The name is the first word after the prefix: "printer Office is idle." gives "Office". Lines
    // that do not start with "printer " are passed over.
    const auto space = rest.find_first_of(" \t\v\f\r");
    if (space != std::string::npos) rest.resize(space);
    if (rest.empty()) return;
    out.push_back(Printer{rest, def && rest == *def});
  });
  return out;
}

std::vector<std::string> parse_lpstat_e(std::string_view text) {
  std::vector<std::string> out;
  each_line(text, [&](std::string_view line) {
    std::string name = trimmed(line);
    if (!name.empty()) out.push_back(std::move(name));
  });
  return out;
}

// Printers from the first text keep their order and come first; the second text only adds names
// not yet in the list, and so drops its own duplicates as well.
std::vector<Printer> printers_parsed(std::string_view lpstat_pd, const std::optional<std::string>& lpstat_e) {
  std::vector<Printer> out = parse_lpstat(lpstat_pd);
  const auto def = default_destination(lpstat_pd);
  if (!lpstat_e) return out;
  for (std::string& name : parse_lpstat_e(*lpstat_e)) {
    if (std::any_of(out.begin(), out.end(), [&](const Printer& p) { return p.name == name; })) continue;
    // Worked out before the push below, which moves name away.
    const bool is_default = def && name == *def;
    out.push_back(Printer{std::move(name), is_default});
  }
  return out;
}

// A failed first call gives an empty list; a failed second one still leaves the printers of the
// first.
std::vector<Printer> printers() {
  const auto first = capture(lpstat_with({"-p", "-d"}));
  if (!first) return {};
  return printers_parsed(*first, capture(lpstat_with({"-e"})));
}

}  // namespace ostrel::print::spool
