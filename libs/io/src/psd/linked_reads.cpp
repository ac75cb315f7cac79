#include "ostrel/io/linked_reads.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "ostrel/io/doc_path.hpp"

namespace ostrel::io::linked_reads {
namespace {

constexpr std::uint64_t kMaxBytes = 1'073'741'824;

std::mutex& check_mutex() {
  static std::mutex m;
  return m;
}
Check& installed() {
  static Check check;
  return check;
}

}  // namespace

void set_check(Check check) {
  const std::lock_guard lock(check_mutex());
  installed() = std::move(check);
}

std::expected<std::filesystem::path, std::string> resolve(std::string_view link,
                                                          const std::optional<std::string>& base_folder) {
  auto path = doc_path::resolve(link, base_folder ? std::optional<std::filesystem::path>(*base_folder) : std::nullopt);
  if (!path) return std::unexpected(path.error().message());
  return std::move(*path);
}

std::expected<std::vector<std::uint8_t>, Failure> read(std::string_view link,
                                                       const std::optional<std::string>& base_folder) {
  auto path = resolve(link, base_folder);
  if (!path) return std::unexpected(Failure{true, path.error()});
  Check check;
  {
    const std::lock_guard lock(check_mutex());
    check = installed();
  }
  if (check) {
    if (auto allowed = check(*path); !allowed) return std::unexpected(Failure{true, allowed.error()});
  }
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (ec) return std::unexpected(Failure{false, ec.message()});
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(Failure{false, "not a regular file"});
  const std::uint64_t size = std::filesystem::file_size(*path, ec);
  if (ec) return std::unexpected(Failure{false, ec.message()});
  if (size > kMaxBytes) return std::unexpected(Failure{false, "the file is larger than 1 GiB"});
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected(Failure{false, std::strerror(errno)});
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::uint64_t>(in.gcount()) != size) return std::unexpected(Failure{false, "the file changed while it was read"});
  return bytes;
}

}  // namespace ostrel::io::linked_reads
