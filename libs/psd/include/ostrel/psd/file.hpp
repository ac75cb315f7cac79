#pragma once
// A whole PSD or PSB file as parsed values, without any document meaning: header, colour mode data,
// resources, layer information, global mask and blocks, and the merged image kept compressed. PSD
// and PSB share one path; the header's PSB flag widens the few length fields that differ.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/header.hpp"
#include "ostrel/psd/image_data.hpp"
#include "ostrel/psd/io.hpp"
#include "ostrel/psd/layer.hpp"
#include "ostrel/psd/resources.hpp"
#include "ostrel/psd/tagged.hpp"
#include "ostrel/psd/tree.hpp"

namespace ostrel::psd {

// Where the layer information lives: the start of the layer and mask section (no `in_block`), or a
// global block of 16- and 32-bit files, put back where it stood.
struct LayerInfoPlacement {
  struct InBlock {
    std::size_t index = 0;  // blocks kept before it
    Code signature{};
    Code key{};
    std::optional<Bytes> padding;  // only when not the usual zeros
    friend bool operator==(const InBlock&, const InBlock&) = default;
  };
  std::optional<InBlock> in_block;
  bool standard() const noexcept { return !in_block; }
  friend bool operator==(const LayerInfoPlacement&, const LayerInfoPlacement&) = default;
};

// Where a file goes as it is made: its bytes in order, with room to go back and fill in a length
// once what it measures has been written.
class ByteOut {
 public:
  virtual ~ByteOut() = default;
  virtual void write(ByteView bytes) = 0;
  // Over bytes already written.
  virtual void write_at(std::uint64_t offset, ByteView bytes) = 0;
  virtual std::uint64_t size() const = 0;
  // Whether it has stopped taking bytes (a full disk): a writer then makes no more.
  virtual bool failed() const { return false; }
};

struct PsdFile {
  Header header;
  Bytes color_mode_data;
  std::vector<ImageResource> resources;
  std::optional<LayerInfo> layer_info;
  std::optional<Bytes> global_mask;
  std::vector<TaggedBlock> global_blocks;
  Bytes layer_section_tail;
  LayerInfoPlacement layer_info_placement;
  // The layer and mask section held its layer information length (zero) and nothing else; kept so
  // that the section is written back as it was rather than as an empty one.
  bool bare_layer_section = false;
  Compression merged_compression = Compression::Raw;
  Bytes merged_data;
  // Instead of `merged_data`, when it is empty: the merged image's stored bytes where they lie in
  // the bytes read, for a reader that keeps those bytes (from_bytes_and_merged_recovering with
  // `borrow_channels`, the merged image left undecoded). A layered file's import never reads them.
  ByteView merged_borrowed;
  // The merged image's stored bytes, owned or borrowed.
  ByteView merged_bytes() const noexcept {
    return merged_data.empty() ? merged_borrowed : ByteView(merged_data);
  }

  // Given the file read so far (all but the merged image): true to decode the merged image now.
  using StageCallback = base::FunctionRef<bool(const PsdFile&)>;
  // Given the file read so far: true when a damaged merged image need not stop the read.
  using RecoveryPredicate = base::FunctionRef<bool(const PsdFile&)>;

  struct ReadOutcome;
  // `borrow_channels`: the layer channels of the usual layer information point into `bytes`
  // (ChannelData::borrowed) instead of holding a copy, and so does a merged image that is not
  // decoded (merged_borrowed), for a reader that keeps `bytes` while it decodes them.
  static Result<ReadOutcome> from_bytes_and_merged_recovering(ByteView bytes, StageCallback stage,
                                                              RecoveryPredicate recover,
                                                              bool borrow_channels = false);
  // The file with its merged image undecoded and no recovery.
  static Result<PsdFile> from_bytes(ByteView bytes);
  Result<Bytes> to_bytes() const;
  // The same with room reserved for `tail` more bytes, which the caller appends after the merged data.
  Result<Bytes> to_bytes(std::uint64_t tail) const;
  // The same for a file serialised once: each layer channel's data is let go as soon as it is
  // written (the records keep their channel lists, with empty data), so the channels and the
  // serialised file are never held whole together.
  Result<Bytes> take_bytes(std::uint64_t tail);

  // Given a layer record's index, the index of one of its channels that has no compression yet and
  // the output, just when that channel's data is due: writes the channel (its compression code, then
  // its data) straight into the output, so that a writer need never hold a layer's channels encoded.
  // It may patch bytes it wrote itself (a row-length table filled in behind its rows); writing
  // nothing leaves the channel empty (length 0).
  using ChannelWriter = base::FunctionRef<Status(std::size_t, std::size_t, ByteOut&)>;
  // Writes the merged image section (its compression code, then its data) straight into the output.
  using MergedWriter = base::FunctionRef<Status(ByteOut&)>;
  // The same bytes as take_bytes(0), written into `out` as they are made: the channels without
  // compression come from `channel` as their turn comes, the others from their data, and the lengths
  // before them are filled in behind. The merged image comes from `merged` when given, else from the
  // merged fields. With `pad_to` not 0 the layer information ends in the zeros that bring it to a
  // multiple of `pad_to` (what LayerInfo::pad_to makes of the written channels) instead of its
  // tail. On failure part of a file is left in `out`.
  Status write_into(ByteOut& out, ChannelWriter channel, std::uint64_t pad_to,
                    const MergedWriter* merged = nullptr);

  // When the layers of a deep file could not be read: the block that held them and why.
  std::optional<std::pair<const TaggedBlock*, PsdError>> unreadable_layer_block() const;
  // The top-level nodes of the group tree; nodes deeper than `max_depth` are left out.
  std::vector<LayerNode> layer_tree_max_depth(std::size_t max_depth) const;

  // Reads the merged image section at the reader into the merged fields and decodes it. The outer
  // error means the section is unusable (the fields are untouched); the inner result is the planes
  // or why they could not be decoded (the compressed bytes are kept either way).
  Result<Result<Bytes>> read_merged_decoded(Reader& r);
  bool merged_has_alpha() const;
  Result<Rgba8Image> composite_rgba8() const;

  friend bool operator==(const PsdFile& a, const PsdFile& b) {
    return a.header == b.header && a.color_mode_data == b.color_mode_data && a.resources == b.resources &&
           a.layer_info == b.layer_info && a.global_mask == b.global_mask &&
           a.global_blocks == b.global_blocks && a.layer_section_tail == b.layer_section_tail &&
           a.layer_info_placement == b.layer_info_placement && a.bare_layer_section == b.bare_layer_section &&
           a.merged_compression == b.merged_compression &&
           std::ranges::equal(a.merged_bytes(), b.merged_bytes());
  }

 private:
  Result<Bytes> serialise(std::uint64_t tail, PsdFile* release) const;
};

struct PsdFile::ReadOutcome {
  PsdFile file;
  // Present when the merged image was decoded during the read (its planes or error), or when a
  // damaged merged image was retained (the error).
  std::optional<Result<Bytes>> merged;
};

namespace hdr {
// The colour mode data of a 32-bit file: Photoshop's HDR toning settings, the "Linear" method with its
// defaults, which it expects to find in every such file. Nothing here reads them.
Bytes default_toning_data();
}  // namespace hdr

}  // namespace ostrel::psd
