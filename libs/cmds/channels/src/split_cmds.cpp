/*
 * Turns the channels of the active document into separate grey documents, and builds a colour
 * document out of open grey ones. Both commands follow the same course: check the request, weigh
 * the memory, fill the results one part of the canvas at a time through a SourceReader, and change
 * the session's list of documents last, so a refusal or a failed read on the way leaves that list
 * as it was. Sources are closed before results are added, which makes the returned indices fit the
 * final list. The merge and the check that enables it share one rule for default candidates,
 * mergeable.
 */
#include "split_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "alpha_cmds.hpp"
#include "channel_cmds.hpp"
#include "channel_refs.hpp"
#include "channel_sources.hpp"
#include "channel_tiles.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::split_cmds {
namespace {

using base::json::Value;
using channel_cmds::bad;
using channel_cmds::Plane;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

constexpr std::string_view MERGE = "channel.merge";

// The first letter of each colour channel's name, by the mode the channels are named after.
std::string_view channel_letters(color::ColorMode mode) {
  // The length of the string counts as much as its letters: split uses it as the number of colour
  // planes to read and as the offset of the first alpha channel among its results.
  switch (color::layer_mode(mode)) {
    case color::ColorMode::Grayscale:
      return "G";
    case color::ColorMode::Cmyk:
      return "CMYB";
    case color::ColorMode::Lab:
      return "LAB";
    default:
      return "RGB";
  }
}

// Colour and alpha channels are counted together: a document with one colour channel and no alpha
// channels is refused, while the same document with one alpha channel reaches 2 and passes.
std::expected<void, std::string> can_split(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Document& document = state->document();
  if (engine::channel_view::color_channel_count(document.mode) + document.channels.size() < 2)
    return std::unexpected(std::string("only one channel to split"));
  return {};
}

// Results are ordered colour channels first, then alpha channels in document order, and the
// returned indices keep that order.
EngineResult<Value> split(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& source = state->document();
  const Rect canvas = channel_cmds::canvas_of(source);
  const std::string_view letters = channel_letters(source.mode);
  // One grey document a channel, filled a part of the canvas at a time from the merged image's
  // samples and the alpha channels over the part: what they store and one part's planes are
  // weighed first.
  const std::size_t count = letters.size() + source.channels.size();
  // An RGB document with one alpha channel gives a count of 3 + 1 = 4 grey surfaces. The
  // saturating product stays at the largest value instead of wrapping round to a small one that
  // would be let through.
  const std::uint64_t stored = base::sat_mul(
      std::uint64_t{count},
      engine::allocation::surface_bytes(canvas, {color::ColorMode::Grayscale, source.depth, true}));
  if (auto room = channel_cmds::admit_parts(canvas, sizeof(float) * (letters.size() + 2), stored,
                                            "Split Channels");
      !room)
    return fail(std::move(room.error()));
  std::vector<doc::Document> made;
  // For a document named "Doc" in RGB this makes "Doc_R", "Doc_G" and "Doc_B"; an alpha channel
  // "Alpha 1" then adds "Doc_Alpha 1".
  for (const char letter : letters)
    made.push_back(alpha_cmds::blank_gray_document(fmt::format("{}_{}", source.name, letter), source));
  for (const doc::AlphaChannel& channel : source.channels)
    made.push_back(alpha_cmds::blank_gray_document(fmt::format("{}_{}", source.name, channel.name), source));
  channel_cmds::SourceReader merged({&source, std::nullopt, state->active, {}, false, false});
  for (const Rect& rect : channel_cmds::parts_of(canvas)) {
    auto planes = merged.samples(0, letters.size(), rect);
    if (!planes) return fail(std::move(planes.error()));
    for (std::size_t c = 0; c < planes->size(); ++c) alpha_cmds::write_gray(made[c], (*planes)[c], rect);
    // Alpha planes land after the colour ones: with three letters, alpha channel 0 fills made[3].
    // This depends on the order in which the two loops above filled the vector.
    for (std::size_t i = 0; i < source.channels.size(); ++i)
      alpha_cmds::write_gray(made[letters.size() + i], channel_cmds::read_plane(source.channels[i].surface, rect), rect);
  }
  for (doc::Document& document : made) alpha_cmds::prune_gray(document);
  const Value* close_value = engine::params::member(params, "closeOriginal");
  // The original is closed unless closeOriginal is the boolean false; a missing or non-boolean
  // value closes it too. From here on source and state must not be used, since they refer to the
  // document that may just have gone.
  if (!(close_value && close_value->is_boolean() && !close_value->get<bool>())) session.close(*session.active);
  Value indices = Value::array();
  for (doc::Document& document : made) indices.push_back(session.add_document(std::move(document), std::nullopt));
  return Value{{"documents", std::move(indices)}};
}

// Two candidates are enough to enable the command. The count a given mode needs, three or four, is
// checked by merge once the mode is known.
std::expected<void, std::string> can_merge(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  if (mergeable(session).size() < 2)
    return std::unexpected(std::string("Merge Channels needs at least two open grayscale documents of the same size"));
  return {};
}

struct MergeMode {
  color::ColorMode mode;
  std::string_view name;  // as messages print it
  std::size_t channels;
};

// Listed order decides the channel: the first document becomes the first channel of the mode, the
// second the next. The first one also supplies the size, depth and resolution of the result.
EngineResult<Value> merge(Session& session, const Value& params) {
  MergeMode mode{color::ColorMode::Rgb, "Rgb", 3};
  if (const Value* m = engine::params::member(params, "mode"); m && m->is_string()) {
    const std::string& text = m->get_ref<const std::string&>();
    if (text == "cmyk") {
      mode = {color::ColorMode::Cmyk, "Cmyk", 4};
    } else if (text == "lab") {
      mode = {color::ColorMode::Lab, "Lab", 3};
    } else if (text != "rgb") {
      return fail(bad(MERGE, fmt::format("unknown mode `{}`", base::echoed(text))));
    }
  }
  std::vector<std::size_t> list;
  if (const Value* d = engine::params::member(params, "documents"); d && d->is_array()) {
    for (const Value& element : *d) {
      const std::optional<std::uint64_t> index = engine::params::non_negative(element);
      if (!index || *index >= session.docs.size()) return fail(bad(MERGE, "bad document index"));
      list.push_back(static_cast<std::size_t>(*index));
    }
  } else {
    // Without an explicit array the candidates are cut to what the mode takes, so a default merge
    // makes no alpha channels. Extra documents are taken up when the caller lists them.
    list = mergeable(session);
    if (list.size() > mode.channels) list.resize(mode.channels);
  }
  if (list.size() < mode.channels)
    return fail(bad(MERGE, fmt::format("{} needs {} grayscale documents, got {}", mode.name, mode.channels, list.size())));
  // Looks for each entry among those before it. In [0, 1, 0] the third entry is found at position
  // 0 and refused; let through, it would make the closing loop at the end close index 0 twice.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list[i]) != list.begin() + static_cast<std::ptrdiff_t>(i))
      return fail(bad(MERGE, fmt::format("document {} is listed more than once", list[i])));
  }
  const doc::Document& reference = session.docs[list.front()].document();
  std::vector<channel_cmds::SourceReader> readers;
  for (const std::size_t index : list) {
    const engine::DocState& state = session.docs[index];
    const doc::Document& document = state.document();
    if (document.mode != color::ColorMode::Grayscale || document.size.width != reference.size.width ||
        document.size.height != reference.size.height)
      return fail(bad(MERGE, fmt::format("\"{}\" is not a grayscale document of the same size", document.name)));
    // The readers are given pointers to the open documents, so the session's list has to stay
    // unchanged until they are cleared.
    readers.emplace_back(channel_cmds::Source{&document, std::nullopt, state.active, {}, true, false});
  }

