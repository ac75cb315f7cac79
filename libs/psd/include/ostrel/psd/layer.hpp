#pragma once
// The layer information body: a count, one record per layer (bounds, channels, blend settings, mask,
// blending ranges, name, tagged blocks), then every channel's compressed pixels. It is read into
// these values and written back byte for byte; what is not interpreted (odd mask layouts, blending
// ranges, trailing bytes, unusual padding) is kept. Channels stay compressed until asked for.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/io.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::psd {

// A record's rectangle as Photoshop stores it: top, left, bottom, right.
struct Rect {
  std::int32_t top = 0;
  std::int32_t left = 0;
  std::int32_t bottom = 0;
  std::int32_t right = 0;

  static Result<Rect> read(Reader& r);
  void write(Bytes& out) const;
  // (width, height), refused when negative or past 300000.
  Result<std::pair<std::uint32_t, std::uint32_t>> size() const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ChannelData {
  // Absent when the stored length was 0: no data at all, not even a code.
  std::optional<Compression> compression;
  Bytes data;  // the compressed bytes after the code, as stored
  // Instead of `data`, when it is empty: the stored bytes where they lie in the bytes read, for a
  // reader that keeps those bytes while it decodes (LayerInfo::read_body with `borrow`).
  ByteView borrowed;
  // How many of the bytes' first PackBits row lengths are little-endian
  // (PlaneLayout::little_endian_rows): a channel of a little-endian TIFF's layer data read where it
  // lies. Such channels are read, never written: every writer takes big-endian row lengths.
  std::uint64_t little_endian_rows = 0;

  // The compressed bytes, owned or borrowed.
  ByteView bytes() const noexcept { return data.empty() ? borrowed : ByteView(data); }
  // The layout of the plane these bytes hold.
  PlaneLayout layout(std::uint64_t width, std::uint64_t height, std::uint16_t depth, bool psb) const noexcept {
    return PlaneLayout{1, width, height, depth, psb, little_endian_rows};
  }
  Result<Bytes> decode(std::uint64_t width, std::uint64_t height, std::uint16_t depth, bool psb) const;
  // What decode would say, without holding the plane (check_planes).
  Status check(std::uint64_t width, std::uint64_t height, std::uint16_t depth, bool psb) const;
  friend bool operator==(const ChannelData& a, const ChannelData& b) {
    return a.compression == b.compression && a.little_endian_rows == b.little_endian_rows &&
           std::ranges::equal(a.bytes(), b.bytes());
  }
};

struct MaskParams {
  std::uint8_t param_flags = 0;
  std::optional<std::uint8_t> user_density;
  std::optional<double> user_feather;
  std::optional<std::uint8_t> vector_density;
  std::optional<double> vector_feather;
  friend bool operator==(const MaskParams&, const MaskParams&) = default;
};

struct RealMask {
  std::uint8_t flags = 0;
  std::uint8_t background = 0;
  Rect rect;
  friend bool operator==(const RealMask&, const RealMask&) = default;
};

struct LayerMask {
  Rect rect;
  std::uint8_t default_color = 0;
  std::uint8_t flags = 0;
  std::optional<MaskParams> params;  // present exactly when flags bit 4 is set
  std::optional<RealMask> real;
  bool real_first = true;  // the stored order of the real fields and the parameters
  Bytes extra;             // what follows the parsed fields, padding included

  // Whether a mask body with parameters stores its real fields first; writers disagree.
  static bool real_before_parameters(ByteView d);
  friend bool operator==(const LayerMask&, const LayerMask&) = default;
};

struct MaskEmpty {
  friend bool operator==(const MaskEmpty&, const MaskEmpty&) = default;
};
// Mask data that ended inside a field: kept unchanged.
struct MaskRaw {
  Bytes bytes;
  friend bool operator==(const MaskRaw&, const MaskRaw&) = default;
};
using MaskData = std::variant<MaskEmpty, LayerMask, MaskRaw>;

struct BlendingRanges {
  // Ranges that pass everything, for the composite and `channels` channels.
  static Bytes full(std::size_t channels);
};

struct LayerRecord {
  Rect rect;
  // Ids: 0, 1, 2 … colour channels, -1 transparency, -2 user mask, -3 real user mask.
  std::vector<std::pair<std::int16_t, ChannelData>> channels;
  BlendKey blend;
  std::uint8_t opacity = 255;
  std::uint8_t clipping = 0;
  std::uint8_t flags = 0;
  std::uint8_t filler = 0;
  MaskData mask;
  Bytes blending_ranges;
  Bytes name;  // the Pascal name, undecoded
  std::vector<TaggedBlock> blocks;
  Bytes tail;

  // The raw plane of the first channel with `id`, over the rectangle that channel covers.
  Result<Bytes> decode_channel(std::int16_t id, std::uint16_t depth, bool psb) const;
  // Whether decode_channel would succeed, and if not its error, for a reader that keeps no pixels.
  Status check_channel(std::int16_t id, std::uint16_t depth, bool psb) const;
  // Every channel's plane, in channel order, decoded side by side on the worker pool.
  std::vector<Result<Bytes>> decode_channels(std::uint16_t depth, bool psb) const;
  // The layer's name: the Unicode name block, else the Pascal name as UTF-8, else as ISO 8859-1.
  std::string display_name() const;
  std::optional<SectionDivider> section_divider() const;
  // 0 plain, 1 open folder, 2 closed folder, 3 bounding divider, or another stored value.
  std::uint32_t section_type() const;
  friend bool operator==(const LayerRecord&, const LayerRecord&) = default;
};

struct LayerInfo {
  std::vector<LayerRecord> records;  // bottom layer first
  // Absent when the bytes after the channel data were the usual padding.
  std::optional<Bytes> tail;
  bool merged_alpha = false;  // the count was stored negative

  // `borrow`: the channels point into `body` instead of holding a copy, so `body` must outlive them.
  static Result<LayerInfo> read_body(ByteView body, bool psb, bool borrow = false);
  // The same body of little-endian layer data with its channel data apart: `heads` holds the count
  // and the records (converted) and then what followed the channel data, `channels` every channel's
  // data as stored, in record and channel order, codes little-endian. The channels point into
  // `channels`; the k-th that holds data keeps `little_endian_rows[k]` (none past the list) of its
  // PackBits row lengths little-endian.
  static Result<LayerInfo> read_apart(ByteView heads, ByteView channels, bool psb,
                                      std::span<const std::uint64_t> little_endian_rows);
  Status write_body(Bytes& out, bool psb) const;
  // The same, letting each channel's compressed data go once it is written (the records keep their
  // channel lists with empty data): for records serialised once, so they are never held twice.
  Status write_body_releasing(Bytes& out, bool psb);
  Status write_unpadded(Bytes& out, bool psb) const;
  // The count and every record without the channel data after them; `length_at` gets where each
  // channel's length field lies in `out`, in record and channel order, to be filled in once the
  // data is written.
  Status write_headers(Bytes& out, bool psb, std::vector<std::size_t>& length_at) const;
  Result<std::uint64_t> unpadded_len(bool psb) const;
  // Makes the tail the zeros that bring the body to a multiple of `n`.
  void pad_to(bool psb, std::uint64_t n);
  friend bool operator==(const LayerInfo&, const LayerInfo&) = default;
};

}  // namespace ostrel::psd
