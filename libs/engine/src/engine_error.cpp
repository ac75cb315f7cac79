/*
 * Renders an EngineError as text by visiting its variant with one lambda per alternative; an
 * alternative that no lambda accepts fails to compile.
 */
#include "ostrel/engine/engine_error.hpp"

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/engine/commands.hpp"

namespace ostrel::engine {
namespace {

// Merges the lambdas into one callable. The using-declaration puts their call operators into a
// single overload set; without it the call would be ambiguous between the bases.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 16, which builds the fuzz targets).
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// Failed already carries its finished text and is returned unchanged, so whoever builds one words
// the whole message.
std::string EngineError::message() const {
  return std::visit(
      Overload{
          [](const UnknownCommand& e) {
            // The hint follows the closing backtick directly, so it must bring its own leading
            // space or punctuation.
            return fmt::format("unknown command `{}`{}", base::echoed(e.id), commands::nearest_ids_hint(e.id));
          },
          [](const Unavailable& e) { return fmt::format("command `{}` is not available right now: {}", e.id, e.reason); },
          [](const InvalidParams& e) { return fmt::format("invalid parameters for `{}`: {}", e.id, e.message); },
          [](const NoDocument&) { return std::string("no active document"); },
          [](const NoSuchLayer& e) { return fmt::format("no such layer {}", e.layer.debug_string()); },
          [](const LayerUnusable& e) { return fmt::format("no such layer {}; {}", e.layer, e.listing); },
          [](const Failed& e) { return e.message; },
          [](const Cancelled&) { return std::string("cancelled"); },
      },
      v_);
}

}  // namespace ostrel::engine
