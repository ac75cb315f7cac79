/*
 * Reads a whole file into memory and reports lack of memory as an IoError instead of an exception.
 * The size from fstat is a hint for reserving room, and the loop reads until the system reports
 * the end, so a file that grows or shrinks meanwhile is still read to its end.
 */
#include "ostrel/format/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <stdexcept>

#include "ostrel/base/number_format.hpp"
#include "unique_fd.hpp"

namespace ostrel::format::read {

namespace {

IoError out_of_memory(std::uint64_t n) {
  return IoError(IoKind::OutOfMemory,
                 fmt::format("not enough memory to read the whole file ({})", size_text(n)));
}

}  // namespace

// Units are decimal: 1500 gives "1.50 KB". TB is the last unit, so 5,000,000,000,000,000 bytes
// give "5000.00 TB".
std::string size_text(std::uint64_t n) {
  if (n < 1000) return base::format_number(n) + " bytes";
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1000.0;
  std::size_t unit = 0;
  while (v >= 1000.0 && unit + 1 < std::size(units)) {
    v /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", v, units[unit]);
}

// The result has capacity for n bytes but size 0; the reader fills it.
std::expected<std::vector<std::uint8_t>, IoError> buffer_for(std::uint64_t n) {
  std::vector<std::uint8_t> buf;
  if (n == 0) return buf;
  try {
    // Checked before the cast below, which could otherwise cut n down where size_t is narrower
    // than 64 bits.
    if (n > buf.max_size()) return std::unexpected(out_of_memory(n));
    buf.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(n));
  } catch (const std::length_error&) {
    return std::unexpected(out_of_memory(n));
  }
  return buf;
}

std::expected<std::vector<std::uint8_t>, IoError> read_file_with(const std::filesystem::path& path,
                                                                 std::size_t piece) {
  detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  struct stat st {};
  std::uint64_t size = 0;
  // A failed fstat or a size of 0 is no error: nothing is reserved and the probe finds the data,
  // if there is some.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) size = static_cast<std::uint64_t>(st.st_size);
  auto reserved = buffer_for(size);
  if (!reserved) return std::unexpected(reserved.error());
  std::vector<std::uint8_t> buf = std::move(*reserved);
  // With a step of 0, read would be asked for no bytes and return 0, which the loop takes for the
  // end of the file.
  const std::size_t step = std::max<std::size_t>(piece, 1);
  // Once the reserved room is used up (the file grew, or its size was unknown) a small probe read
  // decides whether more follows, so a file of exactly the expected size is never reallocated.
  std::array<std::uint8_t, 16384> probe;
  try {
    for (;;) {
      const std::size_t room = buf.capacity() - buf.size();
      ssize_t got;
      if (room > 0) {
        const std::size_t want = std::min(room, step);
        const std::size_t old = buf.size();
        buf.resize(old + want);
        got = ::read(fd.get(), buf.data() + old, want);
        // Cuts the buffer back to the bytes that arrived, also after an error, so a retry appends
        // at the right place.
        buf.resize(old + (got > 0 ? static_cast<std::size_t>(got) : 0));
      } else {
        got = ::read(fd.get(), probe.data(), std::min(probe.size(), step));
        if (got > 0) buf.insert(buf.end(), probe.begin(), probe.begin() + got);
      }
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::last_os_error());
      }
    }
  } catch (const std::bad_alloc&) {
    // Growing past the reserved room failed, so the file has at least one byte more than the
    // buffer holds.
    return std::unexpected(out_of_memory(buf.size() + 1));
  }
  return buf;
}

}  // namespace ostrel::format::read
