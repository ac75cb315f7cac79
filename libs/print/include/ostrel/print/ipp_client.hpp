#pragma once
// A small client of the local CUPS server: one connection per request over a Unix-domain socket or
// TCP, one IPP request as an HTTP/1.1 POST, and the four operations printing needs (printers,
// classes, the default destination, one print job).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/print/ipp.hpp"

namespace ostrel::print::ipp {

struct SocketPath {
  std::string path;
};
struct TcpAddress {
  std::string host;
  std::uint16_t port = 631;
};

struct Endpoint {
  std::variant<SocketPath, TcpAddress> where;

  // "/path" a socket; "host:port" when the part after the last colon is a port; else host:631.
  static Endpoint parse(std::string_view text);
  // CUPS_SERVER when set (and only it), else the standard sockets and localhost:631: the first
  // that accepts a connection.
  static std::optional<Endpoint> detect();
  // The path, or host:port.
  std::string display() const;
  // "localhost" for a socket, else the display form: what Host and the printer URI carry.
  std::string host_text() const;
};

// How long one request may take in all, from connecting to the last byte of the reply: a server
// that trickles its answer is given up on, however steadily it sends.
inline constexpr std::chrono::milliseconds EXCHANGE_LIMIT{60'000};

// Another limit for the requests the calling thread makes while it lives; the previous one comes
// back after it.
class ExchangeLimit {
 public:
  explicit ExchangeLimit(std::chrono::milliseconds limit);
  ExchangeLimit(const ExchangeLimit&) = delete;
  ExchangeLimit& operator=(const ExchangeLimit&) = delete;
  ~ExchangeLimit();

 private:
  std::chrono::milliseconds previous_;
};

// One open connection with 60-second send and receive time-outs; closed when it goes.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  Stream(Stream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Stream& operator=(Stream&&) = delete;
  ~Stream();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

Result<Stream> connect(const Endpoint& endpoint);

struct Printer {
  std::string name;
  std::string info;
  std::uint32_t state = 3;  // 3 idle, 4 processing, 5 stopped
  bool accepting = true;
  bool is_default = false;
  bool is_class = false;
  // Where a lone IPP printer takes its jobs ("/ipp/print"); empty for a CUPS queue, which is
  // reached by its name.
  std::string resource;
};

// The path every driverless printer answers at.
inline constexpr std::string_view PRINTER_RESOURCE = "/ipp/print";

struct JobTicket {
  std::string_view printer;
  std::string_view job_name;
  std::string_view user;
  std::span<const std::uint8_t> document;
  std::string_view format;
  std::uint32_t copies = 1;
  bool is_class = false;
  // The printer's own path when it has one (`Printer::resource`); else the queue's path.
  std::string_view resource;
};

using Headers = std::vector<std::pair<std::string, std::string>>;
struct HttpResponse {
  std::uint16_t status = 0;
  Headers headers;
  std::vector<std::uint8_t> body;
};

inline constexpr std::size_t MAX_REPLY = std::size_t{16} << 20;

Result<Reply> post(const Endpoint& endpoint, std::string_view path, std::span<const std::uint8_t> body);
Result<HttpResponse> http_response(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> dechunk(std::span<const std::uint8_t> bytes);
// When the received bytes (head included) hold the whole reply; `body_at` is where the body starts.
bool reply_complete(std::span<const std::uint8_t> buffer, std::size_t body_at, const Headers& headers,
                    std::size_t& keep);

Result<std::vector<Printer>> queues(const Endpoint& endpoint, std::uint16_t operation, bool is_class);
// A server that does not know CUPS' operations is asked about itself as one printer. Its requests
// share one exchange limit.
Result<std::vector<Printer>> printers(const Endpoint& endpoint);
Result<std::optional<std::string>> default_printer(const Endpoint& endpoint);
// The queue name travels percent-encoded in the request path and the printer URI; a name holding
// a control character is refused before anything is sent.
Result<std::uint32_t> print_job(const Endpoint& endpoint, const JobTicket& ticket);
// "/printers/{name}" or "/classes/{name}", the name percent-encoded.
std::string queue_path(std::string_view name, bool is_class);
// Whether a queue name holds a control character (C0, DEL or C1), which no queue has and which a
// terminal would act on where a message repeats the name.
bool has_control(std::string_view name);

}  // namespace ostrel::print::ipp
