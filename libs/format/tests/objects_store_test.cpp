// Bundle objects: names by BLAKE3 hash, one Zstandard frame per object, one stored copy per content,
// and a fetcher that bounds, budgets and verifies everything it reads.

#include <zstd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/processor_clock.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/format/store/fetch.hpp"
#include "ostrel/format/store/object.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/format/store/sink.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "peak_allocations.hpp"

using namespace ostrel;
using namespace ostrel::format;
using namespace ostrel::format::store;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A tile in RGBA8 takes 262144 bytes, the figure that several expected error texts below spell
// out.
constexpr color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};
constexpr color::PixelFormat GRAY16{color::ColorMode::Grayscale, color::SampleType::U16, false};

std::shared_ptr<raster::Tile> make_tile(const color::PixelFormat& f, std::uint8_t seed) {
  auto t = std::make_shared<raster::Tile>();
  t->data.resize(f.bytes_per_pixel() * raster::TILE_PIXELS);
  // The sum is cut to its low byte, so tiles of different seeds differ in every byte. The shifted
  // term keeps the 256-byte pattern from repeating unchanged: with seed 1, byte 0 is 1 and byte
  // 1024 is 1 + 13312 + 1, which cuts down to 2.
  for (std::size_t i = 0; i < t->data.size(); ++i)
    t->data[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 10));
  return t;
}

Bytes text_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Entries by name, refusing any larger than the bound asked for, as both real sources do.
class MapSource final : public ByteSource {
 public:
  std::map<std::string, Bytes> entries;
  // Each request with its bound, in order. It is noted before the lookup, so missing and oversized
  // entries are listed too, and an empty list means the source was never reached.
  std::vector<std::pair<std::string, std::uint64_t>> asked;

  std::expected<Bytes, FormatError> get(std::string_view name, std::uint64_t max) override {
    asked.emplace_back(std::string(name), max);
    auto it = entries.find(std::string(name));
    if (it == entries.end())
      return std::unexpected(FormatError::corrupt("missing `" + std::string(name) + "`"));
    // The bound applies to the stored, compressed size; an entry of exactly `max` bytes still
    // passes. The name stands in backticks here, which tells this refusal apart from the decoder's
    // own "exceeds" message.
    if (it->second.size() > max)
      return std::unexpected(
          FormatError::limit("`" + std::string(name) + "` exceeds " + std::to_string(max) + " bytes"));
    return it->second;
  }

  // The name is the hash of the uncompressed payload, while the stored bytes are its frame. Tests
  // that need a name and a content that disagree write to `entries` directly instead.
  std::string put_tile(const Bytes& payload) {
    const std::string h = hash_bytes(payload);
    entries[tile_entry_name(h)] = compress_frame(payload);
    return h;
  }
  std::string put_blob(const Bytes& payload) {
    const std::string h = hash_bytes(payload);
    entries[blob_entry_name(h)] = compress_frame(payload);
    return h;
  }
};

// Entries of an archive in memory, as a bundle archive delivers them.
class ArchiveSource final : public ByteSource {
 public:
  explicit ArchiveSource(const zip::ZipReader& reader) : reader_(reader) {}
  std::expected<Bytes, FormatError> get(std::string_view name, std::uint64_t max) override {
    return reader_.read_by_name(name, max);
  }

 private:
  // Borrowed, not owned: the reader has to outlive this source.
  const zip::ZipReader& reader_;
};

// One frame holding `total` zero bytes, built from a small buffer: a bomb kilobytes long.
Bytes zero_bomb(std::size_t total) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  // One buffer of 1 MiB is fed again and again, so `total` is in effect rounded up to whole MiB.
  const Bytes zeros(1 << 20);
  Bytes out(1 << 20);
  // The output is never drained between rounds, so the whole frame has to fit in this 1 MiB. Zeros
  // compress far enough for that: 256 MiB of them stay under 64 KiB, as a test below asserts.
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  for (std::size_t fed = 0; fed < total; fed += zeros.size()) {
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    // Only the last chunk ends the frame, which keeps everything in a single frame. With more than
    // one chunk the first call cannot know the total, so the header states no content size; the
    // test of undeclared sizes depends on that.
    const bool last = fed + zeros.size() >= total;
    std::size_t rc;
    // The two modes finish differently: a middle chunk is done once its input is consumed, the
    // last one only when zstd returns 0, meaning that the end of the frame and its checksum are
    // fully written out.
    do {
      rc = ZSTD_compressStream2(c, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      EXPECT_FALSE(ZSTD_isError(rc));
    } while (last ? rc != 0 : in.pos < in.size);
  }
  ZSTD_freeCCtx(c);
  out.resize(o.pos);
  return out;
}

