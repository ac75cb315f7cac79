/*
 * Checks PSD and PSB reading and writing by round trips: sample files and small hand-built ones
 * are parsed, written back and compared byte for byte. The sample sweep drives each good file
 * through the whole writer, the releasing writer, the writer fed by callbacks and the reader that
 * borrows from its input, with the first parse as the reference for the others. Helpers build
 * headers, layer sections and tagged blocks as raw bytes, so tests can place a length or a damaged
 * field exactly where they need it. Further tests fix the error messages, the recovery rule for
 * damaged merged images, the layer tree and the composite's sample arithmetic with small worked
 * inputs.
 */
#include "ostrel/psd/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/psd/pixels.hpp"
#include "print_error.hpp"

namespace ostrel::psd {
namespace {

namespace fs = std::filesystem;

// Binary mode matters because the result is compared byte for byte with written files. A path that
// cannot be opened gives an empty buffer and no error, which shows up later as a failed parse.
Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Both folders are listed and then sorted together, so the sweep visits files in a steady order
// whatever order the folder listing gives. The extension test is exact, so an upper-case ending is
// passed over.
std::vector<fs::path> samples() {
  std::vector<fs::path> out;
  for (const char* dir : {"psd", "psb"}) {
    for (const fs::path& path : ostrel::sample_files::sample_folder_files(dir)) {
      const auto ext = path.extension();
      if (ext == ".psd" || ext == ".psb") out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// These two answer the reader's two questions about a file: the first predicate argument decides
// whether the merged image is decoded, the second whether damage in it may be kept. The sweep
// passes decode_always and then never, so samples are fully decoded and get no leniency.
bool decode_always(const PsdFile&) { return true; }
bool never(const PsdFile&) { return false; }

// A file kept in memory that refuses to go back past what it has been given.
class VectorOut final : public ByteOut {
 public:
  void write(ByteView b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    ++writes;
  }
  void write_at(std::uint64_t at, ByteView b) override {
    // A failed ASSERT returns from the method, so the copy below cannot run past the buffer. With
    // 10 bytes held, patching 2 bytes at 8 passes and 3 bytes at 8 fails. Patching never makes the
    // buffer grow.
    ASSERT_LE(at + b.size(), bytes.size());
    std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::uint64_t size() const override { return bytes.size(); }
  Bytes bytes;
  std::size_t writes = 0;
};

// The file written into memory with every channel's data taken out first and written straight
// into the output only when the writer reaches it, its row lengths patched in behind its rows as a
// writer that makes them on the way does; the channels left behind hold nothing.
Bytes streamed(PsdFile f, std::uint64_t pad_to = 0) {
  // Indexed the same way as the records: held[i][c] is channel c of record i. A record without
  // channels still gets its empty entry, otherwise later records would be served the wrong data.
  // The file is taken by value, so emptying its channels leaves the caller's copy whole.
  std::vector<std::vector<ChannelData>> held;
  if (f.layer_info) {
    for (auto& rec : f.layer_info->records) {
      held.emplace_back();
      for (auto& [id, ch] : rec.channels) held.back().push_back(std::exchange(ch, ChannelData{}));
    }
  }
  std::size_t next_record = 0, next_channel = 0;
  auto channel = [&](std::size_t i, std::size_t c, ByteOut& out) -> Status {
    // Channels must be asked for in strictly rising order. After record 0, channel 2, a request
    // for (0, 3) or (1, 0) passes while (0, 2) again fails; skipping ahead is allowed.
    EXPECT_TRUE(i > next_record || (i == next_record && c >= next_channel));
    next_record = i;
    next_channel = c + 1;
    const ChannelData& data = held[i][c];
    // A channel without a compression writes nothing at all, not even the two-byte code.
    if (!data.compression) return {};
    Bytes code;
    put_u16(code, code_of(*data.compression));
    out.write(code);
    // The first half written over zeros and patched once the rest follows.
    const ByteView bytes = data.bytes();
    // For 5 bytes the half is 2: two zeros go out, then the last three bytes, then the first two
    // are patched in at the remembered position. That position has to be taken before the zeros
    // are written. With 0 or 1 bytes the half is 0 and the patch is empty.
    const std::size_t half = bytes.size() / 2;
    const std::uint64_t at = out.size();
    out.write(Bytes(half, 0));
    out.write(bytes.subspan(half));
    out.write_at(at, bytes.first(half));
    return {};
  };
  // The merged image likewise, from its own writer.
  auto merged_image = [&](ByteOut& out) -> Status {
    Bytes code;
    put_u16(code, code_of(f.merged_compression));
    out.write(code);
    out.write(f.merged_bytes());
    return {};
  };
  // Kept in a named object because write_into is given its address, so it has to live through that
  // call. The lambda inside refers to the local file, which must do the same.
  const PsdFile::MergedWriter merged = merged_image;
  VectorOut out;
  auto ok = f.write_into(out, channel, pad_to, &merged);
  // The message after << is evaluated only when the check fails, so error() is not called on a
  // successful result. The other checks here that print error() rely on this too.
  EXPECT_TRUE(ok) << ok.error().message();
  // The file's own channels must still be empty after the write, which shows that the data came
  // through the callback and was not stored back on the way.
  if (f.layer_info) {
    for (const auto& rec : f.layer_info->records)
      for (const auto& [id, ch] : rec.channels) EXPECT_TRUE(ch.bytes().empty());
  }
  return out.bytes;
}

TEST(PsdFiles, EverySampleParsesAndWritesBackByteForByte) {
  const auto files = samples();
  // Guards against a missing or half-empty sample folder, with which the loop below would pass
  // without testing much.
  ASSERT_GT(files.size(), 50u);
  std::size_t borrowed_in_block = 0;  // files whose layer block's channels were read in place
  for (const auto& path : files) {
    const Bytes bytes = slurp(path);
    const bool bad = path.filename().string().starts_with("bad_");
    auto read = PsdFile::from_bytes_and_merged_recovering(bytes, decode_always, never);
    if (bad) {
      // A hostile file either reads or is refused; it never crashes or hangs.
      if (read) (void)read->file.to_bytes();
      continue;
    }
    ASSERT_TRUE(read) << path << ": " << read.error().message();
    // Two layers are checked in turn: first that there is a result for the merged image at all,
    // then that the result is a success. The first must stop the test, since the next line
    // dereferences it.
    ASSERT_TRUE(read->merged) << path;
    EXPECT_TRUE(*read->merged) << path << ": " << read->merged->error().message();
    auto back = read->file.to_bytes();
    ASSERT_TRUE(back) << path << ": " << back.error().message();
    EXPECT_TRUE(*back == bytes) << path << " written back differs (" << back->size() << " vs " << bytes.size() << ")";
    // Written once, letting the channels go on the way: the same bytes, and nothing left held.
    PsdFile once = read->file;
    auto taken = once.take_bytes(0);
    ASSERT_TRUE(taken) << path << ": " << taken.error().message();
    EXPECT_TRUE(*taken == bytes) << path << " written back while releasing differs";
    if (once.layer_info) {
      for (const auto& rec : once.layer_info->records) {
        for (const auto& [id, ch] : rec.channels) EXPECT_TRUE(ch.data.empty()) << path;
      }
    }
    // Written as it is made, each record's channels arriving in turn: the same bytes.
    EXPECT_TRUE(streamed(read->file) == bytes) << path << " written as made differs";
    // With the document-level blocks held as stretches of buffers elsewhere, two a block, as a save
    // holds the files its smart objects embed: an equal file, written to the same bytes both ways.
    PsdFile spread = read->file;
    for (TaggedBlock& b : spread.global_blocks) {
      // Once the bytes are moved out, the block's own data is empty and the spans are the only
      // source. Each span shares ownership of the buffer, so it outlives this loop step. A 7-byte
      // block becomes stretches of 3 and 4 bytes; an empty one becomes two empty stretches.
      const auto held = std::make_shared<const Bytes>(std::exchange(b.data, {}));
      const std::size_t half = held->size() / 2;
      b.spans = {SharedSpan{held, 0, half}, SharedSpan{held, half, held->size() - half}};
    }
    // Equality has to go by content: the same bytes must compare equal whether a block owns them
    // or points at them in two pieces.
    EXPECT_TRUE(spread == read->file) << path;
    auto spread_back = spread.to_bytes();
    ASSERT_TRUE(spread_back) << path;
    EXPECT_TRUE(*spread_back == bytes) << path << " written back from stretches differs";
    EXPECT_TRUE(streamed(spread) == bytes) << path << " written as made from stretches differs";
    // Read with the channels left where they lie in the input, in the usual layer information or in
    // a 16- or 32-bit file's layer block: the same file, nothing copied.
    auto borrowed = PsdFile::from_bytes_and_merged_recovering(bytes, decode_always, never, true);
    ASSERT_TRUE(borrowed) << path;
    EXPECT_TRUE(borrowed->file == read->file) << path;
    if (borrowed->file.layer_info) {
      for (const auto& rec : borrowed->file.layer_info->records) {
        for (const auto& [id, ch] : rec.channels) {
          EXPECT_TRUE(ch.data.empty()) << path;
          if (!ch.borrowed.empty()) {
            // Goes up once for each non-empty borrowed channel of a file whose layers do not sit
            // in the standard place.
            if (!borrowed->file.layer_info_placement.standard()) ++borrowed_in_block;
            EXPECT_TRUE(ch.borrowed.data() >= bytes.data() &&
                        ch.borrowed.data() + ch.borrowed.size() <= bytes.data() + bytes.size())
                << path;
          }
        }
      }
    }
    EXPECT_TRUE(*borrowed->file.to_bytes() == bytes) << path << " read in place and written back differs";
    // A merged image left undecoded lies where it is as well, and is written back from there.
    auto undecoded = PsdFile::from_bytes_and_merged_recovering(bytes, never, never, true);
    ASSERT_TRUE(undecoded) << path;
    EXPECT_TRUE(undecoded->file.merged_data.empty()) << path;
    EXPECT_TRUE(undecoded->file == read->file) << path;
    EXPECT_TRUE(*undecoded->file.to_bytes() == bytes)
        << path << " read with its merged image in place differs";
    // Every layer channel decodes.
    if (read->file.layer_info) {
      for (const auto& rec : read->file.layer_info->records) {
        for (const auto& r : rec.decode_channels(read->file.header.depth, read->file.header.psb)) {
          EXPECT_TRUE(r) << path << " layer " << rec.display_name() << ": " << r.error().message();
        }
      }
    }
  }
  // Without this, a sample set lacking layers in a block would leave the borrowing path for such
  // files untested and still pass.
  EXPECT_GT(borrowed_in_block, 0u);
}


PsdFile small_file(ColorMode mode = ColorMode::Rgb, std::uint16_t channels = 3, std::uint16_t depth = 8,
                   std::uint32_t w = 2, std::uint32_t h = 2) {
  PsdFile f;
  f.header.color_mode = mode;
  f.header.channels = channels;
  f.header.depth = depth;
  f.header.width = w;
  f.header.height = h;
  f.merged_compression = Compression::Raw;
  // The size follows from the layout, so the merged image matches the header: the defaults give 3
  // channels of 2x2 at 8 bits, 12 zero bytes. Tests that want other pixels replace merged_data and
  // must keep it in step with the header themselves.
  f.merged_data = Bytes(*PlaneLayout{channels, w, h, depth, false}.decoded_len(), 0);
  return f;
}

// Builds the fixed 26-byte header: 4 signature bytes, version, 6 zero bytes, channels, height,
// width, depth and mode. Height comes before width, in the arguments as in the file. The array
// parameter accepts only four characters and their terminator, so a signature of another length
// does not compile.
Bytes header_bytes(const char (&sig)[5], std::uint16_t version, std::uint16_t channels, std::uint32_t h, std::uint32_t w,
                   std::uint16_t depth, std::uint16_t mode) {
  Bytes out;
  put(out, code(sig));
  put_u16(out, version);
  out.resize(out.size() + 6, 0);
  put_u16(out, channels);
  put_u32(out, h);
  put_u32(out, w);
  put_u16(out, depth);
  put_u16(out, mode);
  return out;
}

TEST(PsdFiles, WrittenAsMadeTheLayersArePaddedOnceTheirChannelsAreKnown) {
  // Channel data of odd and even lengths: the padding depends on bytes the records do not know yet.
  for (const bool psb : {false, true}) {
    for (const std::size_t odd : {0u, 1u, 2u, 3u}) {
      PsdFile f = small_file();
      f.header.psb = psb;
      LayerRecord rec;
      rec.rect = {0, 0, 2, 2};
      rec.blend = BlendKind::Normal;
      rec.blending_ranges = BlendingRanges::full(3);
      rec.name = {'a'};
      // A 2x2 plane at 8 bits takes 4 bytes; only the last channel gets the surplus. As the record
      // is used twice, the layer data grows by 0, 2, 4 or 6 bytes over the four rounds.
      for (const std::int16_t id : {-1, 0, 1, 2})
        rec.channels.emplace_back(id, ChannelData{Compression::Raw, Bytes(4 + (id == 2 ? odd : 0), 7)});
      f.layer_info = LayerInfo{};
      f.layer_info->records = {rec, rec};
      f.global_mask = Bytes{};
      // The whole write needs its padding worked out beforehand, so it is applied to a copy. The
      // unpadded original goes to the callback writer, which receives the multiple 4 as an
      // argument and has to arrive at the same bytes.
      PsdFile padded = f;
      padded.layer_info->pad_to(psb, 4);
      EXPECT_EQ(streamed(f, 4), *padded.to_bytes()) << psb << " " << odd;
      // Without a multiple the tail stays as it is.
      EXPECT_EQ(streamed(f), *f.to_bytes()) << psb << " " << odd;
    }
  }
}

TEST(PsdFiles, WrittenAsMadeAChannelTooLargeForAPsdIsRefused) {
  PsdFile f = small_file();
  LayerRecord rec;
  rec.rect = {0, 0, 2, 2};
  rec.channels.emplace_back(std::int16_t{-1}, ChannelData{});
  f.layer_info = LayerInfo{};
  f.layer_info->records = {rec};
  // A record whose channel, written as it is made, outgrows a 32-bit length: the same refusal as
  // a whole write.
  struct Counting final : ByteOut {
    void write(ByteView b) override { n += b.size(); }
    void write_at(std::uint64_t, ByteView) override {}
    std::uint64_t size() const override { return n; }
    std::uint64_t n = 0;
  } out;
  auto channel = [&](std::size_t, std::size_t, ByteOut& o) -> Status {
    // 4096 pieces of 1 MiB make 4294967296 bytes, one more than a 32-bit length can hold.
    const Bytes piece(std::size_t{1} << 20, 0);
    for (int k = 0; k < 4096; ++k) o.write(piece);
    return {};
  };
  auto refused = f.write_into(out, channel, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), PsdError::Kind::Limit);
  // A failure of the channel's writer ends the write with it.
  PsdFile g = small_file();
  g.layer_info = LayerInfo{};
  g.layer_info->records = {rec};
  auto stop = [](std::size_t, std::size_t, ByteOut&) -> Status {
    return std::unexpected(PsdError::invalid("stopped"));
  };
  VectorOut partial;
  auto stopped = g.write_into(partial, stop, 0);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), PsdError::invalid("stopped").message());
}

TEST(PsdHeader, ValidationInOrder) {
  struct Case {
    Bytes bytes;
    const char* message;
  };
  // Arguments run height, then width, so the row with 10 and 0 is reported as 0x10, meaning width
  // 0 by height 10. The size limit of 300000 holds for version 1 and version 2 alike, tried once
  // on each side. In the last row signature and version use 6 bytes and one is left where 6 are
  // wanted, hence 5 more needed at offset 6.
  const Case cases[] = {
      {header_bytes("8BPS", 3, 3, 1, 1, 8, 3), "unsupported file version 3"},
      {header_bytes("8BPX", 1, 3, 1, 1, 8, 3), "invalid signature [56, 66, 80, 88], expected 8BPS"},
      {header_bytes("8BPS", 1, 0, 1, 1, 8, 3), "invalid data: channel count 0 out of range 1..=56"},
      {header_bytes("8BPS", 1, 57, 1, 1, 8, 3), "invalid data: channel count 57 out of range 1..=56"},
      {header_bytes("8BPS", 1, 3, 10, 0, 8, 3), "invalid data: image dimensions 0x10 must be at least 1x1"},
      {header_bytes("8BPS", 1, 3, 300001, 1, 8, 3), "limit exceeded: image dimensions exceed 300000"},
      {header_bytes("8BPS", 2, 3, 1, 300001, 8, 3), "limit exceeded: image dimensions exceed 300000"},
      {header_bytes("8BPS", 1, 3, 1, 1, 4, 3), "invalid data: unsupported bit depth 4"},
      {Bytes{'8', 'B', 'P', 'S', 0, 1, 0}, "unexpected end of data at offset 6 (needed 5 more bytes)"},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    auto h = Header::read(r);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), c.message);
  }
}

TEST(PsdHeader, UnknownColourModesAreKept) {
  for (const std::uint16_t mode : {5, 6, 7, 9}) {
    PsdFile f = small_file(static_cast<ColorMode>(mode), 1);
    auto bytes = f.to_bytes();
    ASSERT_TRUE(bytes);
    // The mode is the header's last field, high byte first, at offset 4 + 2 + 6 + 2 + 4 + 4 + 2 =
    // 24.
    EXPECT_EQ((*bytes)[24] << 8 | (*bytes)[25], mode);
    auto back = PsdFile::from_bytes(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(static_cast<std::uint16_t>(back->header.color_mode), mode);
  }
  EXPECT_EQ(color_mode_name(static_cast<ColorMode>(5)), "Unknown(5)");
  EXPECT_EQ(color_mode_name(ColorMode::Multichannel), "Multichannel");
}

// A file whose layer and mask section holds `section` (its length field added here).
Bytes with_layer_section(const Bytes& section, bool psb = false, std::uint16_t depth = 8) {
  PsdFile f = small_file(ColorMode::Rgb, 3, depth);
  f.header.psb = psb;
  // Assembled by hand and not through the file writer, so the section can hold bytes that the
  // writer might not produce. The two zero lengths stand for empty colour mode data and image
  // resources. The section's length field is 8 bytes wide for PSB and 4 otherwise.
  Bytes out;
  f.header.write(out);
  put_u32(out, 0);
  put_u32(out, 0);
  if (psb) {
    put_u64(out, section.size());
  } else {
    put_u32(out, static_cast<std::uint32_t>(section.size()));
  }
  put(out, section);
  put_u16(out, 0);
  put(out, f.merged_data);
  return out;
}

TEST(PsdLayerSection, ShortSectionsAndTails) {
  struct Case {
    Bytes section;
    bool info_absent;
    bool mask_absent;
    Bytes tail;
  };
  // The rows run from nothing at all to a mask with a tail. In the third, a length of 2 covers a
  // layer count of 0, so layer information is present but empty, and the two bytes left are too
  // few for a mask length and become the tail. In the fourth the layer length is 0, the mask is
  // the single byte 5, and three zeros remain.
  const Case cases[] = {
      {{}, true, true, {}},
      {{0, 0, 0, 0}, true, true, {}},
      {{0, 0, 0, 2, 0, 0, 7, 7}, false, true, {7, 7}},
      {{0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0}, true, false, {0, 0, 0}},
  };
  for (const bool psb : {false, true}) {
    for (const auto& c : cases) {
      Bytes section = c.section;
      // Four leading zeros turn the 4-byte length 0, 0, 0, 2 into the same value in 8 bytes. The
      // empty section is left alone, as it has no length field to widen.
      if (psb && !section.empty()) section.insert(section.begin(), 4, 0);  // the wider info length
      const Bytes file = with_layer_section(section, psb);
      auto f = PsdFile::from_bytes(file);
      ASSERT_TRUE(f) << f.error().message();
      EXPECT_EQ(!f->layer_info, c.info_absent);
      EXPECT_EQ(!f->global_mask, c.mask_absent);
      EXPECT_EQ(f->layer_section_tail, c.tail);
      EXPECT_TRUE(f->global_blocks.empty());
      EXPECT_EQ(*f->to_bytes(), file) << c.section.size() << (psb ? " psb" : "");
    }
  }
}

Bytes layer_body(std::size_t records) {
  LayerInfo info;
  for (std::size_t i = 0; i < records; ++i) {
    LayerRecord rec;
    rec.rect = {0, 0, 1, 1};
    // Each 1x1 layer has one channel whose single byte is the record's index, so the records can
    // be told apart.
    rec.channels = {{0, ChannelData{Compression::Raw, {static_cast<std::uint8_t>(i)}}}};
    info.records.push_back(rec);
  }
  Bytes out;
  EXPECT_TRUE(info.write_body(out, false));
  return out;
}

Bytes global_block(const char (&key)[5], const Bytes& data) {
  TaggedBlock b;
  b.key = code(key);
  b.data = data;
  Bytes out;
  // Blocks are padded to a multiple of 4, as the document-level blocks of these tests expect; a
  // block holding one byte gains three.
  EXPECT_TRUE(b.write(out, false, 4));
  return out;
}

TEST(PsdLayerSection, DeepFilesKeepTheirLayersInABlock) {
  Bytes section = {0, 0, 0, 0, 0, 0, 0, 0};  // no standard layers, empty global mask
  put(section, global_block("abcd", {1, 2, 3, 4}));
  Bytes body = layer_body(2);
  body.push_back(0);  // a body of odd length gets three padding bytes in the block
  put(section, global_block("Lr16", body));
  put(section, global_block("efgh", {5}));
  const Bytes file = with_layer_section(section, false, 16);
  auto f = PsdFile::from_bytes(file);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_TRUE(f->layer_info);
  EXPECT_EQ(f->layer_info->records.size(), 2u);
  ASSERT_TRUE(f->layer_info_placement.in_block);
  // The layer block is lifted out of the list, which leaves two blocks. Its index 1, between abcd
  // and efgh, is what lets the write put it back in its place.
  EXPECT_EQ(f->layer_info_placement.in_block->index, 1u);
  EXPECT_EQ(f->layer_info_placement.in_block->key, code("Lr16"));
  EXPECT_EQ(f->global_blocks.size(), 2u);
  EXPECT_FALSE(f->unreadable_layer_block());
  EXPECT_EQ(*f->to_bytes(), file);

  // A damaged block: the file opens without layers and the block says why.
  Bytes broken = {0, 0, 0, 0, 0, 0, 0, 0};
  // The count claims 5 layers but only two bytes follow, so the first record already runs out of
  // data. The block's bytes are kept, which is why the file still writes back identically.
  put(broken, global_block("Lr16", {0, 5, 1, 2}));
  auto d = PsdFile::from_bytes(with_layer_section(broken, false, 16));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->layer_info);
  auto why = d->unreadable_layer_block();
  ASSERT_TRUE(why);
  EXPECT_EQ(why->first->key, code("Lr16"));
  EXPECT_EQ(why->second.kind(), PsdError::Kind::UnexpectedEnd);
  EXPECT_EQ(*d->to_bytes(), with_layer_section(broken, false, 16));
}

TEST(PsdLayerSection, AStrayLayerBlockBesideStandardLayersIsKept) {
  const Bytes body = layer_body(1);
  // The section is a length, a body with one layer, an empty mask and then a block with three
  // layers. The standard layers win, and the block stays an ordinary entry in the list.
  Bytes section;
  put_u32(section, static_cast<std::uint32_t>(body.size()));
  put(section, body);
  put_u32(section, 0);
  put(section, global_block("Layr", layer_body(3)));
  const Bytes file = with_layer_section(section);
  auto f = PsdFile::from_bytes(file);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->layer_info->records.size(), 1u);
  EXPECT_TRUE(f->layer_info_placement.standard());
  ASSERT_EQ(f->global_blocks.size(), 1u);
  EXPECT_EQ(f->global_blocks[0].key, code("Layr"));
  EXPECT_EQ(*f->to_bytes(), file);
}

