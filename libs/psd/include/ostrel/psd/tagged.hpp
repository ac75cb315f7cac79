#pragma once
// Tagged blocks ("additional layer information"): signature, four-letter key, length, data. They
// end every layer record, follow the global layer mask and fill the layer data of TIFF files. Every
// block is kept byte for byte, its padding too when it is not the usual run of zeros, so that blocks
// nobody here interprets survive a round trip; the small fixed-layout ones decode on request.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::psd {

using Code = std::array<std::uint8_t, 4>;

// The blend modes with a Photoshop key, in the order of the document's first 28 blend modes, so that
// the two convert by position; `Other` keeps a key nobody knows.
enum class BlendKind : std::uint8_t {
  PassThrough,
  Normal,
  Dissolve,
  Darken,
  Multiply,
  ColorBurn,
  LinearBurn,
  DarkerColor,
  Lighten,
  Screen,
  ColorDodge,
  LinearDodge,
  LighterColor,
  Overlay,
  SoftLight,
  HardLight,
  VividLight,
  LinearLight,
  PinLight,
  HardMix,
  Difference,
  Exclusion,
  Subtract,
  Divide,
  Hue,
  Saturation,
  Color,
  Luminosity,
  Other,
};

struct BlendKey {
  BlendKind kind = BlendKind::Normal;
  Code other{};  // the key as read; only for `Other`

  constexpr BlendKey() = default;
  constexpr BlendKey(BlendKind k) noexcept : kind(k) {}  // NOLINT: a named mode is a key
  static BlendKey from_code(Code key) noexcept;
  Code code() const noexcept;
  friend bool operator==(const BlendKey&, const BlendKey&) = default;
};

// The role of a record in the group structure. Values other than the four named are kept as read.
enum class SectionKind : std::uint32_t { Plain = 0, OpenFolder = 1, ClosedFolder = 2, Divider = 3 };

struct SectionDivider {
  SectionKind kind = SectionKind::Plain;
  std::optional<BlendKey> blend;
  std::optional<std::uint32_t> sub_type;
  friend bool operator==(const SectionDivider&, const SectionDivider&) = default;
};

// The decoded forms of the small blocks (`TaggedBlock::parsed`).
namespace block_data {
struct UnicodeName {
  std::string text;
  friend bool operator==(const UnicodeName&, const UnicodeName&) = default;
};
struct PsdLayerId {
  std::uint32_t id;
  friend bool operator==(const PsdLayerId&, const PsdLayerId&) = default;
};
struct NameSource {
  Code source;
  friend bool operator==(const NameSource&, const NameSource&) = default;
};
struct BlendClippedElements {
  bool on;
  friend bool operator==(const BlendClippedElements&, const BlendClippedElements&) = default;
};
struct BlendInteriorElements {
  bool on;
  friend bool operator==(const BlendInteriorElements&, const BlendInteriorElements&) = default;
};
struct Knockout {
  std::uint8_t value;
  friend bool operator==(const Knockout&, const Knockout&) = default;
};
struct TransparencyShapes {
  bool on;
  friend bool operator==(const TransparencyShapes&, const TransparencyShapes&) = default;
};
struct LayerMaskHidesEffects {
  bool on;
  friend bool operator==(const LayerMaskHidesEffects&, const LayerMaskHidesEffects&) = default;
};
struct VectorMaskHidesEffects {
  bool on;
  friend bool operator==(const VectorMaskHidesEffects&, const VectorMaskHidesEffects&) = default;
};
struct Protection {
  std::uint32_t flags;
  friend bool operator==(const Protection&, const Protection&) = default;
};
struct SheetColor {
  std::uint16_t index;
  friend bool operator==(const SheetColor&, const SheetColor&) = default;
};
struct FillOpacity {
  std::uint8_t value;
  friend bool operator==(const FillOpacity&, const FillOpacity&) = default;
};
// The "shmd" data, undecoded: its items are read by the metadata-settings reader.
struct MetadataSettings {
  ByteView data;
};
}  // namespace block_data

using BlockData =
    std::variant<block_data::UnicodeName, SectionDivider, block_data::PsdLayerId, block_data::NameSource,
                 block_data::BlendClippedElements, block_data::BlendInteriorElements, block_data::Knockout,
                 block_data::TransparencyShapes, block_data::LayerMaskHidesEffects,
                 block_data::VectorMaskHidesEffects, block_data::Protection, block_data::SheetColor,
                 block_data::FillOpacity, block_data::MetadataSettings>;

