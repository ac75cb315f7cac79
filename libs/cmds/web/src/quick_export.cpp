// Export Preferences edits the export section of the preferences through the preferences command;
// Quick Export writes the active document as a web image in the format those preferences choose.
#include <algorithm>
#include <filesystem>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

// Looks the section up in a JSON copy of the whole preferences. get_path returns a pointer into
// `all`, which dies with this call, so the section is returned as a copy; a missing section
// becomes null.
Value export_section(const Session& session) {
  const Value all = session.prefs.prefs.to_json();
  const Value* section = engine::prefs::get_path(all, "export");
  return section ? *section : Value(nullptr);
}

}  // namespace

// Sets and reads in one command. Each key of EXPORT_KEYS found in the params is collected under
// its full path, and the answer is read back from the session afterwards, so it shows what the
// preferences hold and not what was asked for.
EngineResult<Value> export_preferences(Session& session, const Value& params) {
  Value values = Value::object();
  if (params.is_object()) {
    for (std::string_view key : EXPORT_KEYS)
      if (const Value* v = engine::params::member(params, key)) values["export." + std::string(key)] = *v;
  }
  // Without a known key nothing is set, so a call with empty params just reads the section. Keys
  // outside EXPORT_KEYS are passed over without an error.
  if (!values.empty()) {
    auto set = session.execute("prefs.set", Value{{"values", std::move(values)}});
    // The message of prefs.set is kept but reported as a bad parameter of this command, the one
    // the caller ran.
    if (!set) return fail(bad(EXPORT_PREFERENCES, set.error().message()));
  }
  return Value{{"section", "export"}, {"values", export_section(session)}};
}

// The path Quick Export takes when none is given, or nullopt when there is no document, the
// document has no file yet, or the location preference is not the same folder. A document at
// /a/photo.psd with the format word "jpg" gives /a/photo.jpg.
std::optional<std::string> quick_export_target(const Session& session) {
  const engine::DocState* state = session.active_doc();
  const auto& prefs = session.prefs.prefs.export_;
  if (!state || !state->path || prefs.quick_export_location != engine::prefs::ExportLocation::SameFolder)
    return std::nullopt;
  const std::string folder = base::utf8_lossy(state->path->parent_path().string());
  const std::string name = file_routines::stem(state->path->string()) + "." +
                           std::string(engine::prefs::word(prefs.quick_export_format));
  return file_routines::join(folder, name);
}

// True when the derived target is the file the document itself lives in, as when photo.jpg is open
// and the format is "jpg". quick_export asks this before it takes a derived path; a `path` given
// by the caller does not go through it.
bool quick_export_target_is_own_file(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->path) return false;
  const auto target = quick_export_target(session);
  return target && file_routines::same_file(*target, state->path->string());
}

// The file of a Quick Export of the document, made and written without the session.
EngineResult<Value> quick_export_file(const ops::DocumentRef& document, const std::string& path,
                                      const engine::Preferences::Export& prefs,
                                      const engine::allocation::RoomBeside& room);

