#pragma once
// A whole zlib stream through the inflater, split into pieces that each live in a buffer of their
// own (so that reading past one shows under the sanitizers), taking the output in runs of at most
// `take` bytes; and zlib's inflate of the same stream. For the checks that hold one against the other.

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "png/inflate.hpp"

namespace ostrel::codecs::png {

struct InflatePieces {
  std::size_t piece = 0;  // 0: one piece
  std::size_t take = ~std::size_t{0};
  std::size_t max_out = ~std::size_t{0};  // give up (none) past this much output
};

inline std::optional<std::vector<std::uint8_t>> inflate_in_pieces(const std::uint8_t* data, std::size_t size,
                                                                  const InflatePieces& how) {
  struct Feed {
    std::vector<std::vector<std::uint8_t>> parts;
    std::size_t next = 0;
    static bool serve(void* self, const std::uint8_t** out, std::size_t* n) {
      auto* f = static_cast<Feed*>(self);
      if (f->next == f->parts.size()) return false;
      *out = f->parts[f->next].data();
      *n = f->parts[f->next].size();
      ++f->next;
      return true;
    }
  } feed;
  const std::size_t piece = how.piece ? how.piece : std::max<std::size_t>(size, 1);
  for (std::size_t at = 0; at < size; at += piece)
    feed.parts.emplace_back(data + at, data + std::min(size, at + piece));
  Inflater inflater(&Feed::serve, &feed, true);
  std::vector<std::uint8_t> out;
  while (out.size() <= how.max_out) {
    const Inflater::Status status = inflater.want(1);
    if (status == Inflater::Status::End && inflater.ended()) return out;
    if (status != Inflater::Status::Ok) return std::nullopt;
    const std::size_t n = std::min(inflater.available(), how.take);
    out.insert(out.end(), inflater.data(), inflater.data() + n);
    inflater.take(n);
  }
  return std::nullopt;
}

// zlib's reading of the stream: none when it fails or gives more than max_out bytes.
inline std::optional<std::vector<std::uint8_t>> zlib_inflate(const std::uint8_t* data, std::size_t size,
                                                             std::size_t max_out = ~std::size_t{0}) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[16384];
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc == Z_OK && out.size() <= max_out && (z.avail_in > 0 || z.avail_out == 0));
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() > max_out) return std::nullopt;
  return out;
}

}  // namespace ostrel::codecs::png
