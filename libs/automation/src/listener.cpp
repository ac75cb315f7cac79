// The loopback accept loop and its waiting room.

#include "ostrel/automation/listener.hpp"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "ostrel/automation/budgets.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::automation::rpc {
namespace {

using RoomClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every waiting connection may have this much of its first line read. A longer line needs one of
// LONG_LINES places, each good for a whole request line, so that the room holds at most this many
// of them; a connection that finds none free is not read (what it sends waits in the kernel's
// buffers) until a place is given to it, in the order they asked.
constexpr std::size_t LINE_ALLOWANCE = 4096;
constexpr std::size_t LONG_LINES = 64;
constexpr std::size_t READ_CHUNK = 65536;
// New connections taken per turn of the loop, so that those waiting are read in between.
constexpr int ACCEPTS_AT_ONCE = 256;
constexpr std::uint64_t LISTENER_KEY = ~std::uint64_t{0};
constexpr std::uint64_t WAKE_KEY = LISTENER_KEY - 1;
constexpr std::uint32_t READABLE = EPOLLIN | EPOLLRDHUP;

void turn_away(int socket) {
  const base::json::Value refusal{{"error", "connection limit reached"}, {"id", nullptr}, {"ok", false}};
  const std::string line = reply_line(refusal) + "\n";
  // A new socket's send buffer is empty: the reply fits, and a client that reads nothing holds up
  // nobody.
  (void)::send(socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(socket);
}

// The bytes of the lines that hold only white space, from the front.
std::size_t blank_prefix(const std::string& text) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string::npos || text.find_first_not_of(" \t\r\v\f", start) < feed) return start;
    start = feed + 1;
  }
}

// The connections served on threads of their own, so that a stop can cut them off and wait for
// their threads.
struct Crew {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<int> sockets;
};

class Room {
 public:
  Room(SharedHeadless& shared, int listener, const std::string& token, security::ConnectionLimiter& limiter,
       milliseconds window)
      : shared_(shared),
        listener_(listener),
        token_(token),
        limiter_(limiter),
        window_(window),
        chunk_(READ_CHUNK) {}
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  ~Room() {
    while (!guests_.empty()) drop(guests_.begin());
    {
      std::unique_lock lock(crew_->mutex);
      for (const int socket : crew_->sockets) ::shutdown(socket, SHUT_RDWR);
      crew_->ended.wait(lock, [this] { return crew_->sockets.empty(); });
    }
    if (wake_ >= 0) ::close(wake_);
    if (epoll_ >= 0) ::close(epoll_);
  }

