#pragma once
// What the session holds for the Edit menu: the step that Fade would fade.

#include <cstdint>
#include <optional>
#include <string>

#include "ostrel/doc/ids.hpp"

namespace ostrel::engine {

// The last fadeable step: set after each fadeable command by the after-command bookkeeping.
struct FadeSource {
  std::string label;
  std::uint64_t document = 0;  // the document's id
  std::uint64_t revision = 0;  // the document state's revision right after the step
  doc::LayerId layer;
  bool mask = false;  // the step changed only the layer's mask
  friend bool operator==(const FadeSource&, const FadeSource&) = default;
};

// The pixel clipboard of the session; the clipboard commands own its contents.
struct Clip {};

// The Edit menu's session state; the Edit menu commands add their own parts.
struct EditState {
  std::optional<FadeSource> fade;
};

}  // namespace ostrel::engine
