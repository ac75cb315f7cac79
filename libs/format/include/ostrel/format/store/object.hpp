#pragma once
// One object of a bundle and its Zstandard frame. Compression depends on the payload alone, so a
// save compresses many objects on worker threads at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::format::store {

// The most a decoder reserves before it has seen the data.
inline constexpr std::uint64_t PREALLOCATION_CAP = 67'108'864;
// The largest working room a thread keeps between objects (a tile is at most 1.25 MiB).
inline constexpr std::size_t KEPT_ROOM = std::size_t{4} << 20;

struct TileObject {
  std::shared_ptr<const raster::Tile> tile;
  color::SampleType sample = color::SampleType::U8;  // of the surface that first referred to it
};

struct BlobObject {
  doc::SharedBytes bytes;
};

using Object = std::variant<TileObject, BlobObject>;

// The payload: the tile's whole buffer or the blob's bytes.
std::span<const std::uint8_t> payload(const Object& object) noexcept;

// The payload as one Zstandard frame at the fastest level, with the frame's content checksum.
std::vector<std::uint8_t> compressed(const Object& object);
std::vector<std::uint8_t> compress_frame(std::span<const std::uint8_t> payload);
// The most compress_frame holds for a payload of `size` bytes: the room it encodes into and the
// frame made from it.
std::uint64_t compressing_bytes(std::uint64_t size) noexcept;

// Decodes the first frame of `data`, reading at most max + 1 bytes. With `expected` the result must
// be exactly that long ("{label}: expected … bytes, got …"); without, at most `max` ("{label}
// exceeds … bytes"). A damaged frame is "{label}: zstd: …". A frame whose header states more than
// `max` is refused undecoded, and one that states no size is measured before its room is made, so
// a small hostile frame costs neither time nor memory beyond the bound.
std::expected<std::vector<std::uint8_t>, FormatError> decompress_bounded(
    std::span<const std::uint8_t> data, std::uint64_t max, std::optional<std::uint64_t> expected,
    std::string_view label);

// Whether a decoder checks the frame's own content checksum. Skip is for payloads whose every byte
// the caller checks anyway (a tile is named by the BLAKE3 hash of what it decodes to): the same
// bytes need not be hashed twice.
enum class FrameChecksum { Verify, Skip };

// The same with max = expected = out.size(), decoding into the caller's buffer.
std::expected<void, FormatError> decompress_exact(std::span<const std::uint8_t> data,
                                                  std::span<std::uint8_t> out, std::string_view label,
                                                  FrameChecksum checksum = FrameChecksum::Verify);

}  // namespace ostrel::format::store
