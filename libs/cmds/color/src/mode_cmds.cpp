// Image > Mode > RGB Color, Grayscale, CMYK Color and Lab Color: a conversion into a destination
// profile, or, from Multichannel, the inks flattened into one Background layer.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "profile_cmds.hpp"

namespace ostrel::cmds::color_cmds {

using base::json::Value;
using color::ColorMode;

namespace {

// The cast to unsigned char matters: `std::tolower` is undefined for negative values other than
// EOF, which a signed char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The rendered or directly mapped pixels of a Multichannel document as one layer of `target`.
EngineResult<Value> flatten_multichannel(Session& session, ColorMode target) {
  if (target != ColorMode::Grayscale && target != ColorMode::Rgb && target != ColorMode::Cmyk &&
      target != ColorMode::Lab) {
    return fail(EngineError::failed(
        fmt::format("a Multichannel document can't be converted to {}", base::enum_name(target))));
  }
  // Set inside the edit and read after it, to report which of the two routes produced the pixels.
  bool direct = false;
  auto done = session.edit("Mode Change", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    std::vector<doc::AlphaChannel> inks;
    std::vector<doc::AlphaChannel> plain;
    // Spot channels become the picture and the others are kept as channels of the result. Order is
    // preserved, which matters because ink k later fills component k.
    for (doc::AlphaChannel& ch : d.channels) (ch.spot ? inks : plain).push_back(std::move(ch));
    const std::size_t n = color::channels(target);
    // The inks map straight to components only when their number fits the target: one for
    // Grayscale, three for RGB or Lab, four for CMYK. Three inks going to CMYK, for example, are
    // rendered and converted by appearance instead.
    direct = (inks.size() == 1 && target == ColorMode::Grayscale) || (inks.size() == 4 && target == ColorMode::Cmyk) ||
             (inks.size() == 3 && (target == ColorMode::Rgb || target == ColorMode::Lab));
    // The document size is unsigned but rectangles use signed coordinates, so each side is capped
    // at INT32_MAX before the cast.
    const std::int32_t width = static_cast<std::int32_t>(std::min<std::uint32_t>(d.size.width, INT32_MAX));
    const std::int32_t height = static_cast<std::int32_t>(std::min<std::uint32_t>(d.size.height, INT32_MAX));
    const color::PixelFormat format{target, d.depth, true};
    // The default pixel has n + 1 zeros, colour components then alpha, so whatever isn't written
    // stays transparent. With an empty canvas this surface is used as it is.
    raster::Surface surface = raster::Surface::with_default(format, std::vector<float>(n + 1, 0.0f));
    const geom::Rect canvas{0, 0, width, height};
    if (!canvas.is_empty()) {
      // The new samples, the inks' coverage or the render they are read from, and the new tiles.
      const std::uint64_t per_pixel = (n + 1) * sizeof(float) + sizeof(raster::Rgba) + format.bytes_per_pixel();
      // The saturating product keeps a huge canvas from wrapping round to a small byte count and
      // being admitted. For RGB, the float buffer alone accounts for 4 floats, or 16 bytes, per
      // pixel.
      if (auto room = engine::allocation::admit_bytes(base::sat_mul(canvas.area(), per_pixel), "the mode change"); !room)
        return room;
      std::vector<float> buffer;
      try {
        buffer.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * (n + 1));
      } catch (const std::bad_alloc&) {
        return fail(EngineError::failed("not enough memory for the mode change; the document was not changed"));
      }
      const std::size_t pixels = buffer.size() / (n + 1);
      if (direct) {
        for (std::size_t k = 0; k < n; ++k) {
          const std::vector<float> coverage = inks[k].surface.read_region(canvas);
          for (std::size_t p = 0; p < pixels; ++p) {
            const float v = coverage[p];
            // Coverage counts ink, so CMYK takes it unchanged and the other modes invert it:
            // coverage 0.8 stays 0.8 in CMYK but becomes 0.2 in Grayscale or RGB. Samples are
            // interleaved with a stride of n + 1, so pixel 2 of an RGB buffer starts at index 8.
            buffer[p * (n + 1) + k] = target == ColorMode::Cmyk ? v : 1.0f - v;
          }
        }
      } else {
        // The render uses a copy holding just the spot channels, so the plain channels, already
        // moved out of `d`, play no part in the appearance.
        doc::Document inked = d;
        inked.channels = inks;
        auto rendered = compose::render_tiled(inked, canvas, 256);
        if (!rendered) return fail(EngineError::failed(rendered.error().message()));
        for (std::size_t p = 0; p < pixels; ++p) {
          raster::Rgba px = rendered->pixels[p];
          // Alpha is forced to 1 before the conversion to the target format, so the pixel is
          // converted as an opaque colour.
          px[3] = 1.0f;
          raster::from_rgba_into(format, px, std::span<float>(buffer.data() + p * (n + 1), n + 1));
        }
      }
      // Both routes end with an opaque layer; the direct one has not written alpha until now, and
      // the buffer began as zeros.
      for (std::size_t p = 0; p < pixels; ++p) buffer[p * (n + 1) + n] = 1.0f;
      surface.write_region(canvas, buffer);
      surface.prune();
    }
    doc::Layer background("Background", doc::LayerContent(std::move(surface)));
    // The id is taken while `background` still owns the layer, before it is moved into the list.
    // The old layers are about to go, so the active id must point at the new one.
    active = background.id;
    d.layers.clear();
    d.layers.push_back(std::move(background));
    d.channels = std::move(plain);
    d.mode = target;
    // A profile of another colour space would tag the new pixels wrongly in every saved file.
    if (d.icc_profile) {
      auto embedded = profile_from_bytes(d.icc_profile);
      // A profile that can't be parsed is dropped too, since its colour space can't be shown to
      // match.
      if (!embedded || (*embedded)->color_space.kind() != space_of(target)) d.icc_profile.reset();
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"mode", lower(base::enum_name(target))},
               {"from", "multichannel"},
               {"converted", direct ? "channels" : "appearance"}};
}

}  // namespace

