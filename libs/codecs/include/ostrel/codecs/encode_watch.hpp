#pragma once
// What the encoders that code a whole picture in one call of their library (lossless WebP, AV1) ask
// while that call runs, which may be for minutes: whether to give up, and they tell how much of
// their coding is done. The caller that knows what the coding is part of (a save, with its interrupt
// and its progress) sets a watch on the thread that finishes the file.

#include <functional>

namespace ostrel::codecs {

struct EncodeWatch {
  // Whether to give up; empty: never. Called from any thread (the library's own too).
  std::function<bool()> stop;
  // The coding's own share done, 0 to 1; empty: nobody listens. Called from any thread.
  std::function<void(float)> progress;

  bool stopped() const { return stop && stop(); }
  void reached(float done) const {
    if (progress) progress(done);
  }
};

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
