#pragma once
// The state one PSD/PSB export shares between the driver and the layer writers. The driver fills
// the document-wide fields before the first layer; the layer writers append records and warnings
// and hand out Photoshop layer ids; the driver then reads the records back for the layer
// information. A nested smart-object export has its own context one level deeper.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/io/psd_export.hpp"
#include "ostrel/psd/filter_effects.hpp"
#include "ostrel/psd/layer.hpp"
#include "ostrel/psd/tagged.hpp"
#include "ostrel/raster/surface.hpp"
#include "psd/export_smart.hpp"

namespace ostrel::io::psd_export {

// How far the layer writers are: one step per layer (a group counts once), of `total`.
struct EmitProgress {
  float counter = 0;
  float total = 1;
  ExportHooks hooks;
};

enum class EffectsState { Changed, Unchanged, Unknown };

// Pixels the export makes for a layer whose pixels the document does not hold (a fill layer's),
// left for the writer: the rectangle they cover and what DeferredPixels keeps of them.
struct MadePixels {
  geom::Rect rect;
  std::shared_ptr<const raster::Surface> surface;
  std::shared_ptr<const RowMaker> rows;
};

struct Ex {
  bool background = false;  // the bottom layer becomes Photoshop's locked Background layer
  doc::LayerId background_id{};
  doc::text_styles::TextStyles text_styles;
  std::vector<psd::LayerRecord> records;  // file order, bottom first
  std::vector<std::string> warnings;
  doc::Guides guides;
  SmartOut smart;  // holds the nesting depth
  std::vector<doc::Pattern> patterns;
  std::optional<std::string> base_folder;
  // Absent when the comps are as the file had them.
  std::optional<std::pair<std::vector<doc::LayerComp>, std::optional<doc::LayerComp>>> comps;
  std::set<std::uint32_t> used_ids;
  std::unordered_map<doc::LayerId, std::uint32_t> psd_ids;
  std::unordered_map<doc::LayerId, std::int32_t> text_indices;
  unsigned color_channels = 3;
  geom::Rect canvas;
  float resolution = 72;
  std::uint32_t max_id = 0;
  color::PixelFormat layer_format{color::ColorMode::Rgb, color::SampleType::U8, true};
  color::PixelFormat channel_format{color::ColorMode::Grayscale, color::SampleType::U8, false};
  bool cmyk = false;
  // How the colours of fill layers become the document's samples.
  color::light::ColorIntake colors;
  // What the document's samples mean, for the patterns fill layers draw.
  color::SampleSpace space;
  bool psb = false;
  // Pixels the document keeps are left for the writer (PsdExportOptions::defer_layer_pixels).
  bool defer = false;
  // 32-bit light into the linear form of the profile the document entered with, which the file is
  // tagged with (color::light::file_light); none: the light is written as the document holds it.
  std::shared_ptr<const cms::Transform> light;
  std::vector<std::pair<std::size_t, DeferredPixels>> deferred;  // by index into `records`
  std::optional<DeferredPixels> pending;                         // of the record being made

  // ---- psdexpb ----
  // The layer's Photoshop id from `psd_ids`, else the next free one (never 0, never one in use).
  std::uint32_t take_id(const doc::Layer* layer);

  // ---- The layer writers (layer records, content blocks, smart objects) ----

  // Appends the records of `layers` (bottom first) and of everything inside them; true when it
  // stopped because the hooks asked to cancel.
  bool emit(std::span<const doc::Layer> layers, EmitProgress& progress);
  // `held`: the pixels belong to the document, so their encoding may be left for the writer;
  // `made`: pixels made for the writer instead (and `pixels` null).
  psd::LayerRecord record(const doc::Layer& layer, std::vector<psd::TaggedBlock> content_blocks,
                          const raster::Surface* pixels, bool held = false, const MadePixels* made = nullptr);
  // Appends the record with what `record` left for the writer.
  void push(psd::LayerRecord rec);
  std::vector<std::pair<std::int16_t, psd::ChannelData>> empty_channels() const;
  static psd::ChannelData encode(color::SampleType sample, bool psb, std::int16_t channel, psd::ByteView plane,
                                 std::uint32_t width, std::uint32_t height);
  std::vector<psd::TaggedBlock> content_blocks(const doc::Layer& layer);
  // The layer's type block, pointing at its entry of the document text block (export_text.cpp).
  psd::Bytes type_block(const doc::Layer& layer);
  // A smart object's source bytes as an embedded linked file, which shares them; the error text
  // otherwise. With `must_read`, bytes that do not open as a picture or document of a kind this
  // program reads are refused (their reason is the error) rather than carried along unread.
  std::expected<Source, std::string> embed(std::uint64_t contents_id, const std::string& file_name,
                                           const doc::SharedBytes& bytes, bool must_read = false);
};

// The Pascal name of a layer, channel or path: at most 255 characters, printable ASCII kept and
// every other character written as "?".
psd::Bytes legacy_name(std::string_view text);
EffectsState effects_unchanged(const doc::Layer& layer);
// The pixel size a smart object's source needs.
std::pair<double, double> size_from_layer(const doc::SmartObject& smart);
// Filter effects as block data, zero-padded to a multiple of 4.
psd::Bytes padded_fx(const psd::filter_effects::FilterEffects& effects);
// Each type layer's entry in the document text block: the one its block names while that is free,
// else the smallest free one.
void assign_text_indices(const doc::Document& document, Ex& ex);
// The document text block to write, zero-padded to a multiple of 4; none when there is no need.
std::optional<psd::Bytes> txt2_block(const doc::Document& document, const Ex& ex);

}  // namespace ostrel::io::psd_export

namespace ostrel::io::tiff_layers {

// Drops the blocks still in little-endian layout ("MIB8", "46B8"), which a big-endian file cannot
// carry; one warning for each.
std::vector<std::string> strip_foreign_order_blocks(psd::PsdFile& file);

}  // namespace ostrel::io::tiff_layers
