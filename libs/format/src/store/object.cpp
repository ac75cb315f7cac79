#include "ostrel/format/store/object.hpp"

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
  std::vector<std::uint8_t> out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress2(&cctx, out.data(), out.size(), in.data(), in.size());
  // With room for the bound the encoder cannot fail on valid parameters; failing anyway is a bug here.
  if (ZSTD_isError(n)) base::panic(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
  out.resize(n);
  out.shrink_to_fit();
  return out;
}

std::vector<std::uint8_t> compressed(const Object& object) {
  return compress_frame(payload(object));
}

std::expected<std::vector<std::uint8_t>, FormatError> decompress_bounded(
    std::span<const std::uint8_t> data, std::uint64_t max, std::optional<std::uint64_t> expected,
    std::string_view label) {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return std::unexpected(zstd_error(label, "cannot create a decoder"));
  const std::uint64_t limit = saturating_add(max, 1);
  std::vector<std::uint8_t> out;
  try {
    if (expected) out.reserve(static_cast<std::size_t>(std::min({max, *expected, PREALLOCATION_CAP})));
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    for (;;) {
      if (out.size() >= limit) break;
      if (out.size() == out.capacity()) {
        // Past the expected length one more byte decides the answer: grow by a step, not double.
        const std::uint64_t step =
            expected && out.size() >= *expected ? 65'536 : std::max<std::size_t>(out.size(), 65'536);
        out.reserve(static_cast<std::size_t>(std::min(saturating_add(out.size(), step), limit)));
      }
      const std::size_t old = out.size();
      const std::size_t room =
          static_cast<std::size_t>(std::min<std::uint64_t>(out.capacity() - old, limit - old));
      out.resize(old + room);
      ZSTD_outBuffer o{out.data() + old, room, 0};
      const std::size_t rc = ZSTD_decompressStream(dctx.get(), &o, &in);
      out.resize(old + o.pos);
      if (ZSTD_isError(rc)) return std::unexpected(zstd_error(label, ZSTD_getErrorName(rc)));
      if (rc == 0) break;  // the first frame is complete; anything after it is not looked at
      if (in.pos == in.size && o.pos < room) return std::unexpected(zstd_error(label, "incomplete frame"));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        FormatError::io(IoError(IoKind::OutOfMemory, fmt::format("not enough memory to decode {}", label))));
  }
  if (expected) {
    if (out.size() != *expected)
      return std::unexpected(
          FormatError::corrupt(fmt::format("{}: expected {} bytes, got {}", label,
                                           base::format_number(*expected), base::format_number(out.size()))));
  } else if (out.size() > max) {
    return std::unexpected(
        FormatError::limit(fmt::format("{} exceeds {} bytes", label, base::format_number(max))));
  }
  return out;
}

}  // namespace ostrel::format::store
