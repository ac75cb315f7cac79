/*
 * Looks for the filter kinds that carry colours to paint with, copies the one it finds and
 * converts the colours in the copy. The filter passed in is left unchanged, and an empty result
 * tells the caller to go on using it as it is. The variant holds one kind at a time, so at most
 * one of the tests below matches and their order does not matter.
 */
#include "document_colours.hpp"

#include <utility>
#include <variant>

#include "ostrel/color/linear_light.hpp"

namespace ostrel::cmds::filters {

namespace af = algo::filters;

std::optional<algo::FilterParams> in_document_colours(const algo::FilterParams& filter,
                                                      const color::light::ColorIntake& colours) {
  if (!colours.decodes()) return std::nullopt;
  std::optional<algo::FilterParams> out;
  // `fields` are pointers to members: the fold converts each named colour in the copy, and
  // everything else in the struct is carried over untouched.
  const auto take = [&]<class F>(const F& given, auto... fields) {
    F decoded = given;
    ((decoded.*fields = colours.rgba(decoded.*fields)), ...);
    out = algo::FilterParams(std::move(decoded));
  };
  if (const auto* f = std::get_if<af::Fibers>(&filter)) take(*f, &af::Fibers::foreground, &af::Fibers::background);
  if (const auto* f = std::get_if<af::ColorToAlpha>(&filter)) take(*f, &af::ColorToAlpha::color);
  if (const auto* f = std::get_if<af::Pointillize>(&filter)) take(*f, &af::Pointillize::background);
  if (const auto* f = std::get_if<af::Tiles>(&filter)) take(*f, &af::Tiles::foreground, &af::Tiles::background);
  if (const auto* f = std::get_if<af::FilterGallery>(&filter)) {
    af::FilterGallery decoded = *f;
    // All three colours of each effect are converted, whether or not that effect uses them.
    for (algo::artistic::GalleryEffect& e : decoded.effects) {
      e.foreground = colours.rgba(e.foreground);
      e.background = colours.rgba(e.background);
      e.color = colours.rgba(e.color);
    }
    out = algo::FilterParams(std::move(decoded));
  }
  if (const auto* f = std::get_if<af::LightingEffects>(&filter)) {
    // A light's colour scales the samples it falls on, channel by channel, as an adjustment's colour
    // does: the lighting itself stays in the document's linear light.
    af::LightingEffects decoded = *f;
    for (af::Light& light : decoded.lights) light.color = colours.stored_rgb(light.color);
    out = algo::FilterParams(std::move(decoded));
  }
  return out;
}

}  // namespace ostrel::cmds::filters