  const Value* name_value = engine::params::member(params, "name");
  doc::Document merged(name_value && name_value->is_string() ? name_value->get<std::string>() : std::string("Untitled"),
                       reference.size.width, reference.size.height, mode.mode, reference.depth);
  merged.resolution_dpi = reference.resolution_dpi;
  merged.resolution_given = reference.resolution_given;
  const Rect canvas = channel_cmds::canvas_of(merged);
  const std::size_t stride = mode.channels + 1;
  // The merged document is filled a part of the canvas at a time from the grey documents' planes
  // over the part: what it stores and one part's planes are weighed first. Documents listed
  // beyond what the mode takes become alpha channels.
  const color::PixelFormat alpha_format{color::ColorMode::Grayscale, merged.depth, false};
  // Cannot go below zero, because the list was checked to hold at least mode.channels entries.
  // Five documents merged as RGB leave 2, named "Alpha 1" and "Alpha 2".
  const std::size_t extra = readers.size() - mode.channels;
  const std::uint64_t stored =
      base::sat_add(engine::allocation::surface_bytes(canvas, {mode.mode, reference.depth, true}),
                    base::sat_mul(std::uint64_t{extra}, engine::allocation::surface_bytes(canvas, alpha_format)));
  if (auto room = channel_cmds::admit_parts(canvas, sizeof(float) * (readers.size() + stride), stored,
                                            "Merge Channels");
      !room)
    return fail(std::move(room.error()));
  doc::Layer layer = doc::Layer::raster("Background", {mode.mode, reference.depth, true});
  layer.locks.transparency = true;
  layer.locks.position = true;
  raster::Surface& pixels = *layer.content.raster();
  std::vector<doc::AlphaChannel> alphas(extra);
  for (std::size_t i = 0; i < extra; ++i) {
    alphas[i].name = fmt::format("Alpha {}", i + 1);
    alphas[i].surface = raster::Surface(alpha_format);
  }
  std::vector<float> samples;
  for (const Rect& rect : channel_cmds::parts_of(canvas)) {
    std::vector<Plane> planes;
    for (channel_cmds::SourceReader& reader : readers) {
      auto plane = reader.planes(rect);
      if (!plane) return fail(std::move(plane.error()));
      planes.push_back(std::move(plane->front()));
    }
    const std::size_t n = static_cast<std::size_t>(rect.area());
    // Each pixel has one sample more than the mode has channels. Filling with 1 first leaves that
    // last one, the alpha, opaque. For RGB the stride is 4, so channel 1 of pixel 2 goes to 2 * 4
    // + 1 = 9.
    samples.assign(n * stride, 1.0f);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t c = 0; c < mode.channels; ++c) samples[k * stride + c] = planes[c][k];
    pixels.write_region(rect, samples);
    for (std::size_t i = 0; i < extra; ++i) channel_cmds::write_plane(alphas[i].surface, planes[mode.channels + i], rect);
  }
  pixels.prune();
  merged.layers.push_back(std::move(layer));
  for (doc::AlphaChannel& channel : alphas) {
    channel.surface.prune();
    merged.channels.push_back(std::move(channel));
  }
  // Must come before the closing loop, which removes the documents the readers were made from.
  readers.clear();

  std::vector<std::size_t> closing = list;
  // Highest index first, so that closing one document does not shift those still to be closed: for
  // the list 0, 2, 1 the order is 2, 1, 0.
  std::ranges::sort(closing, std::greater<>());
  for (const std::size_t index : closing) session.close(index);
  return Value{{"document", session.add_document(std::move(merged), std::nullopt)}};
}

}  // namespace

std::vector<std::size_t> mergeable(const Session& session) {
  std::vector<std::size_t> out;
  const engine::DocState* active = session.active_doc();
  if (!active) return out;
  const doc::Document& reference = active->document();
  // The active document sets the size to match even when it is not grey itself; it is then left
  // out of the result.
  if (reference.mode == color::ColorMode::Grayscale) out.push_back(*session.active);
  for (std::size_t i = 0; i < session.docs.size(); ++i) {
    if (i == *session.active) continue;
    const doc::Document& document = session.docs[i].document();
    if (document.mode == color::ColorMode::Grayscale && document.size.width == reference.size.width &&
        document.size.height == reference.size.height)
      out.push_back(i);
  }
  return out;
}

void install(engine::Installer& in) {
  in.bind("channel.split", can_split, split);
  in.bind("channel.merge", can_merge, merge);
}

}  // namespace ostrel::cmds::split_cmds
