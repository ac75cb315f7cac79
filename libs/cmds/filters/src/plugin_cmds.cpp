/*
 * Answers the plugin commands: WebAssembly filter modules are loaded from a file, base64 text or a
 * folder, then described, removed or run on the document. The shared registry is the meeting
 * point, where run, apply_to_surface and band_filter look a plug-in up by its id. run checks the
 * parameters against the plug-in's manifest, then changes a channel or pixel layer directly, or
 * stores a smart filter entry in the form apply_to_surface reads. band_filter offers the same work
 * a band of rows at a time and gives nothing where the whole-layer route has to take over. list
 * and reload also share the record of the last loaded folder, guarded by its own lock.
 */
#include "plugin_cmds.hpp"

#include <fmt/format.h>

#include <mutex>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/notation.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/plugin_folder.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/plugins/registry.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::plugin_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using plugins::Plugin;
namespace registry = plugins::registry;

// The base64 length of a 32 MiB module, padding included.
constexpr std::size_t MAX_DATA = 44739245;

// For failures while loading or running a plug-in; refused parameters go out as invalid_params
// with the command's name instead.
EngineError err(const plugins::Error& e) { return EngineError::failed(e.display()); }

// "no plug-in "x" is installed", with the installed id it most likely meant.
EngineError not_installed(const std::string& id) {
  // The error object is built just for its text, so the wording stays that of the plug-in library.
  std::string text = plugins::Error(plugins::Error::Kind::NotInstalled, id).display();
  std::vector<std::string> ids;
  for (const registry::Handle& plugin : registry::list()) ids.push_back(plugin->manifest().id);
  if (const std::string near = base::did_you_mean(base::nearest_names(id, ids)); !near.empty()) text += "; " + near;
  return EngineError::failed(std::move(text));
}

// A missing member and one of the wrong type both give null, so callers report them alike. The
// pointer leads into `params` and must not outlive it.
const Value* text_member(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_string() ? v : nullptr;
}

// Takes the standard and the URL-safe alphabet alike: '+' and '-' are both 62, '/' and '_' both
// 63. -1 marks any other character; white space and '=' have to be filtered out before the call.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Turns one declared parameter into JSON by trying the variant's alternatives in turn. The choice
// case is taken with std::get and no test, so a new kind of parameter needs its own branch above
// it or std::get throws.
Value schema(const plugins::ParamSpec& spec) {
  if (const auto* n = std::get_if<plugins::NumberParam>(&spec))
    return Value{{"type", "number"}, {"min", n->min}, {"max", n->max}, {"default", n->default_value}};
  if (const auto* i = std::get_if<plugins::IntParam>(&spec))
    return Value{{"type", "int"}, {"min", i->min}, {"max", i->max}, {"default", i->default_value}};
  if (const auto* b = std::get_if<plugins::BoolParam>(&spec)) return Value{{"type", "bool"}, {"default", b->default_value}};
  const auto& c = std::get<plugins::ChoiceParam>(spec);
  // A choice may have no default; it is then written as null, so the key is present either way.
  return Value{{"type", "choice"},
               {"options", c.options},
               {"default", c.default_value ? Value(*c.default_value) : Value()}};
}

// The plug-in's own parameters of a run: "params" when given, else the other members.
Value plugin_params(const Value& params) {
  // A given "params" is returned as it stands, object or not, and top-level members are not mixed
  // into it. Judging its shape and names is left to the manifest checks that follow.
  if (const Value* given = engine::params::member(params, "params")) return *given;
  Value out = Value::object();
  if (!params.is_object()) return out;
  for (const auto& [key, value] : params.items()) {
    // These keys steer the command rather than the plug-in. Left in, they would reach the
    // manifest's name check as if they were plug-in parameters.
    if (key == "id" || key == "layer" || key == "target" || key == "channel" || key == "coalesce" ||
        key.starts_with("__"))
      continue;
    out[key] = *engine::params::member(params, key);
  }
  return out;
}

}  // namespace

