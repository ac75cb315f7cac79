#include "ostrel/format/store/object.hpp"

// The checksum policy of a decoder is among the advanced parameters.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <fmt/format.h>
#include <algorithm>
#include <limits>
#include <new>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::format::store {

namespace {

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const noexcept { ZSTD_freeCCtx(c); }
};
struct DctxFree {
  void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

// One encoder per worker thread, kept between objects: its tables are costly to set up.
ZSTD_CCtx& thread_encoder() {
  thread_local std::unique_ptr<ZSTD_CCtx, CctxFree> cctx;
  if (!cctx) {
    cctx.reset(ZSTD_createCCtx());
    if (!cctx) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  }
  return *cctx;
}

FormatError zstd_error(std::string_view label, std::string_view what) {
  return FormatError::corrupt(fmt::format("{}: zstd: {}", label, what));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// One decoder per thread and checksum policy, kept between objects: a load decodes thousands of
// them on the pool.
ZSTD_DCtx& thread_decoder(FrameChecksum checksum = FrameChecksum::Verify) {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> verifying, trusting;
  auto& dctx = checksum == FrameChecksum::Verify ? verifying : trusting;
  if (!dctx) {
    dctx.reset(ZSTD_createDCtx());
    if (!dctx) throw std::bad_alloc();
    if (checksum == FrameChecksum::Skip) ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum);
  }
  ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
  return *dctx;
}

FormatError out_of_memory(std::string_view label) {
  return FormatError::io(IoError(IoKind::OutOfMemory, fmt::format("not enough memory to decode {}", label)));
}

// How far a stream got into an output buffer.
struct Streamed {
  std::size_t produced = 0;
  bool finished = false;  // the first frame ended
};

// Decodes the first frame of `in` into out[0, room), stopping when the room is used up or the frame
// ends; `in` keeps its position for the next call.
std::expected<Streamed, FormatError> stream_into(ZSTD_DCtx& d, ZSTD_inBuffer& in, std::uint8_t* out,
                                                 std::size_t room, std::string_view label) {
  ZSTD_outBuffer o{out, room, 0};
  for (;;) {
    const std::size_t rc = ZSTD_decompressStream(&d, &o, &in);
    if (ZSTD_isError(rc)) return std::unexpected(zstd_error(label, ZSTD_getErrorName(rc)));
    if (rc == 0) return Streamed{o.pos, true};  // anything after the first frame is not looked at
    if (o.pos == o.size) return Streamed{o.pos, false};
    if (in.pos == in.size) return std::unexpected(zstd_error(label, "incomplete frame"));
  }
}

// The bytes a frame decodes to, counted through a small buffer and never more than `limit`: what a
// frame that does not state its size holds is known before anything is allocated for it.
std::expected<std::uint64_t, FormatError> count_frame(std::span<const std::uint8_t> data, std::uint64_t limit,
                                                      std::string_view label) {
  thread_local std::vector<std::uint8_t> scratch(std::size_t{1} << 17);
  ZSTD_DCtx& d = thread_decoder();
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::uint64_t total = 0;
  for (;;) {
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), limit - total));
    auto s = stream_into(d, in, scratch.data(), room, label);
    if (!s) return std::unexpected(std::move(s.error()));
    total += s->produced;
    if (s->finished || total == limit) return total;
  }
}

// Decodes the first frame into `out`, which the caller sized from a size it knows the result cannot
// exceed without being refused; one more byte is probed into a byte of its own, so a frame longer than
// `out` is told apart without growing it. The result is the count decoded, `out.size()` + 1 for a
// longer frame.
std::expected<std::uint64_t, FormatError> decode_into(std::span<const std::uint8_t> data,
                                                      std::span<std::uint8_t> out, std::string_view label,
                                                      FrameChecksum checksum = FrameChecksum::Verify) {
  ZSTD_DCtx& d = thread_decoder(checksum);
  // A frame that states exactly this size decodes straight into place in one call.
  const std::size_t frame = ZSTD_findFrameCompressedSize(data.data(), data.size());
  if (!ZSTD_isError(frame) && ZSTD_getFrameContentSize(data.data(), data.size()) == out.size()) {
    const std::size_t n = ZSTD_decompressDCtx(&d, out.data(), out.size(), data.data(), frame);
    if (ZSTD_isError(n)) return std::unexpected(zstd_error(label, ZSTD_getErrorName(n)));
    return n;
  }
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  auto s = stream_into(d, in, out.data(), out.size(), label);
  if (!s) return std::unexpected(std::move(s.error()));
  if (s->finished) return s->produced;
  std::uint8_t probe = 0;
  auto more = stream_into(d, in, &probe, 1, label);
  if (!more) return std::unexpected(std::move(more.error()));
  return s->produced + more->produced;
}

