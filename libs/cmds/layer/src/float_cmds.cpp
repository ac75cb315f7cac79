#include "float_cmds.hpp"

#include <new>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::float_cmds {

using namespace engine;

namespace {

using base::json::Value;
using raster::Surface;
namespace td = raster::tile_driver;

float clamp01(float v) {
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// The piece over the base with straight-alpha "over": a = as + ad(1 − as), c = (as·cs + (1 − as)·ad·cd) / a.
// Both are of one format with alpha; only the piece's content can change anything.
void composite_over(Surface& base, const Surface& piece) {
  const std::size_t n = base.format().channels();
  const td::Source below(base);
  auto over = [&](const td::Position& p) {
    return td::edit_samples(below, p, [&](std::span<float> dst) {
      std::vector<float> src;
      piece.read_region_into(p.rect, src);
      for (std::size_t at = 0; at + n <= dst.size(); at += n) {
        const float as = src[at + n - 1];
        const float ad = dst[at + n - 1];
        const float a = as + ad * (1.0f - as);
        for (std::size_t c = 0; c + 1 < n; ++c) {
          dst[at + c] = a > 0.0f ? (as * src[at + c] + (1.0f - as) * ad * dst[at + c]) / a : 0.0f;
        }
        dst[at + n - 1] = a;
      }
      return true;
    });
  };
  const auto positions = td::positions(piece.content_bounds());
  if (!positions || !td::run(base, *positions, over)) throw std::bad_alloc();
}

// The piece pasted into a single-channel mask in Normal mode at full opacity: each value moves to the
// piece's grey by the piece's alpha.
void paste_into_mask(Surface& mask, const Surface& piece) {
  const td::Source below(mask);
  auto paste = [&](const td::Position& p) {
    return td::edit_samples(below, p, [&](std::span<float> dst) {
      std::vector<float> src;
      piece.read_region_into(p.rect, src);
      const std::size_t n = piece.format().channels();
      for (std::size_t k = 0; k < dst.size(); ++k) {
        const float a = clamp01(src[k * n + n - 1]);
        dst[k] += a * (src[k * n] - dst[k]);
      }
      return true;
    });
  };
  const auto positions = td::positions(piece.content_bounds());
  if (!positions || !td::run(mask, *positions, paste)) throw std::bad_alloc();
}

}  // namespace

bool live(const DocState& state) {
  return state.floating.parts && state.floating.revision == state.revision && state.document().selection;
}

EngineResult<Value> drop_floating(Session& session) {
  DocState* state = session.active_doc();
  if (!state) return Value{{"dropped", false}};
  if (!live(*state)) {
    state->floating.parts.reset();
    return Value{{"dropped", false}};
  }
  const std::shared_ptr<const CutParts> parts = std::move(state->floating.parts);
  const std::int32_t dx = state->floating.dx;
  const std::int32_t dy = state->floating.dy;
  state->floating.parts.reset();
  const Value dropped{{"dropped", true}, {"offset", Value::array({dx, dy})}};
  if (dx == 0 && dy == 0) return dropped;

  auto done = session.edit("Move", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = document.layer_mut(parts->layer);
    if (!layer) return fail(EngineError::no_such_layer(parts->layer));
    if (!parts->mask && !layer->content.raster()) return fail(EngineError::failed("the layer has no pixels to move"));
    if (parts->mask && !layer->mask) return fail(EngineError::failed("the layer has no mask"));
    const Surface moved = parts->piece.translated(dx, dy, parts->piece.content_bounds());
    Surface result = parts->base;
    if (parts->mask) {
      paste_into_mask(result, moved);
      layer->mask->surface = std::move(result);
    } else {
      composite_over(result, moved);
      *layer->content.raster() = std::move(result);
    }
    if (document.selection) {
      document.selection = document.selection->translated(dx, dy, document.selection->content_bounds());
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return dropped;
}

std::expected<std::optional<Value>, EngineError> before_command(Session& session, std::string_view id) {
  DocState* state = session.active_doc();
  if (!state || !state->floating.parts) return std::nullopt;
  if (!live(*state)) {
    state->floating.parts.reset();
    return std::nullopt;
  }
  const CommandFlags flags = commands::flags_of(id);
  if (flags.has(CommandFlag::KeepsFloating)) return std::nullopt;
  if (flags.has(CommandFlag::ReturnsFloating)) {
    state->floating.parts.reset();
    return Value{{"floating", "returned"}};
  }
  if (flags.has(CommandFlag::DiscardsFloating)) {
    state->floating.parts.reset();
    return std::nullopt;
  }
  auto dropped = drop_floating(session);
  if (!dropped) return std::unexpected(std::move(dropped.error()));
  return std::nullopt;
}

}  // namespace ostrel::cmds::float_cmds
