#pragma once
// Real print servers on the loopback address for the client's tests, each run in a process group
// of its own under a private temporary folder, and torn down with it:
//   - cupsd with a private configuration: printers "Test" (the default) and "Paused" (stopped, not
//     accepting jobs), both raw queues to /dev/null, and the class "Pool"; job files are kept in
//     its spool so a test can read what arrived;
//   - ippeveprinter, a lone IPP printer, beside a private D-Bus: it will not start without a bus
//     to reach DNS-SD through, and `-r off` keeps it from advertising on it; named "localhost",
//     it listens on the loopback address only, and `-k` keeps the documents it was sent.
// Every wait is bounded; a server that does not come up leaves `failure()` with its log.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_ipp_server.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

extern char** environ;

namespace ostrel::print::testing {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A port nothing listens on at this moment.
inline std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(listen_on_loopback(port, 0));
  return port;
}

inline bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// One program in a process group of its own, its output in `log`; the group is ended with it.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
        const std::filesystem::path& log) {
    // Everything exec needs is built before fork: the child only redirects and execs.
    std::vector<std::string> env = extra_env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
    ::close(out);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool exited() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
    return true;
  }
  // SIGTERM to the group, SIGKILL after two seconds.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 40; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Polls `ready` every 50 ms for at most `seconds`; gives up early when the child has exited.
inline bool wait_for(Child& child, double seconds, const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    if (child.exited()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

class CupsServer {
 public:
  static constexpr const char* PROGRAM = "/usr/sbin/cupsd";

  CupsServer() : folder_("ostrel-cups"), dir_(folder_.path()), port_(free_port()) {
    namespace fs = std::filesystem;
    for (const char* d : {"etc", "spool", "cache", "state", "tmp", "log"}) fs::create_directories(dir_ / d);
    const std::string root = dir_.string();
    // No authentication and no browsing: the queues and jobs of this server only, over TCP.
    write_text(dir_ / "etc/cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) +
                                            "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                                            "PreserveJobFiles Yes\nDefaultAuthType None\n"
                                            "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                            "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n");
    write_text(dir_ / "etc/cups-files.conf",
               "ServerRoot " + root + "/etc\nRequestRoot " + root + "/spool\nCacheDir " + root +
                   "/cache\nStateDir " + root + "/state\nTempDir " + root + "/tmp\nErrorLog " + root +
                   "/log/error_log\nAccessLog " + root + "/log/access_log\nPageLog " + root +
                   "/log/page_log\nFileDevice Yes\nSystemGroup root\n");
    write_text(dir_ / "etc/printers.conf",
               "<DefaultPrinter Test>\nInfo Test queue\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\n"
               "</DefaultPrinter>\n<Printer Paused>\nDeviceURI file:///dev/null\nState Stopped\nAccepting No\n"
               "</Printer>\n");
    write_text(dir_ / "etc/classes.conf", "<Class Pool>\nPrinter Test\nState Idle\nAccepting Yes\n</Class>\n");
    child_ = std::make_unique<Child>(
        std::vector<std::string>{PROGRAM, "-f", "-c", root + "/etc/cupsd.conf", "-s", root + "/etc/cups-files.conf"},
        std::vector<std::string>{}, dir_ / "log/out");
    if (!wait_for(*child_, 15, [&] { return accepts(port_); }))
      failure_ = "cupsd did not start: " + read_text(dir_ / "log/out") + read_text(dir_ / "log/error_log");
  }
  ~CupsServer() {
    child_.reset();
    std::filesystem::remove_all(dir_);
  }

  const std::string& failure() const { return failure_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The kept document of a job: the spool's d{id, five digits}-001.
  std::filesystem::path document_of(std::uint32_t job) const {
    char name[32];
    std::snprintf(name, sizeof name, "d%05u-001", job);
    return dir_ / "spool" / name;
  }

 private:
  ostrel::test_support::TempFolder folder_;
  std::filesystem::path dir_;
  std::uint16_t port_;
  std::unique_ptr<Child> child_;
  std::string failure_;
};

class IppEvePrinter {
 public:
  static constexpr const char* PROGRAM = "/usr/sbin/ippeveprinter";
  static constexpr const char* BUS = "/usr/bin/dbus-daemon";

  explicit IppEvePrinter(const std::string& name)
      : folder_("ostrel-ippeve"), dir_(folder_.path()), port_(free_port()) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "spool");
    const std::string socket = (dir_ / "bus").string();
    write_text(dir_ / "bus.conf", "<busconfig>\n<type>session</type>\n<listen>unix:path=" + socket +
                                      "</listen>\n<auth>EXTERNAL</auth>\n<policy context=\"default\">\n"
                                      "<allow send_destination=\"*\" eavesdrop=\"true\"/>\n<allow eavesdrop=\"true\"/>\n"
                                      "<allow own=\"*\"/>\n</policy>\n</busconfig>\n");
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{BUS, "--nofork", "--nopidfile", "--config-file=" + (dir_ / "bus.conf").string()},
        std::vector<std::string>{}, dir_ / "bus.log");
    if (!wait_for(*bus_, 10, [&] { return fs::exists(socket); })) {
      failure_ = "dbus-daemon did not start: " + read_text(dir_ / "bus.log");
      return;
    }
    printer_ = std::make_unique<Child>(
        std::vector<std::string>{PROGRAM, "-k", "-n", "localhost", "-r", "off", "-p", std::to_string(port_),
                                 "-d", (dir_ / "spool").string(), "-f", "application/pdf", name},
        std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket}, dir_ / "printer.log");
    if (!wait_for(*printer_, 15, [&] { return accepts(port_); }))
      failure_ = "ippeveprinter did not start: " + read_text(dir_ / "printer.log");
  }
  ~IppEvePrinter() {
    printer_.reset();
    bus_.reset();
    std::filesystem::remove_all(dir_);
  }

  const std::string& failure() const { return failure_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The kept document of a job, "{id}-{job name}.pdf" in the spool; empty until it is there.
  std::filesystem::path document_of(std::uint32_t job) const {
    const std::string prefix = std::to_string(job) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "spool"))
      if (entry.path().filename().string().starts_with(prefix)) return entry.path();
    return {};
  }

 private:
  ostrel::test_support::TempFolder folder_;
  std::filesystem::path dir_;
  std::uint16_t port_;
  std::unique_ptr<Child> bus_, printer_;
  std::string failure_;
};

}  // namespace ostrel::print::testing
