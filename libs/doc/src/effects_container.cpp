/*
 * Moves, prints and compares a layer's effects container. Translation touches nothing but the
 * optional reference point, so without one it does nothing. Equality hands the two psd_raw values
 * to same_bytes and uses plain comparison for the other fields.
 */
#include "ostrel/doc/effects_container.hpp"

#include "debug_text.hpp"

namespace ostrel::doc {

void Effects::translate(std::int32_t dx, std::int32_t dy) noexcept {
  if (reference) {
    reference->x += dx;
    reference->y += dy;
  }
}

std::string Effects::debug_string() const {
  std::string out = "Effects { enabled: " + detail::flag(enabled) + ", items: ";
  out += detail::list_text(items, [](const effects::Effect& e) { return e.debug_string(); });
  out += ", psd_raw: ";
  // The raw bytes are written out as decimal numbers, so the text grows with their count.
  out += detail::optional_text(psd_raw, [](const std::vector<std::uint8_t>& bytes) {
    return detail::list_text(bytes, [](std::uint8_t b) { return std::to_string(b); });
  });
  out += ", reference: ";
  out += detail::optional_text(
      reference, [](const geom::Point& p) { return "(" + detail::num(p.x) + ", " + detail::num(p.y) + ")"; });
  return out + " }";
}

bool operator==(const Effects& a, const Effects& b) {
  return a.enabled == b.enabled && a.items == b.items && same_bytes(a.psd_raw, b.psd_raw) &&
         a.reference == b.reference;
}

}  // namespace ostrel::doc