// A frame of `total` zero bytes written as raw run-length blocks, four bytes for every 128 KiB: 2 GiB
// fit in 64 KiB. With `declare` its header states the size.
Bytes rle_frame(std::uint64_t total, bool declare) {
  // Magic number, frame descriptor, window descriptor. Descriptor 0x80 announces a four-byte
  // content size and 0x00 none; neither sets the checksum flag, so the frame ends with its last
  // block.
  Bytes f{0x28, 0xB5, 0x2F, 0xFD, static_cast<std::uint8_t>(declare ? 0x80 : 0x00), 0x38};  // 128 KiB window
  // The size is little-endian and four bytes wide, so `total` must stay below 4 GiB. 2 GiB is
  // written as 00 00 00 80.
  if (declare)
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
  constexpr std::uint64_t BLOCK = 128 << 10;
  for (std::uint64_t done = 0; done < total;) {
    const std::uint64_t n = std::min(BLOCK, total - done);
    done += n;
    // Bit 0 marks the last block, bits 1 and 2 hold the type (1 is run-length) and the size starts
    // at bit 3. A full block of 131072 bytes gives 0x100002, written as 02 00 10, followed by the
    // zero byte to repeat; as the last block it starts with 03. For 2 GiB that makes 16384 blocks,
    // 65536 bytes plus the header.
    const std::uint32_t header = (done == total ? 1u : 0u) | (1u << 1) | static_cast<std::uint32_t>(n << 3);
    f.insert(f.end(), {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                       static_cast<std::uint8_t>(header >> 16), 0});
  }
  return f;
}

// Success gives an empty string, so a table of cases can expect "" where no error is due.
std::string error_text(const auto& r) {
  return r ? std::string() : r.error().message();
}

}  // namespace

