// Layers to Files (each top-level layer in a file of its own, the document's side data kept) and
// the colour lookup table export (the adjustment layers measured over a lattice of colours).
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "batch.hpp"
#include "file_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// Each command ID is used both to bind its handler in install_exports and to name the command in
// errors, so the two stay in step.
constexpr std::string_view LAYERS_TO_FILES = "file.export.layersToFiles";
constexpr std::string_view LOOKUP = "file.export.colorLookupTables";

EngineResult<Value> layers_to_files(Session& session, const Value& params) {
  // The folder may come as dir or as output; dir is tried first, and if neither can be read the
  // error of the output lookup is the one returned.
  auto folder = str_param(params, "dir", LAYERS_TO_FILES);
  if (!folder) folder = str_param(params, "output", LAYERS_TO_FILES);
  if (!folder) return fail(std::move(folder.error()));
  const Value* format_v = engine::params::member(params, "format");
  // The view points into params or at a literal, so no copy is made here; a format that is missing
  // or not a string means png.
  std::string_view word =
      format_v && format_v->is_string() ? std::string_view(format_v->get_ref<const std::string&>()) : "png";
  if (auto ok = check_format_word(word, LAYERS_TO_FILES); !ok) return fail(std::move(ok.error()));
  while (!word.empty() && word.front() == '.') word.remove_prefix(1);
  // With leading dots gone and letters lowered, ".PNG" and "png" give the same file ending.
  const std::string format = ascii_lower(word);
  const Value* visible_v = engine::params::member(params, "visibleOnly");
  // Only an explicit false includes hidden layers; a missing value or one of another type leaves
  // the filter on.
  const bool visible_only = !(visible_v && visible_v->is_boolean() && !visible_v->get<bool>());
  auto opts = SaveOpts::from_params(session, params, LAYERS_TO_FILES);
  if (!opts) return fail(std::move(opts.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const Value* prefix_v = engine::params::member(params, "prefix");
  // A prefix given as an empty string is kept as it is; the document's name is used only when no
  // string is given.
  const std::string prefix = prefix_v && prefix_v->is_string() ? prefix_v->get<std::string>() : stem(document.name);
  // Each file's document, sharing the layer's tiles, is made now; they are written by a job when
  // the caller does not wait.
  struct File {
    doc::Document document;
    std::string name, path;
  };
  std::vector<File> made;
  std::size_t position = 0;
  // Later entries lie above earlier ones, so the walk from the back numbers files from the top
  // layer down, starting at 0.
  for (auto it = document.layers.rbegin(); it != document.layers.rend(); ++it) {
    if (visible_only && !it->visible) continue;
    // The number is taken before the adjustment test, so an adjustment layer uses one up without
    // giving a file. With Text over Curves over Photo, Text gets 0 and Photo gets 2. A hidden
    // layer that is filtered out uses no number.
    const std::size_t i = position++;
    if (it->content.adjustment()) continue;
    // Copying the whole document carries over its size, profile and metadata; only the layer list
    // is then replaced.
    doc::Document one = document;
    doc::Layer layer = *it;
    // A hidden layer would give an empty picture, and a clipped one has lost the layer it was
    // clipped to, so both flags are reset on the copy.
    layer.visible = true;
    layer.clipped = false;
    one.layers.clear();
    one.layers.push_back(std::move(layer));
    std::string name = layer_file_name(prefix, i, it->name, format);
    std::string path = join(*folder, name);
    made.push_back({std::move(one), std::move(name), std::move(path)});
  }
  // The job owns the prepared documents and the options by value, so it uses neither the session
  // nor params while it writes.
  return session.save_job(
      "Layers to Files",
      [made = std::move(made), opts = *opts](const engine::JobCtx&) -> EngineResult<Value> {
        Value files = Value::array();
        for (std::size_t k = 0; k < made.size(); ++k) {
          // Each file takes an equal slice of the progress: with four files, the second runs from
          // 0.25 to 0.5. An empty list never enters the loop, so there is no division by zero.
          const base::ProgressShare share(static_cast<float>(k) / static_cast<float>(made.size()),
                                          static_cast<float>(k + 1) / static_cast<float>(made.size()));
          // The first failure ends the job with that error; files saved before it are not removed
          // here, and their paths are not returned.
          if (auto saved = save_doc_as(made[k].document, made[k].path, made[k].name, opts); !saved)
            return fail(std::move(saved.error()));
          files.push_back(made[k].path);
        }
        return Value{{"files", std::move(files)}};
      },
      [](Session&, Value written) -> EngineResult<Value> { return written; });
}

// Decides whether the lookup table command can run, and gives the reason when it cannot. Only
// top-level layers are looked at, which matches what lookup_layers accepts.
std::expected<void, std::string> has_adjustments(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  for (const doc::Layer& layer : state->document().layers)
    if (layer.visible && layer.content.adjustment()) return {};
  return std::unexpected(std::string("the document has no visible adjustment layers to export"));
}

EngineError bad(std::string message) {
  return EngineError::invalid_params(std::string(LOOKUP), std::move(message));
}

// The title line's text: quotes become apostrophes, and control characters spaces, so the title
// can neither end its line nor its quotes.
std::string cube_title(std::string_view title) {
  std::string out(title);
  for (char& c : out) {
    if (c == '"') c = '\'';
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // there and would be taken for control characters.
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  }
  return out;
}

// Turns scope and layers into the adjustment layers to measure, in document order. The pointers
// lead into the state's document, so they hold only while its layer list is unchanged.
EngineResult<std::vector<const doc::Layer*>> lookup_layers(const engine::DocState& state,
                                                           const Value& params) {
  const doc::Document& document = state.document();
  // No list means every visible top-level adjustment layer; a list that is present but empty means
  // the caller chose nothing, which is an error further down.
  std::optional<std::vector<std::uint64_t>> ids;
  const Value* scope = engine::params::member(params, "scope");
  const bool selected =
      scope && !scope->is_null() && scope->is_string() && scope->get_ref<const std::string&>() == "selected";
  // A null scope counts as absent, while any other value besides the two words is refused.
  if (scope && !scope->is_null() && !selected &&
      !(scope->is_string() && scope->get_ref<const std::string&>() == "all"))
    return fail(bad("scope must be all or selected"));
  const Value* layers_v = engine::params::member(params, "layers");
  if (selected) {
    if (layers_v) return fail(bad("use either layers or scope=selected, not both"));
    ids.emplace();
    for (const doc::LayerId id : state.selected) ids->push_back(id.value);
  } else if (layers_v) {
    if (!layers_v->is_array()) return fail(bad("layers must be an array of layer IDs"));
    ids.emplace();
    for (const Value& v : *layers_v) {
      const auto n = engine::params::non_negative(v);
      if (!n) return fail(bad("layer IDs must be unsigned integers"));
      ids->push_back(*n);
    }
  }
  std::vector<const doc::Layer*> out;
  if (!ids) {
    for (const doc::Layer& layer : document.layers)
      if (layer.visible && layer.content.adjustment()) out.push_back(&layer);
    if (out.empty()) return fail(bad("no visible adjustment layers to export"));
    return out;
  }
  if (ids->empty()) return fail(bad("select at least one adjustment layer"));
  // Holds the IDs that passed every check; it catches duplicates during the loop and serves as the
  // filter afterwards.
  std::set<std::uint64_t> accepted;
  for (const std::uint64_t id : *ids) {
    if (accepted.contains(id)) return fail(bad(fmt::format("duplicate layer id {}", id)));
    const doc::Layer* layer = document.layer(doc::LayerId{id});
    if (!layer) return fail(EngineError::no_such_layer(doc::LayerId{id}));
    if (!layer->content.adjustment())
      return fail(bad(fmt::format("layer {} is not an adjustment layer", id)));
    if (!layer->visible) return fail(bad(fmt::format("layer {} is hidden", id)));
    // The lookup by ID can also find a layer inside a group, so the top-level list is searched for
    // it separately.
    if (std::none_of(document.layers.begin(), document.layers.end(),
                     [&](const doc::Layer& l) { return l.id == layer->id; }))
      return fail(bad(fmt::format("layer {} is nested in a group; export top-level adjustment layers", id)));
    accepted.insert(id);
  }
  // Walking the document rather than the request restores stacking order, which matters because
  // adjustments applied in another order give other colours. A request for 7, 3 with layer 3 lying
  // lower yields 3, 7.
  for (const doc::Layer& layer : document.layers)
    if (accepted.contains(layer.id.value)) out.push_back(&layer);
  return out;
}

}  // namespace

// The layers measured over an N × N × N lattice of colours, as .cube text.
EngineResult<std::string> bake_cube_layers(std::string_view title, std::uint32_t n,
                                           const std::vector<const doc::Layer*>& layers) {
  // The cube is laid out flat as an image n * n wide and n high: x is b * n + r and y is g. For n
  // = 33 that is 1089 by 33 pixels. Float samples keep the lattice colours from being rounded to
  // integer steps.
  doc::Document scratch("lut", n * n, n, color::ColorMode::Rgb, color::SampleType::F32);
  const color::PixelFormat format{color::ColorMode::Rgb, color::SampleType::F32, true};
  raster::Surface lattice(format);
  // The steps run from 0 to 1 with both ends included, so n must be at least 2; 33 points give a
  // step of 0.03125. color_lookup_tables checks the range before calling.
  const float h = 1.0f / static_cast<float>(n - 1);
  // One image row, four floats a pixel, refilled for each green value.
  std::vector<float> row(static_cast<std::size_t>(n) * n * 4);
  for (std::uint32_t g = 0; g < n; ++g) {
    for (std::uint32_t b = 0; b < n; ++b)
      for (std::uint32_t r = 0; r < n; ++r) {
        float* px = row.data() + (static_cast<std::size_t>(b) * n + r) * 4;
        px[0] = static_cast<float>(r) * h;
        px[1] = static_cast<float>(g) * h;
        px[2] = static_cast<float>(b) * h;
        px[3] = 1;
      }
    // Right and bottom edges are exclusive, so the rectangle covers exactly the one row just
    // filled.
    lattice.write_region(geom::Rect{0, static_cast<std::int32_t>(g), static_cast<std::int32_t>(n * n),
                                    static_cast<std::int32_t>(g + 1)},
                         row);
  }
  // The lattice goes in first and so lies at the bottom, where the adjustments pushed after it act
  // on it.
  scratch.layers.push_back(doc::Layer("Lattice", doc::LayerContent(std::move(lattice))));
  for (const doc::Layer* layer : layers) {
    // The changes are made to a copy, so the user's layer stays as it was. Masks follow positions
    // in the real picture, while a position here stands for a colour; leaving them on would weaken
    // the adjustment for arbitrary colours.
    doc::Layer copy = *layer;
    copy.mask.reset();
    copy.vector_mask.reset();
    copy.clipped = false;
    scratch.layers.push_back(std::move(copy));
  }
  const geom::Rect rect{0, 0, static_cast<std::int32_t>(n * n), static_cast<std::int32_t>(n)};
  auto rendered = compose::render_tiled(scratch, rect, 256);
  if (!rendered) return fail(EngineError::failed(rendered.error().message()));
  std::string out = fmt::format(
      "TITLE \"{}\"\n# Created by Zelvora Ostrel\nLUT_3D_SIZE {}\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 "
      "1.0\n",
      cube_title(title), n);
  // A line takes 27 bytes: three numbers of eight characters such as 0.500000, two spaces and the
  // line end.
  out.reserve(out.size() + static_cast<std::size_t>(n) * n * n * 27);
  const auto clamp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  // The text lists red fastest, then green, then blue, while the image has green as its row, so
  // the pixels are not read in sequence. For n = 2 the third line is b = 0, g = 1, r = 0 and comes
  // from pixel 4.
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r) {
        const raster::Rgba& px =
            rendered->pixels[static_cast<std::size_t>(g) * n * n + static_cast<std::size_t>(b) * n + r];
        fmt::format_to(std::back_inserter(out), "{:.6f} {:.6f} {:.6f}\n", clamp(px[0]), clamp(px[1]),
                       clamp(px[2]));
      }
  return out;
}

