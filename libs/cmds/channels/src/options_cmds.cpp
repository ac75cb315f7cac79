/*
 * Carries out channel.options, which edits either one alpha or spot channel of the active document
 * or the settings of the Quick Mask. The params are read into an Options, where an absent field
 * means keep the present value, and apply() lays them over a channel record. A stored channel is
 * changed inside a session edit. The Quick Mask settings are tried on a scratch record first, and
 * the session takes them only once the edit of an existing Quick Mask has succeeded.
 */
#include "options_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>

#include "channel_cmds.hpp"
#include "channel_refs.hpp"
#include "channel_sources.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::options_cmds {
namespace {

using base::json::Value;
using channel_cmds::bad;
using channel_cmds::ChannelRef;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

constexpr std::string_view OPTIONS = "channel.options";

// What the dialog was given; a value of the wrong type counts as not given.
struct Options {
  std::optional<std::string> name;
  std::optional<std::string> indicates;
  std::optional<color::Color> color;
  std::optional<float> opacity;
  // Matters for spot channels only; apply() prefers it to `opacity` there.
  std::optional<float> solidity;
};

// The params carry percentages and the records fractions: 50 gives 0.5, 250 is held at 1 and -10
// at 0.
float percent(const Value& v) {
  return std::clamp(static_cast<float>(v.get<double>() / 100.0), 0.0f, 1.0f);
}

Options read_options(const Value& params) {
  Options o;
  if (const Value* v = engine::params::member(params, "name"); v && v->is_string()) {
    std::string text = v->get<std::string>();
    // isspace is defined only for EOF and values an unsigned char can hold, so the bytes of UTF-8
    // text, negative where char is signed, are converted first.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
    text.erase(text.begin(), std::ranges::find_if_not(text, blank));
    // A name of nothing but blanks counts as not given, and the channel keeps the one it has.
    if (!text.empty()) o.name = std::move(text);
  }
  if (const Value* v = engine::params::member(params, "indicates"); v && v->is_string())
    o.indicates = v->get<std::string>();
  if (engine::params::member(params, "color")) {
    const engine::params::ColorValue c = engine::params::color_param(params, "color", {1, 0, 0, 1});
    // Only the three colour components are taken over; the fourth one read with them is dropped.
    o.color = color::Color{color::ColorMode::Rgb, {c[0], c[1], c[2], 0}, 1};
  }
  if (const Value* v = engine::params::member(params, "opacity"); v && v->is_number()) o.opacity = percent(*v);
  if (const Value* v = engine::params::member(params, "solidity"); v && v->is_number()) o.solidity = percent(*v);
  return o;
}

// The dialog's rules on one channel record; the pixels are never touched, since switching between
// masked and selected areas changes only how the values are shown.
EngineResult<void> apply(doc::AlphaChannel& channel, const Options& o) {
  if (o.name) channel.name = *o.name;
  // Without `indicates` the kind stays as it is, and the values go to the record in use: the spot
  // ink or the overlay. For a spot channel solidity wins over opacity, so solidity 30 given with
  // opacity 80 stores 0.3.
  if (!o.indicates) {
    if (channel.spot) {
      if (o.color) channel.spot->first = *o.color;
      if (o.solidity) {
        channel.spot->second = *o.solidity;
      } else if (o.opacity) {
        channel.spot->second = *o.opacity;
      }
    } else {
      if (o.color) channel.color = *o.color;
      if (o.opacity) channel.opacity = *o.opacity;
    }
    return {};
  }
  if (*o.indicates == "spot") {
    // Each value falls back in turn: what was given, then the ink the channel already has, then
    // the overlay colour or a solidity of 0. A given opacity plays no part, and the overlay fields
    // stay stored beside the ink.
    const color::Color ink = o.color ? *o.color : channel.spot ? channel.spot->first : channel.color;
    const float solidity = o.solidity ? *o.solidity : channel.spot ? channel.spot->second : 0.0f;
    channel.spot = std::pair{ink, solidity};
    return {};
  }
  const Value text(*o.indicates);
  const std::optional<doc::ColorIndicates> indicates = channel_cmds::indicates_param(&text);
  if (!indicates) return fail(bad(OPTIONS, fmt::format("unknown `indicates` {}", *o.indicates)));
  channel.indicates = *indicates;
  // Ink and solidity are dropped with the spot record; the overlay colour and opacity kept beside
  // it count again unless new ones are given.
  channel.spot.reset();
  if (o.color) channel.color = *o.color;
  if (o.opacity) channel.opacity = *o.opacity;
  return {};
}

// The value an untouched Quick Mask holds over the whole canvas under each setting.
float blank_value(doc::ColorIndicates indicates) {
  return indicates == doc::ColorIndicates::MaskedAreas ? 1.0f : 0.0f;
}

// Every value of the surface over the canvas lies within `tolerance` of `value`; read a tile at a
// time, and not at all where the surface stores nothing.
bool all_near(const raster::Surface& surface, const geom::Rect& canvas, float value, float tolerance) {
  const auto near = [&](float v) { return std::abs(v - value) <= tolerance; };
  const std::size_t stride = surface.format().channels();
  bool default_seen = false;
  std::vector<float> samples;
  for (const geom::TileCoord coord : canvas.tiles()) {
    // Cut to the canvas, so that samples of an edge tile beyond it have no say.
    const geom::Rect rect = coord.rect().intersect(canvas);
    if (surface.tiles().contains(coord)) {
      surface.read_region_into(rect, samples);
      // Only the first sample of each pixel is compared; the stride steps over any others.
      for (std::size_t k = 0; k < samples.size(); k += stride)
        if (!near(samples[k])) return false;
    } else if (!default_seen) {
      // Tiles that aren't stored all share the default pixel, so one test answers for every one of
      // them.
      default_seen = true;
      if (!near(surface.default_pixel().at(0))) return false;
    }
  }
  return true;
}

// A Quick Mask entered without a selection and still untouched is the blank of its setting; it
// becomes the blank of the new one, so that leaving Quick Mask mode still gives no selection.
void switch_blank(doc::Document& document, doc::AlphaChannel& mask, doc::ColorIndicates wanted) {
  // Compares with the setting the mask still has, so this must run before the caller stores the
  // new one.
  if (!document.quick_mask_unselected || wanted == mask.indicates) return;
  const geom::Rect canvas = channel_cmds::canvas_of(document);
  // Half of one 8-bit step.
  constexpr float HALF_STEP = 0.5f / 255.0f;
  if (!all_near(mask.surface, canvas, blank_value(mask.indicates), HALF_STEP)) return;
  // For selected areas the new surface is left without a fill, as its blank is 0; masked areas
  // need the canvas filled with 1.
  mask.surface = raster::Surface(color::PixelFormat{color::ColorMode::Grayscale, document.depth, false});
  if (wanted == doc::ColorIndicates::MaskedAreas) {
    const float one[1] = {1};
    mask.surface.fill_rect(canvas, one);
  }
}

// Dereferences the active document without a test, so a caller must have found one first.
Value panel(const Session& session) {
  return engine::channels_json::channels_json(*session.active_doc());
}

EngineResult<Value> options(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* value = engine::params::member(params, "channel");
  const std::optional<ChannelRef> ref = value ? channel_cmds::parse_ref(*value, state->document()) : std::nullopt;
  if (!ref) return fail(bad(OPTIONS, "missing or unknown `channel`"));
  const Options o = read_options(params);

  if (ref->kind == ChannelRef::Kind::Alpha && ref->index < state->document().channels.size()) {
    // The index was checked against the channel list just above, and the edit relies on that
    // check.
    const auto index = static_cast<std::size_t>(ref->index);
    auto done = session.edit("Channel Options", [&](doc::Document& document, std::optional<doc::LayerId>&) {
      return apply(document.channels[index], o);
    });
    if (!done) return fail(std::move(done.error()));
    return panel(session);
  }
  if (ref->kind != ChannelRef::Kind::QuickMask)
    return fail(bad(OPTIONS, "`channel` must be an alpha/spot channel or \"quickMask\""));

  // The session's settings dressed as a channel, so that apply() serves the Quick Mask too. A
  // given name ends with this record, since only colour, opacity and `indicates` are carried on.
  doc::AlphaChannel record;
  record.name = "Quick Mask";
  record.color = session.quick_mask_options.color;
  record.opacity = session.quick_mask_options.opacity;
  record.indicates = session.quick_mask_options.indicates;
  if (auto applied = apply(record, o); !applied) return fail(std::move(applied.error()));
  // apply() accepts "spot" for any record, so the refusal has to come here, before the session or
  // the document is touched.
  if (record.spot) return fail(bad(OPTIONS, "Quick Mask can't be a spot channel"));
  const engine::channel_view::QuickMaskOptions wanted{record.color, record.opacity, record.indicates};
  // Without a Quick Mask in the document there is nothing to edit: the settings wait in the
  // session for the next one, and no edit is made.
  if (!state->document().quick_mask) {
    session.quick_mask_options = wanted;
    return panel(session);
  }
  auto done = session.edit("Quick Mask Options", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::AlphaChannel& mask = *document.quick_mask;
    switch_blank(document, mask, wanted.indicates);
    mask.color = wanted.color;
    mask.opacity = wanted.opacity;
    mask.indicates = wanted.indicates;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // Stored last, so that a refused edit leaves the session's settings as they were.
  session.quick_mask_options = wanted;
  return panel(session);
}

}  // namespace

void install(engine::Installer& in) {
  in.bind("channel.options", engine::commands::has_doc, options).own_words("channel.options", {"channel"});
}

}  // namespace ostrel::cmds::options_cmds
