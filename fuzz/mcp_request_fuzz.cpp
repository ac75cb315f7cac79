// MCP requests on arbitrary bytes: the request handler with its version and metadata checks, the
// tool-call argument checks (keys given twice among them) and every parameter record's reader, and
// the Base64 reader of screenshots. Never crash, and every answer is a result or an error.

#include <cstdint>
#include <string_view>

#include "base64.hpp"
#include "ostrel/base/json.hpp"
#include "params.hpp"
#include "server_core.hpp"

using namespace ostrel::mcp;

namespace {

template <class T>
ToolResult read_as(const Value& args) {
  auto r = read_params<T>(args);
  return r ? ok_json(Value::object()) : fail(r.error().message());
}

ToolResult read_record(SchemaRecord r, const Value& args) {
  switch (r) {
    case SchemaRecord::Open: return read_as<OpenParams>(args);
    case SchemaRecord::Place: return read_as<PlaceParams>(args);
    case SchemaRecord::ExportLayers: return read_as<ExportLayersParams>(args);
    case SchemaRecord::ExportDataSets: return read_as<ExportDataSetsParams>(args);
    case SchemaRecord::ImportDataSets: return read_as<ImportDataSetsParams>(args);
    case SchemaRecord::Control: return read_as<ControlParams>(args);
    case SchemaRecord::DocIndex: return read_as<DocIndex>(args);
    case SchemaRecord::New: return read_as<NewParams>(args);
    case SchemaRecord::Save: return read_as<SaveParams>(args);
    case SchemaRecord::Preview: return read_as<PreviewParams>(args);
    case SchemaRecord::Screenshot: return read_as<ScreenshotParams>(args);
    case SchemaRecord::Select: return read_as<SelectParams>(args);
    case SchemaRecord::List: return read_as<ListParams>(args);
    case SchemaRecord::Run: return read_as<RunParams>(args);
    case SchemaRecord::JobCancel: return read_as<JobCancelParams>(args);
    case SchemaRecord::Batch: return read_as<BatchParams>(args);
    case SchemaRecord::Pointer: return read_as<PointerParams>(args);
    case SchemaRecord::Menu: return read_as<MenuParams>(args);
    case SchemaRecord::UiSet: return read_as<UiSetParams>(args);
  }
  return fail("");
}

McpCore& core() {
  static McpCore instance = [] {
    std::map<std::string_view, ToolBody> bodies;
    for (const ToolSpec& t : TOOLS) {
      bodies[t.name] = [record = t.record](const Value& args, CallContext&) {
        return record ? read_record(*record, args) : ok_json(Value::object());
      };
    }
    return McpCore(bodies, [](const Value& params, CallContext&) { return ok_json(params); });
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)base64_decode(text);
  auto v = ostrel::base::json::parse(text);
  if (!v) return 0;
  std::string method = "tools/call";
  Value params = *v;
  if (v->is_object() && v->contains("method") && (*v)["method"].is_string()) {
    method = (*v)["method"].get<std::string>();
    params = v->contains("params") ? (*v)["params"] : Value(nullptr);
  }
  RequestContext context;
  // The text too: a tool call's arguments are searched there for keys given twice.
  (void)core().handle(Request{1, method, params, std::string(text)}, context);
  if (v->is_object()) (void)normalised(*v);
  return 0;
}
