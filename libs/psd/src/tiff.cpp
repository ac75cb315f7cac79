/*
 * Converts the Photoshop layer data and image resources embedded in TIFF tags to and from
 * structured form. Reading checks the opening text, brings little-endian data into big-endian
 * order, then walks the blocks, with a hook picking out the layer information and the mask lifted
 * from the rest afterwards. Writing builds everything big-endian, converts at the end if asked,
 * and puts the opening text in front. Resources take a similar path without that text.
 */
#include "ostrel/psd/tiff.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "ostrel/base/saturating.hpp"
#include "ostrel/psd/tiff_transcode.hpp"

namespace ostrel::psd::tiff {
namespace {

// The text has 35 characters, and its closing zero is the 36th byte compared and written.
constexpr std::size_t kMagicLen = 36;
constexpr char kMagicPsd[kMagicLen + 1] = "Adobe Photoshop Document Data Block";
constexpr char kMagicPsb[kMagicLen + 1] = "Adobe Photoshop Document Data V0002";
constexpr const char* kExpectedOrder = "8BIM or MIB8 (Photoshop image source data block)";

bool starts(ByteView b, const char* magic) { return b.size() >= kMagicLen && std::memcmp(b.data(), magic, kMagicLen) == 0; }

bool is_code(ByteView b, const char (&s)[5]) { return b.size() >= 4 && std::memcmp(b.data(), s, 4) == 0; }

// Does not check the size: callers must have at least four bytes.
Code first4(ByteView b) { return Code{b[0], b[1], b[2], b[3]}; }

bool is_layer_key(const Code& k) { return k == code("Layr") || k == code("Lr16") || k == code("Lr32"); }

// `in_place`: the layer channels point into `tag`, and the channel data of little-endian data is
// left out of its conversion.
Result<WithWarnings<ImageSourceData>> read_tag(ByteView tag, bool in_place) {
  const bool psb = starts(tag, kMagicPsb);
  if (!psb && !starts(tag, kMagicPsd)) {
    return std::unexpected(
        PsdError::invalid("not Photoshop image source data (missing \"Adobe Photoshop Document Data Block\")"));
  }
  WithWarnings<ImageSourceData> result;
  ImageSourceData& d = result.value;
  d.psb = psb;
  ByteView data = tag.subspan(kMagicLen);
  Bytes converted;
  std::optional<transcode::LayerBlock> lifted;
  // Shorter data has no signature to tell the byte order by; it goes to the block reader, which
  // returns it as the tail.
  if (data.size() >= 4) {
    if (is_code(data, "MIB8") || is_code(data, "46B8")) {
      transcode::Transcoded whole;
      if (in_place) {
        auto t = transcode::transcode_blocks_leaving_channels(data, psb);
        if (!t) return std::unexpected(t.error());
        whole = std::move(t->rest);
        lifted = std::move(t->layers);
      } else {
        auto t = transcode::transcode_blocks(data, psb, true, false);
        if (!t) return std::unexpected(t.error());
        whole = std::move(*t);
      }
      converted = std::move(whole.bytes);
      result.warnings = std::move(whole.warnings);
      // The view is taken after the move, and `converted` is declared outside these branches
      // because the block reader below still reads from it.
      data = converted;
      d.little_endian = true;
    } else if (!is_code(data, "8BIM") && !is_code(data, "8B64")) {
      return std::unexpected(PsdError::bad_signature(first4(data), kExpectedOrder));
    }
  }
  // The first layer information block is read where it lies, never copied as a block.
  std::optional<Result<LayerInfo>> info;
  Reader r(data);
  auto run = read_blocks_viewing(r, psb, [&](const TaggedBlock& b, ByteView body) {
    // Only the first layer block is taken; a later one is refused here and stays an ordinary
    // block. The hook can report no error, so the result waits in `info` until the run is over.
    if (info || !is_layer_key(b.key)) return false;
    d.layer_key = b.key;
    if (!lifted) {
      // When `in_place` is false the channels must not point into `body`, which for little-endian
      // data lies in `converted` and is gone after the return.
      info = LayerInfo::read_body(body, psb, in_place);
    } else if (lifted->converted) {
      info = LayerInfo::read_apart(lifted->heads, lifted->channels, psb, lifted->little_endian_rows);
    } else {
      info = LayerInfo::read_body(lifted->stored, psb, true);
    }
    return true;
  });
  if (!run) {
    // Past the layer block's data, where the converted bytes hold one byte of it at most, a
    // shortfall lies as far on as that data would have put it.
    const PsdError& e = run.error();
    // With a layer block of 101 bytes at 50, one byte of it is in the converted data, so a
    // shortfall found at 60 is reported at 60 + 101 - 1 = 160.
    if (lifted && e.kind() == PsdError::Kind::UnexpectedEnd && e.offset() >= lifted->at + lifted->length % 2)
      return std::unexpected(
          PsdError::unexpected_end(e.offset() + lifted->length - lifted->length % 2, e.needed()));
    return std::unexpected(e);
  }
  if (info) {
    if (!*info) return std::unexpected(info->error());
    d.layer_info = std::move(**info);
  }
  for (TaggedBlock& b : run->blocks) {
    // The run was read with padding to two bytes, so five bytes of data followed by three zeros
    // count as unusual there. Dropping such padding lets to_bytes pad to four itself; longer or
    // nonzero padding is kept as read.
    if (b.padding && b.padding->size() <= 3 &&
        std::all_of(b.padding->begin(), b.padding->end(), [](std::uint8_t v) { return v == 0; })) {
      b.padding.reset();
    }
  }
  auto mask = std::find_if(run->blocks.begin(), run->blocks.end(), [](const TaggedBlock& b) { return b.key == code("LMsk"); });
  if (mask != run->blocks.end()) {
    d.layer_mask = std::move(mask->data);
    // The mask has a field of its own, so it must leave the list or to_bytes would write it twice.
    // Later blocks with this key stay.
    run->blocks.erase(mask);
  }
  d.blocks = std::move(run->blocks);
  d.tail = std::move(run->tail);
  return result;
}

}  // namespace

Result<WithWarnings<ImageSourceData>> ImageSourceData::from_bytes(ByteView tag) { return read_tag(tag, false); }

Result<WithWarnings<ImageSourceData>> ImageSourceData::from_bytes_in_place(ByteView tag) { return read_tag(tag, true); }

// Copies the parts out of the file. The layer key is the one the file's layer block had, or else
// follows the depth: 16 gives Lr16, 32 gives Lr32, anything else Layr.
ImageSourceData ImageSourceData::from_psd(const PsdFile& file) {
  ImageSourceData d;
  if (file.layer_info_placement.in_block) {
    d.layer_key = file.layer_info_placement.in_block->key;
  } else {
    d.layer_key = file.header.depth == 16 ? code("Lr16") : file.header.depth == 32 ? code("Lr32") : code("Layr");
  }
  d.psb = file.header.psb;
  d.layer_info = file.layer_info;
  d.layer_mask = file.global_mask;
  d.blocks = file.global_blocks;
  d.tail = file.layer_section_tail;
  return d;
}

// The order is fixed: layer information, mask, other blocks, tail. Where the first two stood among
// the blocks when read is not remembered.
Result<WithWarnings<Bytes>> ImageSourceData::to_bytes(bool little_endian_out) const {
  Bytes out;
  if (layer_info) {
    auto n = layer_info->unpadded_len(psb);
    if (!n) return std::unexpected(n.error());
    const std::uint64_t pad = (4 - *n % 4) % 4;
    // The channel data is nearly all of it: reserve once, and say so when the memory is not there.
    std::uint64_t estimate = pad;
    for (const LayerRecord& rec : layer_info->records) {
      for (const auto& [id, ch] : rec.channels) {
        // Saturating addition keeps a huge total from wrapping to a small one. The estimate covers
        // channel data and padding but not the records themselves, so the buffer may still grow.
        if (ch.compression) estimate = base::sat_add<std::uint64_t>(estimate, 2 + ch.bytes().size());
      }
    }
    Bytes body;
    if (estimate != 0) {
      try {
        body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(8, estimate), SIZE_MAX)));
      } catch (const std::bad_alloc&) {
        return std::unexpected(PsdError::limit("not enough memory for the layer data"));
      } catch (const std::length_error&) {
        return std::unexpected(PsdError::limit("not enough memory for the layer data"));
      }
    }
    if (auto ok = layer_info->write_unpadded(body, psb); !ok) return std::unexpected(ok.error());
    // This padding belongs to the block's content, so the length includes it: 10 bytes are stored
    // as 12, and write_parts has nothing to add.
    body.resize(body.size() + pad, 0);
    if (auto ok = TaggedBlock::write_parts(out, code("8BIM"), layer_key, body, std::nullopt, psb, 4); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (layer_mask) {
    if (auto ok = TaggedBlock::write_parts(out, code("8BIM"), code("LMsk"), *layer_mask, std::nullopt, psb, 4); !ok) {
      return std::unexpected(ok.error());
    }
  }
  for (const TaggedBlock& b : blocks) {
    if (auto ok = b.write(out, psb, 4); !ok) return std::unexpected(ok.error());
  }
  put(out, tail);
  WithWarnings<Bytes> result;
  if (little_endian_out) {
    // Conversion needs the complete run of blocks, and it comes before the opening text is added
    // because that text is the same in both byte orders.
    auto t = transcode::transcode_blocks(out, psb, false, true);
    if (!t) return std::unexpected(t.error());
    out = std::move(t->bytes);
    result.warnings = std::move(t->warnings);
  }
  const char* magic = psb ? kMagicPsb : kMagicPsd;
  result.value.reserve(kMagicLen + out.size());
  result.value.assign(magic, magic + kMagicLen);
  put(result.value, out);
  return result;
}

