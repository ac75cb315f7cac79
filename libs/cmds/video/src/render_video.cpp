// Render Video: every frame of the timeline as a numbered image file, or all of them as one looping
// animated GIF, each frame in an adaptive palette of its own.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "ostrel/algo/palette.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/io.hpp"
#include "video_cmds.hpp"

namespace ostrel::cmds::video {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;
namespace palette = algo::palette;

constexpr std::string_view RENDER = "file.export.renderVideo";
constexpr std::uint64_t MAX_FRAMES = 1000000;
constexpr std::uint64_t MAX_GIF_PIXELS = 64 * 1048576;
constexpr std::uint32_t MAX_SIDE = 2147483647;

bool is_gif(std::string_view format) {
  return format.size() == 3 && (format[0] | 0x20) == 'g' && (format[1] | 0x20) == 'i' && (format[2] | 0x20) == 'f';
}

EngineError cancelled() { return EngineError::failed("render cancelled"); }

// The document as it shows frame i.
doc::Document frame_document(const doc::Document& snapshot, std::uint64_t i) {
  doc::Document frame = snapshot;
  if (frame.timeline) frame.timeline->current = i;
  sync_layers(frame.layers, i);
  return frame;
}

// An output name that stays inside the output folder.
EngineResult<void> inside(const std::string& name) {
  if (file_routines::one_component(name)) return {};
  return fail(bad(RENDER, fmt::format("the frames would be written as `{}`, which is not a file name inside `dir`", name)));
}

}  // namespace

EngineResult<codecs::web::GifFrame> gif_frame(std::span<raster::Rgba> pixels, std::size_t width, std::uint16_t delay) {
  // A pixel that is not opaque (alpha below one half, or no number) takes the transparent entry;
  // the palette is built from the opaque pixels only, which the palette builder itself picks out.
  bool clear = false;
  for (raster::Rgba& p : pixels) {
    if (p[3] >= 0.5f) continue;
    p[3] = 0;
    clear = true;
  }
  auto built = palette::build_palette(pixels, palette::PaletteKind::Adaptive, clear ? 255 : 256, palette::Forced::None);
  if (!built) return fail(EngineError::failed(built.error()));
  codecs::web::GifFrame frame;
  frame.delay = delay;
  frame.palette = std::move(*built);
  if (clear) {
    if (frame.palette.size() > 255) frame.palette.resize(255);
    frame.palette.push_back(frame.palette.empty() ? palette::Rgb8{0, 0, 0} : frame.palette.front());
    frame.transparent = static_cast<std::uint8_t>(frame.palette.size() - 1);
  }
  frame.indices = palette::quantize(pixels, width, frame.palette, palette::Dither::None, 0, frame.transparent);
  return frame;
}

EngineResult<Value> render_video_with(const doc::Document& document, std::string_view dir, std::string_view format,
                                      const VideoWriter& write, const VideoProgress& progress) {
  doc::Document snapshot = document;
  store_layers(snapshot.layers, shown_index(snapshot));
  const std::uint64_t n = snapshot.timeline ? std::max<std::uint64_t>(snapshot.timeline->duration, 1) : 1;
  if (snapshot.timeline && snapshot.timeline->duration > MAX_FRAMES) {
    return fail(EngineError::failed(
        fmt::format("the timeline is {} frames; Render Video is limited to {} frames", n, MAX_FRAMES)));
  }
  double rate = 30;
  if (snapshot.timeline) rate = std::isnan(snapshot.timeline->fps) ? 1.0 : std::max(1.0, double{snapshot.timeline->fps});
  const std::string_view name = snapshot.name;
  const std::string stem(name.substr(0, std::min(name.rfind('.'), name.size())));
  const auto go_on = [&](std::uint64_t done) { return !progress || progress(done, n); };
  if (!go_on(0)) return fail(cancelled());

  if (!is_gif(format)) {
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::string file = fmt::format("{}_{:04}.{}", stem, i, format);
      if (auto ok = inside(file); !ok) return fail(std::move(ok.error()));
      auto encoded = io::export_with(frame_document(snapshot, i), format, io::ExportOptions{}, {});
      if (!encoded) return fail(EngineError::failed(fmt::format("render frame {}: {}", i, encoded.error().message())));
      if (auto written = write(file, encoded->bytes); !written) return fail(std::move(written.error()));
      if (!go_on(i + 1)) return fail(cancelled());
    }
    return Value{{"dir", dir}, {"frames", n}};
  }

  const std::uint32_t width = std::min(snapshot.size.width, MAX_SIDE);
  const std::uint32_t height = std::min(snapshot.size.height, MAX_SIDE);
  if (std::uint64_t{width} * height > MAX_GIF_PIXELS) {
    return fail(EngineError::failed(fmt::format(
        "{} × {} is too large to render as an animated GIF (limit {} pixels per frame)", width, height, MAX_GIF_PIXELS)));
  }
  const std::string file = stem + ".gif";
  if (auto ok = inside(file); !ok) return fail(std::move(ok.error()));
  const auto delay = static_cast<std::uint16_t>(std::clamp(std::round(100.0 / rate), 1.0, 65535.0));
  const geom::Rect rect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  std::vector<raster::Rgba> pixels(std::size_t{width} * height);
  std::vector<codecs::web::GifFrame> frames;
  for (std::uint64_t i = 0; i < n; ++i) {
    const doc::Document frame = frame_document(snapshot, i);
    auto flat = compose::flatten_to_surface(frame, doc::layer_format(frame), std::nullopt);
    if (!flat) return fail(EngineError::failed(flat.error().message()));
    flat->read_rgba_into(rect, pixels);
    auto quantized = gif_frame(pixels, width, delay);
    if (!quantized) return fail(std::move(quantized.error()));
    frames.push_back(std::move(*quantized));
    // The last frame counts as done only once the file is written.
    if (!go_on(std::min(i + 1, n - 1))) return fail(cancelled());
  }
  auto gif = codecs::web::encode_gif_animated(width, height, frames, true);
  if (!gif) return fail(EngineError::failed(gif.error().message()));
  frames.clear();
  if (auto written = write(file, *gif); !written) return fail(std::move(written.error()));
  if (!go_on(n)) return fail(cancelled());
  return Value{{"file", fmt::format("{}/{}", dir, file)}, {"frames", n}};
}

EngineResult<Value> render_video(Session& session, const Value& params) {
  const Value* dir_v = member(params, "dir");
  if (!dir_v || !dir_v->is_string()) return fail(bad(RENDER, "need `dir`"));
  const std::string dir = dir_v->get<std::string>();
  const Value* format_v = member(params, "format");
  const std::string format = format_v && format_v->is_string() ? format_v->get<std::string>() : "png";
  // The format ends every file name: it may not lead out of the folder.
  if (!file_routines::one_component(format))
    return fail(bad(RENDER, fmt::format("`format` must be a file extension, not `{}`", format)));
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(EngineError::failed(fmt::format("mkdir `{}`: {}", dir, error.message())));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const auto writer = [&](std::string_view name, std::span<const std::uint8_t> bytes) {
    return file_routines::write_file(fmt::format("{}/{}", dir, name), bytes);
  };
  return render_video_with(state->document(), dir, format, writer, {});
}

}  // namespace ostrel::cmds::video