namespace {

// Checks the request, measures the layers and then either writes the table to path or returns its
// text as cube. Both answers carry the size and the number of layers used.
EngineResult<Value> color_lookup_tables(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::uint32_t n = 33;
  if (const Value* size = engine::params::member(params, "size"); size && !size->is_null()) {
    const auto v = engine::params::non_negative(*size);
    if (!v) return fail(bad("size must be an integer"));
    // The lower bound keeps the step in bake_cube_layers from dividing by zero; the upper one
    // holds the lattice image to 16641 by 129 pixels.
    if (*v < 2 || *v > 129) return fail(bad("size must be 2..=129"));
    n = static_cast<std::uint32_t>(*v);
  }
  auto layers = lookup_layers(*state, params);
  if (!layers) return fail(std::move(layers.error()));
  const Value* title_v = engine::params::member(params, "title");
  const std::string title =
      title_v && title_v->is_string() ? title_v->get<std::string>() : stem(state->document().name);
  auto cube = bake_cube_layers(title, n, *layers);
  if (!cube) return fail(std::move(cube.error()));
  const Value* path = engine::params::member(params, "path");
  if (path && path->is_string()) {
    // The span only views the text, so cube has to stay in place until the write is done.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(cube->data()), cube->size());
    if (auto written = write_file(path->get<std::string>(), bytes); !written)
      return fail(std::move(written.error()));
    return Value{{"path", *path}, {"size", n}, {"layerCount", layers->size()}};
  }
  return Value{{"cube", std::move(*cube)}, {"size", n}, {"layerCount", layers->size()}};
}

}  // namespace

void install_exports(engine::Installer& in) {
  in.bind(LAYERS_TO_FILES, engine::commands::has_doc, layers_to_files)
      .own_words(LAYERS_TO_FILES, {"tgaBits", "dpxBits"});
  // The gate asks only whether some visible adjustment layer exists; lookup_layers still has to
  // check the layers a request names.
  in.bind(LOOKUP, has_adjustments, color_lookup_tables).own_words(LOOKUP, {"size", "scope", "layers"});
}

}  // namespace ostrel::cmds::file_cmds
