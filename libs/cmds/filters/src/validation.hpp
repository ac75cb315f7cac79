#pragma once
// The rule lists of the filter commands, checked before any work: a misspelt key or an
// out-of-range value is refused naming the key, where the lenient builders would clamp it.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::cmds::filters::validation {

struct Number {
  double min, max;
};
struct Unsigned {
  std::uint64_t max;
};
struct OneOf {
  std::string_view words;  // the keywords joined by '|'
};
struct Bool {};

using Rule = std::variant<Number, Unsigned, OneOf, Bool>;

bool accepts(const Rule& rule, const base::json::Value& v);
// "a finite number", "a number in 0.1..1000", "an integer in 0..4294967295", "one of a|b", "a boolean".
std::string expected(const Rule& rule);

// Nothing for ids without rules; otherwise the first refusal as invalid parameters of the id.
engine::EngineResult<void> validate_params(std::string_view id, const base::json::Value& params);

// The keys whose wrong values `validate_params` refuses in its own words for the id, and whether it
// also words the refusal of a key the id does not take (the strict lists).
std::vector<std::string_view> worded_keys(std::string_view id);
bool worded_unknown(std::string_view id);

// A filter works on the layer of a `layer` id; anything else there (a name, a negative number) would
// quietly leave the active layer to take the filter instead.
engine::EngineResult<void> check_layer(std::string_view id, const base::json::Value& params);

}  // namespace ostrel::cmds::filters::validation
