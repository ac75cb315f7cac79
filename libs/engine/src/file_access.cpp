#include "ostrel/engine/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "ostrel/base/descriptor_read.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/format/atomic/stream_target.hpp"

namespace ostrel::engine::file_access {
namespace {

thread_local Policy slot;

constexpr std::uint64_t MAX_INPUT_BYTES = 536'870'912;
// The longest base64 text whose bytes stay within the same bound.
constexpr std::size_t MAX_DATA_CHARS = 715'827'884;

std::string_view verb(Access access) {
  switch (access) {
    case Access::Read:
      return "reading";
    case Access::List:
      return "listing";
    case Access::Load:
      return "loading";
    case Access::Write:
      return "writing";
  }
  return "using";
}

std::expected<void, std::string> ask(const PolicyFn& policy, const std::filesystem::path& path,
                                     Access access) {
  try {
    return policy(path, access);
  } catch (const std::exception& e) {
    // A policy that cannot decide must not let the path through.
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the file-access policy failed"));
  }
}

EngineError refusal(const std::filesystem::path& path, Access access, std::string_view reason) {
  return EngineError::failed(
      fmt::format("{} `{}` is not allowed: {}", verb(access), base::echoed_path(path.native()), reason));
}

EngineError os_error(std::string_view doing, const std::filesystem::path& path, int error) {
  return EngineError::failed(
      fmt::format("can't {} `{}`: {}", doing, base::echoed_path(path.native()), std::strerror(error)));
}

// Opens the file (Read) or its folder (Write) as the policy would have it: through the policy's
// own opener when it has one, else by name after the check.
std::expected<OpenedFd, FileFailure> open_for(const std::filesystem::path& path, Access access) {
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(FileFailure{true, refusal(path, access, "the path holds a NUL byte")});
  const bool reading = access != Access::Write;
  if (slot && *slot) {
    if (auto allowed = ask(*slot, path, access); !allowed)
      return std::unexpected(FileFailure{true, refusal(path, access, allowed.error())});
    if (slot->open) {
      std::expected<int, std::string> opened;
      try {
        opened = slot->open(path, access);
      } catch (const std::exception& e) {
        opened = std::unexpected(std::string(e.what()));
      }
      if (!opened) return std::unexpected(FileFailure{true, refusal(path, access, opened.error())});
      return OpenedFd(*opened);
    }
  }
  // A FIFO put where a file was expected must not stall the session until a writer comes.
  const std::filesystem::path at = reading ? path : path.parent_path();
  const int flags = reading ? O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC;
  for (;;) {
    const int fd = ::open(at.empty() ? "." : at.c_str(), flags);
    if (fd >= 0) return OpenedFd(fd);
    if (errno != EINTR)
      return std::unexpected(FileFailure{false, os_error(reading ? "read" : "write", path, errno), std::strerror(errno)});
  }
}

}  // namespace

OpenedFd& OpenedFd::operator=(OpenedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenedFd::~OpenedFd() {
  if (fd_ >= 0) ::close(fd_);
}

Policy current() {
  return slot;
}

bool executables_allowed() { return !slot || slot->executables; }

format::atomic::ReaderWait reader_wait() {
  return slot ? format::atomic::ReaderWait::Refuse : format::atomic::ReaderWait::Wait;
}

Scope::Scope(Policy policy) {
  if (!policy) return;
  previous_ = std::exchange(slot, std::move(policy));
  installed_ = true;
}

Scope::~Scope() {
  if (installed_) slot = std::move(previous_);
}

EngineResult<void> check(const std::filesystem::path& path, Access access) {
  std::expected<void, std::string> answer;
  // The system reads a path only up to its first NUL, so what a policy would judge is not what
  // would be opened. No file has such a name: it is refused whether or not a policy is installed.
  if (path.native().find('\0') != std::string::npos) {
    answer = std::unexpected(std::string("the path holds a NUL byte"));
  } else if (slot && *slot) {
    answer = ask(*slot, path, access);
  }
  if (answer) return {};
  return fail(refusal(path, access, answer.error()));
}

std::expected<std::vector<std::uint8_t>, FileFailure> read_file(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes) {
  auto file = open_for(path, Access::Read);
  if (!file) return std::unexpected(std::move(file.error()));
  auto bytes = base::read_regular_file(file->get(), max_bytes);
  if (!bytes)
    return std::unexpected(
        FileFailure{false, EngineError::failed(fmt::format("can't read `{}`: {}", path.string(), bytes.error())), bytes.error()});
  return std::move(*bytes);
}

std::expected<void, FileFailure> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  auto folder = open_for(path, Access::Write);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string name = path.filename().string();
  const auto failure = [&](int error) {
    return std::unexpected(FileFailure{false, os_error("write", path, error), std::strerror(error)});
  };
  if (name.empty() || name == "." || name == "..") return failure(EISDIR);
  // A pipe or device at the name is written into, never renamed over; the policy's folder stays the
  // one it is opened in, and a pipe nobody reads is refused rather than waited for.
  auto reach = format::atomic::reach_beneath(folder->get(), name, path);
  if (!reach)
    return std::unexpected(FileFailure{false, EngineError::failed(reach.error().message()), reach.error().message()});
  if (*reach == format::atomic::Reach::Stream) {
    const auto streamed = [&]() -> std::expected<void, format::IoError> {
      const int fd = ::openat(folder->get(), name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::unexpected(format::atomic::StreamOut::open_error(errno, path));
      auto stream = format::atomic::StreamOut::adopt(fd, path, reader_wait());
      if (!stream) return std::unexpected(std::move(stream.error()));
      if (auto written = stream->write(bytes); !written) return written;
      return stream->close();
    }();
    if (!streamed)
      return std::unexpected(
          FileFailure{false, EngineError::failed(streamed.error().message()), streamed.error().message()});
    return {};
  }
  static std::atomic<std::uint64_t> serial{0};
  const std::string temp = fmt::format(".{}.{}-{}.tmp", name.substr(0, 64), ::getpid(), serial.fetch_add(1));
  int error = 0;
  {
    OpenedFd out(::openat(folder->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) return failure(errno);
    std::size_t done = 0;
    while (done < bytes.size() && error == 0) {
      const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      else done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  }
  // The rename replaces whatever stands at the name, a link included, inside the opened folder.
  if (error == 0 && ::renameat(folder->get(), temp.c_str(), folder->get(), name.c_str()) != 0) error = errno;
  if (error != 0) {
    (void)::unlinkat(folder->get(), temp.c_str(), 0);
    return failure(error);
  }
  if (const int dir = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

EngineResult<InputFile> file_bytes(const base::json::Value& params, std::string_view id, std::string_view what) {
  if (const base::json::Value* data = params::member(params, "data")) {
    if (!data->is_string()) return fail(params::bad(id, "`data` must be a base64 string"));
    const std::string& text = data->get_ref<const std::string&>();
    if (text.size() > MAX_DATA_CHARS) return fail(params::bad(id, "`data` is too large"));
    auto bytes = brush::tile::b64_decode(text);
    if (!bytes) return fail(params::bad(id, "`data` is not valid base64"));
    return InputFile{std::move(*bytes), {}};
  }
  const base::json::Value* path_v = params::member(params, "path");
  if (!path_v || !path_v->is_string() || white_space::is_blank(path_v->get_ref<const std::string&>()))
    return fail(params::bad(id, fmt::format("give `path` ({}) or `data` (base64)", what)));
  // The path as the client sent it: blanks around it may belong to the name.
  const std::string& path = path_v->get_ref<const std::string&>();
  auto file = open_for(path, Access::Read);
  if (!file) {
    if (file.error().refused) return fail(std::move(file.error().error));
    return fail(EngineError::failed(fmt::format("{}: {}", path, file.error().reason)));
  }
  // The size is judged on the opened file, so a huge file is refused before any byte is read.
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return fail(EngineError::failed(fmt::format("{}: {}", path, std::strerror(errno))));
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > MAX_INPUT_BYTES)
    return fail(params::bad(id, fmt::format("{}: file too large ({} bytes)", path, st.st_size)));
  auto bytes = base::read_regular_file(file->get(), MAX_INPUT_BYTES);
  if (!bytes) return fail(EngineError::failed(fmt::format("{}: {}", path, bytes.error())));
  InputFile out;
  out.bytes = std::move(*bytes);
  out.name = base::utf8_lossy(std::filesystem::path(path).stem().string());
  return out;
}

}  // namespace ostrel::engine::file_access
