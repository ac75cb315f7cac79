// Paste Into and Paste Outside: the clipboard shown only inside (or outside) the selection. On the
// layer pixels it becomes a new layer whose layer mask is the selection (or its inverse); on a mask,
// the Quick Mask or a channel its grey values go into that target through the same mask.
#include <fmt/format.h>

#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

// The selection itself, or white everywhere with the selection's bounds inverted.
raster::Surface paste_mask(const doc::Document& document, bool outside) {
  const raster::Surface& selection = *document.selection;
  if (!outside) return selection;
  raster::Surface mask = doc::LayerMask::reveal_all().surface;
  const Rect r = selection.content_bounds().intersect(canvas_of(document));
  if (r.is_empty()) return mask;
  std::vector<float> values = selection.read_region(r);
  for (float& v : values) v = 1.0f - v;
  mask.write_region(r, values);
  return mask;
}

// The pasted layer's own mask becomes the paste mask, merged into the paste's step by the key.
EngineResult<void> set_paste_mask(Session& session, std::string_view label, const std::string& key,
                                  LayerId id, const raster::Surface& mask) {
  session.coalesce = key;
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        doc::Layer* layer = document.layer_mut(id);
        if (!layer) return fail(EngineError::no_such_layer(id));
        doc::LayerMask m;
        m.surface = mask;
        m.density = 1;
        m.feather = 0;
        m.enabled = true;
        m.linked = false;
        layer->mask = std::move(m);
        return {};
      });
  session.coalesce.reset();
  return done;
}

EngineResult<Value> paste_into(Session& session, const Value& params, bool outside) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  if (!document.selection) return fail(EngineError::failed("Paste Into needs a selection"));
  const Rect b = document.selection->content_bounds();
  const raster::Surface mask = paste_mask(document, outside);
  const std::string_view label = outside ? "Paste Outside" : "Paste Into";
  Value p = Value::object();
  if (const Value* center = engine::params::member(params, "center")) {
    p["center"] = *center;
  } else {
    p["center"] =
        Value::array({(static_cast<double>(b.x0) + b.x1) / 2, (static_cast<double>(b.y0) + b.y1) / 2});
  }
  const engine::channel_view::ChannelTarget& panel = state->view.target;
  if (panel.kind == engine::channel_view::ChannelTargetKind::Color)
    return engine::services().paste_through_mask(session, p, static_cast<std::size_t>(panel.index), mask,
                                                 label);
  if (engine::channel_view::target_of(params).kind != engine::channel_view::EditTarget::Kind::Pixels) {
    p["target"] = *engine::params::member(params, "target");
    return engine::services().paste_through_mask(session, p, std::nullopt, mask, label);
  }

  const doc::Document before = document;
  const std::uint64_t revision = state->revision;
  const std::string key = fmt::format("pasteInto#{}", revision);
  p["coalesce"] = key;
  p["target"] = "pixels";
  auto pasted = session.execute("edit.paste", std::move(p));
  if (!pasted) return fail(std::move(pasted.error()));
  auto finish = [&]() -> EngineResult<void> {
    auto id = engine::params::layer_param(session, Value());
    if (!id) return fail(std::move(id.error()));
    auto revealed =
        session.execute("layer.layerMask.revealAll", Value{{"layer", id->value}, {"coalesce", key}});
    if (!revealed) return fail(std::move(revealed.error()));
    return set_paste_mask(session, label, key, *id, mask);
  };
  if (auto done = finish(); !done) {
    undo_run(session, revision);
    return fail(std::move(done.error()));
  }
  engine::step_notes::note_insert(session, before);
  return std::move(*pasted);
}

// The point the content is centred on: a list of another length would be taken for the canvas
// centre by the paste this runs. The check holds the types.
std::optional<EngineError> center_refusal(std::string_view id, const Value& params) {
  const Value* center = engine::params::member(params, "center");
  if (!center || center->is_null() || (center->is_array() && center->size() == 2)) return std::nullopt;
  if (!center->is_array() && !center->is_string()) return std::nullopt;
  return engine::params::bad(id, fmt::format("`center` must be [x, y], not {}", engine::params::compact(*center)));
}

}  // namespace

void install_paste_into(engine::Installer& in) {
  in.bind(
        "edit.pasteSpecial.pasteInto", has_clip_and_selection,
        +[](Session& s, const Value& p) { return paste_into(s, p, false); })
      .own_reader("edit.pasteSpecial.pasteInto",
                  [](const Value& p) { return center_refusal("edit.pasteSpecial.pasteInto", p); });
  in.bind(
        "edit.pasteSpecial.pasteOutside", has_clip_and_selection,
        +[](Session& s, const Value& p) { return paste_into(s, p, true); })
      .own_reader("edit.pasteSpecial.pasteOutside",
                  [](const Value& p) { return center_refusal("edit.pasteSpecial.pasteOutside", p); });
}

}  // namespace ostrel::cmds::extra_cmds
