/*
 * Gives layers their masks, from a path, the selection or plain white, and brings pixel masks to
 * the document's depth. add_masked_layer runs the whole sequence inside one session edit: it
 * builds the layer, masks it, inserts it and makes it active. Errors from the mask steps are
 * passed up before anything is inserted.
 */
#include "ostrel/engine/layer_masks.hpp"

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::layer_masks {
namespace {

using base::json::Value;
using doc::LayerId;

// An empty name, "Work Path" exactly, or "work" in any ASCII case. "work path" in small letters is
// not matched and is looked up among the saved paths.
bool is_work_path_name(std::string_view name) {
  if (name.empty() || name == "Work Path") return true;
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != "work"[i]) return false;
  }
  return true;
}

// A string names a path and anything else is parsed as path data. The work path's names are tested
// first, so a saved path called "Work" cannot be reached by name.
EngineResult<doc::vector::Path> path_param(const doc::Document& document, const Value& given,
                                           std::string_view command) {
  if (given.is_string()) {
    const std::string& name = given.get_ref<const std::string&>();
    if (is_work_path_name(name)) {
      if (!document.work_path) return fail(params::bad(command, "no work path"));
      return *document.work_path;
    }
    for (const doc::vector::NamedPath& saved : document.paths) {
      if (saved.name == name) return saved.path;
    }
    return fail(params::bad(command, fmt::format("no path named \"{}\"", base::echoed(name))));
  }
  auto parsed = doc::vector::parse_path(given);
  if (!parsed) return fail(params::bad(command, parsed.error()));
  return std::move(*parsed);
}

}  // namespace

EngineResult<doc::LayerMask> mask_at_depth(doc::LayerMask mask, color::SampleType sample) {
  const color::PixelFormat format = mask.surface.format();
  if (format.sample == sample) return mask;
  // Mode and alpha are kept and just the sample type changes. Running out of memory comes back as
  // an error, with the document untouched.
  auto converted = mask.surface.try_convert(color::PixelFormat{format.mode, sample, format.alpha});
  if (!converted) {
    return fail(EngineError::failed(
        fmt::format("not enough memory for this operation ({}); the document was not changed",
                    converted.error().message())));
  }
  mask.surface = std::move(*converted);
  return mask;
}

EngineResult<std::optional<doc::LayerMask>> selection_mask(const doc::Document& document) {
  // No selection is a success with an empty optional, which lets mask_new_layer tell it from a
  // failed conversion.
  if (!document.selection) return std::optional<doc::LayerMask>();
  doc::LayerMask mask;
  mask.surface = *document.selection;
  auto deep = mask_at_depth(std::move(mask), document.depth);
  if (!deep) return fail(std::move(deep.error()));
  return std::optional<doc::LayerMask>(std::move(*deep));
}

// The first source that exists wins: a path gives a vector mask, then the selection gives a pixel
// mask, and otherwise a mask that reveals everything is used.
EngineResult<void> mask_new_layer(const doc::Document& document, doc::Layer& layer, const Value& params,
                                  std::string_view command) {
  // A path given as null counts as not given.
  if (const Value* it = params::member(params, "path"); it && !it->is_null()) {
    auto path = path_param(document, *it, command);
    if (!path) return fail(std::move(path.error()));
    layer.vector_mask = doc::vector::VectorMask{std::move(*path), true, true, 1.0f, 0.0f};
    return {};
  }
  auto selected = selection_mask(document);
  if (!selected) return fail(std::move(selected.error()));
  if (*selected) {
    layer.mask = std::move(**selected);
    return {};
  }
  auto white = mask_at_depth(doc::LayerMask::reveal_all(), document.depth);
  if (!white) return fail(std::move(white.error()));
  layer.mask = std::move(*white);
  return {};
}

bool is_mask_target(const Value& params) {
  if (!params.is_object()) return false;
  const Value* it = engine::params::member(params, "target");
  return it && it->is_string() && it->get_ref<const std::string&>() == "mask";
}

EngineResult<Value> add_masked_layer(Session& session, const Value& params, std::string_view command,
                                     std::string_view label,
                                     base::FunctionRef<doc::Layer(const doc::Document&)> make) {
  auto added = session.edit(
      label, [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<doc::LayerId> {
        doc::Layer layer = make(document);
        if (auto masked = mask_new_layer(document, layer, params, command); !masked)
          return fail(std::move(masked.error()));
        const doc::LayerId new_id = document.insert_above(active, std::move(layer));
        // The new layer becomes the active one, so a second call inserts above it.
        active = new_id;
        return new_id;
      });
  if (!added) return fail(std::move(added.error()));
  return Value{{"layer", added->value}};
}

}  // namespace ostrel::engine::layer_masks