TEST(ObjectHash, IsTheBlake3DigestInLowercaseHex) {
  EXPECT_EQ(hash_bytes({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hash_bytes(text_bytes("abc")),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // The name functions only add folder and suffix: "ab" is no valid object hash, yet it is
  // accepted here. Checking the hash is up to `is_object_hash`.
  EXPECT_EQ(tile_entry_name("ab"), "tiles/ab.zst");
  EXPECT_EQ(blob_entry_name("ab"), "blobs/ab.zst");
}

TEST(ObjectHash, AgreesWithB3sumOnTileBytes) {
  OSTREL_NEED_PEERS("b3sum");
  const ostrel::test_support::TempFolder temp("ostrel-b3sum");
  const auto dir = temp.path();
  for (auto [format, seed] : {std::pair{RGBA8, 1}, std::pair{GRAY16, 200}}) {
    const auto tile = make_tile(format, static_cast<std::uint8_t>(seed));
    const auto file = dir / "tile.bin";
    // The stream is a temporary, so it is closed at the end of this statement and the bytes are in
    // the file before b3sum opens it. The second round overwrites the same file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(tile->data.data()),
               static_cast<std::streamsize>(tile->data.size()));
    const std::string cmd = "b3sum --no-names '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    ::pclose(p);
    // The first 64 characters are the digest; the cut drops the line break that `fgets` keeps.
    EXPECT_EQ(std::string(line).substr(0, 64), hash_bytes(tile->data));
  }
  std::filesystem::remove_all(dir);
}

TEST(ObjectHash, OnlySixtyFourLowercaseHexDigitsNameAnObject) {
  const std::string good(64, 'a');
  EXPECT_TRUE(is_object_hash(good));
  EXPECT_TRUE(is_object_hash(hash_bytes(text_bytes("x"))));
  // Each case misses by one property: a digit too few, a digit too many, capitals, `g` as the
  // first letter past the hex digits, `/` as the character just before `0` in ASCII, and nothing
  // at all.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                 std::string(63, 'a') + "g", std::string(63, '0') + "/", std::string()})
    EXPECT_FALSE(is_object_hash(bad)) << bad;
}

TEST(ObjectFrame, IsOneZstdFrameWithContentChecksum) {
  const auto tile = make_tile(RGBA8, 7);
  const Bytes frame = compressed(TileObject{tile, color::SampleType::U8});
  ASSERT_GE(frame.size(), 6u);
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x28, 0xB5, 0x2F, 0xFD}));
  // Byte 4 follows the four magic bytes and is the frame descriptor; its bit 2 says that a
  // checksum of the content ends the frame.
  EXPECT_NE(frame[4] & 0x04, 0) << "content checksum flag";
  // The first frame spans the whole buffer, so neither a second frame nor stray bytes follow it.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
  auto back = decompress_bounded(frame, tile->data.size(), tile->data.size(), "tiles/x.zst");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, tile->data);

  // The empty blob is a frame with no content and reads back empty.
  const Bytes empty_frame = compressed(BlobObject{doc::share_bytes({})});
  auto empty = decompress_bounded(empty_frame, 100, std::nullopt, "blobs/e.zst");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ObjectFrame, DecodingIsBoundedAndChecked) {
  const Bytes payload = text_bytes(std::string(1000, 'q') + "tail");
  const Bytes frame = compress_frame(payload);
  Bytes flipped = frame;
  // With the checksum flag set, the last four bytes are the checksum. Flipping one of them leaves
  // the blocks decodable, so the damage shows only in the final comparison.
  flipped[flipped.size() - 1] ^= 0xFF;  // the content checksum
  Bytes trailing = frame;
  trailing.insert(trailing.end(), {1, 2, 3});
  // The payload is 1004 bytes long. A wrong length is "corrupt" when an exact size was expected
  // and "limit exceeded" when only a bound was given, so the same frame with the same bound of
  // 1003 gives two different errors. The cut of 5 bytes takes the checksum and one byte before it.
  const struct {
    const char* what;
    Bytes data;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
    const char* error;
  } cases[] = {
      {"one byte more than expected", frame, 1003, 1003,
       "corrupt .ostrel document: L: expected 1003 bytes, got 1004"},
      {"fewer than expected", frame, 2000, 2000, "corrupt .ostrel document: L: expected 2000 bytes, got 1004"},
      {"over the bound", frame, 1003, std::nullopt, "limit exceeded: L exceeds 1003 bytes"},
      {"not a frame", text_bytes("definitely not zstd"), 100, std::nullopt,
       "corrupt .ostrel document: L: zstd: Unknown frame descriptor"},
      {"cut short", Bytes(frame.begin(), frame.end() - 5), 2000, std::nullopt,
       "corrupt .ostrel document: L: zstd: incomplete frame"},
      {"empty input", Bytes{}, 2000, std::nullopt, "corrupt .ostrel document: L: zstd: incomplete frame"},
      {"damaged checksum", flipped, 2000, std::nullopt,
       "corrupt .ostrel document: L: zstd: Restored data doesn't match checksum"},
      {"exact", frame, 1004, 1004, ""},
      {"bytes after the frame are not looked at", trailing, 1004, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = decompress_bounded(c.data, c.max, c.expected, "L");
    EXPECT_EQ(error_text(r), c.error) << c.what;
    if (r) {
      EXPECT_EQ(*r, payload) << c.what;
    }
  }
}

TEST(ObjectFrame, AZipBombStopsOneBytePastTheBound) {
  const Bytes bomb = zero_bomb(std::size_t{256} << 20);
  ASSERT_LT(bomb.size(), 64u << 10);
  const auto started = ostrel::test_support::ProcessorClock::now();
  // The same bomb and the same bound of 1 MiB, first without and then with an expected size. The
  // second message reports 1048577 bytes, one past the bound, and not the 256 MiB in the frame,
  // because decoding stops there.
  EXPECT_EQ(error_text(decompress_bounded(bomb, 1 << 20, std::nullopt, "blobs/b.zst")),
            "limit exceeded: blobs/b.zst exceeds 1048576 bytes");
  EXPECT_EQ(error_text(decompress_bounded(bomb, 1 << 20, 1 << 20, "tiles/t.zst")),
            "corrupt .ostrel document: tiles/t.zst: expected 1048576 bytes, got 1048577");
  EXPECT_LT(ostrel::test_support::ProcessorClock::now() - started, std::chrono::seconds(2));
}

TEST(ObjectFrame, FramesClaimingOrHoldingMoreThanTheBoundCostNoMemory) {
  constexpr std::uint64_t GIB = 1ull << 30;
  const std::uint64_t tile = RGBA8.bytes_per_pixel() * raster::TILE_PIXELS;
  for (bool declare : {true, false}) {
    const Bytes bomb = rle_frame(2 * GIB, declare);
    ASSERT_LE(bomb.size(), 65u << 10);
    std::string blob_error, tile_error;
    // The bomb is built before the measurement starts, so only what decoding allocates is counted.
    const std::uint64_t peak = bundle_test::peak_allocated_during([&] {
      blob_error = error_text(decompress_bounded(bomb, GIB, std::nullopt, "blobs/b.zst"));
      tile_error = error_text(decompress_bounded(bomb, tile, tile, "tiles/t.zst"));
    });
    EXPECT_EQ(blob_error, "limit exceeded: blobs/b.zst exceeds 1073741824 bytes") << declare;
    EXPECT_EQ(tile_error, "corrupt .ostrel document: tiles/t.zst: expected 262144 bytes, got 262145")
        << declare;
    // The limit is 262144 + 1048576 bytes, although the frame holds 2 GiB and the blob call allows
    // 1 GiB. Making room up front for either the claim or the bound would break it.
    EXPECT_LT(peak, tile + (1u << 20)) << "declared " << declare;
  }
}

TEST(ObjectFrame, RoomIsMadeOnceForWhatTheFrameHolds) {
  constexpr std::uint64_t MIB = 1 << 20;
  // Without a stated size the frame is measured first: the result is allocated once, at its size.
  const Bytes undeclared = zero_bomb(3 * MIB);
  std::optional<Bytes> out;
  std::uint64_t peak = bundle_test::peak_allocated_during([&] {
    auto r = decompress_bounded(undeclared, 100 * MIB, std::nullopt, "blobs/u.zst");
    ASSERT_TRUE(r) << r.error().message();
    out = std::move(*r);
  });
  EXPECT_EQ(*out, Bytes(3 * MIB, 0));
  // 256 KiB of slack is enough for the decoder's own needs but not for a second copy of the 3 MiB,
  // which a result that grows by reallocation would need while it moves.
  EXPECT_LT(peak, 3 * MIB + 256 * 1024);

  // A stated size within the bound is a claim: a frame that breaks off early fails having made room
  // for not much more than it held.
  Bytes claim = rle_frame(900 * MIB, true);
  // The full frame is 10 header bytes and 7200 blocks of 4 bytes, 28810 in all. An eighth is 3601
  // bytes: 897 whole blocks, holding about 112 MiB, and a block header without its byte.
  claim.resize(claim.size() / 8);
  std::string error;
  peak = bundle_test::peak_allocated_during(
      [&] { error = error_text(decompress_bounded(claim, 1024 * MIB, std::nullopt, "blobs/c.zst")); });
  EXPECT_EQ(error, "corrupt .ostrel document: blobs/c.zst: zstd: incomplete frame");
  // The cap is 64 MiB, so the limit is 129 MiB: room for the 112 MiB really held, far from the 900
  // MiB claimed.
  EXPECT_LE(peak, 2 * PREALLOCATION_CAP + MIB);

  // One that holds what it claims decodes whole, past the first part.
  const Bytes large = rle_frame(PREALLOCATION_CAP + 3, true);
  auto whole = decompress_bounded(large, 1024 * MIB, std::nullopt, "blobs/l.zst");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->size(), PREALLOCATION_CAP + 3);
  // When the frame holds too little, the message gives the true count, here one byte short of the
  // expected size.
  EXPECT_EQ(error_text(decompress_bounded(large, PREALLOCATION_CAP + 4, PREALLOCATION_CAP + 4, "L")),
            "corrupt .ostrel document: L: expected 67108868 bytes, got 67108867");
}

