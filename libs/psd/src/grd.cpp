/*
 * Turns the bytes of a gradient file into a list of GrdGradient values. parse checks the signature
 * and version, reads one descriptor tree and walks its gradient list, using color_stop and
 * transparency_stop for the entries. The lookup helpers answer null when a key is missing or holds
 * another type, so a malformed entry is skipped or given defaults instead of failing the file.
 * Numbers are clamped on the way out, mostly to 0..1, with hue in degrees and Lab in its own
 * ranges.
 */
#include "ostrel/psd/grd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace ostrel::psd::grd {
namespace {

namespace d = descriptor;

// The first match wins when a key is repeated. The pointer refers into the given items, so it, and
// those from the helpers built on it, last only as long as the descriptor tree.
const d::Value* find(std::span<const d::Item> items, std::string_view key) {
  for (const d::Item& item : items)
    if (item.key.matches(key)) return &item.value;
  return nullptr;
}

// A number as a double: NaN stays NaN here, so that each caller picks its own default for it.
std::optional<double> number(std::span<const d::Item> items, std::string_view key) {
  return d::to_number(find(items, key));
}

// Converting a double beyond the float range is undefined, so 1e300 or infinity is brought to the
// largest float first. NaN passes through the clamp, which is why number_or filters it out
// beforehand.
float to_f32(double v) {
  constexpr double MAX = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(v, -MAX, MAX));
}

// The number, or `fallback` when it is missing or NaN.
float number_or(std::span<const d::Item> items, std::string_view key, float fallback) {
  const auto v = number(items, key);
  return v && !std::isnan(*v) ? to_f32(*v) : fallback;
}

// With global_too set, a GlobalObject value is accepted as well as a plain Object.
const d::Descriptor* object(std::span<const d::Item> items, std::string_view key, bool global_too) {
  const d::Value* v = find(items, key);
  if (!v) return nullptr;
  if (const auto* o = v->as<d::val::Object>()) return &o->d;
  if (global_too)
    if (const auto* o = v->as<d::val::GlobalObject>()) return &o->d;
  return nullptr;
}

const d::val::List* list(std::span<const d::Item> items, std::string_view key) {
  const d::Value* v = find(items, key);
  return v ? v->as<d::val::List>() : nullptr;
}

const d::Id* enumeration(std::span<const d::Item> items, std::string_view key) {
  const d::Value* v = find(items, key);
  const auto* e = v ? v->as<d::val::Enumerated>() : nullptr;
  return e ? &e->value : nullptr;
}

float unit(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Builds a stop from one list entry, or nothing when its colour is missing or of a class not
// handled here; parse then drops that stop.
std::optional<GrdStop> color_stop(const d::Descriptor& entry) {
  GrdStop stop;
  const d::Id* type = enumeration(entry.items, "Type");
  // Foreground and background stops carry no colour of their own, so the colour object is looked
  // up only for the other types, including a missing one.
  if (type && type->matches("FrgC")) {
    stop.kind = StopKind::Foreground;
  } else if (type && type->matches("BckC")) {
    stop.kind = StopKind::Background;
  } else {
    const d::Descriptor* c = object(entry.items, "Clr ", true);
    if (!c) return std::nullopt;
    const auto& it = c->items;
    if (c->class_id.matches("RGBC")) {
      stop.kind = StopKind::Rgb;
      // Components arrive as 0..255 and leave as 0..1, so 51 becomes 0.2. The unused fourth slot
      // is zero.
      stop.components = {unit(f(it, "Rd  ") / 255), unit(f(it, "Grn ") / 255), unit(f(it, "Bl  ") / 255), 0};
    } else if (c->class_id.matches("HSBC")) {
      stop.kind = StopKind::Hsb;
      float h = f(it, "H   ");
      // Hue wraps around instead of being clamped: 750 becomes 30, and -30 becomes 330 because
      // fmod keeps the sign and a turn is added. Exactly 360 is left as it is.
      if (h < 0 || h > 360) {
        h = std::fmod(h, 360.0f);
        if (h < 0) h += 360.0f;
      }
      stop.components = {h, unit(f(it, "Strt") / 100), unit(f(it, "Brgh") / 100), 0};
    } else if (c->class_id.matches("CMYC")) {
      stop.kind = StopKind::Cmyk;
      stop.components = {unit(f(it, "Cyn ") / 100), unit(f(it, "Mgnt") / 100), unit(f(it, "Ylw ") / 100),
                         unit(f(it, "Blck") / 100)};
    } else if (c->class_id.matches("LbCl")) {
      stop.kind = StopKind::Lab;
      // Lab is the one class kept in its own units, with lightness in 0..100 and the two colour
      // axes in -128..127.
      stop.components = {std::clamp(f(it, "Lmnc"), 0.0f, 100.0f), std::clamp(f(it, "A   "), -128.0f, 127.0f),
                         std::clamp(f(it, "B   "), -128.0f, 127.0f), 0};
    } else if (c->class_id.matches("Grsc")) {
      stop.kind = StopKind::Gray;
      stop.components = {unit(f(it, "Gry ") / 100), 0, 0, 0};
    } else {
      return std::nullopt;
    }
  }
  // Positions are stored on a scale of 0..4096, so 2048 becomes 0.5. Unlike the location, a
  // missing midpoint does not fall to 0 but to 50 percent, halfway between stops.
  stop.location = unit(f(entry.items, "Lctn") / 4096);
  stop.midpoint = unit(number_or(entry.items, "Mdpn", 50.0f) / 100);
  return stop;
}

// A missing opacity counts as 100 percent, so an incomplete entry is opaque and not invisible.
TransparencyStop transparency_stop(const d::Descriptor& entry) {
  return TransparencyStop{unit(f(entry.items, "Lctn") / 4096),
                          unit(number_or(entry.items, "Opct", 100.0f) / 100),
                          unit(number_or(entry.items, "Mdpn", 50.0f) / 100)};
}

}  // namespace