// The import's recovery rule: layered grey, RGB, CMYK and Lab files above 1 bit.
bool layers_can_stand(const PsdFile& f) {
  const auto m = f.header.color_mode;
  const bool mode_ok = m == ColorMode::Grayscale || m == ColorMode::Rgb || m == ColorMode::Cmyk || m == ColorMode::Lab;
  return mode_ok && f.header.depth != 1 && f.layer_info && !f.layer_info->records.empty();
}

TEST(PsdMergedImage, DamageIsRetainedOnlyWhenTheLayersCanStand) {
  struct Case {
    ColorMode mode;
    std::uint16_t channels;
    std::uint16_t depth;
    bool layers;
    bool opens;
  };
  const Case cases[] = {
      {ColorMode::Rgb, 3, 8, true, true},
      {ColorMode::Indexed, 1, 8, true, false},
      {ColorMode::Bitmap, 1, 1, true, false},
      {ColorMode::Rgb, 3, 8, false, false},
  };
  // Only the first case meets the recovery rule: the second and third have layers but the wrong
  // mode, and the last has no layers. For the 8x8 RGB image the row table alone needs 3 x 8
  // two-byte lengths, 48 bytes, and two are present, so the damage is found even though decoding
  // is turned off.
  for (const auto& c : cases) {
    PsdFile f = small_file(c.mode, c.channels, c.depth, 8, 8);
    if (c.layers) f.layer_info = LayerInfo::read_body(layer_body(1), false).value();
    f.merged_compression = Compression::Rle;
    f.merged_data = Bytes{0, 200};  // a row table that claims far more than there is
    const Bytes file = *f.to_bytes();
    auto read = PsdFile::from_bytes_and_merged_recovering(file, never, layers_can_stand);
    ASSERT_EQ(bool(read), c.opens) << color_mode_name(c.mode);
    if (!read) continue;
    EXPECT_EQ(read->file.merged_compression, Compression::Rle);
    EXPECT_EQ(read->file.merged_data, (Bytes{0, 200}));
    ASSERT_TRUE(read->merged);
    EXPECT_FALSE(*read->merged);
    EXPECT_EQ(*read->file.to_bytes(), file);
  }
}