TEST(Collect, StoresEachContentOnce) {
  Collect c;
  const auto a = make_tile(RGBA8, 1);
  const auto same_bytes = std::make_shared<raster::Tile>(*a);
  const auto other = make_tile(RGBA8, 2);
  const std::string h1 = c.tile(RGBA8, a);
  // The hash covers the bytes alone, not the pixel format, so the same bytes offered as GRAY16
  // land on the entry already there, which keeps its first tile and its U8 sample type.
  const std::string h2 = c.tile(GRAY16, same_bytes);
  const std::string h3 = c.tile(RGBA8, other);
  EXPECT_EQ(h1, h2);
  EXPECT_NE(h1, h3);
  EXPECT_EQ(h1, hash_bytes(a->data));
  ASSERT_EQ(c.tiles.size(), 2u);
  EXPECT_EQ(c.tiles.at(h1).tile, a) << "the first tile of a content stays";
  EXPECT_EQ(c.tiles.at(h1).sample, color::SampleType::U8);

  const auto icc = doc::share_bytes(text_bytes("profile"));
  const std::string first = c.blob(icc);
  EXPECT_EQ(c.blob(doc::share_bytes(text_bytes("profile"))), first);
  EXPECT_EQ(c.blobs.size(), 1u);
  // This compares the pointers: the first buffer is kept and the equal one offered later is not.
  EXPECT_EQ(c.blobs.begin()->second, icc);
  EXPECT_EQ(c.blob(doc::share_bytes({})), hash_bytes({}));
  // A null blob is treated as an empty one. Both share one entry, so the count below is two: the
  // profile and the empty blob.
  EXPECT_EQ(c.blob(nullptr), hash_bytes({}));
  EXPECT_EQ(c.blobs.size(), 2u);
}

