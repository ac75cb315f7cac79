// Render Video: every frame of the timeline as a numbered image file, or all of them as one looping
// animated GIF, each frame in an adaptive palette of its own.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ostrel/algo/palette.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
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
// Frames made at once in a GIF render: enough to keep the pool busy, few enough that the frames in
// flight stay a small part of the memory budget.
constexpr std::size_t MAX_LANES = 8;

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
      const auto fill = [&](VideoPut put) { return put(encoded->bytes); };
      if (auto written = write(file, fill); !written) return fail(std::move(written.error()));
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

  // This thread renders the frames one by one (each render spread over the pool) and writes the
  // coded frames in order as soon as each and those before it are done, while `lanes` threads choose
  // the palettes of the frames rendered before, map and code them. The render stays on the calling
  // thread, with the file access and settings the caller set for it. Frame i goes through slot
  // i % ahead and is rendered only once frame i - ahead is written, so no more than `ahead` frames
  // are held whatever the length of the timeline. Every frame is made as it would be alone: the
  // bytes do not depend on the number of lanes or workers.
  const std::size_t lanes = std::clamp<std::size_t>(base::worker_count(), 2, MAX_LANES);
  const std::size_t ahead = lanes + 1;
  struct Slot {
    std::optional<std::uint64_t> frame;  // the frame the slot holds
    bool coded = false;
    std::vector<raster::Rgba> pixels;    // until it is coded
    std::vector<std::uint8_t> bytes;
    std::optional<EngineError> error;
    std::exception_ptr thrown;
  };
  std::vector<Slot> slots(ahead);
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::uint64_t> rendered;  // frames waiting for a lane
  // Pixel buffers of coded frames, for the frames still to render: a frame takes no memory from
  // the allocator once `ahead` of them are made.
  std::vector<std::vector<raster::Rgba>> free_pixels;
  bool stopping = false;

  const auto code = [&](Slot& slot) {
    auto quantized = gif_frame(slot.pixels, width, delay);
    if (!quantized) {
      slot.error = std::move(quantized.error());
      return;
    }
    if (auto put = codecs::web::put_gif_animation_frame(slot.bytes, width, height, *quantized); !put)
      slot.error = EngineError::failed(put.error().message());
  };
  const auto lane = [&] {
    for (;;) {
      Slot work;
      {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return stopping || !rendered.empty(); });
        if (stopping) return;
        Slot& slot = slots[rendered.front() % ahead];
        rendered.pop_front();
        work = std::move(slot);
        slot = Slot{};
      }
      const std::uint64_t i = *work.frame;
      try {
        code(work);
      } catch (...) {
        work.thrown = std::current_exception();
      }
      work.coded = true;
      {
        const std::lock_guard held(lock);
        free_pixels.push_back(std::move(work.pixels));
        work.pixels = {};
        slots[i % ahead] = std::move(work);
      }
      changed.notify_all();
    }
  };

  const auto fill = [&](VideoPut put) -> EngineResult<void> {
    auto head = codecs::web::gif_animation_head(width, height, true);
    if (!head) return fail(EngineError::failed(head.error().message()));
    if (auto ok = put(*head); !ok) return ok;
    std::vector<std::jthread> workers;
    // On every way out the lanes are told to stop, woken and joined before what they use goes.
    struct Stop {
      std::vector<std::jthread>& workers;
      std::mutex& lock;
      std::condition_variable& changed;
      bool& stopping;
      ~Stop() {
        {
          const std::lock_guard held(lock);
          stopping = true;
        }
        changed.notify_all();
        workers.clear();
      }
    } stop{workers, lock, changed, stopping};
    for (std::size_t k = 0; k < std::min<std::uint64_t>(lanes, n); ++k) {
      try {
        workers.emplace_back(lane);
      } catch (const std::system_error& e) {
        // A limit on tasks: the lanes that started code every frame, and without one none would be.
        if (workers.empty())
          return fail(EngineError::failed(
              fmt::format("no thread could be started to code the frames: {}", e.code().message())));
        break;
      }
    }

    std::uint64_t written = 0;
    // Writes frame `written`, waiting for it when `wait`; false when it is not coded yet.
    const auto write_next = [&](bool wait) -> EngineResult<bool> {
      Slot done;
      {
        std::unique_lock held(lock);
        Slot& slot = slots[written % ahead];
        const auto coded = [&] { return slot.frame == written && slot.coded; };
        if (wait) {
          changed.wait(held, coded);
        } else if (!coded()) {
          return false;
        }
        done = std::move(slot);
        slot = Slot{};
      }
      if (done.thrown) std::rethrow_exception(done.thrown);
      if (done.error) return fail(std::move(*done.error));
      if (auto ok = put(done.bytes); !ok) return fail(std::move(ok.error()));
      ++written;
      // The last frame counts as done only once the file is written.
      if (!go_on(std::min(written, n - 1))) return fail(cancelled());
      return true;
    };
    for (std::uint64_t i = 0; i < n; ++i) {
      for (;;) {
        auto wrote = write_next(i >= written + ahead);
        if (!wrote) return fail(std::move(wrote.error()));
        if (!*wrote) break;
      }
      Slot frame;
      {
        const std::lock_guard held(lock);
        if (!free_pixels.empty()) {
          frame.pixels = std::move(free_pixels.back());
          free_pixels.pop_back();
        }
      }
      frame.pixels.resize(std::size_t{width} * height);
      {
        const doc::Document shown = frame_document(snapshot, i);
        auto flat = compose::flatten_to_surface(shown, doc::layer_format(shown), std::nullopt);
        if (!flat) return fail(EngineError::failed(flat.error().message()));
        flat->read_rgba_into(rect, frame.pixels);
      }
      frame.frame = i;
      {
        const std::lock_guard held(lock);
        slots[i % ahead] = std::move(frame);
        rendered.push_back(i);
      }
      changed.notify_all();
    }
    while (written < n) {
      if (auto wrote = write_next(true); !wrote) return fail(std::move(wrote.error()));
    }
    const std::uint8_t trailer[] = {codecs::web::GIF_TRAILER};
    return put(trailer);
  };
  if (auto written = write(file, fill); !written) return fail(std::move(written.error()));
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
  const auto writer = [&](std::string_view name, VideoFill fill) {
    return file_routines::write_file_with(fmt::format("{}/{}", dir, name), fill);
  };
  return render_video_with(state->document(), dir, format, writer, {});
}

}  // namespace ostrel::cmds::video
