#include "contents_io.hpp"

#include <cctype>

#include <fmt/format.h>

#include "contents.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/io/io.hpp"
#include "render.hpp"

namespace ostrel::cmds::smart_cmds {

using engine::EngineError;
using engine::EngineResult;
using engine::fail;

std::string safe_file_name(std::string_view name) {
  std::string out;
  for (const char c : file_name_of(name)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out += c;
  }
  if (out == "." || out == "..") out.clear();
  return out;
}

EngineResult<doc::Document> open_contents(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string safe = safe_file_name(name);
  auto imported = io::import_with_svg_group_depth_and_interrupt(safe, bytes, io::SVG_GROUP_DEPTH, {});
  if (!imported) {
    return fail(EngineError::failed(
        fmt::format("can't read smart object contents \"{}\": {}", safe, imported.error().message())));
  }
  return std::move(imported->document);
}

namespace {

// Why a link names no local file; nothing for a relative link of a document without a folder, which
// is refused without a reason.
std::optional<std::string_view> refusal_reason(std::string_view link) {
  if (link.find('\0') != std::string_view::npos) return "the path is not valid";
  const std::size_t colon = link.find(':');
  if (colon != std::string_view::npos && colon >= 2 &&
      link.substr(0, colon).find_first_of("/\\") == std::string_view::npos) {
    std::string scheme(link.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "file") return "the link is not a file path";
    const std::string_view rest = link.substr(colon + 1);
    if (!rest.starts_with("//")) return "the path is not valid";
    const std::string_view host = rest.substr(2, rest.find('/', 2) - 2);
    if (!host.empty() && host != "localhost") return "the path is on another computer";
    return "the path is not valid";
  }
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (link.size() >= 2 && separator(link[0]) && separator(link[1])) {
    if (link.size() >= 4 && (link[2] == '.' || link[2] == '?') && separator(link[3]))
      return "the path names a device, not a file";
    return "the path is on another computer";
  }
  if (std::filesystem::path(std::string(link)).is_relative()) return std::nullopt;
  return "the path is not valid";
}

}  // namespace

EngineResult<void> refresh_required(doc::Document& document, doc::LayerId id) {
  auto shown = refresh(document, id);
  if (!shown) return fail(std::move(shown.error()));
  if (*shown) return {};
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::SmartObject* smart = layer->content.smart();
  if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
  if (const auto* linked = smart->source.linked(); linked && !linked->path.empty()) {
    if (!engine::link_path::resolve(linked->path, engine::doc_path::current())) {
      if (auto why = refusal_reason(linked->path)) return fail(engine::doc_path::refusal(linked->path, *why));
    }
  }
  return fail(EngineError::failed(
      "the smart object's contents are unavailable (missing linked file?), so it can't be re-rendered"));
}

EngineResult<std::filesystem::path> link_target(std::string_view path) {
  const auto current = engine::doc_path::current();
  if (auto resolved = engine::link_path::resolve(path, current)) return std::move(*resolved);
  if (std::filesystem::path(std::string(path)).is_relative() && !current) {
    return fail(EngineError::failed(fmt::format(
        "{} is relative to the document's folder, and the document has not been saved yet", path)));
  }
  return fail(EngineError::failed(fmt::format("{} does not name a local file", path)));
}

EngineResult<void> write_contents_file(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> bytes) {
  if (auto allowed = engine::file_access::check(path, engine::file_access::Access::Write); !allowed)
    return fail(std::move(allowed.error()));
  format::atomic::RealFs fs;
  if (auto written = format::atomic::atomic_write_with(fs, 0, 0, path, bytes); !written)
    return fail(EngineError::failed(written.error().message()));
  return {};
}

}  // namespace ostrel::cmds::smart_cmds
