#pragma once
// The pieces of a layer record that depend on one layer alone: the blend key, the legacy name, one
// channel's compressed data, the pixel planes of a surface, the mask record, the state of the
// imported effects block and the size a smart object's source needs. The export context strings
// them together record by record.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/psd/filter_effects.hpp"
#include "ostrel/psd/layer.hpp"
#include "ostrel/psd/tagged.hpp"
#include "ostrel/raster/surface.hpp"
#include "psd/export_context.hpp"

namespace ostrel::io::psd_export {

using Channels = std::vector<std::pair<std::int16_t, psd::ChannelData>>;

// The record key of a blend mode; the modes Photoshop lacks are written as "norm".
psd::BlendKey blend_key(color::blend::BlendMode mode) noexcept;
// The name warnings give a mode without a Photoshop key ("Color Burn (Paint.NET)"); none for the
// others.
std::optional<std::string_view> unmapped_blend_name(color::blend::BlendMode mode) noexcept;
// The warning for a layer's own blend mode, or for one effect's (`effect` names it).
std::optional<std::string> blend_warning(std::string_view layer, std::optional<std::string_view> effect,
                                         color::blend::BlendMode mode);

// One channel compressed as Photoshop's own files have it (RLE, ZIP with prediction for floats,
// raw when empty); falls back to raw data and never fails.
psd::ChannelData encode_channel(color::SampleType sample, bool psb, std::int16_t id, psd::ByteView plane,
                                std::uint64_t width, std::uint64_t height);

// Empty channels -1, 0 … colour channels − 1.
Channels empty_channels(color::SampleType sample, bool psb, unsigned color_channels);

// What a layer's pixels become: the record rectangle and the channels -1, 0 … n − 1, compressed on
// the worker pool. The surface must already be in the layer format.
struct PixelChannels {
  psd::Rect rect;
  Channels channels;
};
// `rows_done` hears, from the pool's workers, the share of the rows encoded so far (on the road of
// RLE bands; the whole-plane road says nothing until it is done).
using RowsDone = std::function<void(float)>;
PixelChannels pixel_channels(const raster::Surface& surface, unsigned color_channels, bool cmyk, bool psb,
                             const RowsDone& rows_done = {});

// The mask record of a layer and its -2 channel, when the layer has a pixel mask. With `defer`, a
// mask held in the channel format is not encoded: `deferred` is the rectangle its channel covers.
struct MaskRecord {
  psd::MaskData data = psd::MaskEmpty{};
  std::optional<psd::ChannelData> channel;
  geom::Rect deferred;
};
MaskRecord mask_record(const doc::Layer& layer, const color::PixelFormat& channel_format, bool psb,
                       bool defer = false);

// The record's blending ranges: the composite grey, then each colour channel; a slider the layer
// leaves out passes everything.
psd::Bytes blending_ranges(const doc::BlendIf& blend_if, unsigned color_channels);

// The flags byte of a record.
std::uint8_t record_flags(const doc::Layer& layer) noexcept;
// The "lspf" value: transparency bit 0, pixels 1, position 2, artboard 3, all 31.
std::uint32_t protection_flags(const doc::Locks& locks) noexcept;
// round(clamp(v, 0, 1) × 255); NaN gives 0.
std::uint8_t unit_byte(float v) noexcept;

// The imported effects block bytes: the first "lmfx" block, else the kept style block.
const std::vector<std::uint8_t>* imported_effects_bytes(const doc::Layer& layer);

// Every block with odd data and no stored padding gets a zero byte, so the stored length is even.
void even_lengths(std::vector<psd::TaggedBlock>& blocks);

// A "8BIM" block of `key` holding `data`.
psd::TaggedBlock block(psd::Code key, psd::Bytes data);

}  // namespace ostrel::io::psd_export
