/*
 * Keeps one watch pointer per thread; the scope saves the previous pointer and restores it when
 * destroyed, so scopes nest in reverse order.
 */
#include "ostrel/codecs/encode_watch.hpp"

namespace ostrel::codecs {
namespace {

thread_local const EncodeWatch* thread_encode_watch = nullptr;

}  // namespace

EncodeWatchScope::EncodeWatchScope(const EncodeWatch& watch) noexcept : previous_(thread_encode_watch) {
  thread_encode_watch = &watch;
}

EncodeWatchScope::~EncodeWatchScope() {
  thread_encode_watch = previous_;
}

const EncodeWatch* encode_watch() noexcept {
  return thread_encode_watch;
}

}  // namespace ostrel::codecs
