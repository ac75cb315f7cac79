/*
 * Keeps one command hook per thread: a Scope given a non-empty hook installs it, and its
 * destructor restores the previous one.
 */
#include "ostrel/engine/render_authorization.hpp"

namespace ostrel::engine::render_authorization {
namespace {

thread_local CommandHook slot;

}  // namespace

CommandHook current() { return slot; }

Scope::Scope(CommandHook hook) {
  if (!hook) return;
  previous_ = std::exchange(slot, std::move(hook));
  installed_ = true;
}

Scope::~Scope() {
  if (installed_) slot = std::move(previous_);
}

}  // namespace ostrel::engine::render_authorization
