#include "sources.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

Value number_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

EngineError bad(std::string_view id, std::string message) {
  return EngineError::invalid_params(std::string(id), std::move(message));
}

namespace {

bool greyish(color::ColorMode mode) {
  return mode == color::ColorMode::Bitmap || mode == color::ColorMode::Grayscale ||
         mode == color::ColorMode::Duotone;
}

std::uint64_t clamped(std::uint32_t side) {
  return std::min<std::uint64_t>(side, std::numeric_limits<std::int32_t>::max());
}

}  // namespace

EngineResult<Sources> load_sources(engine::Session& session, const Value& params, std::string_view id) {
  std::vector<std::pair<std::string, doc::Document>> pairs;
  if (const Value* open = engine::params::member(params, "useOpenDocuments"); open && open->is_boolean() && open->get<bool>()) {
    for (const engine::DocState& state : session.docs)
      pairs.emplace_back(state.document().name.str(), state.document());
  }
  std::vector<std::string> paths;
  if (const Value* list = engine::params::member(params, "paths"); list && list->is_string()) {
    auto listed = file_routines::list_images(list->get_ref<const std::string&>());
    if (!listed) return fail(std::move(listed.error()));
    paths = std::move(*listed);
  } else if (list && list->is_array()) {
    for (const Value& v : *list)
      if (v.is_string()) paths.push_back(v.get<std::string>());
  }
  for (const std::string& path : paths) {
    auto bytes = file_routines::read_file(path);
    if (!bytes) return fail(std::move(bytes.error()));
    const std::string name(io::file_name(path));
    auto imported = file_routines::import(session, name, *bytes);
    if (!imported) return fail(std::move(imported.error()));
    pairs.emplace_back(name, std::move(imported->document));
  }
  if (pairs.empty()) return fail(bad(id, "pass \"paths\" (files or a folder) or \"useOpenDocuments\": true"));

  const doc::Document& first = pairs.front().second;
  Sources out;
  out.format = {greyish(first.mode) ? color::ColorMode::Grayscale : color::ColorMode::Rgb, first.depth, true};
  if (first.mode != color::ColorMode::Cmyk && first.mode != color::ColorMode::Lab) out.icc_profile = first.icc_profile;
  out.sources.reserve(pairs.size());
  for (auto& [name, document] : pairs) {
    auto surface = file_routines::flattened(document, out.format);
    if (!surface) return fail(std::move(surface.error()));
    Source source;
    if (const auto& exif = document.metadata.exif; exif && !exif->empty()) source.camera = algo::exif::read(*exif);
    source.name = std::move(name);
    source.surface = std::move(*surface);
    source.width = clamped(document.size.width);
    source.height = clamped(document.size.height);
    out.sources.push_back(std::move(source));
  }
  return out;
}

}  // namespace ostrel::cmds::photo_cmds
