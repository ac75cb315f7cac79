// The Affinity container: allocation tables merged newest first, entries read on demand. Every
// offset and length is checked before a byte is read, and output buffers are sized from the checked
// decoded size, never from stored values.

#include "ostrel/affinity/container.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // frame headers, to refuse huge windows before decoding
#include <zstd.h>

#include "bytes.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::affinity::container {
namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;
using bytes::need;
using bytes::Span;
using bytes::tag_at;

// Checked before each new table is counted, so 4096 tables pass and the next one is refused.
constexpr std::uint32_t MAX_TABLES = 4096;
// Upper bound on the first reservation only. An entry that claims 3 GiB starts with 64 MiB and
// gets more as bytes really come out.
constexpr std::uint64_t FIRST_BUFFER = 64ull << 20;
constexpr std::uint64_t MAX_WINDOW = 67'108'864;

std::unexpected<Error> damaged(const char* m) { return std::unexpected(Error::damaged(m)); }

// The method byte of the two oldest table kinds is a compression code.
std::uint8_t old_method(std::uint8_t code) {
  // The result has the layout decode() expects: compression in the low two bits, predictor in the
  // top two. Code 3 becomes 0x81, which is compression 1 with predictor 2. Code 4 becomes 0xC1,
  // whose predictor 3 decode() refuses. Codes above 4 count as raw bytes without a predictor.
  constexpr std::uint8_t map[] = {0x00, 0x01, 0x41, 0x81, 0xC1};
  return code <= 4 ? map[code] : 0x00;
}

// Latest known state of one id while the tables are merged. A freed id keeps its stamp, so an
// older table met later cannot bring the entry back.
struct Record {
  std::uint64_t stamp = 0;
  std::optional<Entry> entry;  // none: freed
};

std::vector<std::uint8_t> buffer_for(std::uint64_t size) {
  std::vector<std::uint8_t> out;
  // Only capacity is reserved. The size stays 0, and grow() turns the capacity into usable bytes.
  out.reserve(static_cast<std::size_t>(std::min(size, FIRST_BUFFER)));
  return out;
}

// Grows `out` by up to the room left below `cap` and returns the new free range.
std::span<std::uint8_t> grow(std::vector<std::uint8_t>& out, std::uint64_t cap) {
  // The first call opens the whole reservation, or 64 KiB if that is larger; a full buffer then
  // doubles. With a cap of 101 the first call gives 101 bytes. Callers grow only while the size is
  // below the cap, so the range is never empty. The resize may move the data, so earlier pointers
  // into `out` must be taken again.
  const std::uint64_t have = out.size();
  std::uint64_t want = std::max<std::uint64_t>(out.capacity(), 1 << 16);
  if (want <= have) want = have * 2;
  want = std::min(want, cap);
  out.resize(static_cast<std::size_t>(want));
  return {out.data() + have, static_cast<std::size_t>(want - have)};
}

// One zlib stream; at most size + 1 bytes come out, so a longer stream shows as a size mismatch.
std::expected<std::vector<std::uint8_t>, Error> inflate_entry(Span in, std::uint64_t size) {
  std::vector<std::uint8_t> out = buffer_for(size);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return damaged("corrupt compressed entry");
  // Declared only after inflateInit succeeded, so every later return releases the zlib state
  // exactly once.
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = const_cast<Bytef*>(in.data());
  std::uint64_t in_left = in.size();
  // For a size of 10 the buffer ends at 11 bytes. A correct stream leaves one byte free, which
  // lets inflate reach the end of the stream; a longer one fills all 11 and leaves the loop by the
  // cap test.
  const std::uint64_t cap = size + 1;
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (out.size() >= cap) break;
      grow(out, cap);
    }
    // zlib counts in 32-bit uInt, so each call is offered at most 1 GiB of output and of input.
    const std::size_t room = std::min<std::size_t>(out.size() - done, 1u << 30);
    z.next_out = out.data() + done;
    z.avail_out = static_cast<uInt>(room);
    const uInt feed = static_cast<uInt>(std::min<std::uint64_t>(in_left, 1u << 30));
    z.avail_in = feed;
    const int rc = inflate(&z, Z_NO_FLUSH);
    done += room - z.avail_out;
    // inflate moves next_in forward itself, so only the count of bytes still to be fed is kept
    // here.
    in_left -= feed - z.avail_in;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // No progress with the output full is harmless, since the loop makes room and tries again.
    // With room left it means the input ended before the stream did, and that is refused.
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
    return damaged("corrupt compressed entry");
  }
  // Cuts off the unused tail, so the vector's size is the true output length that decode()
  // compares.
  out.resize(done);
  return out;
}