// The size the frame header states, when it states one.
std::optional<std::uint64_t> declared_size(std::span<const std::uint8_t> data) {
  const unsigned long long n = ZSTD_getFrameContentSize(data.data(), data.size());
  if (n == ZSTD_CONTENTSIZE_UNKNOWN || n == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  return n;
}

FormatError wrong_length(std::string_view label, std::uint64_t expected, std::uint64_t got) {
  return FormatError::corrupt(fmt::format("{}: expected {} bytes, got {}", label,
                                          base::format_number(expected), base::format_number(got)));
}

FormatError too_long(std::string_view label, std::uint64_t max) {
  return FormatError::limit(fmt::format("{} exceeds {} bytes", label, base::format_number(max)));
}

}  // namespace

std::span<const std::uint8_t> payload(const Object& object) noexcept {
  if (const auto* t = std::get_if<TileObject>(&object)) {
    if (t->tile) return t->tile->data;
    return {};
  }
  const auto& b = std::get<BlobObject>(object);
  if (b.bytes) return *b.bytes;
  return {};
}

std::vector<std::uint8_t> compress_frame(std::span<const std::uint8_t> in) {
  ZSTD_CCtx& cctx = thread_encoder();
  const std::size_t bound = ZSTD_compressBound(in.size());
  // Tiles and small blobs are encoded into room kept by the thread and copied out at their size:
  // room made afresh for every object would cost more in first writes than the encoding itself.
  thread_local std::vector<std::uint8_t> room;
  std::vector<std::uint8_t> own;
  std::vector<std::uint8_t>& out = bound <= KEPT_ROOM ? room : own;
  if (out.size() < bound) out.resize(bound);
  const std::size_t n = ZSTD_compress2(&cctx, out.data(), bound, in.data(), in.size());
  // With room for the bound the encoder cannot fail on valid parameters; failing anyway is a bug here.
  if (ZSTD_isError(n)) base::panic(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
  if (&out == &own) {
    // A large object that hardly compresses (an embedded file of noise) keeps the room it was
    // encoded into: its copy at its size would hold the frame twice for a few bytes.
    own.resize(n);
    if (n < bound / 2) own.shrink_to_fit();
    return own;
  }
  return std::vector<std::uint8_t>(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(n));
}

std::uint64_t compressing_bytes(std::uint64_t size) noexcept {
  if (size > std::numeric_limits<std::size_t>::max() / 2) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t bound = ZSTD_compressBound(static_cast<std::size_t>(size));
  // A frame copied out at its size is less than half the room.
  return saturating_add(bound, bound / 2);
}

std::vector<std::uint8_t> compressed(const Object& object) {
  return compress_frame(payload(object));
}

std::expected<std::vector<std::uint8_t>, FormatError> decompress_bounded(
    std::span<const std::uint8_t> data, std::uint64_t max, std::optional<std::uint64_t> expected,
    std::string_view label) {
  // Reading stops one byte past the bound; the result is judged by how many bytes were read.
  const auto judge = [&](std::uint64_t got) -> std::optional<FormatError> {
    if (expected && got != *expected) return wrong_length(label, *expected, got);
    if (!expected && got > max) return too_long(label, max);
    return std::nullopt;
  };
  try {
    const std::uint64_t limit = saturating_add(max, 1);
    std::uint64_t size;
    if (const auto declared = declared_size(data)) {
      // A frame that says it holds more than the bound is refused before anything is decoded.
      if (*declared > max) return std::unexpected(judge(limit).value_or(too_long(label, max)));
      size = *declared;
    } else if (expected) {
      size = std::min(*expected, max);
    } else {
      auto counted = count_frame(data, limit, label);
      if (!counted) return std::unexpected(std::move(counted.error()));
      if (auto e = judge(*counted)) return std::unexpected(std::move(*e));
      size = *counted;
    }
    // A stated size is only a claim: the room grows in doubling steps, each decoded afresh into a
    // buffer of its own, so a frame that breaks off early never costs much more than it held.
    std::uint64_t room = std::min(size, PREALLOCATION_CAP);
    std::vector<std::uint8_t> out;
    std::expected<std::uint64_t, FormatError> got;
    for (;;) {
      out = std::vector<std::uint8_t>();
      out.resize(static_cast<std::size_t>(room));
      got = decode_into(data, out, label);
      if (!got) return std::unexpected(std::move(got.error()));
      if (*got <= room || room == size) break;
      room = std::min(size, room * 2);
    }
    if (auto e = judge(*got)) return std::unexpected(std::move(*e));
    if (*got > out.size()) return std::unexpected(judge(limit).value_or(too_long(label, out.size())));
    out.resize(static_cast<std::size_t>(*got));
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(label));
  }
}

std::expected<void, FormatError> decompress_exact(std::span<const std::uint8_t> data,
                                                  std::span<std::uint8_t> out, std::string_view label,
                                                  FrameChecksum checksum) {
  if (const auto declared = declared_size(data); declared && *declared > out.size())
    return std::unexpected(wrong_length(label, out.size(), saturating_add(out.size(), 1)));
  try {
    auto got = decode_into(data, out, label, checksum);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got != out.size()) return std::unexpected(wrong_length(label, out.size(), *got));
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory(label));
  }
}

}  // namespace ostrel::format::store