// Takes the resources with no opening text before them; empty input gives an empty list. The first
// signature alone decides whether everything is converted.
Result<WithWarnings<std::vector<ImageResource>>> resources_from_bytes(ByteView tag) {
  WithWarnings<std::vector<ImageResource>> result;
  ByteView data = tag;
  Bytes converted;
  if (data.size() >= 4) {
    if (is_code(data, "MIB8") || is_code(data, "46B8")) {
      auto t = transcode::transcode_resources(data, true, false);
      if (!t) return std::unexpected(t.error());
      converted = std::move(t->bytes);
      result.warnings = std::move(t->warnings);
      data = converted;
    } else if (!is_code(data, "8BIM") && !is_code(data, "8B64")) {
      return std::unexpected(PsdError::bad_signature(first4(data), kExpectedOrder));
    }
  }
  Reader r(data);
  while (!r.at_end()) {
    const ByteView left = r.rest();
    // Fewer than twelve bytes, all zero, are filler that ends the list. Anything else must read as
    // a resource, and one failure discards those already read.
    if (left.size() < 12 && std::all_of(left.begin(), left.end(), [](std::uint8_t b) { return b == 0; })) break;
    auto res = ImageResource::read(r);
    if (!res) return std::unexpected(res.error());
    result.value.push_back(std::move(*res));
  }
  return result;
}

}  // namespace ostrel::psd::tiff
