#pragma once
// Photoshop brush files (.abr) as brush presets: every brush of the file mapped onto the engine's
// brush record in a named group, with warnings for what could not be carried over. The brush import
// job calls it with its cancellation test and progress sink.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/brush/preset.hpp"
#include "ostrel/psd/abr.hpp"

namespace ostrel::brush::abr_map {

struct AbrImport {
  std::vector<BrushPreset> presets;  // file order
  // The reader's warnings, then the mapping's notes, then the settings without an equivalent.
  std::vector<std::string> warnings;
  std::uint16_t version = 0;  // the file's version number
};

using Cancelled = base::FunctionRef<bool()>;
using Progress = base::FunctionRef<void(float)>;

// "not a readable brush file (.abr): {}" or "cancelled".
std::expected<AbrImport, std::string> read_abr_with(std::span<const std::uint8_t> bytes,
                                                    std::string_view group, Cancelled cancelled,
                                                    Progress progress);
// Nothing when cancelled.
std::optional<AbrImport> map_file_with(const psd::abr::AbrFile& file, std::string_view group,
                                       Cancelled cancelled, Progress progress);

// A grey tile box-filtered so that neither side exceeds `limit`.
struct Fitted {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> tile;
};
Fitted fit(std::uint32_t width, std::uint32_t height, std::span<const float> tile, std::uint32_t limit);

}  // namespace ostrel::brush::abr_map