TEST(Collect, TrustsTheWritersHashCacheOnlyForTheSameLiveTile) {
  // The cache is keyed by tile address and outlives each `Collect` that uses it. An address alone
  // can be reused, so every entry also holds a weak pointer to the tile it was made for.
  TileHashCache cache;
  const auto tile = make_tile(RGBA8, 3);
  {
    Collect first(cache);
    EXPECT_EQ(first.tile(RGBA8, tile), hash_bytes(tile->data));
  }
  ASSERT_EQ(cache.size(), 1u);
  // A cached hash is taken without rehashing, which a planted value shows.
  cache.at(tile.get()).hash = std::string(64, 'c');
  Collect second(cache);
  EXPECT_EQ(second.tile(RGBA8, tile), std::string(64, 'c'));

  // An entry whose tile died describes nothing, even when a new tile lives at the same address.
  const auto fresh = make_tile(RGBA8, 4);
  std::weak_ptr<const raster::Tile> dead;
  {
    auto gone = std::make_shared<const raster::Tile>();
    dead = gone;
  }
  // Address reuse is staged by hand, since the allocator cannot be relied on to hand out the same
  // address: the key is the live tile, the owner one that has already died.
  cache[fresh.get()] = TileHashEntry{dead, std::string(64, 'd')};
  Collect third(cache);
  // The planted hash is ignored, the bytes are hashed again, and the entry is replaced so that it
  // now belongs to the live tile.
  EXPECT_EQ(third.tile(RGBA8, fresh), hash_bytes(fresh->data));
  EXPECT_EQ(cache.at(fresh.get()).hash, hash_bytes(fresh->data));
  EXPECT_EQ(cache.at(fresh.get()).tile.lock(), fresh);
}

TEST(LoadFetch, ReadsAndVerifiesTiles) {
  MapSource src;
  const auto tile = make_tile(RGBA8, 9);
  const std::string h = src.put_tile(tile->data);
  LoadFetch fetch(src, LoadOptions{});
  const std::uint64_t len = tile->data.size();
  auto got = fetch.tile(h, len);
  ASSERT_TRUE(got) << error_text(got);
  EXPECT_EQ(*got, tile->data);
  ASSERT_EQ(src.asked.size(), 1u);
  EXPECT_EQ(src.asked[0].first, "tiles/" + h + ".zst");
  // The bound for the compressed entry leaves an eighth plus 4 KiB over the tile's size, for
  // content that does not compress: 262144 + 32768 + 4096 = 299008 bytes.
  EXPECT_EQ(src.asked[0].second, len + len / 8 + 4096);
  // The budget counts decoded bytes, not the size of the stored entry.
  EXPECT_EQ(fetch.expanded_bytes(), len);
}

