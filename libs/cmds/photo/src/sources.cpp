/*
 * Turns a command's parameters into flattened pictures that share one working pixel format.
 * `load_sources` gathers the open documents and then the files, and hands them one by one to a
 * local lambda that flattens and appends them. The first picture handed over settles the format,
 * the profile and the sample space for the rest, so the order of the sources changes the result.
 * The first error ends the load, and what was gathered until then is dropped.
 */
#include "sources.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

// JSON has no infinity or NaN, so such a value becomes null.
Value number_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

EngineError bad(std::string_view id, std::string message) {
  return EngineError::invalid_params(std::string(id), std::move(message));
}

namespace {

bool greyish(color::ColorMode mode) {
  return mode == color::ColorMode::Bitmap || mode == color::ColorMode::Grayscale ||
         mode == color::ColorMode::Duotone;
}

// Pixel rectangles count in signed 32-bit integers, so a larger side is cut to 2147483647.
std::uint64_t clamped(std::uint32_t side) {
  return std::min<std::uint64_t>(side, std::numeric_limits<std::int32_t>::max());
}

}  // namespace

EngineResult<Sources> load_sources(engine::Session& session, const Value& params, std::string_view id) {
  Sources out;
  // Filled on the first call of `take`, before the comparison there reads it.
  std::optional<color::SampleSpace> first;
  // Each document is flattened as soon as it is had and then let go, so that no more than one is
  // held beside the working copies; the first one sets the working format, and a later one of
  // another depth or profile is carried into its colours, as a placed file is.
  const auto take = [&](std::string name, const doc::Document& document) -> EngineResult<void> {
    if (out.sources.empty()) {
      out.format = {greyish(document.mode) ? color::ColorMode::Grayscale : color::ColorMode::Rgb, document.depth, true};
      // CMYK and Lab pictures are flattened to RGB, which their own profile would not describe, so
      // both profile fields stay empty.
      if (document.mode != color::ColorMode::Cmyk && document.mode != color::ColorMode::Lab) {
        out.icc_profile = document.icc_profile;
        out.entered = document.profile_before_linear;
      }
      first = doc::sample_space(document);
    }
    // The document is const and `carry_picture` works in place, so a copy is made, and only where
    // the keys differ; the first document, compared with itself, is not copied.
    std::optional<doc::Document> carried;
    if (doc::sample_space(document).key() != first->key()) {
      carried = document;
      if (auto kept = engine::carry_picture(*carried, *first); !kept) return fail(std::move(kept.error()));
    }
    auto surface = file_routines::flattened(carried ? *carried : document, out.format);
    if (!surface) return fail(std::move(surface.error()));
    Source source;
    // Without an EXIF block the camera facts keep their defaults.
    if (const auto& exif = document.metadata.exif; exif && !exif->empty()) source.camera = algo::exif::read(*exif);
    source.name = std::move(name);
    source.surface = std::move(*surface);
    source.width = clamped(document.size.width);
    source.height = clamped(document.size.height);
    out.sources.push_back(std::move(source));
    return {};
  };
  std::vector<std::string> paths;
  if (const Value* list = engine::params::member(params, "paths"); list && list->is_string()) {
    auto listed = file_routines::list_images(list->get_ref<const std::string&>());
    if (!listed) return fail(std::move(listed.error()));
    paths = std::move(*listed);
  } else if (list && list->is_array()) {
    for (const Value& v : *list)
      if (v.is_string()) paths.push_back(v.get<std::string>());
  }
  if (const Value* open = engine::params::member(params, "useOpenDocuments"); open && open->is_boolean() && open->get<bool>()) {
    for (const engine::DocState& state : session.docs) {
      // A copy of the document is flattened, not the session's own, so that nothing made on the
      // way stays with the open document.
      const doc::Document copy = state.document();
      if (auto done = take(copy.name.str(), copy); !done) return fail(std::move(done.error()));
    }
  }
  for (const std::string& path : paths) {
    std::string name(io::file_name(path));
    // The file's bytes and the import result die with the inner block, before `take` flattens the
    // document.
    std::optional<doc::Document> document;
    {
      auto bytes = file_routines::read_file(path);
      if (!bytes) return fail(std::move(bytes.error()));
      auto imported = file_routines::import(session, name, *bytes);
      if (!imported) return fail(std::move(imported.error()));
      document.emplace(std::move(imported->document));
    }
    if (auto done = take(std::move(name), *document); !done) return fail(std::move(done.error()));
  }
  // An empty folder, an empty list and a session with no open documents end here, as do missing
  // parameters.
  if (out.sources.empty()) return fail(bad(id, "pass \"paths\" (files or a folder) or \"useOpenDocuments\": true"));
  return out;
}

}  // namespace ostrel::cmds::photo_cmds
