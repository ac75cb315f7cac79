#pragma once
// The folder commands' inputs and their per-input loop: every input opens in a fresh session of
// its own, a step routine changes it there, and the result is saved under the output folder. One
// failing input never stops the run.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/base/utc_time.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/file_routines/file_routines.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::file_cmds {

using file_routines::list_images;

struct BatchInput {
  std::string path;       // as listed (folder joined with the name) or as given
  std::string subfolder;  // relative to the input root, "/" between levels; empty at the root
  // What is read of a path given by name: the page a suffix chose of its file (`scan.tif[2]`,
  // io::named_page), else the path as it is.
  io::NamedPage read;
};

// "input" (else "files"): a folder's images or an explicit list of paths.
engine::EngineResult<std::vector<std::string>> batch_inputs(const base::json::Value& params,
                                                            std::string_view id);
// The same, walking the subfolders of a folder input when "includeSubfolders" is true; the output
// folder is never entered.
engine::EngineResult<std::vector<BatchInput>> batch_inputs_tree(const base::json::Value& params,
                                                                std::string_view id, std::string_view output);

// The step shapes a batch's refusal of a step names.
inline constexpr std::string_view BATCH_STEP_SHAPES =
    "each step is [id, params] or {\"command\", \"params\"}";
// What the step reader refuses of an "action" given beside "steps", which the command then never
// reads: it is judged as if it were read, in the reader's words.
std::optional<engine::EngineError> unread_action(const base::json::Value& params, std::string_view id,
                                                 std::string_view other_shape);

// A–Z lowered, every other byte kept: how extensions and keywords compare.
std::string ascii_lower(std::string_view text);

// The extension a format word names ("same": the input's own); refuses a word that would reach
// outside the output folder.
engine::EngineResult<void> check_format_word(std::string_view format, std::string_view id);
std::string output_extension(std::string_view format, std::string_view input);

// Changes one input's session; its error fails that input.
using StepRoutine = std::function<engine::EngineResult<void>(engine::Session& session)>;

// {"files", "errors", "warnings"}; outputs named after each input.
base::json::Value process_tree(const engine::Session& caller, const std::vector<BatchInput>& inputs,
                               std::string_view output, std::string_view format, const SaveOpts& opts,
                               const StepRoutine& steps);
// The same with output paths planned beforehand, paired with the inputs in order.
base::json::Value process_outputs(const engine::Session& caller, const std::vector<BatchInput>& inputs,
                                  const std::vector<std::string>& outputs, const SaveOpts& opts,
                                  const StepRoutine& steps);

namespace batch_naming {
// No plan without a template; otherwise one output path per input, checked as a whole before
// anything is written.
engine::EngineResult<std::optional<std::vector<std::string>>> plan(const std::vector<BatchInput>& inputs,
                                                                   std::string_view output,
                                                                   std::string_view format,
                                                                   const base::json::Value& params);
}  // namespace batch_naming

using base::now_iso;

// Fit Image: the document scaled by one factor into the box, through Image Size.
engine::EngineResult<base::json::Value> fit_image(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::file_cmds
