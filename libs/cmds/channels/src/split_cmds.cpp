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
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"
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

std::expected<void, std::string> can_split(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Document& document = state->document();
  if (engine::channel_view::color_channel_count(document.mode) + document.channels.size() < 2)
    return std::unexpected(std::string("only one channel to split"));
  return {};
}

EngineResult<Value> split(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& source = state->document();
  const Rect canvas = channel_cmds::canvas_of(source);
  std::vector<doc::Document> made;
  {
    const std::string_view letters = channel_letters(source.mode);
    auto planes = channel_cmds::native_planes(source, std::nullopt, 0, letters.size());
    if (!planes) return fail(std::move(planes.error()));
    for (std::size_t c = 0; c < planes->size(); ++c) {
      made.push_back(
          alpha_cmds::gray_document(fmt::format("{}_{}", source.name, letters[c]), source, (*planes)[c]));
    }
  }
  for (const doc::AlphaChannel& channel : source.channels) {
    made.push_back(alpha_cmds::gray_document(fmt::format("{}_{}", source.name, channel.name), source,
                                             channel_cmds::read_plane(channel.surface, canvas)));
  }
  const Value* close_value = engine::params::member(params, "closeOriginal");
  if (!(close_value && close_value->is_boolean() && !close_value->get<bool>())) session.close(*session.active);
  Value indices = Value::array();
  for (doc::Document& document : made) indices.push_back(session.add_document(std::move(document), std::nullopt));
  return Value{{"documents", std::move(indices)}};
}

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
    list = mergeable(session);
    if (list.size() > mode.channels) list.resize(mode.channels);
  }
  if (list.size() < mode.channels)
    return fail(bad(MERGE, fmt::format("{} needs {} grayscale documents, got {}", mode.name, mode.channels, list.size())));
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list[i]) != list.begin() + static_cast<std::ptrdiff_t>(i))
      return fail(bad(MERGE, fmt::format("document {} is listed more than once", list[i])));
  }
  const doc::Document& reference = session.docs[list.front()].document();
  std::vector<Plane> planes;
  for (const std::size_t index : list) {
    const engine::DocState& state = session.docs[index];
    const doc::Document& document = state.document();
    if (document.mode != color::ColorMode::Grayscale || document.size.width != reference.size.width ||
        document.size.height != reference.size.height)
      return fail(bad(MERGE, fmt::format("\"{}\" is not a grayscale document of the same size", document.name)));
    auto plane = channel_cmds::gray_plane(document, std::nullopt, state.active, channel_cmds::ChannelRef{});
    if (!plane) return fail(std::move(plane.error()));
    planes.push_back(std::move(*plane));
  }

  const Value* name_value = engine::params::member(params, "name");
  doc::Document merged(name_value && name_value->is_string() ? name_value->get<std::string>() : std::string("Untitled"),
                       reference.size.width, reference.size.height, mode.mode, reference.depth);
  merged.resolution_dpi = reference.resolution_dpi;
  merged.resolution_given = reference.resolution_given;
  const Rect canvas = channel_cmds::canvas_of(merged);
  doc::Layer layer = doc::Layer::raster("Background", {mode.mode, reference.depth, true});
  layer.locks.transparency = true;
  layer.locks.position = true;
  raster::Surface& pixels = *layer.content.raster();
  auto positions = raster::tile_driver::positions(canvas);
  if (!positions) return fail(EngineError::failed(positions.error().message()));
  const raster::tile_driver::Source source(pixels);
  const std::size_t width = static_cast<std::size_t>(canvas.width());
  const std::size_t stride = mode.channels + 1;
  auto written = raster::tile_driver::run(pixels, *positions, [&](const raster::tile_driver::Position& at) {
    return raster::tile_driver::edit_samples(source, at, [&](std::span<float> samples) {
      float* out = samples.data();
      for (std::int32_t y = at.rect.y0; y < at.rect.y1; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        for (std::int32_t x = at.rect.x0; x < at.rect.x1; ++x, out += stride) {
          const std::size_t k = row + static_cast<std::size_t>(x);
          for (std::size_t c = 0; c < mode.channels; ++c) out[c] = planes[c][k];
          out[mode.channels] = 1.0f;
        }
      }
      return true;
    });
  }, {.prune = true});
  if (!written) return fail(channel_cmds::pass_stopped(written.error()));
  merged.layers.push_back(std::move(layer));
  // Documents listed beyond what the mode takes become alpha channels.
  for (std::size_t i = mode.channels; i < planes.size(); ++i) {
    doc::AlphaChannel channel;
    channel.name = fmt::format("Alpha {}", i - mode.channels + 1);
    channel.surface = channel_cmds::plane_surface(planes[i], canvas, {color::ColorMode::Grayscale, merged.depth, false});
    merged.channels.push_back(std::move(channel));
  }
  planes.clear();

  std::vector<std::size_t> closing = list;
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
