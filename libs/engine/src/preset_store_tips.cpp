// Sampled brush tips in the preset store: one small compressed file per distinct tip, named by a hash
// of its content, and the byte-budgeted cache of the tips loaded back.

#include <blake3.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "ostrel/engine/preset_store.hpp"

namespace ostrel::engine::preset_store {

namespace {

constexpr char MAGIC[] = "QVTIP1";
// 6 bytes of magic, 1 of depth, 4 of width and 4 of height; encode_tip and decode_tip_max use the
// offsets 6, 7 and 11 directly.
constexpr std::size_t HEADER = 15;
// Bounds the memory a header can ask for. 16384 × 16384 passes the side limit but has four times
// this many samples and is refused.
constexpr std::uint64_t MAX_SAMPLES = 67'108'864;
constexpr std::uint64_t MAX_TIP_FILE = 67'108'864;
constexpr std::uint64_t MAX_STORE = 2'147'483'648;
constexpr std::uint32_t MAX_LOAD_SIDE = 16384;
// Counted in samples, so the buffers take 2 × RUN bytes.
constexpr std::size_t RUN = 4096;

// Low byte first on every machine: 258 becomes 2, 1, 0, 0.
void put_u32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// True when each sample is an 8-bit value scaled by 257 (0 → 0, 128 → 32896, 255 → 65535), so one
// byte per sample loses nothing.
bool eight_bit(std::span<const std::uint16_t> samples) {
  return std::ranges::all_of(samples, [](std::uint16_t s) { return s % 257 == 0; });
}

}  // namespace

// The size is hashed before the samples, so a 2 × 8 and a 4 × 4 tile with equal samples get
// different keys. Samples go in low byte first, which keeps keys the same across machines. The
// keys are file names on disk, so a changed hash no longer finds tips already stored.
std::string tip_hash(const brush::GrayTile& tile) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::uint8_t size[8];
  put_u32(size, tile.width());
  put_u32(size + 4, tile.height());
  blake3_hasher_update(&hasher, size, sizeof size);
  const auto samples = tile.samples();
  std::uint8_t run[2 * RUN];
  for (std::size_t at = 0; at < samples.size(); at += RUN) {
    const std::size_t n = std::min(RUN, samples.size() - at);
    for (std::size_t i = 0; i < n; ++i) {
      run[2 * i] = static_cast<std::uint8_t>(samples[at + i]);
      run[2 * i + 1] = static_cast<std::uint8_t>(samples[at + i] >> 8);
    }
    blake3_hasher_update(&hasher, run, 2 * n);
  }
  std::uint8_t digest[16];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  std::string out;
  for (std::uint8_t b : digest) out += fmt::format("{:02x}", b);
  return out;
}

std::string tip_file_name(std::string_view key) {
  return fmt::format("tips/{}.ostreltip", key);
}

// An empty result means zlib failed; put_tip turns it into an error.
std::vector<std::uint8_t> encode_tip(const brush::GrayTile& tile) {
  const auto samples = tile.samples();
  const bool narrow = eight_bit(samples);
  std::vector<std::uint8_t> out(HEADER);
  std::memcpy(out.data(), MAGIC, 6);
  out[6] = narrow ? 8 : 16;
  put_u32(out.data() + 7, tile.width());
  put_u32(out.data() + 11, tile.height());
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) return {};
  std::uint8_t run[2 * RUN];
  std::uint8_t chunk[1 << 15];
  bool ok = true;
  // Repeats while deflate fills the whole chunk, since more output may be waiting. Once room is
  // left over the input has been consumed, so the caller may reuse `run`. When finishing, only
  // Z_STREAM_END counts as success.
  const auto pump = [&](int flush) {
    int status = Z_OK;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) return false;
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0);
    return flush != Z_FINISH || status == Z_STREAM_END;
  };
  for (std::size_t at = 0; at < samples.size() && ok; at += RUN) {
    const std::size_t n = std::min(RUN, samples.size() - at);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t s = samples[at + i];
      if (narrow) {
        run[bytes++] = static_cast<std::uint8_t>(s / 257);
      } else {
        run[bytes++] = static_cast<std::uint8_t>(s);
        run[bytes++] = static_cast<std::uint8_t>(s >> 8);
      }
    }
    z.next_in = run;
    z.avail_in = static_cast<uInt>(bytes);
    ok = pump(Z_NO_FLUSH);
  }
  if (ok) {
    z.next_in = nullptr;
    z.avail_in = 0;
    ok = pump(Z_FINISH);
  }
  deflateEnd(&z);
  if (!ok) return {};
  return out;
}

