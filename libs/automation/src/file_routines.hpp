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
#include "ostrel/cmds/file/place.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/codecs/web.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::automation::file_routines {

// The shared routines are the File menu family's own.
using cmds::file_cmds::data_set_file_part;
using cmds::file_cmds::dpx_bits_param;
using cmds::file_cmds::dpx_code;
using cmds::file_cmds::export_options;
using cmds::file_cmds::extension;
using cmds::file_cmds::holds;
using cmds::file_cmds::layer_file_name;
using cmds::file_cmds::losses_at;
using cmds::file_cmds::place_bytes;
using cmds::file_cmds::SaveOpts;
using cmds::file_cmds::stem;
using cmds::file_cmds::template_name;
using cmds::file_cmds::tga_bits_param;

inline engine::EngineResult<SaveOpts> save_opts_from_params(const engine::Session& session,
                                                            const base::json::Value& params,
                                                            std::string_view id) {
  return SaveOpts::from_params(session, params, id);
}

// The fonts the document's text layers use that cannot be resolved (the type family's service).
std::vector<std::string> missing_fonts(const doc::Document& document);
std::vector<std::string> fonts_to_warnings(const std::vector<std::string>& fonts);

// ---- Services of families not built yet ----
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