TEST(LoadFetch, RefusesBadTilesWithTheNamedError) {
  const auto tile = make_tile(RGBA8, 5);
  const std::uint64_t len = tile->data.size();
  MapSource src;
  const std::string h = src.put_tile(tile->data);
  std::string upper = h;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The entry exists under the uppercase name, so the refusal can only come from the check of the
  // hash's form, not from a missing entry.
  src.entries[tile_entry_name(upper)] = src.entries[tile_entry_name(h)];

  // Content that decodes fine under the name of other content.
  Bytes altered = tile->data;
  // The length stays right and the frame's own checksum matches, which leaves the comparison with
  // the name as the only check to catch it.
  altered[100] ^= 1;
  const std::string lie = hash_bytes(make_tile(RGBA8, 6)->data);
  src.entries[tile_entry_name(lie)] = compress_frame(altered);
  // One byte too many.
  Bytes longer = tile->data;
  longer.push_back(0);
  // The name is the true hash of the longer content, so only the length can be at fault.
  const std::string long_hash = hash_bytes(longer);
  src.entries[tile_entry_name(long_hash)] = compress_frame(longer);
  // A compressed entry far larger than any honest frame of the tile.
  const std::string fat_hash = hash_bytes(text_bytes("fat"));
  // 524288 bytes exceed the 299008 allowed. The zeros are no zstd frame either, but the source
  // refuses by size before anything is decoded.
  src.entries[tile_entry_name(fat_hash)] = Bytes(len * 2, 0);

  const struct {
    const char* what;
    std::string hash;
    std::string error;
  } cases[] = {
      {"uppercase hash", upper, "corrupt .ostrel document: invalid tile hash `" + upper + "`"},
      {"altered payload", lie,
       "corrupt .ostrel document: tiles/" + lie + ".zst: content does not match its hash"},
      {"longer payload", long_hash,
       "corrupt .ostrel document: tiles/" + long_hash + ".zst: expected " + std::to_string(len) +
           " bytes, got " + std::to_string(len + 1)},
      {"inflated entry", fat_hash,
       "limit exceeded: `tiles/" + fat_hash + ".zst` exceeds " + std::to_string(len + len / 8 + 4096) +
           " bytes"},
      {"missing", std::string(64, '0'),
       "corrupt .ostrel document: missing `tiles/" + std::string(64, '0') + ".zst`"},
  };
  for (const auto& c : cases) {
    // A new fetcher for each case, so that no budget spent by an earlier one carries over.
    LoadFetch fetch(src, LoadOptions{});
    EXPECT_EQ(error_text(fetch.tile(c.hash, len)), c.error) << c.what;
  }
}

TEST(LoadFetch, ChargesTheBudgetBeforeOpeningAnything) {
  MapSource src;
  const auto tile = make_tile(RGBA8, 1);
  const std::string h = src.put_tile(tile->data);
  LoadOptions small;
  // One byte less than the tile needs. The source stays unasked, which shows that the charge comes
  // from the expected length before any read.
  small.max_total_bytes = tile->data.size() - 1;
  LoadFetch fetch(src, small);
  EXPECT_EQ(error_text(fetch.tile(h, tile->data.size())),
            "limit exceeded: bundle expands beyond " + std::to_string(small.max_total_bytes) + " bytes");
  EXPECT_TRUE(src.asked.empty());

  LoadOptions two;
  // Room for exactly two tiles. Tiles are not cached: the same hash is read and charged again each
  // time, the second fetch fills the budget to the last byte, and the third is refused without a
  // request to the source.
  two.max_total_bytes = tile->data.size() * 2;
  LoadFetch fetch2(src, two);
  EXPECT_TRUE(fetch2.tile(h, tile->data.size()));
  EXPECT_TRUE(fetch2.tile(h, tile->data.size()));
  EXPECT_FALSE(fetch2.tile(h, tile->data.size()));
  EXPECT_EQ(src.asked.size(), 2u);
}

TEST(LoadFetch, ReadsEachBlobOnce) {
  MapSource src;
  const Bytes exif = text_bytes("Exif\0\0 some metadata");
  const std::string h = src.put_blob(exif);
  const std::string empty_hash = src.put_blob({});
  LoadFetch fetch(src, LoadOptions{});
  auto a = fetch.blob(h);
  auto b = fetch.blob(h);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(**a, exif);
  // Both results are the same shared pointer, so the second call neither asks the source nor
  // charges the budget again.
  EXPECT_EQ(*a, *b) << "the cached buffer itself";
  EXPECT_EQ(src.asked.size(), 1u);
  EXPECT_EQ(src.asked[0].second, LoadOptions{}.max_blob_bytes);
  EXPECT_EQ(fetch.expanded_bytes(), exif.size());
  auto e = fetch.blob(empty_hash);
  ASSERT_TRUE(e);
  EXPECT_TRUE((*e)->empty());
}