  // 0, or the errno that kept the loop from starting.
  int open() {
    const int flags = ::fcntl(listener_, F_GETFL);
    if (flags < 0 || ::fcntl(listener_, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return errno;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return errno;
    if (!watch(EPOLL_CTL_ADD, listener_, LISTENER_KEY, EPOLLIN) ||
        !watch(EPOLL_CTL_ADD, wake_, WAKE_KEY, EPOLLIN))
      return errno;
    return 0;
  }

  void run(const std::stop_token& stop) {
    const std::stop_callback wake(stop, [this] {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    });
    std::vector<epoll_event> events(256);
    while (!stop.stop_requested()) {
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout());
      if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(milliseconds(10));
      for (int k = 0; k < ready; ++k) {
        const std::uint64_t key = events[static_cast<std::size_t>(k)].data.u64;
        if (key == LISTENER_KEY) {
          accept_some();
        } else if (key == WAKE_KEY) {
          std::uint64_t count = 0;
          (void)!::read(wake_, &count, sizeof count);
        } else {
          heard_from(key, events[static_cast<std::size_t>(k)].events);
        }
      }
      const auto now = RoomClock::now();
      if (resume_ && now >= *resume_ && watch(EPOLL_CTL_MOD, listener_, LISTENER_KEY, EPOLLIN))
        resume_.reset();
      // Tickets grow with the time of arrival, and so do the deadlines.
      while (!guests_.empty() && guests_.begin()->second.deadline <= now) drop(guests_.begin());
    }
  }

 private:
  struct Guest {
    int socket;
    RoomClock::time_point deadline;
    std::string received;    // the first line so far, blank lines before it dropped
    bool long_line = false;  // holds one of the places of long lines
    bool parked = false;     // not read until it is given one
  };
  using Guests = std::map<std::uint64_t, Guest>;

  bool watch(int operation, int fd, std::uint64_t key, std::uint32_t events) const {
    epoll_event e{};
    e.events = events;
    e.data.u64 = key;
    return ::epoll_ctl(epoll_, operation, fd, &e) == 0;
  }

  // Until the next deadline or the end of a rest of the listener; -1 for none.
  int timeout() const {
    std::optional<RoomClock::time_point> next = resume_;
    if (!guests_.empty())
      next = std::min(next.value_or(RoomClock::time_point::max()), guests_.begin()->second.deadline);
    if (!next) return -1;
    const auto left = std::chrono::ceil<milliseconds>(*next - RoomClock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
  }

  void accept_some() {
    for (int k = 0; k < ACCEPTS_AT_ONCE; ++k) {
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket >= 0) {
        delay_ = milliseconds{0};
        take(socket);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Descriptors or memory short: the listener rests, so that the loop does not spin on it.
      delay_ = next_accept_delay(delay_);
      if (watch(EPOLL_CTL_MOD, listener_, LISTENER_KEY, 0)) resume_ = RoomClock::now() + delay_;
      return;
    }
  }

  void take(int socket) {
    const std::optional<std::uint64_t> ticket = limiter_.admit(socket);
    if (!ticket) {
      turn_away(socket);
      return;
    }
    if (!watch(EPOLL_CTL_ADD, socket, *ticket, READABLE)) {
      limiter_.release(*ticket);
      turn_away(socket);
      return;
    }
    guests_.emplace(*ticket, Guest{socket, RoomClock::now() + window_, {}});
    // A client that sent its line at once has it read now, before anyone can push it out.
    heard_from(*ticket, EPOLLIN);
  }

  void heard_from(std::uint64_t ticket, std::uint32_t events) {
    const auto it = guests_.find(ticket);
    if (it == guests_.end()) return;
    Guest& guest = it->second;
    if (guest.parked) {
      if ((events & (EPOLLHUP | EPOLLERR)) != 0) drop(it);
      return;
    }
    if (guest.received.size() >= LINE_ALLOWANCE && !guest.long_line) {
      if (long_lines_ < LONG_LINES) {
        guest.long_line = true;
        ++long_lines_;
      } else if (watch(EPOLL_CTL_MOD, guest.socket, ticket, 0)) {
        guest.parked = true;
        parked_.push_back(ticket);
        return;
      }
    }
    const std::size_t room = REQUEST_LINE_LIMIT + 1 - guest.received.size();
    const ssize_t n = ::recv(guest.socket, chunk_.data(), std::min(room, chunk_.size()), MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) drop(it);
      return;
    }
    // The end of the stream, or cut off by the limiter for a newcomer.
    if (n == 0 || !limiter_.heard(ticket, static_cast<std::size_t>(n))) {
      drop(it);
      return;
    }
    guest.received.append(chunk_.data(), static_cast<std::size_t>(n));
    guest.received.erase(0, blank_prefix(guest.received));
    if (guest.received.find('\n') != std::string::npos || guest.received.size() > REQUEST_LINE_LIMIT)
      hand_over(it);
  }

  // Takes the guest out of the room's books; its socket stays open.
  Guest leave(Guests::iterator it) {
    const std::uint64_t ticket = it->first;
    Guest guest = std::move(it->second);
    (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, guest.socket, nullptr);
    guests_.erase(it);
    if (guest.parked) std::erase(parked_, ticket);
    if (guest.long_line) {
      --long_lines_;
      // The place goes to the first still waiting for one.
      while (!parked_.empty()) {
        const std::uint64_t next = parked_.front();
        parked_.pop_front();
        const auto found = guests_.find(next);
        if (found == guests_.end() || !found->second.parked) continue;
        if (!watch(EPOLL_CTL_MOD, found->second.socket, next, READABLE)) continue;
        found->second.parked = false;
        found->second.long_line = true;
        ++long_lines_;
        break;
      }
    }
    return guest;
  }

  void drop(Guests::iterator it) {
    const std::uint64_t ticket = it->first;
    const Guest guest = leave(it);
    // Released first: the limiter may cut off a waiting connection's socket until then.
    limiter_.release(ticket);
    ::close(guest.socket);
  }

  void hand_over(Guests::iterator it) {
    const std::uint64_t ticket = it->first;
    Guest guest = leave(it);
    const int socket = guest.socket;
    const auto left =
        std::max(std::chrono::ceil<milliseconds>(guest.deadline - RoomClock::now()), milliseconds{1});
    {
      std::lock_guard lock(crew_->mutex);
      crew_->sockets.insert(socket);
    }
    try {
      std::thread([&shared = shared_, &token = token_, &limiter = limiter_, crew = crew_, socket, ticket,
                   left, received = std::move(guest.received)]() mutable {
        (void)serve_tcp_connection(
            shared, socket, token, left, [&] { return limiter.authenticate(ticket); },
            [&](std::size_t bytes) { limiter.heard(ticket, bytes); }, std::move(received));
        limiter.release(ticket);
        std::lock_guard lock(crew->mutex);
        crew->sockets.erase(socket);
        ::close(socket);
        crew->ended.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // Out of threads: this connection is turned away like one over the limit, the server goes on.
      {
        std::lock_guard lock(crew_->mutex);
        crew_->sockets.erase(socket);
      }
      limiter_.release(ticket);
      turn_away(socket);
    }
  }

  SharedHeadless& shared_;
  const int listener_;
  const std::string& token_;
  security::ConnectionLimiter& limiter_;
  const milliseconds window_;
  int epoll_ = -1;
  int wake_ = -1;
  Guests guests_;                     // by ticket
  std::size_t long_lines_ = 0;        // places taken
  std::deque<std::uint64_t> parked_;  // tickets waiting for a place, in the order they asked
  milliseconds delay_{0};
  std::optional<RoomClock::time_point> resume_;  // when the resting listener is watched again
  std::vector<char> chunk_;
  std::shared_ptr<Crew> crew_ = std::make_shared<Crew>();
};

}  // namespace

milliseconds next_accept_delay(milliseconds previous) {
  return std::clamp(previous * 2, milliseconds{10}, milliseconds{1000});
}

int serve_listener(SharedHeadless& shared, int listener, const std::string& token,
                   security::ConnectionLimiter& limiter, milliseconds window, std::stop_token stop) {
  Room room(shared, listener, token, limiter, window);
  if (const int error = room.open(); error != 0) return error;
  room.run(stop);
  return 0;
}

}  // namespace ostrel::automation::rpc
