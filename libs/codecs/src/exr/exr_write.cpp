// The OpenEXR writer: one scan-line part, chunks compressed by the library's encoders in parallel on
// the worker pool. The file itself is laid out here: the library's writer puts a "type" attribute
// into every header and keeps its attributes in the order they were added, where a plain scan-line
// file holds exactly the attributes OpenEXR requires, in name order. The library still sees every
// header field and chunk through its own write calls, so that its checks of them hold.

#include <openexr.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "exr/exr.hpp"
#include "exr/exr_core.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "png/deflate_piece.hpp"

namespace ostrel::codecs::exr {
namespace {

std::unexpected<CodecError> fail(std::string message) {
  return std::unexpected(CodecError::encode(Format::OpenExr, std::move(message)));
}

struct Output {
  std::mutex mutex;
  std::string error;
};

// The library's own bytes go nowhere: the file is assembled from the kept chunks.
int64_t discard(exr_const_context_t, void*, const void*, uint64_t size, uint64_t,
                exr_stream_error_func_ptr_t) {
  return static_cast<int64_t>(size);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void attribute(std::vector<std::uint8_t>& out, std::string_view name, std::string_view type,
               std::span<const std::uint8_t> value) {
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.insert(out.end(), type.begin(), type.end());
  out.push_back(0);
  put_u32(out, static_cast<std::uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// Magic number, version 2 without feature flags, and the header, ending with its empty name; the
// colour attributes of the metadata among the others, in name order.
std::vector<std::uint8_t> file_header(std::span<const char* const> sorted_names, exr_pixel_type_t type,
                                      std::uint8_t compression, std::uint32_t width, std::uint32_t height,
                                      const Metadata& metadata) {
  std::vector<std::uint8_t> out = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  std::vector<std::uint8_t> list;
  for (const char* name : sorted_names) {
    const std::string_view n = name;
    list.insert(list.end(), n.begin(), n.end());
    list.push_back(0);
    put_u32(list, static_cast<std::uint32_t>(type));
    list.insert(list.end(), {static_cast<std::uint8_t>(n == "A" ? 1 : 0), 0, 0, 0});  // pLinear, reserved
    put_u32(list, 1);
    put_u32(list, 1);
  }
  list.push_back(0);
  std::vector<std::uint8_t> window;
  for (std::uint32_t v : {0u, 0u, width - 1, height - 1}) put_u32(window, v);
  const std::uint8_t one[4] = {0, 0, 0x80, 0x3F};
  const std::uint8_t origin[8] = {};
  const std::uint8_t increasing_y[1] = {0};
  attribute(out, "channels", "chlist", list);
  if (metadata.chromaticities) {
    std::vector<std::uint8_t> xy;
    for (const float v : *metadata.chromaticities) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      put_u32(xy, bits);
    }
    attribute(out, "chromaticities", "chromaticities", xy);
  }
  attribute(out, "compression", "compression", std::span(&compression, 1));
  attribute(out, "dataWindow", "box2i", window);
  attribute(out, "displayWindow", "box2i", window);
  if (metadata.exr_profile) attribute(out, "iccProfile", "iccProfile", *metadata.exr_profile);
  attribute(out, "lineOrder", "lineOrder", increasing_y);
  attribute(out, "pixelAspectRatio", "float", one);
  attribute(out, "screenWindowCenter", "v2f", origin);
  attribute(out, "screenWindowWidth", "float", one);
  out.push_back(0);
  return out;
}

void keep_error(exr_const_context_t ctxt, exr_result_t, const char* message) {
  void* user = nullptr;
  if (core().get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || !user) return;
  auto* out = static_cast<Output*>(user);
  std::lock_guard lock(out->mutex);
  if (out->error.empty() && message) out->error = message;
}

// What a task keeps of the chunk it codes: the chunk's bytes as they go into the file, and for the
// deflating compressions its own compressor and the rows reordered for it.
struct Kept {
  std::vector<std::uint8_t>* bytes = nullptr;
  png::Deflater deflater;
  std::vector<std::uint8_t> reordered;
  bool deflated = false;
};

// The deflating compressions (ZIP, ZIPS) as OpenEXR lays them out, the bytes of the packed rows
// split into their even and odd halves and each byte stored as its difference from the one before,
// then one zlib stream. The program's own libdeflate deflates them: at its level 4 a photo's floats
// come out within half a percent of the file OpenEXR's own writer makes with zlib, in under half
// its time (zlib at the library's level was three quarters of a float picture's save, for a file
// half a percent smaller).
constexpr int DEFLATE_LEVEL = 4;

bool deflated(std::uint8_t compression) {
  return compression == EXR_COMPRESSION_ZIP || compression == EXR_COMPRESSION_ZIPS;
}

exr_result_t deflate_chunk(exr_encode_pipeline_t* encoder) {
  auto* kept = static_cast<Kept*>(encoder->encoding_user_data);
  kept->deflated = false;
  const auto* in = static_cast<const std::uint8_t*>(encoder->packed_buffer);
  const std::size_t n = encoder->packed_bytes;
  if (!in || n == 0) return EXR_ERR_SUCCESS;
  try {
    if (!kept->deflater) kept->deflater = png::make_deflater(DEFLATE_LEVEL);
    if (!kept->deflater) return EXR_ERR_OUT_OF_MEMORY;
    kept->reordered.resize(n);
    std::uint8_t* t1 = kept->reordered.data();
    std::uint8_t* t2 = t1 + (n + 1) / 2;
    for (std::size_t i = 0; i < n; i += 2) {
      *t1++ = in[i];
      if (i + 1 < n) *t2++ = in[i + 1];
    }
    std::uint8_t* r = kept->reordered.data();
    for (std::size_t i = n - 1; i > 0; --i) r[i] = static_cast<std::uint8_t>(r[i] - r[i - 1] + 128);
    kept->bytes->resize(png::zlib_bound(*kept->deflater, n));
    const std::size_t size = png::zlib_compress(*kept->deflater, kept->reordered, *kept->bytes);
    kept->deflated = size > 0 && size < n;
    kept->bytes->resize(kept->deflated ? size : 0);
  } catch (const std::bad_alloc&) {
    return EXR_ERR_OUT_OF_MEMORY;
  }
  return EXR_ERR_SUCCESS;
}

// Keeps a compressed chunk instead of writing it, so that chunks can be compressed out of order.
// Every reader takes a chunk as long as its raw bytes for raw samples, so a compressed stream that
// saves nothing is not kept: the library hands one back when it is exactly as long as the raw bytes.
exr_result_t keep_chunk(exr_encode_pipeline_t* encoder) {
  auto* kept = static_cast<Kept*>(encoder->encoding_user_data);
  if (kept->deflated) return EXR_ERR_SUCCESS;
  const bool compressed = encoder->compressed_buffer && encoder->compressed_bytes > 0 &&
                          encoder->compressed_bytes < encoder->packed_bytes;
  const auto* data =
      static_cast<const std::uint8_t*>(compressed ? encoder->compressed_buffer : encoder->packed_buffer);
  const std::size_t size = compressed ? encoder->compressed_bytes : encoder->packed_bytes;
  try {
    kept->bytes->assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return EXR_ERR_OUT_OF_MEMORY;
  }
  return EXR_ERR_SUCCESS;
}

// Straight colour times alpha, as OpenEXR stores it, for whole rows of packed pixels.
void premultiply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, std::size_t channels,
                 bool half) {
  const std::size_t bps = half ? 2 : 4, stride = channels * bps, colours = channels - 1;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t* s = in + p * stride;
    std::uint8_t* d = out + p * stride;
    if (half) {
      std::uint16_t a;
      std::memcpy(&a, s + colours * 2, 2);
      const float alpha = f16_to_f32(a);
      for (std::size_t c = 0; c < colours; ++c) {
        std::uint16_t v;
        std::memcpy(&v, s + c * 2, 2);
        v = alpha == 1.0f ? v : f32_to_f16(f16_to_f32(v) * alpha);
        std::memcpy(d + c * 2, &v, 2);
      }
      std::memcpy(d + colours * 2, &a, 2);
    } else {
      float alpha;
      std::memcpy(&alpha, s + colours * 4, 4);
      for (std::size_t c = 0; c < colours; ++c) {
        float v;
        std::memcpy(&v, s + c * 4, 4);
        if (alpha != 1.0f) v *= alpha;
        std::memcpy(d + c * 4, &v, 4);
      }
      std::memcpy(d + colours * 4, &alpha, 4);
    }
  }
}

// Chunks coded side by side, whatever the pool's size.
constexpr std::uint64_t TASKS = 8;
// The window of chunks coded and not yet written is at least this many bytes, and half as many
// chunks again as there are tasks, so that none waits for the slowest.
constexpr std::uint64_t BATCH_BYTES = std::uint64_t{16} << 20;
// Beyond its attributes of fixed size, a header holds the profile and chromaticities.
constexpr std::uint64_t HEADER_ROOM = std::uint64_t{1} << 20;

// The rows of a chunk under each of the library's compressions; the most for one it does not name.
std::uint64_t chunk_lines(std::uint8_t compression) {
  static constexpr std::uint8_t LINES[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 0};
  if (compression >= std::size(LINES) || LINES[compression] == 0) return 256;
  return LINES[compression];
}

std::uint64_t batch_chunks(std::uint64_t chunk_bytes) {
  return std::max<std::uint64_t>(TASKS + TASKS / 2, BATCH_BYTES / std::max<std::uint64_t>(chunk_bytes, 1));
}

}  // namespace

std::uint64_t encode_held_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout given,
                                SampleType given_sample, ChannelLayout layout, SampleType sample,
                                std::uint8_t exr_compression) {
  using base::sat_add;
  using base::sat_mul;
  const std::uint64_t lines = chunk_lines(exr_compression);
  const std::uint64_t chunks = (std::uint64_t{height} + lines - 1) / lines;
  const std::uint64_t row = sat_mul(std::uint64_t{width}, std::uint64_t{bytes_per_pixel(layout, sample)});
  const std::uint64_t chunk = sat_mul(row, std::min<std::uint64_t>(lines, height));
  // The file, reserved at its largest: every chunk stored raw, and the header and offsets.
  const std::uint64_t file =
      sat_add(sat_add(sat_mul(row, std::uint64_t{height}), sat_mul(chunks, std::uint64_t{16})), HEADER_ROOM);
  // The window of chunks coded and not yet written.
  const std::uint64_t batch = sat_mul(chunk, batch_chunks(chunk));
  // Each task's chunk: its rows as given and as floats where they are converted (floats of the
  // file's channels are narrowed where they lie; other rows are copied and made floats, and those
  // mapped into the file's channels, as Image::convert makes them), the rows in the file's
  // samples and premultiplied, and the library's packed and compressed buffers and its scratch:
  // one chunk each for the run-length compressions, more for the others; a deflating one takes
  // the packed rows and their reordered copy, deflated into the window's own chunk.
  const bool narrowed = given == layout && given_sample == SampleType::F32;
  const bool converted = (given != layout || given_sample != sample) && !narrowed;
  const std::uint64_t source =
      converted ? sat_mul(std::uint64_t{width}, std::uint64_t{bytes_per_pixel(given, given_sample)}) : 0;
  const std::uint64_t floats =
      converted ? std::uint64_t{width} * 4 * (channels(given) + (given == layout ? 0 : channels(layout))) : 0;
  const std::uint64_t task_rows = std::min<std::uint64_t>(lines, height);
  const std::uint64_t copies = (given != layout || given_sample != sample ? 1 : 0) +
                               (has_alpha(layout) ? 1 : 0) +
                               (deflated(exr_compression) ? 2
                                : exr_compression <= 5    ? 3
                                                          : 5);
  const std::uint64_t task = sat_add(sat_mul(sat_add(source, floats), task_rows), sat_mul(chunk, copies));
  const std::uint64_t tasks = std::min<std::uint64_t>(TASKS, chunks);
  return sat_add(sat_add(file, batch), sat_mul(task, tasks));
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout,
                                                            std::uint8_t exr_compression) {
  static constexpr const char* names[4][4] = {{"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
  if (layout != ChannelLayout::Gray && layout != ChannelLayout::GrayA && layout != ChannelLayout::Rgb &&
      layout != ChannelLayout::Rgba) {
    return fail("unsupported layout " + std::string(debug_name(layout)));
  }
  if (sample != SampleType::F16 && sample != SampleType::F32) {
    return fail("unsupported sample " + std::string(debug_name(sample)));
  }
  if (image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF) return fail("invalid: the image is too large");
  const std::size_t n = channels(layout), bps = bytes_per_sample(sample);
  const auto ptype = sample == SampleType::F16 ? EXR_PIXEL_HALF : EXR_PIXEL_FLOAT;
  const bool converted = image.layout != layout || image.sample != sample;
  const bool floats_in = converted && image.layout == layout && image.sample == SampleType::F32;

  Output output;
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &output;
  init.write_fn = discard;
  init.error_handler_fn = keep_error;
  exr_context_t ctx = nullptr;
  auto library = [&](exr_result_t rv) {
    std::string text = output.error.empty() ? core().get_error_code_as_string(rv) : output.error;
    if (ctx) core().finish(&ctx);
    return fail((rv == EXR_ERR_FEATURE_NOT_IMPLEMENTED ? "not supported: " : "invalid: ") + text);
  };
  exr_result_t rv = core().start_write(&ctx, "memory", EXR_WRITE_FILE_DIRECTLY, &init);
  if (rv != EXR_ERR_SUCCESS) return library(rv);
  int part = 0;
  rv = core().add_part(ctx, nullptr, EXR_STORAGE_SCANLINE, &part);
  if (rv == EXR_ERR_SUCCESS) {
    rv = core().initialize_required_attr_simple(ctx, part, static_cast<int32_t>(image.width),
                                                static_cast<int32_t>(image.height),
                                                static_cast<exr_compression_t>(exr_compression));
  }
  // The library keeps the channel list sorted by name, as the format asks.
  for (std::size_t j = 0; j < n && rv == EXR_ERR_SUCCESS; ++j) {
    const bool alpha = std::string_view(names[static_cast<int>(layout)][j]) == "A";
    rv = core().add_channel(ctx, part, names[static_cast<int>(layout)][j], ptype,
                            alpha ? EXR_PERCEPTUALLY_LINEAR : EXR_PERCEPTUALLY_LOGARITHMIC, 1, 1);
  }
  if (rv == EXR_ERR_SUCCESS) rv = core().write_header(ctx);
  if (rv != EXR_ERR_SUCCESS) return library(rv);

  int32_t lines = 1;
  core().get_scanlines_per_chunk(ctx, part, &lines);
  lines = std::max(lines, 1);
  const std::uint64_t chunks = (std::uint64_t(image.height) + lines - 1) / lines;
  const std::size_t pixel_stride = n * bps, line_stride = std::size_t(image.width) * pixel_stride;
  const std::size_t given_line = std::size_t(image.width) * bytes_per_pixel(image.layout, image.sample);
  const bool alpha = has_alpha(layout);

  const std::size_t by_name[4][4] = {{0}, {1, 0}, {2, 1, 0}, {3, 2, 1, 0}};
  const std::size_t l = static_cast<std::size_t>(layout);
  const char* sorted[4] = {};
  for (std::size_t j = 0; j < n; ++j) sorted[j] = names[l][by_name[l][j]];
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> table;
  try {
    file =
        file_header(std::span(sorted, n), ptype, exr_compression, image.width, image.height, image.metadata);
    // Reserved at its largest, every chunk raw: its pages are touched only as chunks land, so a
    // file that compresses well takes no more than its own bytes.
    const std::uint64_t largest = file.size() + 16 * chunks + std::uint64_t(image.height) * line_stride;
    file.reserve(static_cast<std::size_t>(largest));
    file.resize(file.size() + 8 * chunks);
    table.reserve(static_cast<std::size_t>(8 * chunks));
  } catch (const std::bad_alloc&) {
    return library(EXR_ERR_OUT_OF_MEMORY);
  }
  const std::size_t table_at = file.size() - 8 * chunks;

  // Chunks are coded on a fixed number of tasks, whatever the pool's size, each taking the next
  // chunk once the window of chunks coded and not yet written has room for it; the task that
  // finishes the chunk next in order writes every finished one that follows it. What the writer
  // holds beside the file is the same on every machine.
  const std::uint64_t window =
      batch_chunks(std::uint64_t(std::min<std::uint64_t>(lines, image.height)) * line_stride);
  std::vector<std::vector<std::uint8_t>> packed(
      static_cast<std::size_t>(std::min<std::uint64_t>(window, chunks)));
  std::vector<char> done(packed.size(), 0);
  std::atomic<bool> failed{false};
  std::atomic<exr_result_t> first_error{EXR_ERR_SUCCESS};
  std::atomic<std::uint64_t> next{0};
  std::mutex turn;
  std::condition_variable room;
  std::uint64_t written = 0;  // under `turn`
  const auto fail_with = [&](exr_result_t r) {
    exr_result_t none = EXR_ERR_SUCCESS;
    first_error.compare_exchange_strong(none, r);
    {
      std::lock_guard lock(turn);
      failed = true;
    }
    room.notify_all();
  };
  // Under `turn`: the finished chunks from `written` on, in order, into the file.
  const auto write_ready = [&]() -> exr_result_t {
    for (; written < chunks && done[written % packed.size()]; ++written) {
      const std::uint64_t y = written * std::uint64_t(lines);
      std::vector<std::uint8_t>& chunk = packed[written % packed.size()];
      const exr_result_t r =
          core().write_scanline_chunk(ctx, part, static_cast<int>(y), chunk.data(), chunk.size());
      if (r != EXR_ERR_SUCCESS) return r;
      put_u32(table, static_cast<std::uint32_t>(file.size()));
      put_u32(table, static_cast<std::uint32_t>(std::uint64_t(file.size()) >> 32));
      put_u32(file, static_cast<std::uint32_t>(y));
      put_u32(file, static_cast<std::uint32_t>(chunk.size()));
      file.insert(file.end(), chunk.begin(), chunk.end());
      chunk.clear();
      done[written % packed.size()] = 0;
    }
    return EXR_ERR_SUCCESS;
  };
  {
    const std::size_t tasks = static_cast<std::size_t>(std::min<std::uint64_t>(TASKS, chunks));
    base::parallel_for(tasks, [&](std::size_t) {
      exr_encode_pipeline_t encoder = EXR_ENCODE_PIPELINE_INITIALIZER;
      bool initialized = false;
      Kept kept;
      // A chunk's rows in the file's samples, and premultiplied for a picture with alpha; reused
      // chunk after chunk.
      std::vector<std::uint8_t> planned, multiplied;
      for (;;) {
        const std::uint64_t taken = next.fetch_add(1);
        if (taken >= chunks) break;
        {
          // The chunk a window ahead of the one next written waits for it: the chunk being
          // waited for was taken first, by a task that is coding it.
          std::unique_lock lock(turn);
          room.wait(lock, [&] { return failed || taken < written + packed.size(); });
          if (failed) break;
        }
        const std::size_t i = static_cast<std::size_t>(taken);
        const std::size_t k = i % packed.size();
        // The library hands out chunk facts only in writing order; compressing ahead needs them now.
        const int y = static_cast<int>(i * std::size_t(lines));
        exr_chunk_info_t info{};
        info.idx = static_cast<int32_t>(i);
        info.start_x = 0;
        info.start_y = y;
        info.width = static_cast<int32_t>(image.width);
        info.height = static_cast<int32_t>(std::min<std::uint64_t>(lines, image.height - std::uint64_t(y)));
        info.type = EXR_STORAGE_SCANLINE;
        info.compression = exr_compression;
        info.unpacked_size = std::uint64_t(info.width) * info.height * n * bps;
        exr_result_t r = initialized ? core().encoding_update(ctx, part, &info, &encoder)
                                     : core().encoding_initialize(ctx, part, &info, &encoder);
        initialized = initialized || r == EXR_ERR_SUCCESS;
        if (r == EXR_ERR_SUCCESS) {
          const std::size_t rows = static_cast<std::size_t>(info.height);
          const std::uint8_t* origin =
              image.pixels.data() + std::size_t(y) * (converted ? given_line : line_stride);
          try {
            if (floats_in) {
              // Floats of the file's channels are only narrowed: quantised where they lie.
              const auto* samples = reinterpret_cast<const float*>(origin);
              planned = quantize(std::span(samples, rows * image.width * n), sample);
              origin = planned.data();
            } else if (converted) {
              // The chunk's rows converted as the whole picture would be: sample by sample.
              Image band;
              band.width = image.width;
              band.height = static_cast<std::uint32_t>(rows);
              band.layout = image.layout;
              band.sample = image.sample;
              band.pixels.assign(origin, origin + rows * given_line);
              planned = band.convert(layout, sample).pixels;
              origin = planned.data();
            }
            if (alpha) {
              multiplied.resize(rows * line_stride);
              premultiply(origin, multiplied.data(), rows * image.width, n, sample == SampleType::F16);
              origin = multiplied.data();
            }
          } catch (const std::bad_alloc&) {
            r = EXR_ERR_OUT_OF_MEMORY;
          }
          for (int c = 0; c < encoder.channel_count && r == EXR_ERR_SUCCESS; ++c) {
            exr_coding_channel_info_t& ch = encoder.channels[c];
            const std::string_view name = ch.channel_name;
            std::size_t j = 0;
            while (j < n && name != names[l][j]) ++j;
            ch.encode_from_ptr = origin + j * bps;
            ch.user_pixel_stride = static_cast<int32_t>(pixel_stride);
            ch.user_line_stride = static_cast<int32_t>(line_stride);
            ch.user_data_type = ptype;
            ch.user_bytes_per_element = static_cast<int16_t>(bps);
          }
          if (r == EXR_ERR_SUCCESS) r = core().encoding_choose_default_routines(ctx, part, &encoder);
        }
        if (r == EXR_ERR_SUCCESS) {
          kept.bytes = &packed[k];
          encoder.encoding_user_data = &kept;
          if (deflated(exr_compression)) encoder.compress_fn = deflate_chunk;
          encoder.write_fn = keep_chunk;
          // Nothing waits for its turn: kept chunks are written in order afterwards.
          encoder.yield_until_ready_fn = [](exr_encode_pipeline_t*) -> exr_result_t {
            return EXR_ERR_SUCCESS;
          };
          r = core().encoding_run(ctx, part, &encoder);
        }
        if (r != EXR_ERR_SUCCESS) {
          fail_with(r);
          break;
        }
        {
          std::lock_guard lock(turn);
          done[k] = 1;
          r = write_ready();
        }
        if (r != EXR_ERR_SUCCESS) {
          fail_with(r);
          break;
        }
        room.notify_all();
      }
      if (initialized) core().encoding_destroy(ctx, &encoder);
    });
  }
  if (failed) return library(first_error.load());
  rv = core().finish(&ctx);
  ctx = nullptr;
  if (rv != EXR_ERR_SUCCESS) return library(rv);
  std::memcpy(file.data() + table_at, table.data(), table.size());
  return file;
}

}  // namespace ostrel::codecs::exr