// Zstandard frames one after another until the stored bytes are used up.
std::expected<std::vector<std::uint8_t>, Error> unzstd_entry(Span in, std::uint64_t size) {
  std::vector<std::uint8_t> out = buffer_for(size);
  // No stored bytes give an empty result, which decode() accepts only for an entry of size 0.
  if (in.empty()) return out;
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) return damaged("corrupt compressed entry");
  struct Free {
    ZSTD_DCtx* c;
    ~Free() { ZSTD_freeDCtx(c); }
  } free_ctx{ctx};
  std::size_t at = 0;
  std::size_t done = 0;
  while (at < in.size()) {
    if (done > size) return damaged("archive entry size mismatch");
    ZSTD_frameHeader header{};
    // Any nonzero result is refused: it is either an error code or the number of bytes a cut-off
    // header still needs.
    if (ZSTD_getFrameHeader(&header, in.data() + at, in.size() - at) != 0)
      return damaged("corrupt compressed entry");
    // Skippable frames carry no window to limit, so only real data frames are tested. A window of
    // exactly 64 MiB passes.
    if (header.frameType == ZSTD_frame && header.windowSize > MAX_WINDOW) return damaged("corrupt compressed entry");
    // The exact length of this frame limits the decoder's input to it and tells where the next
    // frame begins.
    const std::size_t frame = ZSTD_findFrameCompressedSize(in.data() + at, in.size() - at);
    if (ZSTD_isError(frame)) return damaged("corrupt compressed entry");
    // Drops the state of the previous frame but keeps the context, so one allocation serves all
    // frames.
    ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
    ZSTD_inBuffer src{in.data() + at, frame, 0};
    const std::uint64_t cap = size + 1;  // at most the remainder plus one byte
    for (;;) {
      if (done == out.size()) {
        if (out.size() >= cap) break;
        grow(out, cap);
      }
      // The output window is the whole buffer with its position at `done`, so each frame's bytes
      // land right after those of the frame before.
      ZSTD_outBuffer dst{out.data(), out.size(), done};
      const std::size_t rc = ZSTD_decompressStream(ctx, &dst, &src);
      done = dst.pos;
      if (ZSTD_isError(rc)) return damaged("corrupt compressed entry");
      // Zero means the frame is fully decoded and flushed. Other non-error values only say that
      // more work is left.
      if (rc == 0) break;
      // All input is used and there is still room for output, so the frame can yield nothing more.
      // Without this test the loop would never end.
      if (src.pos == src.size && dst.pos < dst.size) return damaged("corrupt compressed entry");
    }
    if (done > size) break;
    at += frame;
  }
  out.resize(done);
  return out;
}

// Undoes the filter named by the top two bits of the method, in place and without changing the
// size. Value 0 leaves the bytes alone, and decode() turns 3 away before calling.
void unpredict(std::vector<std::uint8_t>& b, std::uint8_t method) {
  const unsigned predictor = method >> 6;
  if (predictor == 1 || (predictor == 2 && (method & 0x20))) {
    // A running sum modulo 256. It must go from front to back because each step adds the byte
    // already restored: 250, 10 becomes 250, 4.
    for (std::size_t i = 1; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(b[i] + b[i - 1]);
    // A block of exactly 65536 bytes is also split into two planes of 32768. The second plane
    // holds the first byte of each pair, so planes[32768] goes to b[0] and planes[0] to b[1]. The
    // copy is needed because the pairs overwrite both halves.
    if (predictor == 2 && b.size() == 65536) {
      std::vector<std::uint8_t> planes(b);
      for (std::size_t i = 0; i < 32768; ++i) {
        b[2 * i] = planes[32768 + i];
        b[2 * i + 1] = planes[i];
      }
    }
  } else if (predictor == 2) {
    std::uint16_t prev = 0;
    // The same sum over little-endian 16-bit words, wrapping at 65536: FF FF 02 00 becomes FF FF
    // 01 00. An odd last byte stays as it is.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      std::uint16_t w = static_cast<std::uint16_t>(b[i] | b[i + 1] << 8);
      if (i > 0) w = static_cast<std::uint16_t>(w + prev);
      b[i] = static_cast<std::uint8_t>(w);
      b[i + 1] = static_cast<std::uint8_t>(w >> 8);
      prev = w;
    }
  }
}

}  // namespace

