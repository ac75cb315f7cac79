/*
 * Reads a layered image file into a PsdFile and writes it back, and builds the nested layer tree
 * from the flat record list. Reading takes the parts in file order: header, colour mode data,
 * resources, layer section, merged image. Layers may come from the usual place or from a tagged
 * block, and the place is remembered so that writing puts them back there. There are two writing
 * paths with the same layout: serialise builds the whole file in memory, while write_into sends it
 * through a staging buffer to an output that can be patched by position. A change to the layer
 * section's layout in one path needs the same change in the other.
 */
#include "ostrel/psd/file.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include "ostrel/base/big_buffer.hpp"

namespace ostrel::psd {
namespace {

bool is_layer_key(const Code& key) { return key == code("Layr") || key == code("Lr16") || key == code("Lr32"); }

// Adds without wrapping: a sum past the 64-bit range stays at UINT64_MAX, so sat_add(UINT64_MAX -
// 1, 2) gives UINT64_MAX and not 0. Size estimates and limit checks rely on a huge total staying
// huge.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Fills layer_info, global_mask, global_blocks and layer_section_tail from one length-prefixed
// section. With `borrow` set, channel data may stay as views of the input, so the input bytes must
// then outlive the file.
Status read_layer_section(Reader& r, PsdFile& f, bool borrow) {
  const bool psb = f.header.psb;
  auto len = r.len_field(psb);
  if (!len) return std::unexpected(len.error());
  // All later reads go through this sub-reader, so an inner length that lies cannot reach past the
  // section into the merged image.
  auto sec = r.sub(*len);
  if (!sec) return std::unexpected(sec.error());
  if (*len == 0) return {};

  auto info_len = sec->len_field(psb);
  if (!info_len) return std::unexpected(info_len.error());
  if (*info_len != 0) {
    auto body = sec->bytes_u64(*info_len);
    if (!body) return std::unexpected(body.error());
    auto info = LayerInfo::read_body(*body, psb, borrow);
    if (!info) return std::unexpected(info.error());
    f.layer_info = std::move(*info);
  }
  // Fewer than four bytes cannot hold a mask length, so they are kept as they are for the writer.
  // A section holding just a zero info length, such as length 4 around four zero bytes, leaves
  // nothing else behind; bare_layer_section records it so that it is not written back as a section
  // of length zero.
  if (sec->remaining() < 4) {
    const ByteView rest = sec->rest();
    f.layer_section_tail.assign(rest.begin(), rest.end());
    f.bare_layer_section = !f.layer_info && rest.empty();
    return {};
  }
  // The check above guarantees these four bytes, which is why the result is used without a test.
  auto mask_len = sec->u32();
  auto mask = sec->bytes_u64(*mask_len);
  if (!mask) return std::unexpected(mask.error());
  // Set even when the length is zero: an empty mask means the length field was there, while no
  // mask means it was not.
  f.global_mask.emplace(mask->begin(), mask->end());

  // 16- and 32-bit files keep their layers in a global block; a file with layers in the usual place
  // never has them replaced by a stray block.
  std::optional<Code> wanted;
  if (f.header.depth == 16) wanted = code("Lr16");
  if (f.header.depth == 32) wanted = code("Lr32");
  // With no depth-specific key, layers already read from the usual place count as found and every
  // block is left alone. At depth 16 or 32 this starts false, so the matching block is read even
  // when the usual place held layers.
  bool found = !wanted && f.layer_info && !f.layer_info->records.empty();
  // The layer block is read where it lies, as the usual layer information is: never copied as a
  // block, its channels borrowed where the caller asks.
  auto run = read_global_blocks_viewing(*sec, psb, [&](TaggedBlock& b, ByteView data, std::size_t kept) {
    if (found) return false;
    if (wanted ? b.key != *wanted : !is_layer_key(b.key)) return false;
    // Set before parsing, so that the first matching block decides the outcome; a later one is not
    // tried even if this one fails to parse.
    found = true;
    auto info = LayerInfo::read_body(data, psb, borrow);
    if (!info) {
      // At depth 16 or 32 the block is the real source, so layers from the usual place are dropped
      // when it cannot be read. unreadable_layer_block needs layer_info to be empty before it will
      // report the block.
      if (wanted) f.layer_info.reset();
      return false;
    }
    f.layer_info = std::move(*info);
    // `kept` is stored as the position among the kept blocks where the writer must put this one
    // back, together with the signature, key and padding that layer_info does not carry.
    f.layer_info_placement.in_block = LayerInfoPlacement::InBlock{kept, b.signature, b.key, std::move(b.padding)};
    return true;
  });
  if (!run) return std::unexpected(run.error());
  f.global_blocks = std::move(run->blocks);
  f.layer_section_tail = std::move(run->tail);
  return {};
}

// Appends a 32-bit length, or fails without touching `out` when the value does not fit.
Status put_u32_len(Bytes& out, std::uint64_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(PsdError::limit(kSectionTooLarge));
  put_u32(out, static_cast<std::uint32_t>(n));
  return {};
}

// `release` (the same file) lets the layer channels go as they are written.
Status write_layer_section(Bytes& out, const PsdFile& f, PsdFile* release) {
  // Call this just where layer_info is set, since both branches dereference it. The releasing form
  // needs the non-const pointer because it empties the channels.
  const auto write_info = [&] {
    return release ? release->layer_info->write_body_releasing(out, f.header.psb)
                   : f.layer_info->write_body(out, f.header.psb);
  };
  const bool psb = f.header.psb;
  const bool standard = f.layer_info_placement.standard();
  if (!f.layer_info && !f.global_mask && f.global_blocks.empty() && f.layer_section_tail.empty() &&
      !f.bare_layer_section) {
    // Nothing to store, so the section is a single zero length field, eight bytes wide in a PSB
    // and four otherwise.
    out.resize(out.size() + (psb ? 8 : 4), 0);
    return {};
  }
  // The section length encloses the info length, so the inner field is closed first and the outer
  // one last. Both are held as offsets because `out` may reallocate as it grows.
  const std::size_t section = begin_len(out, psb);
  const std::size_t info = begin_len(out, psb);
  if (f.layer_info && standard) {
    if (auto ok = write_info(); !ok) return ok;
  }
  if (auto ok = end_len(out, info, psb); !ok) return ok;
  if (f.global_mask) {
    if (auto ok = put_u32_len(out, f.global_mask->size()); !ok) return ok;
    put(out, *f.global_mask);
  } else if (!(f.global_blocks.empty() && (!f.layer_info || standard))) {
    // Something follows, so a zero mask length has to come first, or a reader would take the first
    // bytes of the next block for that length. With neither blocks nor layers in a block the field
    // is left out, which matches a section that ended early when read.
    put_u32(out, 0);
  }
  if (!f.layer_info || standard) {
    if (auto ok = write_blocks(out, f.global_blocks, psb); !ok) return ok;
  } else {
    const auto& place = *f.layer_info_placement.in_block;
    // The block list may be shorter than the remembered index. With index 3 and two blocks the
    // split becomes 2, the layer block goes last, and first() and subspan() stay in range.
    const std::size_t split = std::min(place.index, f.global_blocks.size());
    const std::span<const TaggedBlock> blocks(f.global_blocks);
    if (auto ok = write_blocks(out, blocks.first(split), psb); !ok) return ok;
    put(out, place.signature);
    put(out, place.key);
    const bool wide = uses_long_length(psb, place.key);
    const std::size_t at = begin_len(out, wide);
    if (auto ok = write_info(); !ok) return ok;
    // Measured before the padding is added, because the block's length does not count its padding.
    const std::size_t body = out.size() - at - (wide ? 8 : 4);
    if (auto ok = end_len(out, at, wide); !ok) return ok;
    if (place.padding) {
      put(out, *place.padding);
    } else {
      // Pads the body to a multiple of four: a body of 10 bytes gets 2 zeros, one of 8 gets none,
      // thanks to the outer remainder.
      out.resize(out.size() + (4 - body % 4) % 4, 0);
    }
    if (auto ok = write_blocks(out, blocks.subspan(split), psb); !ok) return ok;
  }
  put(out, f.layer_section_tail);
  return end_len(out, section, psb);
}

// The small parts of a file gathered in a buffer and handed on in pieces, the large ones passed
// straight through, and lengths filled in wherever their field now lies.
class Staged {
 public:
  // Positions are absolute in the output, so it may already hold bytes when staging starts.
  explicit Staged(ByteOut& out) : out_(out), base_(out.size()) {}
  Bytes& buf() noexcept { return buf_; }
  std::uint64_t pos() const noexcept { return base_ + buf_.size(); }
  std::uint64_t base() const noexcept { return base_; }
  ByteOut& out() noexcept { return out_; }
  // After bytes were written into the output past the buffer: the buffer starts where they end.
  void rebase() noexcept { base_ = out_.size(); }
  // Hands on the whole buffer at once, so a length field reserved in it ends up either wholly in
  // the output or wholly in the buffer. set_len depends on that.
  void flush() {
    if (buf_.empty()) return;
    out_.write(buf_);
    base_ += buf_.size();
    buf_.clear();
  }
  void write(ByteView bytes) {
    if (bytes.size() < kPiece) {
      put(buf_, bytes);
      if (buf_.size() >= kPiece) flush();
      return;
    }
    // Buffered bytes come earlier in the file, so they must leave before the large piece goes
    // straight through.
    flush();
    out_.write(bytes);
    base_ += bytes.size();
  }
  // Reserves a zeroed length field and returns its absolute position, which stays valid after any
  // number of flushes.
  std::uint64_t begin_len(bool wide) {
    const std::uint64_t at = pos();
    buf_.resize(buf_.size() + (wide ? 8 : 4), 0);
    return at;
  }
  // The length counts what follows the field: a narrow field at 100 with the current position at
  // 130 gets 130 - 100 - 4 = 26.
  Status end_len(std::uint64_t at, bool wide) { return set_len(at, pos() - at - (wide ? 8 : 4), wide); }
  Status set_len(std::uint64_t at, std::uint64_t n, bool wide) {
    if (!wide && n > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(PsdError::limit(kSectionTooLarge));
    std::uint8_t field[8];
    const std::size_t width = wide ? 8 : 4;
    // Most significant byte first: for a narrow field the shifts are 24, 16, 8 and 0, so
    // 0x01020304 is stored as 01 02 03 04.
    for (std::size_t i = 0; i < width; ++i) field[i] = static_cast<std::uint8_t>(n >> (8 * (width - 1 - i)));
    // At or past base_ the field is still in the buffer and is patched there; before it, the field
    // has already gone out and is overwritten in place.
    if (at >= base_) {
      std::copy(field, field + width, buf_.begin() + static_cast<std::ptrdiff_t>(at - base_));
    } else {
      out_.write_at(at, ByteView(field, width));
    }
    return {};
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  ByteOut& out_;
  Bytes buf_;
  // Output position of the buffer's first byte. It has to match the size of out_, so whoever
  // writes to out_ directly must flush before and rebase after.
  std::uint64_t base_;
};

// The layer information body as write_body_releasing makes it, each channel written in turn from
// its data, or by `channel` straight into the output when it has none yet.
Status write_info_streamed(Staged& st, LayerInfo& info, bool psb, PsdFile::ChannelWriter channel,
                           std::uint64_t pad_to) {
  const std::uint64_t start = st.pos();
  // Offsets of the channel length fields within the buffer, used below in record order and then
  // channel order. They are turned into file positions with the base taken before any flush, since
  // flushing moves the base.
  std::vector<std::size_t> length_at;
  // The records go into the buffer whole, so each field's place in it is its place in the file
  // past the buffer's start.
  const std::uint64_t buffer_at = st.base();
  if (auto ok = info.write_headers(st.buf(), psb, length_at); !ok) return ok;
  std::size_t field = 0;
  for (std::size_t i = 0; i < info.records.size(); ++i) {
    LayerRecord& rec = info.records[i];
    for (std::size_t c = 0; c < rec.channels.size(); ++c) {
      ChannelData& ch = rec.channels[c].second;
      const std::uint64_t at = buffer_at + length_at[field++];
      if (!ch.compression) {
        // The callback writes directly to the output, so the headers and earlier channels still in
        // the buffer must go first. The rebase after it brings positions back in step.
        st.flush();
        const std::uint64_t before = st.out().size();
        if (auto ok = channel(i, c, st.out()); !ok) return ok;
        st.rebase();
        const std::uint64_t written = st.pos() - before;
        if (!psb && written > 4294967295ull) return std::unexpected(PsdError::limit(kSectionTooLarge));
        // A callback that writes nothing leaves the length field as write_headers made it.
        if (written != 0)
          if (auto ok = st.set_len(at, written, psb); !ok) return ok;
        continue;
      }
      const ByteView data = ch.bytes();
      // Two below the 32-bit maximum, because the stored length also covers the two-byte
      // compression code.
      if (!psb && data.size() > 4294967293ull) return std::unexpected(PsdError::limit(kSectionTooLarge));
      if (auto ok = st.set_len(at, sat_add(2, data.size()), psb); !ok) return ok;
      put_u16(st.buf(), code_of(*ch.compression));
      st.write(data);
      // Swapping with an empty buffer gives the memory back, which clear() need not do. It must
      // come after the write because `data` may view this storage, and from here on the record no
      // longer holds the channel's bytes.
      Bytes().swap(ch.data);
      ch.borrowed = {};
    }
  }
  const std::uint64_t written = st.pos() - start;
  // A nonzero pad_to overrides both the kept tail and the even-length rule. With pad_to 4 and 10
  // bytes written, (4 - 2) % 4 adds 2 zeros.
  if (pad_to != 0) {
    st.buf().resize(st.buf().size() + static_cast<std::size_t>((pad_to - written % pad_to) % pad_to), 0);
  } else if (info.tail) {
    put(st.buf(), *info.tail);
  } else if (written % 2 == 1) {
    st.buf().push_back(0);
  }
  return {};
}

// The blocks over a staged output: the stretches a block holds pass straight into the output.
Status write_blocks_streamed(Staged& st, std::span<const TaggedBlock> blocks, bool psb) {
  for (const TaggedBlock& b : blocks) {
    // A block without spans is written whole into the buffer. One with spans has its head, pieces
    // and padding written separately, so that large pieces skip the buffer.
    if (b.spans.empty()) {
      if (auto ok = b.write(st.buf(), psb, 4); !ok) return ok;
      continue;
    }
    if (auto ok = b.write_head(st.buf(), psb); !ok) return ok;
    for (const SharedSpan& piece : b.spans) st.write(piece.view());
    b.write_padding(st.buf(), 4);
  }
  return {};
}

// write_layer_section over a staged output.
Status write_layer_section_streamed(Staged& st, PsdFile& f, PsdFile::ChannelWriter channel,
                                    std::uint64_t pad_to) {
  const bool psb = f.header.psb;
  const bool standard = f.layer_info_placement.standard();
  Bytes& out = st.buf();
  if (!f.layer_info && !f.global_mask && f.global_blocks.empty() && f.layer_section_tail.empty() &&
      !f.bare_layer_section) {
    out.resize(out.size() + (psb ? 8 : 4), 0);
    return {};
  }
  // These fields may be flushed to the output long before their lengths are known, so the output
  // must allow earlier positions to be overwritten.
  const std::uint64_t section = st.begin_len(psb);
  const std::uint64_t info = st.begin_len(psb);
  if (f.layer_info && standard) {
    if (auto ok = write_info_streamed(st, *f.layer_info, psb, channel, pad_to); !ok) return ok;
  }
  if (auto ok = st.end_len(info, psb); !ok) return ok;
  if (f.global_mask) {
    if (auto ok = put_u32_len(st.buf(), f.global_mask->size()); !ok) return ok;
    st.write(*f.global_mask);
  } else if (!(f.global_blocks.empty() && (!f.layer_info || standard))) {
    put_u32(st.buf(), 0);
  }
  if (!f.layer_info || standard) {
    if (auto ok = write_blocks_streamed(st, f.global_blocks, psb); !ok) return ok;
  } else {
    const auto& place = *f.layer_info_placement.in_block;
    const std::size_t split = std::min(place.index, f.global_blocks.size());
    const std::span<const TaggedBlock> blocks(f.global_blocks);
    if (auto ok = write_blocks_streamed(st, blocks.first(split), psb); !ok) return ok;
    put(st.buf(), place.signature);
    put(st.buf(), place.key);
    const bool wide = uses_long_length(psb, place.key);
    const std::uint64_t at = st.begin_len(wide);
    if (auto ok = write_info_streamed(st, *f.layer_info, psb, channel, pad_to); !ok) return ok;
    // pos() counts flushed and buffered bytes alike, so the size is right even when most of the
    // body has already left the buffer.
    const std::uint64_t body = st.pos() - at - (wide ? 8 : 4);
    if (auto ok = st.end_len(at, wide); !ok) return ok;
    if (place.padding) {
      put(st.buf(), *place.padding);
    } else {
      st.buf().resize(st.buf().size() + static_cast<std::size_t>((4 - body % 4) % 4), 0);
    }
    if (auto ok = write_blocks_streamed(st, blocks.subspan(split), psb); !ok) return ok;
  }
  st.write(f.layer_section_tail);
  return st.end_len(section, psb);
}

}  // namespace

// Writes the file piece by piece and empties the layer channels as it goes, so the object is used
// up by the call. Channels without a compression are supplied by `channel`. On failure the output
// may already hold part of the file.
Status PsdFile::write_into(ByteOut& out, ChannelWriter channel, std::uint64_t pad_to,
                           const MergedWriter* merged) {
  Staged st(out);
  header.write(st.buf());
  if (auto ok = put_u32_len(st.buf(), color_mode_data.size()); !ok) return ok;
  st.write(color_mode_data);
  // This length is 32 bits wide in a PSB too.
  const std::uint64_t res = st.begin_len(false);
  for (const auto& r : resources) {
    if (auto ok = r.write(st.buf()); !ok) return ok;
    // Keeps a long resource list from piling up in the buffer; the reserved length field can still
    // be patched after it has gone out.
    if (st.buf().size() >= (std::size_t{1} << 20)) st.flush();
  }
  if (auto ok = st.end_len(res, false); !ok) return ok;
  if (auto ok = write_layer_section_streamed(st, *this, channel, pad_to); !ok) return ok;
  if (merged) {
    // The callback writes to the output itself, so the buffer must be empty first. It also has to
    // write the compression code, since the code below is skipped.
    st.flush();
    return (*merged)(out);
  }
  put_u16(st.buf(), code_of(merged_compression));
  st.write(merged_bytes());
  st.flush();
  return {};
}

// Calls `stage` once the layers are in place and before the merged image is touched. True asks for
// the merged image decoded into the outcome; false keeps it in its stored form in the file.
// `recover` is consulted just when that step fails for a reason other than a limit.
Result<PsdFile::ReadOutcome> PsdFile::from_bytes_and_merged_recovering(ByteView bytes, StageCallback stage,
                                                                       RecoveryPredicate recover,
                                                                       bool borrow_channels) {
  Reader r(bytes);
  ReadOutcome out;
  PsdFile& f = out.file;
  auto header = Header::read(r);
  if (!header) return std::unexpected(header.error());
  f.header = *header;

  auto cm_len = r.u32();
  if (!cm_len) return std::unexpected(cm_len.error());
  auto cm = r.bytes_u64(*cm_len);
  if (!cm) return std::unexpected(cm.error());
  f.color_mode_data.assign(cm->begin(), cm->end());

  auto resources = resources::read_section(r);
  if (!resources) return std::unexpected(resources.error());
  f.resources = std::move(*resources);

  if (auto ok = read_layer_section(r, f, borrow_channels); !ok) return std::unexpected(ok.error());

  // A copy of the reader, so that recovery can go back to the compression code after a failed read
  // has moved on.
  const Reader merged_start = r;
  std::optional<PsdError> failure;
  if (stage(f)) {
    auto merged = f.read_merged_decoded(r);
    if (merged) {
      out.merged = std::move(*merged);
    } else {
      failure = merged.error();
    }
  } else {
    auto image = ImageData::read(r, f.header, borrow_channels);
    if (image) {
      f.merged_compression = image->compression;
      f.merged_data = std::move(image->data);
      f.merged_borrowed = image->borrowed;
    } else {
      failure = image.error();
    }
  }
  if (!failure) return out;

  // A damaged merged image need not lose a file whose layers can stand on their own; a size past
  // the decode budget is never retained.
  if (failure->kind() == PsdError::Kind::Limit || !recover(f)) return std::unexpected(*failure);
  r = merged_start;
  // Without even the two-byte code there is nothing to retain, so the whole read fails here
  // despite the consent to recover.
  auto c = r.u16();
  if (!c) return std::unexpected(c.error());
  f.merged_compression = compression_from_code(*c);
  try {
    const ByteView rest = r.rest();
    f.merged_data.assign(rest.begin(), rest.end());
  } catch (const std::bad_alloc&) {
    return std::unexpected(PsdError::limit("not enough memory to retain the damaged merged image"));
  }
  // The file is returned with everything after the compression code kept undecoded, and the error
  // goes along in place of the decoded image.
  out.merged = std::unexpected(*failure);
  return out;
}

// Refuses both choices: the merged image stays in its stored form, and any failure in it fails the
// whole read.
Result<PsdFile> PsdFile::from_bytes(ByteView bytes) {
  auto read = from_bytes_and_merged_recovering(bytes, [](const PsdFile&) { return false; },
                                               [](const PsdFile&) { return false; });
  if (!read) return std::unexpected(read.error());
  return std::move(read->file);
}

Result<Bytes> PsdFile::to_bytes() const { return to_bytes(0); }

Result<Bytes> PsdFile::to_bytes(std::uint64_t tail) const {
  return serialise(tail, nullptr);
}

// Passes itself as the object to release, so layer channels are freed while being written and the
// file should be treated as spent afterwards. to_bytes leaves them intact.
Result<Bytes> PsdFile::take_bytes(std::uint64_t tail) {
  return serialise(tail, this);
}

// `release` is null or this same object. `tail` just enlarges the reservation, leaving room for
// bytes the caller may append; none are written for it.
Result<Bytes> PsdFile::serialise(std::uint64_t tail, PsdFile* release) const {
  std::uint64_t estimate = tail;
  if (layer_info) {
    for (const auto& rec : layer_info->records) {
      for (const auto& [id, ch] : rec.channels) {
        // Two bytes for the compression code plus the data. Headers, resources and blocks are not
        // counted, so the estimate is a starting capacity and not the final size.
        if (ch.compression) estimate = sat_add(estimate, sat_add(2, ch.bytes().size()));
      }
    }
  }
  estimate = sat_add(estimate, merged_bytes().size());
  Bytes out;
  if (estimate != 0) {
    try {
      // Written as the channels are let go: the pages are mapped as they are reached, so the
      // channels and the file are not both resident whole.
      const auto room = static_cast<std::size_t>(std::max<std::uint64_t>(8, estimate));
      if (release)
        base::reserve_growing(out, room);
      else
        base::reserve_mapped(out, room);
    } catch (const std::exception&) {
      return std::unexpected(PsdError::limit("not enough memory to serialize the file"));
    }
  }
  header.write(out);
  if (auto ok = put_u32_len(out, color_mode_data.size()); !ok) return std::unexpected(ok.error());
  put(out, color_mode_data);
  const std::size_t res = begin_len(out, false);
  for (const auto& r : resources) {
    if (auto ok = r.write(out); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = end_len(out, res, false); !ok) return std::unexpected(ok.error());
  if (auto ok = write_layer_section(out, *this, release); !ok) return std::unexpected(ok.error());
  put_u16(out, code_of(merged_compression));
  put(out, merged_bytes());
  return out;
}

// read_layer_section drops the parse error of a bad layer block, so the first such block is parsed
// again here to recover it. The returned pointer refers into global_blocks and lasts until that
// list changes.
std::optional<std::pair<const TaggedBlock*, PsdError>> PsdFile::unreadable_layer_block() const {
  if (layer_info) return std::nullopt;
  const auto it = std::find_if(global_blocks.begin(), global_blocks.end(), [](const TaggedBlock& b) { return is_layer_key(b.key); });
  if (it == global_blocks.end()) return std::nullopt;
  auto info = LayerInfo::read_body(it->data, header.psb);
  if (info) return std::nullopt;
  return std::pair<const TaggedBlock*, PsdError>{&*it, info.error()};
}

std::vector<LayerNode> PsdFile::layer_tree_max_depth(std::size_t max_depth) const {
  if (!layer_info) return {};
  const auto& records = layer_info->records;
  std::vector<std::uint32_t> types(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) types[i] = records[i].section_type();

  // First pass: pairs each type 3 record with the later type 1 or 2 record that closes it. A type
  // 3 record left without a partner opens no group below, so the layers after it stay at the level
  // they are on.
  std::vector<bool> matched(records.size(), false);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (types[i] == 3) {
      open.push_back(i);
    } else if ((types[i] == 1 || types[i] == 2) && !open.empty()) {
      matched[open.back()] = true;
      open.pop_back();
    }
  }

  struct Frame {
    std::optional<std::size_t> divider;
    std::vector<LayerNode> children;
  };
  // Second pass, with one frame per open group above the root. For types 3, 0, 1, 0 record 0 opens
  // a frame, record 1 becomes its child, record 2 closes it into a group, and record 3 is a leaf
  // beside that group.
  std::vector<Frame> frames(1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t depth = frames.size() - 1;
    if (types[i] == 3) {
      // Pushed even beyond max_depth, since the closing record will pop a frame; the depth limit
      // is applied when nodes are attached.
      if (matched[i]) frames.push_back(Frame{i, {}});
    } else if (types[i] == 1 || types[i] == 2) {
      LayerNode group;
      if (frames.size() > 1) {
        Frame top = std::move(frames.back());
        frames.pop_back();
        group = LayerNode::make_group(top.divider, std::move(top.children), i);
      } else {
        // A closing record with no open group still becomes a group, with no divider and no
        // children.
        group = LayerNode::make_group(std::nullopt, {}, i);
      }
      // The frame is already popped, so this is the group's own depth. With max_depth 0 a
      // top-level group is kept, but its children, at depth 1, are left out.
      if (frames.size() - 1 <= max_depth) frames.back().children.push_back(std::move(group));
    } else if (depth <= max_depth) {
      frames.back().children.push_back(LayerNode::leaf(i));
    }
  }
  while (frames.size() > 1) {
    Frame top = std::move(frames.back());
    frames.pop_back();
    for (auto& c : top.children) frames.back().children.push_back(std::move(c));
  }
  return std::move(frames.front().children);
}

Bytes hdr::default_toning_data() {
  static constexpr std::uint8_t DATA[] = {
      0x68, 0x64, 0x72, 0x74, 0x00, 0x00, 0x00, 0x03, 0x3E, 0x6B, 0x85, 0x1F, 0x00, 0x00, 0x00, 0x02,
      0x00, 0x00, 0x00, 0x07, 0x00, 0x4C, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x65, 0x00, 0x61, 0x00, 0x72,
      0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x01, 0x01,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x68, 0x64, 0x72, 0x61, 0x00, 0x00, 0x00, 0x06,
      0x00, 0x00, 0x00, 0x00, 0x41, 0xA0, 0x00, 0x00, 0x41, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Each call returns a new copy, so a caller may change it without affecting the shared table.
  return Bytes(std::begin(DATA), std::end(DATA));
}

}  // namespace ostrel::psd