TEST(PsdMergedImage, UndecodableRowsAreKeptBesideTheirError) {
  PsdFile f = small_file(ColorMode::Grayscale, 1, 8, 2, 1);
  f.merged_compression = Compression::Rle;
  // The table gives the row 2 bytes and both are there, so the lengths add up and the fault
  // appears only on decoding: 0x05 announces 6 literal bytes and one follows. The file therefore
  // opens although the second predicate refuses recovery.
  f.merged_data = {0, 2, 0x05, 1};  // a literal longer than the row
  const Bytes file = *f.to_bytes();
  auto read = PsdFile::from_bytes_and_merged_recovering(file, decode_always, never);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(read->merged);
  EXPECT_EQ(read->merged->error(), PsdError::decompress("PackBits literal truncated"));
  EXPECT_EQ(read->file.merged_data, f.merged_data);
  // An unknown code is kept and written back.
  f.merged_compression = compression_from_code(7);
  const Bytes seven = *f.to_bytes();
  auto back = PsdFile::from_bytes(seven);
  ASSERT_TRUE(back);
  EXPECT_EQ(code_of(back->merged_compression), 7);
  EXPECT_EQ(*back->to_bytes(), seven);
}

LayerRecord section_record(std::uint32_t type) {
  LayerRecord rec;
  // Type 0 adds no divider block, so the record counts as a plain layer.
  if (type) rec.blocks.push_back(TaggedBlock::section_divider(static_cast<SectionKind>(type), {}, {}));
  return rec;
}

