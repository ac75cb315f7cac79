#pragma once
// The engine-step hook: the embedding program's check of every command id and its parameters
// (the automation back end authorises commands with it, nested ones included). Besides the
// session's own copy it lives in a per-thread slot, so that code running without the session
// (smart-object rendering, job workers) can ask it too.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

using CommandHookFn = std::function<std::expected<void, EngineError>(std::string_view id, const base::json::Value& params)>;
// Null: no hook.
using CommandHook = std::shared_ptr<const CommandHookFn>;

namespace render_authorization {

// The calling thread's hook.
CommandHook current();

// Installs a hook in the calling thread's slot for its lifetime and then puts the previous one
// back; a null hook leaves the slot as it was.
class Scope {
 public:
  explicit Scope(CommandHook hook);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool installed_ = false;
  CommandHook previous_;
};

}  // namespace render_authorization
}  // namespace ostrel::engine
