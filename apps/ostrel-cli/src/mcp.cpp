// The mcp subcommand: the MCP server on standard streams, over a confined headless session or as
// a bridge to a running editor.

#include <fmt/core.h>

#include "handlers.hpp"
#include "ostrel/automation/security.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"
#include "ostrel/mcp/server.hpp"
#include "progress.hpp"

namespace ostrel::cli {

HandlerResult mcp(const Args& args, Writer&, Writer& err) {
  // Both modes are confined to the roots: in bridge mode the paths the tools relay pass the same
  // policy before the editor, which has the user's full rights, sees them.
  auto workspace = automation::AuthorizedWorkspace::open(args.get("--automation-read-root"),
                                                         args.get("--automation-write-root"));
  std::optional<mcp::OstrelMcp> server;
  if (const auto address = args.get("--bridge")) {
    const auto inputs = automation::security::token_inputs(args.get("--control-token"), args.get("--control-token-file"));
    auto token = automation::security::client_token(inputs);
    if (!token) return std::unexpected(token.error().message());
    if (!workspace) return std::unexpected(workspace.error().message());
    auto bridged = mcp::OstrelMcp::bridge(*address, std::move(*token), std::move(*workspace),
                                          mcp::BridgeOptions{args.has("--allow-control-call")});
    if (!bridged) return std::unexpected(bridged.error().message());
    server.emplace(std::move(*bridged));
  } else {
    if (!workspace) return std::unexpected(workspace.error().message());
    server.emplace(mcp::OstrelMcp::headless_with_workspace(std::move(*workspace)));
  }
  const CancelledSavesNotice said;
  auto served = server->serve_stdio([&err](std::string_view text) { (void)err.print("warning: {}\n", text); });
  // The saves the client left running are finished; the exit status says whether every job ended well.
  auto finished = server->finish_jobs([&err](std::string_view text) {
    (void)err.print("{}\n", text);
    (void)err.flush();
  });
  server.reset();
  (void)format::atomic::remove_registered_temporaries();
  if (!served) return std::unexpected(served.error().message());
  if (!finished) return std::unexpected(finished.error().message());
  return {};
}

}  // namespace ostrel::cli