std::vector<LayerNode> tree_of(std::initializer_list<std::uint32_t> types, std::size_t max_depth = 100) {
  PsdFile f;
  f.layer_info.emplace();
  for (const auto t : types) f.layer_info->records.push_back(section_record(t));
  return f.layer_tree_max_depth(max_depth);
}

TEST(PsdLayerTree, FromSectionDividers) {
  using N = LayerNode;
  // Records run from the bottom up: type 3 starts a group and a later type 1 or 2 is the group's
  // own record. So 3, 0, 1 gives a group with divider 0, child 1 and record 2. A group record
  // without a divider gets none, and a divider that is never closed drops out while its layers
  // stay.
  EXPECT_EQ(tree_of({3, 0, 1}), (std::vector<N>{N::make_group(0, {N::leaf(1)}, 2)}));
  EXPECT_EQ(tree_of({0, 2}), (std::vector<N>{N::leaf(0), N::make_group(std::nullopt, {}, 1)}));
  EXPECT_EQ(tree_of({3, 0}), (std::vector<N>{N::leaf(1)}));
  // At maximum depth 0 a top-level group is kept but everything inside it is dropped, the plain
  // layer at 4 included. At depth 1, in the next check, the inner group survives without its layer
  // 3.
  EXPECT_EQ(tree_of({3, 3, 0, 1, 0, 1}, 0), (std::vector<N>{N::make_group(0, {}, 5)}));
  EXPECT_EQ(tree_of({0, 3, 3, 0, 1, 1}, 1),
            (std::vector<N>{N::leaf(0), N::make_group(1, {N::make_group(2, {}, 4)}, 5)}));
  EXPECT_TRUE(PsdFile{}.layer_tree_max_depth(100).empty());
}

