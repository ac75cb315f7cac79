#pragma once
// What the encoders that code a whole picture in one call of their library (lossless WebP, AV1) ask
// while that call runs, which may be for minutes: whether to give up, and they tell how much of
// their coding is done. The caller that knows what the coding is part of (a save, with its interrupt
// and its progress) sets a watch on the thread that finishes the file.

#include "ostrel/base/progress_watch.hpp"

namespace ostrel::codecs {

// Whether to give up, and how much of the coding is done: called from any thread (the library's own
// too).
using EncodeWatch = base::WorkWatch;

// Sets the calling thread's watch for as long as it lives, then restores the one before.
class EncodeWatchScope {
 public:
  explicit EncodeWatchScope(const EncodeWatch& watch) noexcept;
  ~EncodeWatchScope();
  EncodeWatchScope(const EncodeWatchScope&) = delete;
  EncodeWatchScope& operator=(const EncodeWatchScope&) = delete;

 private:
  const EncodeWatch* previous_;
};

// The calling thread's watch; null when none is set.
const EncodeWatch* encode_watch() noexcept;

}  // namespace ostrel::codecs