std::expected<brush::GrayTile, std::string> decode_tip_max(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
  if (bytes.size() < HEADER) return std::unexpected(std::string("truncated tip header"));
  if (std::memcmp(bytes.data(), MAGIC, 6) != 0) return std::unexpected(std::string("not a Zelvora Ostrel tip"));
  const std::uint32_t w = get_u32(bytes.data() + 7);
  const std::uint32_t h = get_u32(bytes.data() + 11);
  // Size checks come before the buffer is allocated, so a damaged header can't cause a huge
  // allocation.
  if (w == 0 || h == 0 || w > max_side || h > max_side) return std::unexpected(fmt::format("bad tip size {}×{}", w, h));
  if (static_cast<std::uint64_t>(w) * h > MAX_SAMPLES) return std::unexpected(fmt::format("tip too large ({}×{})", w, h));
  const std::uint8_t depth = bytes[6];
  if (depth != 8 && depth != 16) return std::unexpected(fmt::format("unsupported tip depth {}", depth));
  const std::size_t count = static_cast<std::size_t>(w) * h;
  const std::size_t expected = depth == 16 ? 2 * count : count;
  // One byte more than expected shows data that runs on.
  std::vector<std::uint8_t> raw(expected + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::unexpected(std::string("tip data: cannot start decompression"));
  z.next_in = const_cast<std::uint8_t*>(bytes.data() + HEADER);
  z.avail_in = static_cast<uInt>(bytes.size() - HEADER);
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  int status = Z_OK;
  while (status == Z_OK && z.avail_out > 0 && z.avail_in > 0) status = inflate(&z, Z_NO_FLUSH);
  // The input can run out before zlib reports the end. One finishing call settles it: a complete
  // stream ends, a cut one returns Z_BUF_ERROR.
  if (status == Z_OK && z.avail_in == 0 && z.avail_out > 0) status = inflate(&z, Z_FINISH);
  const std::size_t got = raw.size() - z.avail_out;
  const std::string why = z.msg ? z.msg : status == Z_BUF_ERROR ? "unexpected end of stream" : "corrupt stream";
  inflateEnd(&z);
  if (status != Z_OK && status != Z_STREAM_END) return std::unexpected(fmt::format("tip data: {}", why));
  // A 10 × 10 tip of depth 8 expects 100 bytes and has room for 101: a stream that runs on fills
  // 101, one that ends early gives fewer, and both are refused.
  if (got != expected) return std::unexpected(fmt::format("tip data has {} bytes, expected {}", got, expected));
  if (status != Z_STREAM_END) return std::unexpected(fmt::format("tip data: {}", "unexpected end of stream"));
  std::vector<std::uint16_t> samples(count);
  // Multiplying by 257 undoes the division in encode_tip, so the decoded samples hash to the same
  // key again.
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = depth == 8 ? static_cast<std::uint16_t>(raw[i] * 257)
                            : static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  return brush::GrayTile(w, h, std::move(samples));
}

void TipCache::insert(const std::string& key, brush::GrayTile tile) {
  const auto bytes_of = [](const brush::GrayTile& t) { return 2 * static_cast<std::uint64_t>(t.samples().size()); };
  // The min keeps the unsigned total from wrapping below zero.
  const auto drop = [&](std::uint64_t n) { held_bytes -= std::min(held_bytes, n); };
  const std::uint64_t stamp = ++clock;
  held_bytes += bytes_of(tile);
  if (auto it = entries.find(key); it != entries.end()) {
    drop(bytes_of(it->second.tile));
    it->second = Entry{std::move(tile), stamp};
  } else {
    entries.emplace(key, Entry{std::move(tile), stamp});
  }
  // Drops the entry with the lowest stamp until the total fits, but never the one just inserted.
  // With a budget of 100, A (60, oldest) and B (30) held, inserting C (40) makes 130; dropping A
  // leaves 70. A tile larger than the budget stays alone.
  while (held_bytes > budget_bytes) {
    auto oldest = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->first != key && (oldest == entries.end() || it->second.stamp < oldest->second.stamp)) oldest = it;
    if (oldest == entries.end()) break;
    drop(bytes_of(oldest->second.tile));
    entries.erase(oldest);
  }
}