Bytes be16(std::initializer_list<std::uint16_t> v) {
  Bytes out;
  for (const auto x : v) put_u16(out, x);
  return out;
}

Bytes be32f(std::initializer_list<float> v) {
  Bytes out;
  // The float's bit pattern is stored as an integer, so the value itself is not converted.
  for (const auto x : v) put_u32(out, std::bit_cast<std::uint32_t>(x));
  return out;
}

TEST(PsdComposite, AlphaAndUnmatting) {
  // Grey with a second channel: alpha when the layer count was negative or there are no layers.
  PsdFile g = small_file(ColorMode::Grayscale, 2, 8, 1, 1);
  g.merged_data = {100, 50};
  // The grey value 100 stays as it is under alpha 50; un-matting is seen in the RGB cases below.
  EXPECT_EQ(g.composite_rgba8()->pixels, (Bytes{100, 100, 100, 50}));
  g.layer_info.emplace();
  EXPECT_EQ(g.composite_rgba8()->pixels, (Bytes{100, 100, 100, 255}));
  g.layer_info->merged_alpha = true;
  EXPECT_EQ(g.composite_rgba8()->pixels, (Bytes{100, 100, 100, 50}));

  PsdFile rgb = small_file(ColorMode::Rgb, 4, 8, 3, 1);
  // Planes follow one another, so the first pixel is 255, 255, 255 with alpha 0. At alpha 128 the
  // white share is 127: 128 gives (128 - 127) x 255 / 128, rounded to 2, and 127 gives 0. At alpha
  // 0 there is nothing to divide by and the colour is kept.
  rgb.merged_data = {255, 128, 127, 255, 128, 127, 255, 128, 127, 0, 128, 128};
  EXPECT_EQ(rgb.composite_rgba8()->pixels, (Bytes{255, 255, 255, 0, 2, 2, 2, 128, 0, 0, 0, 128}));

  PsdFile deep = small_file(ColorMode::Rgb, 3, 16, 3, 1);
  // Going to 8 bits divides by 257 and rounds: 128 is 0.498 and becomes 0, 129 is 0.502 and
  // becomes 1.
  deep.merged_data = be16({65535, 128, 129, 65535, 128, 129, 65535, 128, 129});
  EXPECT_EQ(deep.composite_rgba8()->pixels, (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 1, 1, 1, 255}));
  // With alpha the colour is un-matted before it is quantised: 0.75 over white at half cover is 0.5.
  PsdFile deep_alpha = small_file(ColorMode::Rgb, 4, 16, 1, 1);
  deep_alpha.merged_data = be16({49151, 49151, 49151, 32768});
  EXPECT_EQ(deep_alpha.composite_rgba8()->pixels, (Bytes{128, 128, 128, 128}));
}

