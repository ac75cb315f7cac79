/*
 * Converts a fill to another colour mode and renders it as text. Both methods test for a solid
 * colour first, then a gradient, and treat what is left as a pattern.
 */
#include "ostrel/doc/fill.hpp"

#include <fmt/format.h>

#include "debug_text.hpp"

namespace ostrel::doc {

using detail::flag;
using detail::num;

Fill Fill::in_mode(color::ColorMode mode) const {
  if (const auto* c = solid()) return Fill(c->in_mode(mode));
  if (const auto* g = gradient()) {
    // The gradient is copied whole, so the stop positions and the other settings survive and just
    // the colour in each pair's second half is converted.
    GradientFill out = *g;
    for (auto& stop : out.stops) stop.second = stop.second.in_mode(mode);
    return Fill(std::move(out));
  }
  return *this;
}

std::string Fill::debug_string() const {
  if (const auto* c = solid()) return "Solid(" + c->debug_string() + ")";
  if (const auto* g = gradient()) {
    return fmt::format(
        "Gradient {{ stops: {}, angle: {}, scale: {}, style: {}, reverse: {}, opacity_stops: {}, midpoints: "
        "{}, "
        "offset: {}, dither: {}, align: {} }}",
        detail::list_text(
            g->stops,
            [](const auto& s) { return "(" + num(s.first) + ", " + s.second.debug_string() + ")"; }),
        num(g->angle), num(g->scale), base::enum_name(g->style), flag(g->reverse),
        detail::list_text(g->opacity_stops, detail::pair_text), detail::num_list(g->midpoints),
        detail::pair_text(g->offset), flag(g->dither), flag(g->align));
  }
  // This dereference has no null check: it relies on a fill that is neither solid nor gradient
  // being a pattern.
  const PatternFill& p = *pattern();
  return fmt::format("Pattern {{ name: {}, scale: {}, id: {}, angle: {}, link: {}, phase: {} }}",
                     detail::quoted(p.name), num(p.scale), detail::quoted(p.id), num(p.angle), flag(p.link),
                     detail::pair_text(p.phase));
}

}  // namespace ostrel::doc