// Callers check first that the key is not in tip_sizes_. `running` grows even when a later step
// fails, which doesn't matter because sync then gives up the group. The key is recorded only after
// the write, so tip_sizes_ lists no tip that failed to save.
std::expected<void, std::string> Store::put_tip(const std::string& key, const brush::GrayTile& tile, std::uint64_t base,
                                                std::uint64_t& running, std::string_view preset) {
  const std::vector<std::uint8_t> bytes = encode_tip(tile);
  if (bytes.empty() || bytes.size() > MAX_TIP_FILE)
    return std::unexpected(fmt::format("the tip of `{}` is too large to save", preset));
  running += bytes.size();
  if (running + base > MAX_STORE) return std::unexpected(fmt::format("the preset store is full ({} MB limit)", 2048));
  if (auto written = files_->write(tip_file_name(key), bytes); !written) return std::unexpected(written.error());
  tip_sizes_[key] = bytes.size();
  return {};
}

std::expected<brush::GrayTile, std::string> Store::load_tile(const brush::StoredTile& tile) {
  // A tile already attached to the reference is returned without the lock or the cache.
  if (tile.resolved) return *tile.resolved;
  // Held through reading and decoding, so two threads asking for the same tip don't both load it;
  // the price is that other loads wait.
  std::lock_guard lock(tip_mutex_);
  const std::uint64_t stamp = ++tip_cache_.clock;
  if (auto it = tip_cache_.entries.find(tile.key); it != tip_cache_.entries.end()) {
    // Renewing the stamp on a hit is what makes the eviction in insert least recently used rather
    // than oldest loaded.
    it->second.stamp = stamp;
    return it->second.tile;
  }
  if (!tip_sizes_.contains(tile.key)) return std::unexpected(fmt::format("brush tip {} is not in the preset store", tile.key));
  auto bytes = files_->read(tip_file_name(tile.key), MAX_TIP_FILE);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = decode_tip_max(*bytes, MAX_LOAD_SIDE);
  if (!decoded) return std::unexpected(fmt::format("brush tip {}: {}", tile.key, decoded.error()));
  // The size in the reference comes from the group file, so a mismatch means the two files don't
  // belong together.
  if (decoded->width() != tile.width || decoded->height() != tile.height) {
    return std::unexpected(fmt::format("brush tip {} is {}×{} px, expected {}×{}", tile.key, decoded->width(),
                                       decoded->height(), tile.width, tile.height));
  }
  // Counts tips decoded from files; cache hits and attached tiles don't add to it.
  ++tip_cache_.loads;
  tip_cache_.insert(tile.key, *decoded);
  return std::move(*decoded);
}

// Finds a tile by its content and writes nothing. A malformed tile and one the store doesn't hold
// both give nullopt.
std::optional<brush::StoredTile> Store::link_stored_tip(const brush::GrayTile& tile) {
  if (tile.width() == 0 || tile.height() == 0 ||
      tile.samples().size() != static_cast<std::uint64_t>(tile.width()) * tile.height())
    return std::nullopt;
  std::string key = tip_hash(tile);
  if (!tip_sizes_.contains(key)) return std::nullopt;
  return brush::StoredTile{std::move(key), tile.width(), tile.height(), tile.preview(brush::PREVIEW_SIZE), std::nullopt};
}

std::uint64_t Store::tip_loads() const {
  std::lock_guard lock(tip_mutex_);
  return tip_cache_.loads;
}

// Evicts nothing itself; a lower budget takes effect at the next insert.
void Store::set_tip_budget(std::uint64_t bytes) {
  std::lock_guard lock(tip_mutex_);
  tip_cache_.budget_bytes = bytes;
}

}  // namespace ostrel::engine::preset_store
