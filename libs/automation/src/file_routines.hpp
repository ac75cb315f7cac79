#pragma once
// The shared file routines of the File menu commands that the automation needs (name helpers, the
// write-back test, the export parameters), and stand-ins for the services of families this build
// does not have yet: each answers honestly that it is not available. They move to the file, type,
// video and variables command families when those land.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/automation/export_options.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/codecs/web.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::automation::file_routines {

// The export parameters of a command.
struct SaveOpts {
  std::optional<double> quality;  // 0..12, JPEG scale
  bool tiff_layers = false;
  bool write_previews = true;
  bool maximize_compatibility = true;
  std::optional<std::uint8_t> tga_bits;
  std::optional<std::uint8_t> dpx_bits;
};

// The lower-cased (ASCII) extension of the last component; none for "name." and ".hidden".
std::optional<std::string> extension(std::string_view path);
// The last component without its extension.
std::string stem(std::string_view path);
// A text safe inside a file name; "layer" when nothing is left.
std::string sanitize(std::string_view name);
// A data set's name inside an output name: letters and digits of any script and "-" stay, every
// other character becomes "_".
std::string data_set_file_part(std::string_view name);
// "Untitled-{n}" for a document template (".psdt"), n the first number no open document uses.
std::optional<std::string> template_name(const engine::Session& session, std::string_view path);
// Whether saving to the (lower-cased) extension keeps the whole document.
bool holds(const doc::Document& document, std::string_view extension);
// What saving to the path's format would drop.
std::vector<std::string> losses_at(const doc::Document& document, std::string_view path);

engine::EngineResult<std::optional<std::uint8_t>> tga_bits_param(const base::json::Value& params, std::string_view id);
engine::EngineResult<std::optional<std::uint8_t>> dpx_bits_param(const base::json::Value& params, std::string_view id);
engine::EngineResult<SaveOpts> save_opts_from_params(const engine::Session& session, const base::json::Value& params,
                                                     std::string_view id);
// The writers' options as the file commands fill them: defaults, SaveOpts, the document's remembered
// source qualities, then an explicit quality.
ExportOptions export_options(const doc::Document& document, const SaveOpts& opts);
// A DPX bit count (8, 10, 12, 16) as the encoder's code.
std::optional<std::uint8_t> dpx_code(std::optional<std::uint8_t> bits);

// The fonts the document's text layers use that cannot be resolved (the type family's service).
std::vector<std::string> missing_fonts(const doc::Document& document);
std::vector<std::string> fonts_to_warnings(const std::vector<std::string>& fonts);

// ---- Services of families not built yet ----
// A new embedded smart-object layer from a file's bytes.
engine::EngineResult<base::json::Value> place_bytes(engine::Session& session, std::string_view name,
                                                    std::span<const std::uint8_t> bytes, const base::json::Value& options);
// The document changed by one data set; pixel-replacement files are read through `read`.
engine::EngineResult<void> apply_data_set(doc::Document& document, const doc::variables::Variables& variables,
                                          const doc::variables::DataSet& data_set);
engine::EngineResult<base::json::Value> import_data_sets_text(engine::Session& session, std::string_view text,
                                                              const base::json::Value& options);
// Video layers to and from a frame; only documents without video layers are handled here.
engine::EngineResult<void> store_video_frame(doc::Document& document, std::uint64_t frame);
engine::EngineResult<void> sync_video_frame(doc::Document& document, std::uint64_t frame);
// One frame of straight RGBA floats, four a pixel, as a palette frame of the fixed 6 × 7 × 6 colour
// cube, with a transparent index when any pixel's alpha is below one half.
codecs::web::GifFrame gif_frame(std::span<const float> rgba, std::uint16_t delay);

}  // namespace ostrel::automation::file_routines