// Each length test comes just before the field it guards, so a short file gets the message for the
// first thing wrong in it. A three-byte file lacks the signature, while one cut after the
// signature is truncated.
std::expected<void, Error> check_header(Span f) {
  if (f.size() < 4 || !(f[0] == 0x00 && f[1] == 0xFF && f[2] == 0x4B && f[3] == 0x41))
    return damaged("missing container signature");
  if (f.size() < 8) return damaged("truncated data");
  const std::uint16_t version = le16(f, 4);
  if (version < 8 || version > 12) return std::unexpected(Error::unsupported("unknown container version"));
  if (le16(f, 6) & 3) return std::unexpected(Error::unsupported("container variant"));
  if (f.size() < 12) return damaged("truncated data");
  if (!tag_at(f, 8, "nsrP"))
    return std::unexpected(
        Error::unsupported("this Affinity file is a library (assets, brushes or styles), not a document"));
  if (f.size() < 16) return damaged("truncated data");
  if (!tag_at(f, 12, "#Inf")) return damaged("missing information header");
  if (f.size() < 68) return damaged("truncated data");
  if (!tag_at(f, 64, "Prot")) return damaged("missing protocol header");
  return {};
}

// Follows the chain of tables from the offset at byte 16 until a previous offset of 0, and keeps
// one record per id. No entry is decoded here. The archive keeps a view of `f`, so the caller must
// keep the bytes alive as long as the archive.
std::expected<Archive, Error> Archive::open(Span f, const ReadLimits& limits) {
  if (auto ok = check_header(f); !ok) return std::unexpected(ok.error());
  Archive a;
  a.file_ = f;
  a.limits_ = limits;
  a.version_ = le16(f, 4);
  a.flags_ = le16(f, 6);
  a.table_offset_ = le64(f, 16);
  a.thumbnail_offset_ = le64(f, 24);

  std::unordered_map<std::uint32_t, Record> records;
  // Kept apart from the records because only record kind 0 carries a name; the record that wins
  // for an id may be one without.
  std::unordered_map<std::uint32_t, std::string> names;
  std::unordered_set<std::uint64_t> visited;
  for (std::uint64_t t = a.table_offset_; t != 0;) {
    if (!visited.insert(t).second) return damaged("allocation tables form a cycle");
    if (a.tables_ == MAX_TABLES) return std::unexpected(Error::limit("too many saved revisions"));
    // Four bytes are enough to judge the tag, so a wrong tag near the end of the file is reported
    // as a missing table, not as truncation.
    if (auto ok = need(f, t, 4); !ok) return std::unexpected(ok.error());
    int kind = 0;  // 1 "#FAT", 2..4 "#FT2".."#FT4"
    if (tag_at(f, t, "#FAT")) {
      kind = 1;
    } else if (f[t] == '#' && f[t + 1] == 'F' && f[t + 2] == 'T' && f[t + 3] >= '2' && f[t + 3] <= '4') {
      kind = f[t + 3] - '0';
    } else {
      return damaged("missing allocation table");
    }
    if (auto ok = need(f, t, 59); !ok) return std::unexpected(ok.error());
    ++a.tables_;
    const std::uint64_t previous = le64(f, t + 4);
    const std::uint64_t stamp = le64(f, t + 12);
    const std::uint32_t count = le32(f, t + 44);
    const std::uint16_t trailing = le16(f, t + 56);
    std::uint64_t at = t + 59;
    // Record length by table kind: 34 bytes for kind 1, 38 for kinds 2 and 3, 42 for kind 4. The
    // added bytes are stepped over unread.
    const std::uint64_t fixed = 34 + (kind >= 2 ? 4 : 0) + (kind == 4 ? 4 : 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Id and record kind fill five bytes, which is all a freed record (kind 2) has.
      if (auto ok = need(f, at, 5); !ok) return std::unexpected(ok.error());
      const std::uint32_t id = le32(f, at);
      const std::uint8_t record_kind = f[at + 4];
      if (record_kind > 2) return damaged("unknown allocation record");
      Record record{stamp, std::nullopt};
      if (record_kind == 2) {
        at += 5;
      } else {
        if (auto ok = need(f, at, fixed); !ok) return std::unexpected(ok.error());
        Entry e;
        e.id = id;
        e.offset = le64(f, at + 5);
        e.size = le64(f, at + 13);
        e.stored = le64(f, at + 21);
        e.crc = le32(f, at + 29);
        // Table kinds 3 and 4 store the method byte in its final form; the two older kinds need
        // the translation.
        e.method = kind <= 2 ? old_method(f[at + 33]) : f[at + 33];
        at += fixed;
        if (record_kind == 0) {
          if (auto ok = need(f, at, 2); !ok) return std::unexpected(ok.error());
          const std::uint16_t n = le16(f, at);
          if (auto ok = need(f, at + 2, n); !ok) return std::unexpected(ok.error());
          // The first name met for an id stays, and that is the one from the table nearest the
          // start of the chain.
          names.try_emplace(
              id, base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(f.data() + at + 2), n)));
          at += 2 + std::uint64_t{n};
        }
        record.entry = std::move(e);
      }
      // The newest save wins; on equal stamps the table met first keeps its record.
      const auto [it, inserted] = records.try_emplace(id, record);
      // After a record with stamp 9, one with stamp 7 is dropped whether it holds an entry or
      // frees the id. `record` is still whole here because try_emplace was given a copy.
      if (!inserted && stamp > it->second.stamp) it->second = std::move(record);
    }
    // Nothing from these items is kept. Each has a 12-byte head that starts with the length of
    // what follows, and the walk only proves that they lie in the file.
    for (std::uint16_t i = 0; i < trailing; ++i) {
      if (auto ok = need(f, at, 12); !ok) return std::unexpected(ok.error());
      const std::uint16_t n = le16(f, at);
      if (auto ok = need(f, at + 12, n); !ok) return std::unexpected(ok.error());
      at += 12 + std::uint64_t{n};
    }
    t = previous;
  }
  // Runs after the whole chain is read, since the name of an id can come from an older table than
  // its winning record. Freed ids and ids without a name are left out.
  for (auto& [id, record] : records) {
    if (!record.entry) continue;
    const auto name = names.find(id);
    if (name == names.end()) continue;
    record.entry->name = name->second;
    a.entries_.insert_or_assign(name->second, std::move(*record.entry));
  }
  return a;
}