TEST(PsdComposite, SampleConversions) {
  // Not-a-number and negative samples become 0, values above 1 are cut to 255, and 0.5 is 127.5,
  // rounded up to 128.
  EXPECT_EQ(*pixels::plane_to_u8(be32f({std::nanf(""), -0.5f, 2.0f, 0.5f}), 32, 4, 1), (Bytes{0, 0, 255, 128}));
  // A set bit is black. Ten pixels take two bytes a row, and the last six bits of each row are
  // skipped: 0x80, 0x40 blackens pixels 0 and 9, and the next row starts on a new byte.
  EXPECT_EQ(*pixels::plane_to_u8(Bytes{0x80, 0x40, 0xC0, 0x00}, 1, 10, 2),
            (Bytes{0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_EQ(pixels::plane_to_u8(Bytes{1}, 2, 1, 1).error(), PsdError::unsupported("depth 2"));
  // The palette holds all reds, then all greens, then all blues, 256 apart. Entry 100 has red at
  // 100 and green at 356; its blue would be at 612, past the 600 bytes given, and reads as 0.
  Bytes palette(600, 0);
  palette[100] = 11;
  palette[356] = 22;
  const Bytes index = {100};
  const ByteView planes[] = {index};
  EXPECT_EQ(*pixels::interleave(ColorMode::Indexed, planes, std::nullopt, palette, 1), (Bytes{11, 22, 0, 255}));
  // Samples are stored inverted, 255 meaning no ink, so each colour is simply scaled by black: 255
  // x 128 / 255 is 128, and 128 x 128 / 255 is 64.
  const Bytes c = {255}, m = {0}, y = {128}, k = {128};
  const ByteView cmyk[] = {c, m, y, k};
  EXPECT_EQ(*pixels::interleave(ColorMode::Cmyk, cmyk, std::nullopt, {}, 1), (Bytes{128, 0, 64, 255}));
  const auto& t = pixels::unmatte_u8_table();
  // The table is indexed by alpha x 256 + colour; swapping the two would still stay in range but
  // give wrong colours. Alpha 255 and alpha 0 both leave the colour unchanged.
  EXPECT_EQ(t[128 * 256 + 128], 2);
  EXPECT_EQ(t[255 * 256 + 77], 77);
  EXPECT_EQ(t[0 * 256 + 77], 77);
}

TEST(PsdComposite, RefusedModesAndShortFiles) {
  EXPECT_EQ(small_file(ColorMode::Lab).composite_rgba8().error(), PsdError::unsupported("rgba8 for color mode Lab"));
  EXPECT_EQ(small_file(ColorMode::Multichannel, 2).composite_rgba8().error(),
            PsdError::unsupported("rgba8 for color mode Multichannel"));
  EXPECT_EQ(small_file(ColorMode::Rgb, 2).composite_rgba8().error(),
            PsdError::invalid("fewer channels than the color mode requires"));
  PsdFile bitmap = small_file(ColorMode::Bitmap, 1, 1, 10, 1);
  bitmap.merged_data = {0x80, 0x00};
  EXPECT_EQ(bitmap.composite_rgba8()->pixels.size(), 40u);
  EXPECT_EQ(bitmap.composite_rgba8()->pixels[0], 0);
}


PsdFile read_sample(const char* name) {
  const Bytes bytes = ostrel::sample_files::read_sample(name);
  auto f = PsdFile::from_bytes(bytes);
  EXPECT_TRUE(f) << name << ": " << f.error().message();
  // A sample that fails to parse is recorded as a failure and replaced by an empty file, so the
  // calling test can go on to its own checks.
  return f ? std::move(*f) : PsdFile{};
}

TEST(PsdFiles, WhatRealFilesHold) {
  const PsdFile deep = read_sample("psd/colormode_rgb_16bit.psd");
  EXPECT_EQ(deep.header.depth, 16);
  const PsdFile negative = read_sample("psd/negative_layer_count.psd");
  ASSERT_TRUE(negative.layer_info);
  EXPECT_TRUE(negative.layer_info->merged_alpha);
  EXPECT_TRUE(negative.merged_has_alpha());

  const PsdFile group = read_sample("psd/group.psd");
  const auto tree = group.layer_tree_max_depth(100);
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const LayerNode& n) { return n.group && n.divider; }));

  const PsdFile nested = read_sample("psd/group_deep_nesting.psd");
  std::size_t depth = 0;
  const auto top = nested.layer_tree_max_depth(100);
  // Steps down through the first group found at each level and counts the steps. The pointer leads
  // into top, which has to stay alive and unchanged during the walk. The limit of 100 lies well
  // above the 10 levels expected, so it does not cut the tree.
  for (const std::vector<LayerNode>* level = &top;;) {
    const auto it = std::find_if(level->begin(), level->end(), [](const LayerNode& c) { return c.group; });
    if (it == level->end()) break;
    level = &it->children;
    ++depth;
  }
  EXPECT_EQ(depth, 10u);

  const PsdFile five = read_sample("psd/five_channels.psd");
  ASSERT_TRUE(five.layer_info);
  EXPECT_EQ(five.layer_info->records[0].channels.size(), 5u);

  const PsdFile emoji = read_sample("psd/layer_name_emoji.psd");
  ASSERT_TRUE(emoji.layer_info);
  bool astral = false;
  for (const auto& rec : emoji.layer_info->records) {
    // Read as unsigned char because a signed char would hold this byte as -16 and never equal
    // 0xF0.
    for (const unsigned char c : rec.display_name()) astral |= c == 0xF0;  // the lead byte of a 4-byte sequence
  }
  EXPECT_TRUE(astral);

  for (const char* psb : {"psb/1layer.psb", "psb/16bit5x5.psb", "psb/32bit5x5.psb"}) EXPECT_TRUE(read_sample(psb).header.psb) << psb;
}