// A stretch of a buffer held elsewhere (an embedded file, a block kept from the file read): a writer
// passes it into the file as it stands, without a copy of it being made.
struct SharedSpan {
  std::shared_ptr<const Bytes> owner;
  std::size_t at = 0;
  std::size_t size = 0;

  // The whole buffer.
  static SharedSpan of(std::shared_ptr<const Bytes> bytes) {
    const std::size_t n = bytes ? bytes->size() : 0;
    return {std::move(bytes), 0, n};
  }
  ByteView view() const noexcept { return owner ? ByteView(*owner).subspan(at, size) : ByteView(); }
};

struct TaggedBlock {
  Code signature = {'8', 'B', 'I', 'M'};
  Code key{};
  Bytes data;
  // Absent when the padding after the data was the expected run of zeros; otherwise exactly the
  // bytes found (possibly none).
  std::optional<Bytes> padding;
  // A block a writer is given may hold its data here instead, when `data` is empty: these stretches
  // one after the other, so that a save writes the files its smart objects embed from the bytes the
  // document holds.
  std::vector<SharedSpan> spans;

  // Equal keys, padding and data, wherever the data lie.
  friend bool operator==(const TaggedBlock& a, const TaggedBlock& b);

  // The data's length, held or in stretches.
  std::uint64_t size() const noexcept;
  // The data as one buffer: a copy of the stretches, or the data.
  Bytes joined() const;

  // Appends one block: signature, key, length (8 bytes for a long-length key in PSB), data, then the
  // given padding or zeros up to a multiple of `align`.
  static Status write_parts(Bytes& out, Code signature, Code key, ByteView data, const std::optional<Bytes>& padding,
                            bool psb, unsigned align);
  // The same, the data being the block's stretches or its data.
  Status write(Bytes& out, bool psb, unsigned align) const;
  // The block's signature, key and length, the bytes before its data.
  Status write_head(Bytes& out, bool psb) const;
  // The padding after its data.
  void write_padding(Bytes& out, unsigned align) const;

  // The decoded value of a known small block; nothing for other keys.
  Result<std::optional<BlockData>> parsed() const;

  static TaggedBlock unicode_name(std::string_view text);
  static TaggedBlock section_divider(SectionKind kind, std::optional<BlendKey> blend, std::optional<std::uint32_t> sub_type);
  static TaggedBlock sheet_color(std::uint16_t index);
};

// True for the 21 keys whose length is 8 bytes wide in PSB files (never in PSD).
bool uses_long_length(bool psb, Code key) noexcept;
// True when the bytes start with one of the block signatures, byte-swapped forms included.
bool is_sig(ByteView bytes) noexcept;

struct BlockRun {
  std::vector<TaggedBlock> blocks;
  Bytes tail;  // what is left that does not form a block
};

// A run of blocks to the end of the reader, padded to even lengths (layer records, TIFF layer data).
Result<BlockRun> read_blocks(Reader& r, bool psb);
// Offered each block before its data is copied: the block without its data, and the data where it
// lies in the reader's bytes; returns true when it takes the block, which is then neither copied
// nor kept.
using BlockViewHook = base::FunctionRef<bool(const TaggedBlock& block, ByteView data)>;
// The run read_blocks reads, each block offered to `hook` first.
Result<BlockRun> read_blocks_viewing(Reader& r, bool psb, BlockViewHook hook);
// The same offer with the number of blocks kept so far, the block's padding its own to take.
using GlobalViewHook = base::FunctionRef<bool(TaggedBlock& block, ByteView data, std::size_t kept)>;
// A run of blocks padded to multiples of 4 (the global blocks), each offered to `hook` first.
Result<BlockRun> read_global_blocks_viewing(Reader& r, bool psb, GlobalViewHook hook);
// Each block with padding to 4; the first error stops.
Status write_blocks(Bytes& out, std::span<const TaggedBlock> blocks, bool psb);

// The value of an "lsct" or "lsdk" block.
Result<SectionDivider> parse_section(ByteView data);

}  // namespace ostrel::psd
