/*
 * Ties each subcommand name to the flags it takes and the function that runs it. Flags followed by
 * a value and flags that stand alone are kept in separate lists, and each table row holds spans
 * over those lists, not copies. The lists have static storage, so the spans stay valid for the
 * whole run.
 */
#include "subcommands.hpp"

#include "handlers.hpp"

namespace ostrel::cli {
namespace {

constexpr std::string_view CONVERT_VALUED[] = {"--format",   "--quality",          "--tga-bits",
                                               "--dpx-bits", "--jpeg-subsampling", "--link-root"};
constexpr std::string_view INFO_VALUED[] = {"--link-root"};
constexpr std::string_view CONVERT_SWITCHES[] = {"--tiff-layers"};
constexpr std::string_view INFO_SWITCHES[] = {"--compact"};
// A list only names the flags. That --cmd may repeat, and that --params belongs to the --cmd
// before it, is not expressed here.
constexpr std::string_view RUN_VALUED[] = {
    "--new",      "--cmd",      "--params",           "--out",      "--format", "--quality",
    "--tga-bits", "--dpx-bits", "--jpeg-subsampling", "--link-root"};
constexpr std::string_view RUN_SWITCHES[] = {"--tiff-layers"};
constexpr std::string_view BATCH_VALUED[] = {"--actions",          "--action",   "--in",       "--out",
                                             "--format",           "--quality",  "--tga-bits", "--dpx-bits",
                                             "--jpeg-subsampling", "--link-root"};
constexpr std::string_view BATCH_SWITCHES[] = {"--in-place", "--tiff-layers"};
constexpr std::string_view DROPLET_VALUED[] = {"--out", "--link-root"};
constexpr std::string_view COMMANDS_VALUED[] = {"--filter"};
constexpr std::string_view COMMANDS_SWITCHES[] = {"--json"};
constexpr std::string_view MCP_VALUED[] = {"--bridge", "--control-token", "--control-token-file",
                                           "--automation-read-root", "--automation-write-root"};
constexpr std::string_view MCP_SWITCHES[] = {"--allow-control-call"};
constexpr std::string_view SERVE_VALUED[] = {"--port", "--control-token", "--control-token-file",
                                             "--automation-read-root", "--automation-write-root"};

}  // namespace

// The size goes with the rows: a ninth row would not compile, while a missing one would leave an
// entry with an empty name and a null handler. `{}` is an empty span, for a subcommand without
// switches.
const std::array<Subcommand, 8> SUBCOMMANDS = {{
    {"convert", CONVERT_VALUED, CONVERT_SWITCHES, convert},
    {"info", INFO_VALUED, INFO_SWITCHES, info},
    {"run", RUN_VALUED, RUN_SWITCHES, run_cmds},
    {"batch", BATCH_VALUED, BATCH_SWITCHES, batch},
    {"droplet", DROPLET_VALUED, {}, droplet},
    {"commands", COMMANDS_VALUED, COMMANDS_SWITCHES, commands},
    {"mcp", MCP_VALUED, MCP_SWITCHES, mcp},
    {"serve", SERVE_VALUED, {}, serve},
}};

}  // namespace ostrel::cli
