#pragma once
// The MCP request handler: server information and version negotiation, the fixed answers, the
// tool list, tool calls with their argument checks, and the two resources. The tool bodies are
// given by the back end (tools.cpp); everything here is the same in both modes.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "catalogue.hpp"
#include "protocol.hpp"
#include "results.hpp"

namespace ostrel::mcp {

inline constexpr std::string_view SERVER_NAME = "ostrel";
inline constexpr std::string_view LATEST_VERSION = "2026-07-28";
inline constexpr std::string_view SUPPORTED_VERSIONS[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                          "2026-07-28"};
// The metadata keys by which a request of the newest protocol generation names its version and
// the client's capabilities, and by which the server names itself and a subscription.
inline constexpr std::string_view META_PROTOCOL_VERSION = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view META_CLIENT_CAPABILITIES = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view META_SERVER_INFO = "io.modelcontextprotocol/serverInfo";
inline constexpr std::string_view META_SUBSCRIPTION_ID = "io.modelcontextprotocol/subscriptionId";

struct CallContext {
  RequestContext& rpc;
  Value progress_token;  // null when the client gave none
};

using ToolBody = std::function<ToolResult(const Value& arguments, CallContext& context)>;

struct Route {
  const ToolSpec* spec = nullptr;
  std::shared_ptr<const Value> input_schema;  // normalised
  ToolBody body;
};

class McpCore final : public Handler {
 public:
  // `bodies` holds one body per catalogue tool; `render_video` (headless mode only) answers a
  // command_run of Render Video with progress.
  McpCore(const std::map<std::string_view, ToolBody>& bodies, std::function<ToolResult(const Value&, CallContext&)> render_video);

  Reply handle(const Request& request, RequestContext& context) override;
  bool runs_long(std::string_view method) const override;

  // The server information as built, with the given protocol version.
  static Value server_info(std::string_view protocol_version);
  static std::string_view instructions();

  // `repeated`: a key the arguments give twice (repeated_keys.hpp), which no reading accepts.
  std::variant<ToolResult, RpcError> call_tool(const Value& params, RequestContext& context,
                                               const std::optional<std::string>& repeated = std::nullopt);
  Value tools_list() const;

 private:
  Reply initialize(const Value& params);
  Reply read_resource(const Value& params, bool new_generation, RequestContext& context);
  Reply listen(const Request& request, RequestContext& context);

  std::map<std::string, Route, std::less<>> routes_;
  std::function<ToolResult(const Value&, CallContext&)> render_video_;
  std::mutex peer_mutex_;
  Value peer_;
  std::optional<std::string> requested_version_;
};

}  // namespace ostrel::mcp