TEST(PsdFiles, FlatCompositesOfEveryMode) {
  struct Case {
    const char* name;
    bool composites;
  };
  const Case cases[] = {
      {"psd/colormode_rgb_8bit.psd", true},    {"psd/colormode_rgba_8bit.psd", true},
      {"psd/colormode_gray_8bit.psd", true},   {"psd/colormode_cmyk_8bit.psd", true},
      {"psd/colormode_indexed_8bit.psd", true}, {"psd/colormode_duotone_8bit.psd", true},
      {"psd/colormode_bitmap_1bit.psd", true}, {"psd/colormode_rgb_16bit.psd", true},
      {"psd/colormode_rgb_32bit.psd", true},   {"psd/colormode_lab_8bit.psd", false},
      {"psd/colormode_multichannel_16bit.psd", false},
  };
  for (const auto& c : cases) {
    const PsdFile f = read_sample(c.name);
    auto rgba = f.composite_rgba8();
    // The error text is fetched only when there is an error, since this check can also fail on a
    // file that composites when it should not.
    EXPECT_EQ(bool(rgba), c.composites) << c.name << (rgba ? "" : ": " + rgba.error().message());
    // Widening the first factor makes the whole product run in std::size_t, not in 32 bits.
    if (rgba) { EXPECT_EQ(rgba->pixels.size(), std::size_t{f.header.width} * f.header.height * 4) << c.name; }
  }
}

}  // namespace
}  // namespace ostrel::psd
