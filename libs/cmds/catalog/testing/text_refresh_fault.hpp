#pragma once
// Test programs only: while one of these lives, laying text out again fails with the memory error,
// as it does on a machine that cannot hold the rendered text. The commands that move, scale or turn
// text as part of a larger edit must then refuse as a whole.

#include <string>

#include "ostrel/doc/document.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::engine::test {

class TextRefreshFault {
 public:
  static constexpr const char* MESSAGE =
      "not enough memory for rendering the text (not enough memory for 123456789 bytes); the document was "
      "not "
      "changed";

  // The slots are sealed once the command table is built; the test swaps this one slot in place, on the
  // one thread that runs commands, and puts it back.
  TextRefreshFault() : slot_(const_cast<Services&>(services()).refresh_text), saved_(slot_) {
    calls() = 0;
    slot_ = &refuse;
  }
  ~TextRefreshFault() { slot_ = saved_; }
  TextRefreshFault(const TextRefreshFault&) = delete;
  TextRefreshFault& operator=(const TextRefreshFault&) = delete;

  static int& calls() {
    static int n = 0;
    return n;
  }

 private:
  // Half a layout first: the layer's placement and cache are spoiled, as an interrupted refresh
  // could leave them, so a caller that keeps the layer shows.
  static EngineResult<void> refuse(const doc::Document&, doc::Layer& layer) {
    ++calls();
    if (doc::TextLayer* text = layer.content.text()) {
      text->cache.reset();
      text->transform.m[4] += 1000;
    }
    return std::unexpected(EngineError::failed(MESSAGE));
  }

  decltype(Services::refresh_text)& slot_;
  decltype(Services::refresh_text) saved_;
};

}  // namespace ostrel::engine::test
