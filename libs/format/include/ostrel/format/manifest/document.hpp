#pragma once
// The manifest's root record and the document record it holds: everything that belongs to the
// document as a whole. Layers, channels, surfaces, metadata, comps, paths and patterns have records
// of their own; the other values keep the JSON forms of the document model.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/analysis/measurement.hpp"
#include "ostrel/doc/analysis/note.hpp"
#include "ostrel/doc/color_table.hpp"
#include "ostrel/doc/duotone.hpp"
#include "ostrel/doc/effects/global_light.hpp"
#include "ostrel/doc/file_encoding.hpp"
#include "ostrel/doc/guides.hpp"
#include "ostrel/doc/slices/slice.hpp"
#include "ostrel/doc/text/text_styles.hpp"
#include "ostrel/doc/timeline.hpp"
#include "ostrel/doc/variables/variables.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/format/manifest/comp.hpp"
#include "ostrel/format/manifest/layer.hpp"
#include "ostrel/format/manifest/mask.hpp"
#include "ostrel/format/manifest/metadata.hpp"
#include "ostrel/format/manifest/named_path.hpp"
#include "ostrel/format/manifest/pattern.hpp"
#include "ostrel/format/manifest/surface.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::format::manifest {

// The schema version this build writes and reads.
inline constexpr std::uint32_t FORMAT_VERSION = 1;
// The writing library, as the manifest names it.
inline constexpr std::string_view GENERATOR = "ostrel-format 0.10.0";

struct DocM {
  std::uint64_t id = 0;
  std::string name;
  geom::Size size;
  float resolution_dpi = 72;
  color::ColorMode mode = color::ColorMode::Rgb;
  color::SampleType depth = color::SampleType::U8;
  std::optional<std::string> icc_profile;  // blob hash
  std::vector<LayerM> layers;              // index 0 the bottom layer
  std::vector<ChannelM> channels;
  doc::Guides guides;
  std::array<double, 2> ruler_origin{0, 0};
  std::optional<SurfaceM> selection;
  MetadataM metadata;
  doc::effects::GlobalLight global_light;
  std::vector<NamedPathM> paths;
  std::optional<doc::vector::Path> work_path;
  std::optional<doc::vector::ClippingPath> clipping_path;
  std::optional<ChannelM> quick_mask;
  bool quick_mask_unselected = false;
  std::vector<PatternM> patterns;
  std::optional<doc::ColorTable> color_table;
  std::optional<doc::Duotone> duotone;
  std::vector<LayerCompM> layer_comps;
  std::optional<std::uint32_t> last_applied_comp;
  std::optional<LayerCompM> last_document_state;
  doc::variables::Variables variables;
  std::optional<doc::Timeline> timeline;
  doc::FileEncoding file_encoding;
  doc::analysis::Measurement measurement;
  std::vector<doc::analysis::Note> notes;
  doc::text_styles::TextStyles text_styles;
  doc::slices::Slices slices;
  std::optional<std::string> profile_before_linear;  // blob hash; doc::Document's field of the name

  friend bool operator==(const DocM&, const DocM&) = default;
};

struct Manifest {
  std::uint32_t format_version = FORMAT_VERSION;
  std::string generator{GENERATOR};
  DocM document;
  std::optional<std::string> thumbnail;  // entry name of the thumbnail PNG
  std::optional<std::string> composite;  // entry name of the preview PNG

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace ostrel::format::manifest