// Converts the active document to `target` through a profile. Leaving Multichannel is handled
// first by the flattening route, which takes no profile, intent or black point setting from the
// parameters.
EngineResult<Value> convert_mode(Session& session, ColorMode target, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  if (document.mode == ColorMode::Multichannel && target != ColorMode::Multichannel)
    return flatten_multichannel(session, target);
  const Value* given = params::member(params, "profile");
  // Choosing the current mode without a profile is a successful no-op that returns null and makes
  // no edit. With a `profile` key the conversion still runs, so an RGB document can move to
  // another RGB profile.
  if (target == document.mode && !given) return Value();
  std::shared_ptr<const cms::Profile> profile;
  if (given && given->is_string()) {
    auto resolved = session.color.resolve(given->get<std::string>(), &document, target);
    if (!resolved) return fail(std::move(resolved.error()));
    profile = std::move(*resolved);
  } else {
    // Without a profile name, the session's working profile for the target mode is used.
    profile = session.color.working(target);
  }
  // Checked for named and working profiles alike, before the edit starts: a CMYK profile given for
  // an RGB target is refused here.
  if (mode_of_space(profile->color_space) != std::optional(target)) {
    return fail(EngineError::failed(fmt::format("profile `{}` is {}, not {}", profile->description,
                                                profile->color_space.debug_string(), base::enum_name(target))));
  }
  auto intent = intent_param(params, settings_intent(session));
  if (!intent) return fail(std::move(intent.error()));
  const bool bpc = bool_param(params, "bpc", session.color.settings.bpc);
  auto done = session.edit("Mode Change", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    return convert_document(d, profile, *intent, bpc);
  });
  if (!done) return fail(std::move(done.error()));
  // The result reports the values actually used, including those filled in from the settings.
  return Value{{"profile", profile->description}, {"intent", std::string(intent_word(*intent))}, {"bpc", bpc}};
}

}  // namespace ostrel::cmds::color_cmds
