#pragma once
// Photoshop keeps every channel as its own plane of big-endian samples; surfaces keep the samples
// of a pixel side by side in little-endian order. These turn one into the other for the PSD import
// and export and for the smart-filter, pattern and flat-image readers that meet the same planes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/bands.hpp"
#include "ostrel/codecs/finite.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::io::pixels {

using color::SampleType;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

std::size_t sample_bytes(SampleType t) noexcept;

// The pixel split handed to the workers: at most min(processors online, 32) equal ranges.
std::vector<base::Band> bands(std::size_t count);

// Interleaved little-endian pixels from one optional plane per channel. A missing plane, or the part
// of a plane shorter than the pixel count, takes the channel's fill sample (never inverted); a
// flagged channel is stored inverted in its plane. Float samples that are not numbers or infinite
// are replaced (codecs/finite.hpp) and, when `seen` is given, counted into it.
Bytes interleave(std::span<const std::optional<ByteView>> planes, std::span<const Bytes> fill, std::size_t pixel_count,
                 SampleType type, std::span<const bool> invert, codecs::NonFinite* seen = nullptr);
// The same for the pixels [first, first + count) of the planes, written to `out` (room for count
// pixels) on the calling thread: for callers that place runs straight into tiles.
void interleave_run(std::span<const std::optional<ByteView>> planes, std::span<const Bytes> fill,
                    std::size_t first, std::size_t count, SampleType type, std::span<const bool> invert,
                    std::uint8_t* out, codecs::NonFinite* seen = nullptr);
// One big-endian plane per channel from interleaved pixels; bytes after the last whole pixel are
// ignored.
std::vector<Bytes> deinterleave(ByteView interleaved, std::size_t channels, SampleType type,
                                std::span<const bool> invert);
// The same for `count` pixels on the calling thread, into one row per channel (`planes`, each with
// room for `count` samples): for callers that encode rows as they split them.
void deinterleave_run(const std::uint8_t* interleaved, std::size_t count, SampleType type,
                      std::span<const bool> invert, std::span<std::uint8_t* const> planes);
// One channel of `count` interleaved pixels of `channels` samples as one big-endian row (room for
// `count` samples), stored inverted when asked: for callers that encode one plane at a time.
void plane_run(const std::uint8_t* interleaved, std::size_t count, std::size_t channels, std::size_t channel,
               SampleType type, bool invert, std::uint8_t* plane);

// The interleaved bytes of a full sample (FF, FF FF, 1.0f) and of a zero sample.
Bytes max_sample(SampleType type);
Bytes zero_sample(SampleType type);
// Inverts one sample in interleaved order in place; the span must be exactly one sample long.
void invert_sample(std::span<std::uint8_t> sample, SampleType type);
// Appends one big-endian sample of a normalised value (integers clamped and rounded, NaN as 0;
// floats written unchanged).
void encode_be(SampleType type, Bytes& out, float value);

enum class LabDirection : std::uint8_t { ToDocument, ToPsd };
// Photoshop puts the neutral a and b of 16-bit Lab at 32768, the document at 32896: rescales the
// second and third sample of every whole pixel in place.
void lab16_ab_rescale(std::span<std::uint8_t> pixels, std::size_t channels, LabDirection direction);

}  // namespace ostrel::io::pixels
