#include "text_edit.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/layout_types.hpp"

namespace ostrel::cmds::type {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::size_t byte_of(std::string_view text, std::uint64_t index) {
  std::uint64_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (continuation(text[at])) continue;
    if (seen++ == index) return at;
  }
  return text.size();
}

std::uint64_t chars_before(std::string_view text, std::size_t byte) {
  const std::size_t end = std::min(byte, text.size());
  std::uint64_t n = 0;
  for (std::size_t at = 0; at < end; ++at)
    if (!continuation(text[at])) ++n;
  return n;
}

std::string norm_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

std::string layer_name(std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    std::size_t a = 0, b = line.size();
    while (a < b && blank(line[a])) ++a;
    while (b > a && blank(line[b - 1])) --b;
    line = line.substr(a, b - a);
    if (!line.empty()) return std::string(line.substr(0, byte_of(line, 40)));
    at = end + 1;
  }
  return "Type Layer";
}

bool is_auto_named(const doc::Layer& layer) {
  const doc::TextLayer* text = layer.content.text();
  return text && layer.name.str() == layer_name(text->text);
}

EngineResult<void> check_text_unlocked(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (document.effective_locks(id).all)
    return fail(EngineError::failed(
        fmt::format("Could not complete your request because the layer \"{}\" is locked", layer->name.str())));
  return {};
}

EngineError not_type_layer(const doc::Layer& layer) {
  static constexpr std::string_view kinds[] = {"Pixel", "Group", "Adjustment", "Fill",
                                               "Type",  "Shape", "Smart Object"};
  const std::string_view kind = kinds[static_cast<std::size_t>(layer.content.kind())];
  return EngineError::failed(fmt::format("layer {} is {} {} layer, not a type layer", layer.id.value,
                                         kind == "Adjustment" ? "an" : "a", kind));
}

EngineError bad(std::string_view id, std::string_view message) { return engine::params::bad(id, message); }

void replace_text(doc::TextLayer&, std::uint64_t, std::uint64_t, std::string_view) {}

float resolution_of(const doc::Document& document) {
  const float r = document.resolution_dpi;
  return std::isfinite(r) && r > 0 ? r : 72.0f;
}

color::PixelFormat text_format(const doc::Document& document) {
  return {color::layer_mode(document.mode), document.depth, true};
}

text::TextLayout layout(const doc::TextLayer&, float) { return {}; }

std::optional<std::array<float, 4>> text_bounds(const text::TextLayout&) { return std::nullopt; }

EngineResult<void> refresh(const doc::Document&, doc::TextLayer&) { return {}; }

EngineResult<void> refresh_layer(const doc::Document& document, doc::Layer& layer) {
  if (doc::TextLayer* text = layer.content.text()) return refresh(document, *text);
  return {};
}

std::optional<geom::Rect> cache_bounds(const doc::TextLayer& layer) {
  if (!layer.cache) return std::nullopt;
  return layer.cache->tile_bounds();
}

void set_damage(engine::Session&, const std::optional<geom::Rect>&) {}

EngineResult<doc::LayerId> target_layer(const engine::Session& session, const Value& params) {
  if (const Value* v = engine::params::member(params, "layer"))
    if (const auto id = engine::params::non_negative(*v)) {
      if (!session.active_doc()) return fail(EngineError::no_document());
      return doc::LayerId{*id};
    }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return *state->active;
}

EngineResult<doc::LayerId> with_text_layer(engine::Session&, const Value&, std::string_view,
                                           const std::optional<std::string>&, TextChange) {
  return fail(EngineError::failed("not available in this build"));
}

EngineResult<void> edit_text_layers(engine::Session&, std::string_view, const std::vector<doc::LayerId>&,
                                    DamageRule, LayerChange) {
  return fail(EngineError::failed("not available in this build"));
}

EngineResult<doc::TextLayer> new_text_layer(const engine::Session&, const Value&, std::string_view) {
  return doc::TextLayer{};
}

EngineResult<Value> info(engine::Session&, const Value&) {
  return fail(EngineError::failed("not available in this build"));
}

}  // namespace ostrel::cmds::type