// Collects six bits a character and writes three bytes for every four characters: "TWFu" gives 77,
// 97, 110. Padding is skipped like white space, so padded and unpadded text both decode. A foreign
// character or a lone leftover character gives nullopt, while empty text gives an empty vector, so
// callers must test the optional and not the size.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  // An upper bound that avoids regrowth: whole groups give three bytes each and a partial one at
  // most two. Seven characters reserve 6 and yield 5.
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int held = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '=') continue;
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Four sextets make 24 bits, which fit the 32-bit accumulator; it is cleared after each full
    // group.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++held == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      held = 0;
    }
  }
  // One leftover character carries six bits, too few for a byte.
  if (held == 1) return std::nullopt;
  // Two characters hold 12 bits, of which the top 8 are the byte: "TQ" is 19 and 16, so acc is
  // 1232, and shifted right by 4 that is 77.
  if (held == 2) out.push_back(static_cast<std::uint8_t>(acc >> 4));
  // Three characters hold 18 bits, that is two bytes and two spare bits: "TWE" gives acc 79236,
  // from which the shifts by 10 and 2 take 77 and 97.
  if (held == 3) {
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

// The JSON form of a plug-in shared by list and install. Parameters appear twice, as the compact
// notation and as a schema per name; "source" is null when the plug-in has no path.
Value describe(const Plugin& plugin) {
  const plugins::Manifest& m = plugin.manifest();
  Value schemas = Value::object();
  for (const auto& [name, spec] : m.params) schemas[name] = schema(spec);
  return Value{{"id", m.id},
               {"name", m.name},
               {"version", m.version},
               {"kind", "filter"},
               {"author", m.author},
               {"description", m.description},
               {"params", m.params_notation()},
               {"paramsSchema", std::move(schemas)},
               {"overlap", m.overlap},
               {"area", m.area == plugins::Area::Canvas ? "canvas" : "content"},
               {"size", plugin.module_bytes()},
               {"source", plugin.path().empty() ? Value() : Value(plugin.path())}};
}

// Reports failure inside the JSON rather than as an error result: "error" means the folder as a
// whole could not be loaded, while files that failed one by one are listed under "failed" beside
// the "loaded" ones. reload looks for the same "error" key in the report it receives.
Value load_folder(const std::string& folder) {
  auto report = registry::load_folder(folder);
  if (!report) return Value{{"folder", folder}, {"error", report.error().display()}};
  Value failed = Value::array();
  for (const auto& [file, error] : report->failed) failed.push_back(Value{{"file", file}, {"error", error}});
  return Value{{"folder", folder}, {"loaded", report->loaded}, {"failed", std::move(failed)}};
}

EngineResult<Value> list(engine::Session&, const Value&) {
  Value described = Value::array();
  for (const registry::Handle& p : registry::list()) described.push_back(describe(*p));
  // Stays null until a folder has been recorded. The report is taken into this local under the
  // lock, so building the answer needs no lock.
  Value report;
  {
    auto& f = engine::plugin_folder::folder();
    const std::lock_guard lock(f.lock);
    if (f.record.folder) report = f.record.report.get();
  }
  return Value{{"plugins", std::move(described)}, {"folder", std::move(report)}};
}

// Loads and validates the module first and touches the registry last, so a refused install leaves
// the installed plug-ins as they were.
EngineResult<Value> install(engine::Session&, const Value& params) {
  auto bad = [](std::string message) { return fail(EngineError::invalid_params("plugin.install", std::move(message))); };
  std::optional<Plugin> loaded;
  // "data" wins over "path", but a "path" that is no text at all is refused even beside it, rather
  // than passed over in silence.
  if (const Value* path = engine::params::member(params, "path"); path && !path->is_null() && !path->is_string())
    return bad("`path` must be a file path");
  if (const Value* data = engine::params::member(params, "data")) {
    if (!data->is_string()) return bad("`data` must be a base64 string");
    const std::string& text = data->get_ref<const std::string&>();
    // Measured before decoding, so oversized text costs no allocation; white space counts too. The
    // longest text let through is 44739244 characters, or 11184811 groups of four, which is what
    // 33554432 bytes take with padding.
    if (text.size() >= MAX_DATA) return bad("`data` is larger than the module limit");
    auto bytes = decode_base64(text);
    if (!bytes) return bad("`data` is not valid base64");
    // Uploaded modules are allowed wherever the command is: they run only in the sandbox, with no
    // host functions and under the memory, fuel, time and call-depth budgets.
    auto plugin = Plugin::load(*bytes);
    if (!plugin) return fail(err(plugin.error()));
    loaded = std::move(*plugin);
  } else if (const Value* path = engine::params::member(params, "path")) {
    // The test at the top lets a null `path` pass because `data` may stand beside it; here `path`
    // is the only source, so null and empty text are refused.
    if (!path->is_string() || path->get_ref<const std::string&>().empty()) return bad("`path` must be a file path");
    const std::string& file = path->get_ref<const std::string&>();
    // The access check has to come before load_file, which is where the file is opened.
    if (auto allowed = engine::file_access::check(file, engine::file_access::Access::Load); !allowed)
      return fail(std::move(allowed.error()));
    auto plugin = registry::load_file(file, {});
    if (!plugin) return fail(err(plugin.error()));
    loaded = std::move(*plugin);
  } else {
    return bad("give `path` (a .wasm file) or `data` (the module as base64)");
  }
  // The id is known only from the loaded manifest, hence the late check. Only a literal false
  // forbids replacing; a missing or non-boolean `replace` lets the install go ahead.
  const Value* replace = engine::params::member(params, "replace");
  if (replace && replace->is_boolean() && !replace->get<bool>() && registry::get(loaded->manifest().id))
    return bad(fmt::format("a plug-in with id {} is already installed", base::debug_quoted(loaded->manifest().id)));
  // The plug-in is moved into the registry here, so the description is made from the handle that
  // comes back and `loaded` must not be used afterwards.
  return describe(*registry::install(std::move(*loaded)));
}

EngineResult<Value> remove(engine::Session&, const Value& params) {
  const Value* id = text_member(params, "id");
  if (!id) return fail(EngineError::invalid_params("plugin.remove", "missing `id`"));
  const std::string& text = id->get_ref<const std::string&>();
  // The registry's own answer decides whether the id existed, so no separate lookup is needed; the
  // failure text can suggest a similar installed id.
  if (!registry::remove(text)) return fail(not_installed(text));
  return Value{{"removed", text}};
}

// Loads a folder of plug-ins, from `path` or else from the preference, and records it with its
// report for list to show. The record changes only after a load without "error", so a failed
// reload keeps the earlier one.
EngineResult<Value> reload(engine::Session& session, const Value& params) {
  std::string folder;
  // A `path` that is present but blank or not text is refused rather than falling back to the
  // preference, so a slip does not load a different folder.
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
  // Applies to the preference's folder as well as to a given path.
  if (auto allowed = engine::file_access::check(folder, engine::file_access::Access::Load); !allowed)
    return fail(std::move(allowed.error()));
  Value report = engine::services().load_plugin_folder(folder);
  if (const auto e = report.find("error"); e != report.end() && e->is_string())
    return fail(EngineError::failed(e->get<std::string>()));
  // The lock is taken after loading, so a slow folder does not hold up list, which takes the same
  // lock.
  auto& f = engine::plugin_folder::folder();
  const std::lock_guard lock(f.lock);
  f.record = {folder, engine::JsonBox(report)};
  return report;
}

// Settles everything that can be refused without the document's content, namely plug-in, names,
// values, layer and open document, before session.edit is entered. Inside the edit the target is
// chosen in a fixed order: a channel, then the layer's pixels, then a smart object.
EngineResult<Value> run(engine::Session& session, const Value& params) {
  const Value* id = text_member(params, "id");
  if (!id) return fail(EngineError::invalid_params("plugin.run", "missing `id` (see plugin.list)"));
  const std::string& text = id->get_ref<const std::string&>();
  const auto found = registry::get(text);
  if (!found) return fail(not_installed(text));
  const registry::Handle plugin = *found;
  // The notation's "…" stands for the plug-in's own parameters: at the top level a key the plug-in
  // does not declare is refused as the check in front refuses one the command does not take.
  if (!engine::params::member(params, "params")) {
    if (const engine::CommandSpec* spec = engine::commands::find("plugin.run")) {
      // A copy of the command's entry whose keys are replaced by the plug-in's notation, so both
      // the signature and the error text speak of this plug-in's parameters and the shared entry
      // stays unchanged.
      engine::CommandSpec declared = *spec;
      declared.keys = plugin->manifest().params_notation();
      const engine::notation::Signature takes = engine::commands::parameter_signature(declared);
      for (const auto& [key, value] : params.items()) {
        // "id" and "layer" are not excused here, so they pass only because the signature knows
        // them.
        if (key == "target" || key == "channel" || key == "coalesce" || key.starts_with("__") || takes.find(key)) continue;
        return fail(EngineError::invalid_params("plugin.run", engine::commands::unknown_parameter(declared, key)));
      }
    }
  }
  // Under "params" too a name the plug-in does not declare is a slip, refused before anything runs.
  const Value own = plugin_params(params);
  if (auto named = plugin->manifest().check_names(own); !named)
    return fail(EngineError::invalid_params("plugin.run", named.error().display()));
  // From here on the resolved values are used, both for the direct run and for the stored smart
  // filter, not the caller's raw ones.
  auto resolved = plugin->manifest().resolve_params(own);
  if (!resolved) return fail(EngineError::invalid_params("plugin.run", resolved.error().display()));
  auto layer = engine::params::layer_param(session, params);
  if (!layer) return fail(std::move(layer.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());

  const Value result{{"layer", layer->value}, {"plugin", plugin->manifest().id}};
  return session.edit(plugin->manifest().name,
                      [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<Value> {
                        const geom::Rect canvas = doc::canvas_of(document);
                        // Null means no selection. The pointer leads into the document being
                        // edited, so it is good only during this edit.
                        const raster::Surface* mask = document.selection ? &*document.selection : nullptr;
                        // Shared by the channel and pixel branches. The plug-in returns a new
                        // surface, which replaces the old one only on success, so a failed run
                        // leaves the target's pixels as they were.
                        auto apply = [&](raster::Surface& surface) -> EngineResult<Value> {
                          auto out = plugin->apply(surface, canvas, mask, *resolved);
                          if (!out) return fail(err(out.error()));
                          surface = std::move(*out);
                          return result;
                        };
                        auto target = engine::paint_target::channel_surface_for_filter(document, *layer, params);
                        if (!target) return fail(std::move(target.error()));
                        // A null pointer here is no error: it means the parameters and document
                        // select no channel, and the layer's own content is the target.
                        if (raster::Surface* channel = *target) return apply(*channel);
                        doc::Layer* l = document.layer_mut(*layer);
                        if (!l) return fail(EngineError::no_such_layer(*layer));
                        if (raster::Surface* pixels = l->content.raster()) {
                          // Checked before the plug-in runs, so a locked layer is refused without
                          // the cost of a run.
                          if (auto ok = engine::paint_target::check_pixels_unlocked(document, *layer); !ok)
                            return fail(std::move(ok.error()));
                          return apply(*pixels);
                        }
                        if (l->content.smart()) {
                          // A smart object keeps the recipe instead of changed pixels. The
                          // parameters are nested under "params" because apply_to_surface reads
                          // them from there and ignores top-level members.
                          const doc::SmartFilter filter{
                              "plugin.run", doc::text_styles::JsonBox(Value{{"id", text}, {"params", *resolved}})};
                          auto added = engine::services().add_smart_filter(document, *layer, filter, mask);
                          if (!added) return fail(std::move(added.error()));
                          return result;
                        }
                        return fail(EngineError::failed(
                            fmt::format("plug-in filters need a pixel layer (active layer is {} layer)",
                                        engine::paint_target::kind_phrase(l->content.kind()))));
                      });
}

// Runs a stored plugin.run entry on a surface, outside any edit. Another command, a missing id, a
// plug-in no longer installed and a failed run all give nullopt, so the caller cannot tell them
// apart.
std::optional<raster::Surface> apply_to_surface(std::string_view command, const Value& params,
                                                const raster::Surface& surface, const raster::Surface* mask,
                                                const geom::Rect& canvas) {
  if (command != "plugin.run") return std::nullopt;
  const Value* id = text_member(params, "id");
  if (!id) return std::nullopt;
  const auto plugin = registry::get(id->get_ref<const std::string&>());
  if (!plugin) return std::nullopt;
  const Value* given = engine::params::member(params, "params");
  // Parameters are passed on without the name check and resolving that run does, since run stores
  // them already resolved. Without "params" the plug-in gets a null value.
  auto out = (*plugin)->apply(surface, canvas, mask, given ? *given : Value());
  if (!out) return std::nullopt;
  return std::move(*out);
}

// nullopt is not a failure here but means the command must take the ordinary whole-layer way,
// which then does the work or words the refusal.
std::optional<engine::BandFilter> band_filter(std::string_view id, const Value& params) {
  if (id != "plugin.run" || !params.is_object()) return std::nullopt;
  // Another layer, a channel or the session's own keys go the session's way, as does anything past
  // the plug-in's own parameters.
  for (const auto& [key, value] : params.items())
    if (key == "layer" || key == "target" || key == "channel" || key.starts_with("_")) return std::nullopt;
  const Value* name = text_member(params, "id");
  if (!name) return std::nullopt;
  const auto found = registry::get(name->get_ref<const std::string&>());
  if (!found) return std::nullopt;
  const registry::Handle plugin = *found;
  // A plug-in that draws over the whole canvas is left to the whole layer.
  if (plugin->manifest().area != plugins::Area::Content) return std::nullopt;
  // Parameters the command refuses are left to it, to be refused in its words.
  const Value own = plugin_params(params);
  if (!plugin->manifest().check_names(own)) return std::nullopt;
  // The parameters are handed over once here and the prepared application then serves every band.
  auto application = plugins::BandApplication::start(plugin, own);
  if (!application) return std::nullopt;
  engine::BandFilter band;
  band.reach = plugin->manifest().overlap;
  // The application is moved into the closure, so the filter can be called after this function has
  // returned.
  band.change = [application = std::move(*application)](
                    const raster::Surface& rows, const geom::Rect& rect,
                    const geom::Rect& canvas) -> EngineResult<raster::Surface> {
    // The rectangles change places: the closure receives the band's rect before the canvas, while
    // rows takes the canvas first. Both have the same type, so a mix-up would still compile.
    auto out = application.rows(rows, canvas, rect);
    if (!out) return fail(err(out.error()));
    return std::move(*out);
  };
  // The same answer as run gives. The id is copied into the closure, so it does not depend on the
  // plug-in staying installed.
  band.result = [id = plugin->manifest().id](doc::LayerId layer) {
    return Value{{"layer", layer.value}, {"plugin", id}};
  };
  return band;
}

}  // namespace ostrel::cmds::plugin_cmds