TEST(LoadFetch, RefusesBadBlobsWithTheNamedError) {
  MapSource src;
  const std::string big = src.put_blob(Bytes(100'000, 7));
  const std::string bomb_hash = std::string(64, 'b');
  src.entries[blob_entry_name(bomb_hash)] = zero_bomb(std::size_t{256} << 20);
  const std::string lie = std::string(64, 'e');
  src.entries[blob_entry_name(lie)] = compress_frame(text_bytes("not e"));
  LoadOptions o;
  // The blob bound limits the stored entry and the decoded content alike. The 100000 equal bytes
  // and the bomb are both small when compressed and pass the source, so it is decoding that
  // refuses them.
  o.max_blob_bytes = 65'536;
  const struct {
    const char* what;
    std::string hash;
    std::string error;
  } cases[] = {
      {"uppercase", std::string(64, 'B'),
       "corrupt .ostrel document: invalid blob hash `" + std::string(64, 'B') + "`"},
      {"over the blob bound", big, "limit exceeded: blobs/" + big + ".zst exceeds 65536 bytes"},
      {"bomb", bomb_hash, "limit exceeded: blobs/" + bomb_hash + ".zst exceeds 65536 bytes"},
      {"altered", lie, "corrupt .ostrel document: blobs/" + lie + ".zst: content does not match its hash"},
  };
  for (const auto& c : cases) {
    LoadFetch fetch(src, o);
    EXPECT_EQ(error_text(fetch.blob(c.hash)), c.error) << c.what;
  }

  // Decoded blobs count against the load's budget too.
  LoadOptions tight;
  // One byte below the blob's 100000, with the blob bound left at its default, so that the total
  // budget is what refuses it.
  tight.max_total_bytes = 99'999;
  LoadFetch fetch(src, tight);
  EXPECT_EQ(error_text(fetch.blob(big)), "limit exceeded: bundle expands beyond 99999 bytes");
}

TEST(LoadFetch, HostileObjectsInAnArchiveFailFast) {
  const auto tile = make_tile(RGBA8, 11);
  const std::uint64_t len = tile->data.size();
  const std::string tile_hash = hash_bytes(tile->data);
  // This is the true hash of a tile of zeros, so the name is plausible and the bomb must be caught
  // by its length while it is being decoded.
  const std::string bomb_hash = hash_bytes(Bytes(len, 0));
  zip::ZipWriter w;
  ASSERT_TRUE(w.add(tile_entry_name(tile_hash), compress_frame(tile->data)));
  // A frame of 256 MiB of zeros under the name of a tile of zeros.
  ASSERT_TRUE(w.add(tile_entry_name(bomb_hash), zero_bomb(std::size_t{256} << 20)));
  ASSERT_TRUE(w.add(blob_entry_name(std::string(64, 'b')), zero_bomb(std::size_t{256} << 20)));
  auto archive = std::move(w).finish();
  ASSERT_TRUE(archive);
  auto reader = zip::ZipReader::open(*archive);
  ASSERT_TRUE(reader);
  ArchiveSource src(*reader);
  LoadOptions o;
  o.max_blob_bytes = 1 << 20;
  LoadFetch fetch(src, o);
  const auto started = ostrel::test_support::ProcessorClock::now();
  EXPECT_EQ(fetch.tile(tile_hash, len).value(), tile->data);
  EXPECT_EQ(error_text(fetch.tile(bomb_hash, len)), "corrupt .ostrel document: tiles/" + bomb_hash +
                                                        ".zst: expected " + std::to_string(len) +
                                                        " bytes, got " + std::to_string(len + 1));
  EXPECT_EQ(error_text(fetch.blob(std::string(64, 'b'))),
            "limit exceeded: blobs/" + std::string(64, 'b') + ".zst exceeds 1048576 bytes");
  EXPECT_LT(ostrel::test_support::ProcessorClock::now() - started, std::chrono::seconds(2));

  // The same archive cut short no longer opens.
  Bytes cut(archive->begin(), archive->begin() + archive->size() - 30);
  // The end-of-central-directory record closes a zip file and is 22 bytes long without a comment,
  // so losing 30 bytes removes it entirely.
  EXPECT_EQ(error_text(zip::ZipReader::open(cut)),
            "corrupt .ostrel document: zip end-of-central-directory not found");
}