// Settles the path first and looks for the document afterwards. With no document and no `path` the
// call therefore fails on the missing path; with a `path` it fails on the missing document.
EngineResult<Value> quick_export(Session& session, const Value& params) {
  // A copy, since the job captures it and must not see preferences changed while it runs.
  const auto prefs = session.prefs.prefs.export_;
  std::string path;
  const Value* given = engine::params::member(params, "path");
  // An empty string or a value of another type counts as no path at all and falls through to the
  // derived one.
  if (given && given->is_string() && !given->get_ref<const std::string&>().empty()) {
    path = given->get<std::string>();
  } else {
    auto target = quick_export_target(session);
    if (!target)
      return fail(bad(QUICK_EXPORT,
                      "missing `path` (Export Preferences › Location is \"ask\", or the document was never saved)"));
    if (quick_export_target_is_own_file(session))
      return fail(bad(QUICK_EXPORT, "the export would replace the document's own file " + *target + "; give a `path`"));
    path = std::move(*target);
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Made and written by a job when the caller does not wait.
  return session.save_job(
      "Quick Export",
      [document = state->doc, path = std::move(path), prefs, room = engine::allocation::RoomBeside(session)](
          const engine::JobCtx&) { return quick_export_file(document, path, prefs, room); },
      [](Session& s, Value exported) -> EngineResult<Value> {
        // This second function gets the session again and the file's result, so the event is fired
        // from here and not from the job, which works without the session.
        engine::services().fire_event(s, "export");
        return exported;
      });
}

EngineResult<Value> quick_export_file(const ops::DocumentRef& document, const std::string& path,
                                      const engine::Preferences::Export& prefs,
                                      const engine::allocation::RoomBeside& room) {
  // The preference's word for the format serves both as the choice of branch below and as the
  // `format` reported back.
  const std::string ext(engine::prefs::word(prefs.quick_export_format));
  const std::string_view level = prefs.metadata == engine::prefs::ExportMetadata::None  ? "none"
                                 : prefs.metadata == engine::prefs::ExportMetadata::All ? "all"
                                                                                        : "copyright";
  // WebP and AVIF go to the document writer, lossless or at the preference's quality.
  if (ext == "webp" || ext == "avif") {
    // Each of the two formats has its own lossless switch and quality, so both must be picked by
    // the same test on `ext`.
    const bool lossless = ext == "webp" ? prefs.webp_lossless : prefs.avif_lossless;
    const std::uint32_t chosen = ext == "webp" ? prefs.webp_quality : prefs.avif_quality;
    WebSettings settings;
    settings.matte = std::array<float, 3>{1.0f, 1.0f, 1.0f};
    settings.convert_to_srgb = prefs.convert_to_srgb;
    // The empty object carries no width, height or percent, so web_document keeps the document's
    // size.
    auto web = web_document(*document, Value::object(), settings);
    if (!web) return fail(std::move(web.error()));
    std::optional<double> quality;
    // Quality stays nullopt for a lossless file. Otherwise the 0 to 100 scale is brought to 0 to
    // 12: 100 gives 99 * 12 / 99 = 12, 50 gives about 5.94, and 1 gives 0.
    if (!lossless) {
      const double q = std::min<std::uint32_t>(chosen, 100);
      // Zero is taken apart because the formula would give it a value below 0.
      quality = q == 0 ? 0.0 : (q - 1.0) * 12.0 / 99.0;
    }
    // Weighed against what the open documents and the web copy leave of the budget, as every save is.
    file_routines::SaveOpts opts = file_routines::SaveOpts::with_quality(quality);
    opts.memory_budget = room(web->document);
    auto saved = file_routines::save_doc(web->document, path, opts);
    if (!saved) return fail(std::move(saved.error()));
    return Value{{"path", path}, {"format", ext}, {"warnings", *saved}};
  }
  // The other formats are described as Save for Web params and parsed by WebSettings::from_params,
  // so that they meet the same checks as that command's own.
  Value web_params{{"metadata", level}, {"convertToSrgb", prefs.convert_to_srgb}, {"transparency", true},
                   {"matte", "#ffffff"}};
  // The preference says "jpg" where the params say "jpeg". The result still reports `ext`, so the
  // caller sees "jpg".
  if (ext == "jpg") {
    web_params["format"] = "jpeg";
    web_params["quality"] = std::min<std::uint32_t>(prefs.jpeg_quality, 100);
  } else {
    // Whatever is neither "jpg" nor "gif" by now is written as PNG-24.
    web_params["format"] = ext == "gif" ? "gif" : "png24";
  }
  auto settings = WebSettings::from_params(web_params, QUICK_EXPORT);
  if (!settings) return fail(std::move(settings.error()));
  auto web = web_document(*document, Value::object(), *settings);
  if (!web) return fail(std::move(web.error()));
  auto rendered = WebPixels::render(web->document);
  if (!rendered) return fail(std::move(rendered.error()));
  rendered->read_once();
  // `icc` below is only a view of these bytes, so the profile has to stay alive until optimize
  // returns. Without a profile `icc` stays nullopt.
  const doc::SharedBytes profile = web_profile(web->document);
  std::optional<std::span<const std::uint8_t>> icc;
  if (profile) icc = std::span<const std::uint8_t>(*profile);
  // Taken from the source document, while the pixels, profile and resolution come from the web
  // copy.
  const WebSideData side = web_side_data(*document, settings->metadata);
  const geom::Rect whole{0, 0, static_cast<std::int32_t>(rendered->width()),
                         static_cast<std::int32_t>(rendered->rows())};
  auto made = optimize(*rendered, whole, *settings, icc, side, web->document.resolution_dpi);
  if (!made) return fail(std::move(made.error()));
  if (auto written = file_routines::write_file(path, made->bytes); !written)
    return fail(std::move(written.error()));
  Value result{{"path", path}, {"format", ext}, {"bytes", made->bytes.size()}};
  // The key is added only when there is something to say, unlike the WebP and AVIF result, which
  // carries `warnings` each time.
  if (!made->warnings.empty()) result["warnings"] = made->warnings;
  return result;
}

}  // namespace ostrel::cmds::web_cmds
