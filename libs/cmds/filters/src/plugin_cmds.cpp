#include "plugin_cmds.hpp"

#include <fmt/format.h>

#include <mutex>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/plugin_folder.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::cmds::plugin_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;

// The base64 length of a 32 MiB module, padding included.
constexpr std::size_t MAX_DATA = 44739245;

EngineError not_available() { return EngineError::failed("plug-in filters are not available in this build"); }

// "no plug-in \"id\" is installed", quotes and backslashes in the id escaped.
std::string quoted_id(std::string_view id) {
  std::string out = "\"";
  for (char c : id) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

const Value* text_member(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_string() ? v : nullptr;
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int held = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '=') continue;
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++held == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      held = 0;
    }
  }
  if (held == 1) return std::nullopt;
  if (held == 2) out.push_back(static_cast<std::uint8_t>(acc >> 4));
  if (held == 3) {
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

EngineResult<Value> list(engine::Session&, const Value&) {
  Value report;
  {
    auto& f = engine::plugin_folder::folder();
    const std::lock_guard lock(f.lock);
    if (f.record.folder) report = f.record.report.get();
  }
  return Value{{"plugins", Value::array()}, {"folder", std::move(report)}};
}

EngineResult<Value> install(engine::Session&, const Value& params) {
  auto bad = [](std::string message) { return fail(EngineError::invalid_params("plugin.install", std::move(message))); };
  if (const Value* data = engine::params::member(params, "data")) {
    if (!data->is_string()) return bad("`data` must be a base64 string");
    const std::string& text = data->get_ref<const std::string&>();
    if (text.size() >= MAX_DATA) return bad("`data` is larger than the module limit");
    if (!decode_base64(text)) return bad("`data` is not valid base64");
    return fail(not_available());
  }
  if (const Value* path = engine::params::member(params, "path")) {
    if (!path->is_string() || path->get_ref<const std::string&>().empty()) return bad("`path` must be a file path");
    return fail(not_available());
  }
  return bad("give `path` (a .wasm file) or `data` (the module as base64)");
}

EngineResult<Value> remove(engine::Session&, const Value& params) {
  const Value* id = text_member(params, "id");
  if (!id) return fail(EngineError::invalid_params("plugin.remove", "missing `id`"));
  return fail(EngineError::failed(fmt::format("no plug-in {} is installed", quoted_id(id->get_ref<const std::string&>()))));
}

EngineResult<Value> reload(engine::Session& session, const Value& params) {
  std::string folder;
  if (const Value* path = engine::params::member(params, "path")) {
    if (!path->is_string() || engine::white_space::trim(path->get_ref<const std::string&>()).empty())
      return fail(EngineError::invalid_params("plugin.reload", "`path` must be a folder"));
    folder = std::string(engine::white_space::trim(path->get_ref<const std::string&>()));
  } else {
    folder = std::string(engine::white_space::trim(session.prefs.prefs.plug_ins.additional_plugins_folder));
    if (folder.empty())
      return fail(EngineError::invalid_params(
          "plugin.reload", "no folder: pass `path` or set Preferences › Plug-ins › Additional Plug-ins Folder"));
  }
  Value report = engine::services().load_plugin_folder(folder);
  if (const auto e = report.find("error"); e != report.end() && e->is_string())
    return fail(EngineError::failed(e->get<std::string>()));
  auto& f = engine::plugin_folder::folder();
  const std::lock_guard lock(f.lock);
  f.record = {folder, engine::JsonBox(report)};
  return report;
}

EngineResult<Value> run(engine::Session&, const Value& params) {
  if (!text_member(params, "id"))
    return fail(EngineError::invalid_params("plugin.run", "missing `id` (see plugin.list)"));
  return fail(not_available());
}

}  // namespace ostrel::cmds::plugin_cmds