// Does every check that needs no decoding, and raises `total` only when all of them pass. The
// returned pointer leads into entries_, so it holds only while that map is unchanged.
std::expected<const Entry*, Error> Archive::admit(std::string_view name, std::uint64_t& total) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return damaged("missing archive entry");
  const Entry& e = it->second;
  if (e.size > limits_.entry_bytes) return std::unexpected(Error::limit("archive entry too large"));
  std::uint64_t after = 0;
  if (__builtin_add_overflow(total, e.size, &after) || after > limits_.total_bytes)
    return std::unexpected(Error::limit("document too large"));
  if (auto ok = need(file_, e.offset, 4); !ok) return std::unexpected(ok.error());
  if (!tag_at(file_, e.offset, "#Fil")) return damaged("archive entry has no data block");
  const unsigned compression = e.method & 3;
  // Compressed entries take up their stored length in the file, others their full size. decode()
  // makes the same choice, so the range it slices is the one checked here; change both together.
  const std::uint64_t length = compression == 1 || compression == 2 ? e.stored : e.size;
  // The sum cannot wrap, because the four bytes at e.offset were just found to lie in the file.
  if (auto ok = need(file_, e.offset + 4, length); !ok) return std::unexpected(ok.error());
  total = after;
  return &e;
}

// Takes only entries that admit() has passed, as it slices the file without checking again. It
// changes no member, which lets read_each() run it on several entries at once.
std::expected<std::vector<std::uint8_t>, Error> Archive::decode(const Entry& e) const {
  const unsigned compression = e.method & 3;
  const std::uint64_t length = compression == 1 || compression == 2 ? e.stored : e.size;
  const Span data = file_.subspan(static_cast<std::size_t>(e.offset + 4), static_cast<std::size_t>(length));
  std::expected<std::vector<std::uint8_t>, Error> decoded;
  if (compression == 1) {
    decoded = inflate_entry(data, e.size);
  } else if (compression == 2) {
    decoded = unzstd_entry(data, e.size);
  } else {
    decoded = std::vector<std::uint8_t>(data.begin(), data.end());
  }
  if (!decoded) return decoded;
  // Compared before the predictor is undone, which is sound because unpredict() keeps the length.
  // The checksum further down covers the final bytes, so it must come after that step.
  if (decoded->size() != e.size) return damaged("archive entry size mismatch");
  if ((e.method >> 6) == 3) return std::unexpected(Error::unsupported("archive entry predictor"));
  unpredict(*decoded, e.method);
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (std::size_t at = 0; at < decoded->size();) {
    // crc32 takes a 32-bit length, so larger entries are summed in pieces of 1 GiB.
    const std::size_t n = std::min<std::size_t>(decoded->size() - at, 1u << 30);
    crc = static_cast<std::uint32_t>(crc32(crc, decoded->data() + at, static_cast<uInt>(n)));
    at += n;
  }
  if (crc != e.crc) return damaged("archive entry checksum mismatch");
  return decoded;
}

