// The PNG reader's inflater against zlib on the same bytes: both give the same output, or both fail.
// The first byte sets the size of the input pieces (as IDAT chunks would split the stream).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "png/inflate.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t MAX_OUT = 8u << 20;

std::optional<Bytes> zlib_inflate(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  Bytes out;
  std::uint8_t buf[16384];
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc == Z_OK && out.size() <= MAX_OUT && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

struct Pieces {
  std::vector<Bytes> parts;
  std::size_t next = 0;
  static bool serve(void* self, const std::uint8_t** data, std::size_t* size) {
    auto* p = static_cast<Pieces*>(self);
    if (p->next == p->parts.size()) return false;
    *data = p->parts[p->next].data();
    *size = p->parts[p->next].size();
    ++p->next;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  ++data, --size;
  Pieces pieces;
  for (std::size_t at = 0; at < size; at += piece)
    pieces.parts.emplace_back(data + at, data + std::min(size, at + piece));
  ostrel::codecs::png::Inflater inflater(&Pieces::serve, &pieces, true);
  Bytes ours;
  bool ok = false;
  while (ours.size() <= MAX_OUT) {
    const auto status = inflater.want(1 + ours.size() % 5000);
    if (status == ostrel::codecs::png::Inflater::Status::End && inflater.ended()) {
      ours.insert(ours.end(), inflater.data(), inflater.data() + inflater.available());
      ok = true;
      break;
    }
    if (status != ostrel::codecs::png::Inflater::Status::Ok) break;
    const std::size_t n = inflater.available();
    ours.insert(ours.end(), inflater.data(), inflater.data() + n);
    inflater.take(n);
  }
  const auto theirs = zlib_inflate(data, size);
  if (ours.size() > MAX_OUT || (theirs && theirs->size() > MAX_OUT)) return 0;
  if (ok != theirs.has_value() || (ok && ours != *theirs)) std::abort();
  return 0;
}
