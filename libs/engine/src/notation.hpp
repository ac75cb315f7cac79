#pragma once
// The keys a parameter notation names, for the commands whose keys are checked strictly.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::engine::notation {

struct Keys {
  bool open_ended = false;  // "{…}" / "{...}" right inside the outer bracket: no key check at all
  std::vector<std::string> keys;
};

// A quoted name is a key when it is followed by ":", or by "," and another quoted name of such a
// run ("\"a\",\"b\":number" names a and b); keys are taken from any depth.
Keys keys(std::string_view notation);

}  // namespace ostrel::engine::notation