// The running total is stored only after a successful decode, so a failed read uses up none of the
// document's limit.
std::expected<std::vector<std::uint8_t>, Error> Archive::read(std::string_view name) {
  std::uint64_t total = total_read_;
  auto e = admit(name, total);
  if (!e) return std::unexpected(e.error());
  auto decoded = decode(**e);
  if (decoded) total_read_ = total;
  return decoded;
}

// Gives the same result, error and total as reading the names one by one with read(). Admission
// and collection go in order, and only the decoding between them is parallel.
std::expected<std::vector<std::vector<std::uint8_t>>, Error> Archive::read_each(std::span<const std::string_view> names) {
  std::vector<const Entry*> admitted;
  std::vector<std::uint64_t> totals;
  std::optional<Error> refused;
  std::uint64_t total = total_read_;
  for (std::string_view name : names) {
    auto e = admit(name, total);
    if (!e) {
      // Held back for now: an entry before this one may still fail to decode, and that error has
      // to be the one reported.
      refused = e.error();
      break;
    }
    admitted.push_back(*e);
    totals.push_back(total);
  }
  // One slot per entry, made beforehand, so each task writes only its own and needs no lock.
  std::vector<std::expected<std::vector<std::uint8_t>, Error>> decoded(admitted.size());
  base::parallel_for(admitted.size(), [&](std::size_t i) { decoded[i] = decode(*admitted[i]); });
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (!decoded[i]) {
      // Counts only the entries before the failed one. Starting at 100 with sizes 10, 20 and 30, a
      // failure of the third leaves 130 and a failure of the first leaves 100.
      total_read_ = i == 0 ? total_read_ : totals[i - 1];
      return std::unexpected(decoded[i].error());
    }
    out.push_back(std::move(*decoded[i]));
  }
  // Entries admitted before a refusal were decoded and still count, even though their bytes are
  // not returned.
  if (!totals.empty()) total_read_ = totals.back();
  if (refused) return std::unexpected(*refused);
  return out;
}

}  // namespace ostrel::affinity::container
