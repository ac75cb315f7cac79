// The line transport and the JSON-RPC service of the MCP server.
//
// Threads: the input pump reads the input stream, the output pump writes the output stream, the
// calling thread runs the service, and a pool runs the requests that take long. Both pumps wait in
// poll() beside a wake-up descriptor, so the service can always stop them and join them, even when
// the client neither sends nor reads.
//
// Every queue between the threads is bounded, the pool's waiting requests included: a client that
// sends without reading fills them in turn (replies, workers, waiting requests, the request pipe)
// and then simply is not read any more, whatever it sends.

#include "protocol.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "ostrel/automation/error.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::mcp {
namespace {

constexpr std::size_t READ_BUFFER = 8192;
constexpr std::size_t PIPE_CAPACITY = 1'048'576;
constexpr std::size_t ERROR_QUEUE_CAPACITY = 16;
// Each worker holds the reply it has made until the output takes it, so the workers bound what a
// client that reads nothing can make the server hold. More would not run tool calls sooner: the
// engine session, and the editor's connection, take one operation at a time.
constexpr std::size_t MAX_WORKERS = 8;

// ---- wake-ups ------------------------------------------------------------------------------------

class WakeFd {
 public:
  WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` or the wake-up fires; false on the wake-up.
bool wait_ready(int fd, short events, const WakeFd& wake) {
  pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the read or write report the fault
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

std::string os_error(int err) { return std::strerror(err); }

// ---- the queues between the threads ----------------------------------------------------------------

// A queue from writers to one reader, in lanes: an item joins its lane while the lane is empty or
// its cost keeps the lane within its capacity, and a push waits for that room. A pop takes from the
// first lane that holds an item, so an earlier lane overtakes a later one. A push fails once the
// reader has closed; a pop answers nothing once the writer has closed and every lane is empty.
template <typename T, std::size_t Lanes>
class BoundedQueue {
 public:
  struct Lane {
    std::size_t capacity;
    std::size_t (*cost)(const T&);
  };
  explicit BoundedQueue(std::array<Lane, Lanes> lanes) : lanes_(lanes) {}

  // While no room comes, `waiting` is called (outside the lock) after every `patience`.
  bool push(T item, std::size_t lane = 0, std::chrono::milliseconds patience = {},
            const std::function<void()>& waiting = {}) {
    std::unique_lock lock(mutex_);
    const std::size_t cost = lanes_[lane].cost(item);
    const auto room = [&] {
      return reader_closed_ || items_[lane].empty() || used_[lane] + cost <= lanes_[lane].capacity;
    };
    if (waiting) {
      while (!space_.wait_for(lock, patience, room)) {
        lock.unlock();
        waiting();
        lock.lock();
      }
    }
    space_.wait(lock, room);
    if (reader_closed_) return false;
    used_[lane] += cost;
    items_[lane].push_back(std::move(item));
    ready_.notify_one();
    return true;
  }
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    const auto first = [&] {
      return std::find_if(items_.begin(), items_.end(), [](const std::deque<T>& q) { return !q.empty(); });
    };
    ready_.wait(lock, [&] { return first() != items_.end() || writer_closed_; });
    const auto lane = first();
    if (lane == items_.end()) return std::nullopt;
    T item = std::move(lane->front());
    lane->pop_front();
    const auto k = static_cast<std::size_t>(lane - items_.begin());
    used_[k] -= lanes_[k].cost(item);
    space_.notify_all();
    return item;
  }
  void close_writer() {
    std::lock_guard lock(mutex_);
    writer_closed_ = true;
    ready_.notify_all();
  }
  void close_reader() {
    std::lock_guard lock(mutex_);
    reader_closed_ = true;
    space_.notify_all();
  }

 private:
  const std::array<Lane, Lanes> lanes_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::array<std::deque<T>, Lanes> items_;
  std::array<std::size_t, Lanes> used_{};
  bool writer_closed_ = false;
  bool reader_closed_ = false;
};

// A parsed input line on its way to the service; counted by its bytes and line feed.
struct Line {
  std::string text;
  Value value;
};

std::size_t line_cost(const Line& line) { return line.text.size() + 1; }
std::size_t text_cost(const std::string& line) { return line.size() + 1; }
std::size_t one(const std::string&) { return 1; }

class RequestPipe : public BoundedQueue<Line, 1> {
 public:
  RequestPipe() : BoundedQueue(std::array{Lane{PIPE_CAPACITY, line_cost}}) {}
};

// What the output pump writes: the input pump's parse errors, which go first, and the replies.
class ReplyChannel : public BoundedQueue<std::string, 2> {
 public:
  ReplyChannel() : BoundedQueue(std::array{Lane{ERROR_QUEUE_CAPACITY, one}, Lane{PIPE_CAPACITY, text_cost}}) {}
  bool push_error(std::string line) { return push(std::move(line), 0); }
  bool push_reply(std::string line) { return push(std::move(line), 1); }
};

// ---- text checks ---------------------------------------------------------------------------------

// The byte index where the UTF-8 encoding breaks, if it does.
std::optional<std::size_t> utf8_fault(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t min;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return i;
    }
    if (i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::nullopt;
}

// Whether valid UTF-8 text holds only white space (Unicode's White_Space characters).
bool blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else {
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!space) return false;
    i += len;
  }
  return true;
}

std::string parse_error_line(std::string_view message) {
  Value reply = {{"jsonrpc", "2.0"},
                 {"id", nullptr},
                 {"error", {{"code", -32700}, {"message", fmt::format("parse error: {}", message)}}}};
  return base::json::to_text(reply, base::json::Layout::Compact);
}

// What the other threads see of the output pump: whether it has ended, when it last wrote, and
// whether it is waiting for the client to make room.
struct OutputWatch {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool stalled = false;
  std::optional<std::chrono::steady_clock::time_point> last_write;

  void set_stalled(bool value) {
    std::lock_guard lock(mutex);
    stalled = value;
  }
  bool is_stalled() {
    std::lock_guard lock(mutex);
    return stalled;
  }
};

// ---- the pumps -------------------------------------------------------------------------------------

std::expected<void, ServeError> input_pump(int in_fd, RequestPipe& requests, ReplyChannel& channel,
                                           const WakeFd& wake, OutputWatch& watch, const Notice& notice) {
  // The notice goes out when reading stops because the client reads nothing, at most once in a
  // while: a client that reads in bursts is not reported at every burst.
  std::optional<std::chrono::steady_clock::time_point> noticed;
  const std::function<void()> stopped_reading = [&] {
    if (!notice || !watch.is_stalled()) return;
    const auto now = std::chrono::steady_clock::now();
    if (noticed && now - *noticed < std::chrono::seconds(10)) return;
    noticed = now;
    notice(STALL_NOTICE);
  };
  std::vector<char> buffer(READ_BUFFER);
  std::size_t start = 0, end = 0;
  std::string line;
  bool at_eof = false;
  auto stop = [&](std::expected<void, ServeError> r) {
    requests.close_writer();
    return r;
  };
  for (;;) {
    // One line: pieces up to and including a line feed, capped before each piece is appended.
    line.clear();
    bool complete = false;
    while (!complete) {
      if (start == end) {
        if (at_eof) break;
        if (!wait_ready(in_fd, POLLIN, wake)) return stop({});
        const ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return stop(std::unexpected(ServeError{true, os_error(errno)}));
        }
        if (n == 0) {
          at_eof = true;
          break;
        }
        start = 0;
        end = static_cast<std::size_t>(n);
      }
      const char* piece = buffer.data() + start;
      const void* lf = std::memchr(piece, '\n', end - start);
      const std::size_t len = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - piece) + 1 : end - start;
      if (line.size() + len > LINE_LIMIT) {
        return stop(std::unexpected(ServeError{true, fmt::format("request exceeds {} bytes", LINE_LIMIT)}));
      }
      line.append(piece, len);
      start += len;
      complete = lf != nullptr;
    }
    if (!complete && line.empty()) return stop({});
    if (complete) {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (auto at = utf8_fault(line)) {
      return stop(std::unexpected(ServeError{true, fmt::format("invalid utf-8 sequence from index {}", *at)}));
    }
    if (blank(line)) {
      if (!complete) return stop({});
      continue;
    }
    base::json::Result<Value> parsed = std::unexpected(base::json::Error());
    try {
      parsed = base::json::parse(line);
    } catch (const std::bad_alloc&) {
      // A request the process has no room to read is answered as one it could not parse.
      parsed = std::unexpected(base::json::Error(automation::NO_MEMORY_FOR_REQUEST));
    }
    if (!parsed) {
      if (!channel.push_error(parse_error_line(parsed.error().message()))) return stop({});
    } else if (!requests.push(Line{line, std::move(*parsed)}, 0, STALL_NOTICE_AFTER, stopped_reading)) {
      return stop({});
    }
    if (!complete) return stop({});
  }
}

bool writable_now(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Writes a pipe's atomic unit at a time, and only once poll() has reported room, so that a write
// never blocks inside the kernel where no wake-up can reach it: a client that stops reading leaves
// the pump waiting in poll(), where the service sees it stalled and can stop it.
std::expected<void, ServeError> write_all(int fd, std::string_view bytes, const WakeFd& wake, OutputWatch& watch) {
  while (!bytes.empty()) {
    if (!writable_now(fd)) {
      watch.set_stalled(true);
      const bool ready = wait_ready(fd, POLLOUT, wake);
      watch.set_stalled(false);
      if (!ready) return std::unexpected(ServeError{true, "output aborted"});
    }
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(ServeError{true, os_error(errno)});
    }
    if (n == 0) return std::unexpected(ServeError{true, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
    std::lock_guard lock(watch.mutex);
    watch.last_write = std::chrono::steady_clock::now();
  }
  return {};
}

std::expected<void, ServeError> output_pump(int out_fd, ReplyChannel& channel, const WakeFd& wake, OutputWatch& watch) {
  std::string out;
  std::expected<void, ServeError> result;
  while (auto line = channel.pop()) {
    out.assign(*line);
    out.push_back('\n');
    if (auto w = write_all(out_fd, out, wake, watch); !w) {
      channel.close_reader();
      result = std::move(w);
      break;
    }
  }
  std::lock_guard lock(watch.mutex);
  watch.done = true;
  watch.ended.notify_all();
  return result;
}

// ---- the pool --------------------------------------------------------------------------------------

// Threads that run long requests; a new one starts when all are busy, up to MAX_WORKERS. A post
// waits while WAITING_REQUESTS, or WAITING_REQUEST_BYTES of request lines, wait for a worker.
class TaskPool {
 public:
  ~TaskPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      work_.notify_all();
    }
    for (auto& t : threads_) t.join();
  }
  void post(std::function<void()> task, std::size_t cost) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] {
      return tasks_.empty() || (tasks_.size() < WAITING_REQUESTS && waiting_bytes_ + cost <= WAITING_REQUEST_BYTES);
    });
    tasks_.push_back(Task{std::move(task), cost});
    waiting_bytes_ += cost;
    ++pending_;
    if (idle_ == 0 && threads_.size() < MAX_WORKERS) {
      try {
        threads_.emplace_back([this] { work(); });
        return;
      } catch (const std::system_error&) {
        // A thread that cannot start (its stack does not fit what an address-space limit leaves)
        // leaves the task to the workers there are, or to this thread when there are none.
        if (threads_.empty()) {
          run_here(lock);
          return;
        }
      }
    }
    work_.notify_one();
  }
  // Waits until every posted task has ended.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  struct Task {
    std::function<void()> run;
    std::size_t cost;
  };

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;
      run_here(lock);
    }
  }

  // The first waiting task, run on the calling thread with the lock let go meanwhile.
  void run_here(std::unique_lock<std::mutex>& lock) {
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    waiting_bytes_ -= task.cost;
    space_.notify_all();
    lock.unlock();
    task.run();
    task.run = nullptr;  // what the task captured goes before the next wait
    lock.lock();
    if (--pending_ == 0) done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_, done_, space_;
  std::deque<Task> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t pending_ = 0;
  std::size_t waiting_bytes_ = 0;
  bool stopping_ = false;
};

// ---- the service -----------------------------------------------------------------------------------

std::string error_line(const Value& id, const RpcError& e) {
  Value error = {{"code", e.code}, {"message", e.message}};
  if (!e.data.is_null()) error["data"] = e.data;
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += base::json::to_text(id, base::json::Layout::Compact);
  out += R"(,"error":)";
  out += base::json::to_text(error, base::json::Layout::Compact);
  out += '}';
  return out;
}

std::string reply_line(const Value& id, const Reply& reply) {
  if (reply.error) return error_line(id, *reply.error);
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += base::json::to_text(id, base::json::Layout::Compact);
  out += R"(,"result":)";
  if (reply.result_text) {
    out += *reply.result_text;
  } else if (reply.result.is_null()) {
    out += "{}";
  } else {
    out += base::json::to_text(reply.result, base::json::Layout::Compact);
  }
  out += '}';
  return out;
}

class Service final : public Peer {
 public:
  Service(Handler& handler, RequestPipe& requests, ReplyChannel& channel)
      : handler_(handler), requests_(requests), channel_(channel) {}

  bool notify(std::string_view method, const Value& params) override {
    std::string out = R"({"jsonrpc":"2.0","method":)";
    out += base::json::to_text(Value(method), base::json::Layout::Compact);
    out += R"(,"params":)";
    out += base::json::to_text(params, base::json::Layout::Compact);
    out += '}';
    return channel_.push_reply(std::move(out));
  }

  std::expected<void, ServeError> run() {
    std::expected<void, ServeError> result;
    while (auto line = requests_.pop()) {
      if (auto r = dispatch(std::move(*line)); !r) {
        result = std::move(r);
        break;
      }
    }
    requests_.close_reader();
    closing_->store(true);
    while (!open_.empty()) answer_oldest_open();
    pool_.wait_idle();
    channel_.close_writer();
    return result;
  }

  // Nobody will read the answers any more: requests not yet begun are dropped instead of run.
  void abandon() { abandoned_.store(true); }

 private:
  static bool valid_id(const Value& id) { return id.is_string() || id.is_number_integer(); }
  static std::string key_of(const Value& id) { return base::json::to_text(id, base::json::Layout::Compact); }

  // A request kept open without a thread, with the reply it gets when it ends.
  struct Open {
    Value id;
    std::string key;
    Reply reply;
  };

  std::expected<void, ServeError> dispatch(Line line) {
    const Value& msg = line.value;
    const Value* method = msg.is_object() && msg.contains("method") ? &msg["method"] : nullptr;
    const bool has_id = msg.is_object() && msg.contains("id");
    if (method == nullptr || !method->is_string()) {
      // A response to a request of ours (we send none) is dropped; anything else is refused.
      if (msg.is_object() && has_id && (msg.contains("result") || msg.contains("error"))) return {};
      const Value id = has_id && valid_id(msg["id"]) ? msg["id"] : Value(nullptr);
      channel_.push_reply(error_line(id, RpcError{-32600, "Invalid Request", nullptr}));
      return {};
    }
    const std::string& name = method->get_ref<const std::string&>();
    Value params = msg.contains("params") ? msg["params"] : Value(nullptr);
    if (!has_id) {
      notification(name, params);
      return {};
    }
    const Value& id = msg["id"];
    if (!valid_id(id)) {
      channel_.push_reply(error_line(nullptr, RpcError{-32600, "Invalid Request", nullptr}));
      return {};
    }
    if (!initialized_ && name != "initialize") {
      if (name == "ping") {
        channel_.push_reply(reply_line(id, Reply::value(Value::object())));
        return {};
      }
      const std::string why = fmt::format("expected initialize request, got `{}`", name);
      channel_.push_reply(error_line(id, RpcError{-32600, why, nullptr}));
      return std::unexpected(ServeError{false, fmt::format("MCP init: {}", why)});
    }
    const std::size_t cost = line.text.size() + 1;
    Request request{id, name, std::move(params), std::move(line.text)};
    if (name == "initialize") {
      RequestContext context{this, never_, closing_};
      const Reply reply = handler_.handle(request, context);
      channel_.push_reply(reply_line(id, reply));
      if (!reply.error) initialized_ = true;
      return {};
    }
    if (!handler_.runs_long(name)) {
      RequestContext context{this, never_, closing_};
      Reply reply = handler_.handle(request, context);
      if (reply.kept_open) {
        keep_open(id, std::move(reply));
      } else {
        channel_.push_reply(reply_line(id, reply));
      }
      return {};
    }
    if (abandoned_.load()) return {};
    auto flag = std::make_shared<std::atomic<bool>>(false);
    const std::string key = key_of(id);
    {
      std::lock_guard lock(in_flight_mutex_);
      in_flight_[key] = flag;
    }
    pool_.post(
        [this, request = std::move(request), flag, key] {
          if (!abandoned_.load()) {
            RequestContext context{this, flag, closing_};
            Reply reply = handler_.handle(request, context);
            // A cancelled request is not answered.
            if (!flag->load()) channel_.push_reply(reply_line(request.id, reply));
          }
          std::lock_guard lock(in_flight_mutex_);
          if (auto it = in_flight_.find(key); it != in_flight_.end() && it->second == flag) in_flight_.erase(it);
        },
        cost);
    return {};
  }

  void keep_open(const Value& id, Reply reply) {
    if (open_.size() >= OPEN_REQUESTS) answer_oldest_open();
    reply.kept_open = false;
    open_.push_back(Open{id, key_of(id), std::move(reply)});
  }

  void answer_oldest_open() {
    channel_.push_reply(reply_line(open_.front().id, open_.front().reply));
    open_.pop_front();
  }

  void notification(const std::string& name, const Value& params) {
    if (name != "notifications/cancelled" || !params.is_object() || !params.contains("requestId")) return;
    const std::string key = key_of(params["requestId"]);
    // A cancelled request kept open ends without an answer.
    std::erase_if(open_, [&](const Open& o) { return o.key == key; });
    std::lock_guard lock(in_flight_mutex_);
    if (auto it = in_flight_.find(key); it != in_flight_.end()) it->second->store(true);
  }

  Handler& handler_;
  RequestPipe& requests_;
  ReplyChannel& channel_;
  TaskPool pool_;
  bool initialized_ = false;
  std::atomic<bool> abandoned_{false};
  // Requests answered inline are not cancellable.
  std::shared_ptr<std::atomic<bool>> never_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  std::deque<Open> open_;  // the service thread's alone
  std::mutex in_flight_mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> in_flight_;
};

// After a faulty input line the replies to the requests that ran before it are still written, for as
// long as the client reads them: one that has taken nothing for a whole wait while a reply waits for
// room has stopped reading, and must not hold the server. A busy machine only delays the writes; it
// never cuts them short. Runs beside the service, since the service itself may be waiting for room.
void drain(OutputWatch& watch, ReplyChannel& channel, WakeFd& wake_out, Service& service) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_lock lock(watch.mutex);
  for (;;) {
    if (watch.ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return watch.done; })) return;
    const auto quiet_since = std::max(watch.last_write.value_or(started), started);
    if (watch.stalled && std::chrono::steady_clock::now() - quiet_since >= DRAIN_WAIT) break;
  }
  lock.unlock();
  service.abandon();
  channel.close_reader();
  wake_out.signal();
}

}  // namespace

std::expected<void, ServeError> serve_lines(Handler& handler, int in_fd, int out_fd, const Notice& notice) {
  RequestPipe requests;
  ReplyChannel channel;
  WakeFd wake_in, wake_out;
  OutputWatch watch;
  Service service(handler, requests, channel);

  std::expected<void, ServeError> in_result, out_result;
  // Without its two pumps (a limit on tasks) the server cannot start: it says so and ends.
  const auto no_thread = [](const std::system_error& e) {
    return std::unexpected(ServeError{false, "cannot start the server's input and output threads: " +
                                                 e.code().message() +
                                                 " (a limit on threads or on memory leaves too few)"});
  };
  std::thread out_thread;
  try {
    out_thread = std::thread([&] { out_result = output_pump(out_fd, channel, wake_out, watch); });
  } catch (const std::system_error& e) {
    return no_thread(e);
  }
  std::thread in_thread;
  try {
    in_thread = std::thread([&] {
      in_result = input_pump(in_fd, requests, channel, wake_in, watch, notice);
      if (!in_result) drain(watch, channel, wake_out, service);
    });
  } catch (const std::system_error& e) {
    channel.close_writer();
    out_thread.join();
    return no_thread(e);
  }

  const std::expected<void, ServeError> pending = service.run();
  wake_in.signal();
  in_thread.join();
  out_thread.join();
  if (!in_result) return in_result;
  if (!out_result) return out_result;
  return pending;
}

}  // namespace ostrel::mcp
