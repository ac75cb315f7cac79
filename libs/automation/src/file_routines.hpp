#pragma once
// The shared file routines of the File menu commands that the automation needs (name helpers, the
// write-back test, the export parameters) and the fonts a document misses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/automation/export_options.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/cmds/file/place.hpp"
#include "ostrel/cmds/file/routines.hpp"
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
using cmds::file_cmds::pages_param;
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

}  // namespace ostrel::automation::file_routines