// A missing or NaN number reads as 0 here; values that need another default go through number_or
// directly.
float f(std::span<const d::Item> items, std::string_view key) {
  return number_or(items, key, 0.0f);
}

// Fails on a bad signature, version or descriptor, but skips single gradients and stops that
// cannot be read.
std::expected<std::vector<GrdGradient>, PsdError> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::unexpected(PsdError::unexpected_end(0, 4 - bytes.size()));
  std::array<std::uint8_t, 4> signature;
  std::memcpy(signature.data(), bytes.data(), 4);
  if (signature != psd::code("8BGR")) return std::unexpected(PsdError::bad_signature(signature, "8BGR"));
  if (bytes.size() < 6) return std::unexpected(PsdError::unexpected_end(4, 6 - bytes.size()));
  // The version is big-endian, so the bytes 0 and 5 give 5. The size check above makes both reads
  // valid.
  const std::uint16_t version = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  if (version != 5)
    return std::unexpected(PsdError::unsupported(
        fmt::format("gradient file version {} (only version 5, Photoshop 6 and later)", version)));
  Reader r(bytes.subspan(6));
  auto root = d::VersionedDescriptor::read(r);
  if (!root) return std::unexpected(root.error());
  std::vector<GrdGradient> out;
  if (const d::val::List* gradients = list(root->descriptor.items, "GrdL")) {
    // Entries past the cap are ignored without an error. The cap counts list entries, so skipped
    // ones use it up too.
    const std::size_t n = std::min(gradients->values.size(), MAX_GRADIENTS);
    for (std::size_t i = 0; i < n; ++i) {
      const auto* element = gradients->values[i].as<d::val::Object>();
      if (!element) continue;
      const d::Descriptor* grad = object(element->d.items, "Grad", true);
      if (!grad) continue;
      GrdGradient g;
      if (const d::Value* name = find(grad->items, "Nm  "))
        if (const auto* text = name->as<d::val::Text>()) g.name = text->s.to_string_lossy();
      const d::Id* form = enumeration(grad->items, "GrdF");
      // A missing form means an ordinary gradient. Noise gradients are still kept, along with
      // whatever stops they list.
      g.noise = form && form->matches("ClNs");
      if (const d::val::List* colors = list(grad->items, "Clrs")) {
        const std::size_t k = std::min(colors->values.size(), MAX_STOPS);
        // Unusable entries are passed over, so the stops may be fewer than the list and their
        // indexes need not match it.
        for (std::size_t j = 0; j < k; ++j)
          if (const auto* o = colors->values[j].as<d::val::Object>())
            if (auto stop = color_stop(o->d)) g.stops.push_back(*stop);
      }
      if (const d::val::List* alpha = list(grad->items, "Trns")) {
        const std::size_t k = std::min(alpha->values.size(), MAX_STOPS);
        for (std::size_t j = 0; j < k; ++j)
          if (const auto* o = alpha->values[j].as<d::val::Object>())
            g.transparency.push_back(transparency_stop(o->d));
      }
      out.push_back(std::move(g));
    }
  }
  // Covers a missing list, an empty one and one whose entries were all skipped, so a successful
  // result holds at least one gradient.
  if (out.empty()) return std::unexpected(PsdError::invalid("the gradient file holds no gradients"));
  return out;
}

}  // namespace ostrel::psd::grd
