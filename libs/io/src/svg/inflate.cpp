/*
 * Inflates gzip data held in memory into a buffer that grows on demand, and gives up once the
 * output passes the caller's limit. GzipStream owns the zlib state for one call and releases it on
 * every way out. Each pass points that state at the unread input and the free end of the buffer,
 * then books what was consumed and produced before it judges the return code.
 */
#include "inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace ostrel::io::svg::detail {
namespace {

class GzipStream {
 public:
  // 15 is the largest window, and adding 16 makes zlib accept a gzip wrapper only.
  GzipStream() { ok_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
  ~GzipStream() {
    if (ok_) inflateEnd(&z_);
  }
  // A copy would end the same zlib state twice.
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  bool ok() const noexcept { return ok_; }
  z_stream& z() noexcept { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

std::unexpected<InflateError> corrupt(const z_stream& z, const char* fallback) {
  return std::unexpected(InflateError{InflateError::Kind::Corrupt, z.msg ? z.msg : fallback});
}

}  // namespace

bool is_gzip(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() > 1 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

std::expected<Inflated, InflateError> inflate_gzip(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  GzipStream stream;
  if (!stream.ok()) return std::unexpected(InflateError{InflateError::Kind::Corrupt, "out of memory"});
  z_stream& z = stream.z();
  // zlib counts in 32-bit units: feed and take at most 1 GiB a step.
  constexpr std::size_t STEP = std::size_t{1} << 30;
  // The one byte above the limit tells output that fits exactly from output that is too long.
  const std::uint64_t cap = limit + 1;
  Inflated out;
  std::size_t capacity = 0;
  std::size_t in_at = 0;
  try {
    for (;;) {
      if (out.size == capacity) {
        // Grow geometrically, but never past one byte over the limit.
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max<std::uint64_t>(64 * 1024, out.size * 2)));
        if (want <= out.size) return std::unexpected(InflateError{InflateError::Kind::TooLarge, {}});
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(want);
        if (out.size) std::memcpy(grown.get(), out.data.get(), out.size);
        out.data = std::move(grown);
        capacity = want;
      }
      const std::size_t room = std::min(capacity - out.size, STEP);
      const std::size_t feed = std::min(bytes.size() - in_at, STEP);
      z.next_in = const_cast<Bytef*>(bytes.data() + in_at);
      z.avail_in = static_cast<uInt>(feed);
      z.next_out = out.data.get() + out.size;
      z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z, Z_NO_FLUSH);
      in_at += feed - z.avail_in;
      out.size += room - z.avail_out;
      if (out.size > limit) return std::unexpected(InflateError{InflateError::Kind::TooLarge, {}});
      if (rc == Z_STREAM_END) {
        // Another member may follow; anything else after a member is not gzip data.
        if (in_at == bytes.size()) break;
        // Keeps the gzip mode and the allocated window for the next member.
        if (inflateReset(&z) != Z_OK) return corrupt(z, "invalid gzip member");
        continue;
      }
      if (rc == Z_OK || rc == Z_BUF_ERROR) {
        // A full buffer is checked before the end of the input, because zlib may have taken all
        // the input and still hold output. Only with room to spare does exhausted input mean
        // truncated data.
        if (z.avail_out == 0) continue;  // wants more room
        if (in_at == bytes.size()) return corrupt(z, "unexpected end of data");
        if (rc == Z_OK) continue;
      }
      return corrupt(z, rc == Z_MEM_ERROR ? "out of memory" : "invalid gzip data");
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(InflateError{InflateError::Kind::Corrupt, "out of memory"});
  }
  return out;
}

}  // namespace ostrel::io::svg::detail
