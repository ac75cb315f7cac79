/*
 * Restacks one layer inside its parent list, one place at a time, as a single "Arrange" edit. The
 * four commands differ just in the count they hand to arrange, which finds the target and runs
 * move inside the session edit. move reads the clipping state before the first shift and settles
 * it after the last, so those two calls must bracket the loop.
 */
#include "ostrel/engine/background.hpp"
#include "arrange_cmds.hpp"

#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/clip_group.hpp"
#include "ostrel/engine/commands.hpp"
#include "layer_props_cmds.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::arrange_cmds {

namespace clip_group = engine::clip_group;

using namespace engine;
using namespace engine::commands;
using namespace engine::params;

namespace {

using base::json::Value;
using doc::LayerId;

// Step limit for the two extreme counts; the loop in move ends sooner, once the layer can go no
// further.
constexpr std::int32_t FARTHEST = 10'000;

// The int32 extremes are markers for "all the way" and become 10,000 places in that direction;
// another count, such as -3, passes through unchanged.
std::int32_t steps_of(std::int32_t count) {
  if (count == std::numeric_limits<std::int32_t>::min()) return -FARTHEST;
  if (count == std::numeric_limits<std::int32_t>::max()) return FARTHEST;
  return count;
}

EngineResult<void> move(doc::Document& document, LayerId target, std::int32_t count) {
  if (!document.layer(target)) return fail(EngineError::no_such_layer(target));
  if (background::is_background(document, target))
    return fail(EngineError::failed("the Background layer can't be moved"));
  // The front of the list is the bottom of the stack. The id is kept because the loop has to
  // notice when something else takes that place.
  const std::optional<LayerId> background =
      !document.layers.empty() && background::is_background(document, document.layers.front().id)
          ? std::optional<LayerId>(document.layers.front().id)
          : std::nullopt;

  const std::int32_t steps = steps_of(count);
  const std::ptrdiff_t direction = steps < 0 ? -1 : 1;
  // Widened before negating, so no negative count can overflow.
  const std::int64_t todo = steps < 0 ? -std::int64_t{steps} : std::int64_t{steps};
  const clip_group::Before before = clip_group::Before::read(document, {target});
  for (std::int64_t made = 0; made < todo; ++made) {
    // Failing on the first step is an error, but after at least one step the layer keeps the place
    // it reached and the command succeeds.
    if (!document.shift(target, direction)) {
      if (made == 0) return fail(EngineError::failed("layer can't move further"));
      break;
    }
    // Stepping under the Background shows only after the shift, so that shift is undone. With the
    // stack [B, 1, 2], target 2 and count -5, the first step gives [B, 2, 1], the second gives [2,
    // B, 1] and is taken back, and the loop ends with one step made.
    if (background && document.layers.front().id != *background) {
      document.shift(target, -direction);
      if (made == 0) {
        return fail(
            EngineError::failed("the Background layer stays at the bottom of the stack (Layer \u203a New "
                                "\u203a Layer from Background makes "
                                "it a normal layer)"));
      }
      break;
    }
  }
  clip_group::settle(document, {target}, before, false);
  return {};
}

}  // namespace

EngineResult<Value> arrange(Session& session, const Value& params, std::int32_t count) {
  auto target = layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  // The target is resolved before the edit opens, so a bad layer parameter returns without
  // starting one.
  auto done = session.edit("Arrange", [&](doc::Document& document, std::optional<LayerId>&) {
    return move(document, *target, count);
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace ostrel::cmds::arrange_cmds

namespace ostrel::cmds::arrange_cmds {

using namespace engine;

namespace {

EngineResult<base::json::Value> bring_forward(Session& s, const base::json::Value& p) {
  return arrange_cmds::arrange(s, p, 1);
}
EngineResult<base::json::Value> send_backward(Session& s, const base::json::Value& p) {
  return arrange_cmds::arrange(s, p, -1);
}
EngineResult<base::json::Value> bring_to_front(Session& s, const base::json::Value& p) {
  return arrange_cmds::arrange(s, p, std::numeric_limits<std::int32_t>::max());
}
EngineResult<base::json::Value> send_to_back(Session& s, const base::json::Value& p) {
  return arrange_cmds::arrange(s, p, std::numeric_limits<std::int32_t>::min());
}

}  // namespace

void install(engine::Installer& in) {
  in.bind("layer.arrange.bringForward", commands::has_layer, bring_forward)
      .own_words("layer.arrange.bringForward", {"layer"});
  in.bind("layer.arrange.sendBackward", commands::has_layer, send_backward)
      .own_words("layer.arrange.sendBackward", {"layer"});
  in.bind("layer.arrange.bringToFront", commands::has_layer, bring_to_front)
      .own_words("layer.arrange.bringToFront", {"layer"});
  in.bind("layer.arrange.sendToBack", commands::has_layer, send_to_back)
      .own_words("layer.arrange.sendToBack", {"layer"});
}

}  // namespace ostrel::cmds::arrange_cmds
