// The OpenEXR writer: one scan-line part, chunks compressed by the library's encoders in parallel on
// the worker pool. The file itself is laid out here: the library's writer puts a "type" attribute
// into every header and keeps its attributes in the order they were added, where a plain scan-line
// file holds exactly the attributes OpenEXR requires, in name order. The library still sees every
// header field and chunk through its own write calls, so that its checks of them hold. A whole
// picture and rows handed over a band at a time go the same way, chunk by chunk into the sink, so
// that both give the same bytes.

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

// Chunks coded side by side at most: one a thread of the pool, each task's buffers kept for the
// file's later chunks, so that a pool of two holds two tasks' and not eight.
constexpr std::uint64_t TASKS = 8;
std::uint64_t tasks_for(std::uint64_t chunks, std::size_t threads) {
  return std::min({TASKS, chunks, std::max<std::uint64_t>(threads, 1)});
}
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

constexpr const char* NAMES[4][4] = {{"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};

// The library's context of one file, and the tasks that code its chunks: chunks are coded on a
// fixed number of tasks, whatever the pool's size, each taking the next chunk once the window of
// chunks coded and not yet written has room for it; the task that finishes the chunk next in order
// hands over every finished one that follows it. What the writer holds beside the file is the same
// on every machine, and each task keeps its buffers from one run of chunks to the next.
class ChunkCoder {
 public:
  // Hands over a coded chunk, in order: its first row and its bytes.
  using Put = base::FunctionRef<exr_result_t(std::uint64_t y, std::span<const std::uint8_t> chunk)>;
  // The rows of the picture as given from the first row of a chunk (by its index).
  using RowsOf = base::FunctionRef<const std::uint8_t*(std::uint64_t chunk)>;

  ChunkCoder(std::uint32_t width, std::uint32_t height, ChannelLayout given, SampleType given_sample,
             SampleType sample, ChannelLayout layout, std::uint8_t compression)
      : width_(width),
        height_(height),
        given_(given),
        given_sample_(given_sample),
        sample_(sample),
        layout_(layout),
        compression_(compression),
        n_(channels(layout)),
        bps_(bytes_per_sample(sample)),
        ptype_(sample == SampleType::F16 ? EXR_PIXEL_HALF : EXR_PIXEL_FLOAT) {}
  ~ChunkCoder() {
    for (std::size_t t = 0; t < task_count_; ++t)
      if (tasks_[t].initialized) core().encoding_destroy(ctx_, &tasks_[t].encoder);
    if (ctx_) core().finish(&ctx_);
  }
  ChunkCoder(const ChunkCoder&) = delete;
  ChunkCoder& operator=(const ChunkCoder&) = delete;

  // The library's context, its part and channels, and the file's header; the refusals of encode.
  std::expected<void, CodecError> start(const Metadata& metadata) {
    if (layout_ != ChannelLayout::Gray && layout_ != ChannelLayout::GrayA && layout_ != ChannelLayout::Rgb &&
        layout_ != ChannelLayout::Rgba)
      return fail("unsupported layout " + std::string(debug_name(layout_)));
    if (sample_ != SampleType::F16 && sample_ != SampleType::F32)
      return fail("unsupported sample " + std::string(debug_name(sample_)));
    if (width_ > 0x7FFFFFFF || height_ > 0x7FFFFFFF) return fail("invalid: the image is too large");
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.user_data = &output_;
    init.write_fn = discard;
    init.error_handler_fn = keep_error;
    exr_result_t rv = core().start_write(&ctx_, "memory", EXR_WRITE_FILE_DIRECTLY, &init);
    if (rv == EXR_ERR_SUCCESS) rv = core().add_part(ctx_, nullptr, EXR_STORAGE_SCANLINE, &part_);
    if (rv == EXR_ERR_SUCCESS) {
      rv = core().initialize_required_attr_simple(ctx_, part_, static_cast<int32_t>(width_),
                                                  static_cast<int32_t>(height_),
                                                  static_cast<exr_compression_t>(compression_));
    }
    // The library keeps the channel list sorted by name, as the format asks.
    const std::size_t l = static_cast<std::size_t>(layout_);
    for (std::size_t j = 0; j < n_ && rv == EXR_ERR_SUCCESS; ++j) {
      const bool alpha = std::string_view(NAMES[l][j]) == "A";
      rv = core().add_channel(ctx_, part_, NAMES[l][j], ptype_,
                              alpha ? EXR_PERCEPTUALLY_LINEAR : EXR_PERCEPTUALLY_LOGARITHMIC, 1, 1);
    }
    if (rv == EXR_ERR_SUCCESS) rv = core().write_header(ctx_);
    if (rv != EXR_ERR_SUCCESS) return std::unexpected(error(rv));
    int32_t lines = 1;
    core().get_scanlines_per_chunk(ctx_, part_, &lines);
    lines_ = static_cast<std::uint64_t>(std::max(lines, 1));
    chunks_ = (std::uint64_t{height_} + lines_ - 1) / lines_;
    const std::size_t by_name[4][4] = {{0}, {1, 0}, {2, 1, 0}, {3, 2, 1, 0}};
    const char* sorted[4] = {};
    for (std::size_t j = 0; j < n_; ++j) sorted[j] = NAMES[l][by_name[l][j]];
    try {
      header_ = file_header(std::span(sorted, n_), ptype_, compression_, width_, height_, metadata);
      const std::uint64_t window = batch_chunks(std::min<std::uint64_t>(lines_, height_) * line_stride());
      packed_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(window, chunks_)));
      done_.assign(packed_.size(), 0);
      task_count_ = static_cast<std::size_t>(tasks_for(chunks_, base::worker_count()));
      tasks_ = std::make_unique<Task[]>(task_count_);
    } catch (const std::bad_alloc&) {
      return std::unexpected(error(EXR_ERR_OUT_OF_MEMORY));
    }
    return {};
  }

  // Magic number, version, header; the offset table follows it.
  const std::vector<std::uint8_t>& header() const noexcept { return header_; }
  std::uint64_t chunks() const noexcept { return chunks_; }
  std::uint64_t lines() const noexcept { return lines_; }
  // Rows of a chunk: all of them but the last chunk's.
  std::uint64_t chunk_rows(std::uint64_t chunk) const noexcept {
    return std::min(lines_, std::uint64_t{height_} - chunk * lines_);
  }
  std::size_t given_line() const noexcept {
    return std::size_t{width_} * bytes_per_pixel(given_, given_sample_);
  }
  std::size_t line_stride() const noexcept { return std::size_t{width_} * n_ * bps_; }

  // Codes chunks [first, end), each from the rows `rows_of` gives, and puts them in order.
  exr_result_t code(std::uint64_t first, std::uint64_t end, RowsOf rows_of, Put put) {
    if (first >= end) return EXR_ERR_SUCCESS;
    std::atomic<bool> failed{false};
    std::atomic<exr_result_t> first_error{EXR_ERR_SUCCESS};
    std::atomic<std::uint64_t> next{first};
    std::mutex turn;
    std::condition_variable room;
    std::uint64_t written = first;  // under `turn`
    const std::size_t window = packed_.size();
    const auto fail_with = [&](exr_result_t r) {
      exr_result_t none = EXR_ERR_SUCCESS;
      first_error.compare_exchange_strong(none, r);
      {
        std::lock_guard lock(turn);
        failed = true;
      }
      room.notify_all();
    };
    // Under `turn`: the finished chunks from `written` on, in order, to the library and to `put`.
    const auto write_ready = [&]() -> exr_result_t {
      for (; written < end && done_[written % window]; ++written) {
        const std::uint64_t y = written * lines_;
        std::vector<std::uint8_t>& chunk = packed_[written % window];
        exr_result_t r =
            core().write_scanline_chunk(ctx_, part_, static_cast<int>(y), chunk.data(), chunk.size());
        if (r == EXR_ERR_SUCCESS) r = put(y, chunk);
        if (r != EXR_ERR_SUCCESS) return r;
        chunk.clear();
        done_[written % window] = 0;
      }
      return EXR_ERR_SUCCESS;
    };
    const bool converted = given_ != layout_ || given_sample_ != sample_;
    const bool floats_in = converted && given_ == layout_ && given_sample_ == SampleType::F32;
    const bool alpha = has_alpha(layout_);
    const std::size_t pixel_stride = n_ * bps_, line = line_stride(), given = given_line();
    const std::size_t l = static_cast<std::size_t>(layout_);
    const std::size_t tasks = static_cast<std::size_t>(std::min<std::uint64_t>(task_count_, end - first));
    base::parallel_for(tasks, [&](std::size_t t) {
      Task& task = tasks_[t];
      for (;;) {
        const std::uint64_t taken = next.fetch_add(1);
        if (taken >= end) break;
        {
          // The chunk a window ahead of the one next written waits for it: the chunk being
          // waited for was taken first, by a task that is coding it.
          std::unique_lock lock(turn);
          room.wait(lock, [&] { return failed || taken < written + window; });
          if (failed) break;
        }
        const std::size_t k = static_cast<std::size_t>(taken % window);
        // The library hands out chunk facts only in writing order; compressing ahead needs them now.
        const std::uint64_t y = taken * lines_;
        exr_chunk_info_t info{};
        info.idx = static_cast<int32_t>(taken);
        info.start_x = 0;
        info.start_y = static_cast<int32_t>(y);
        info.width = static_cast<int32_t>(width_);
        info.height = static_cast<int32_t>(chunk_rows(taken));
        info.type = EXR_STORAGE_SCANLINE;
        info.compression = compression_;
        info.unpacked_size = std::uint64_t(info.width) * info.height * n_ * bps_;
        exr_result_t r = task.initialized ? core().encoding_update(ctx_, part_, &info, &task.encoder)
                                          : core().encoding_initialize(ctx_, part_, &info, &task.encoder);
        task.initialized = task.initialized || r == EXR_ERR_SUCCESS;
        if (r == EXR_ERR_SUCCESS) {
          const std::size_t rows = static_cast<std::size_t>(info.height);
          const std::uint8_t* origin = rows_of(taken);
          try {
            if (floats_in) {
              // Floats of the file's channels are only narrowed: quantised where they lie.
              const auto* samples = reinterpret_cast<const float*>(origin);
              task.planned = quantize(std::span(samples, rows * width_ * n_), sample_);
              origin = task.planned.data();
            } else if (converted) {
              // The chunk's rows converted as the whole picture would be: sample by sample.
              Image band;
              band.width = width_;
              band.height = static_cast<std::uint32_t>(rows);
              band.layout = given_;
              band.sample = given_sample_;
              band.pixels.assign(origin, origin + rows * given);
              task.planned = band.convert(layout_, sample_).pixels;
              origin = task.planned.data();
            }
            if (alpha) {
              task.multiplied.resize(rows * line);
              premultiply(origin, task.multiplied.data(), rows * width_, n_, sample_ == SampleType::F16);
              origin = task.multiplied.data();
            }
          } catch (const std::bad_alloc&) {
            r = EXR_ERR_OUT_OF_MEMORY;
          }
          for (int c = 0; c < task.encoder.channel_count && r == EXR_ERR_SUCCESS; ++c) {
            exr_coding_channel_info_t& ch = task.encoder.channels[c];
            const std::string_view name = ch.channel_name;
            std::size_t j = 0;
            while (j < n_ && name != NAMES[l][j]) ++j;
            ch.encode_from_ptr = origin + j * bps_;
            ch.user_pixel_stride = static_cast<int32_t>(pixel_stride);
            ch.user_line_stride = static_cast<int32_t>(line);
            ch.user_data_type = ptype_;
            ch.user_bytes_per_element = static_cast<int16_t>(bps_);
          }
          if (r == EXR_ERR_SUCCESS) r = core().encoding_choose_default_routines(ctx_, part_, &task.encoder);
        }
        if (r == EXR_ERR_SUCCESS) {
          task.kept.bytes = &packed_[k];
          task.encoder.encoding_user_data = &task.kept;
          if (deflated(compression_)) task.encoder.compress_fn = deflate_chunk;
          task.encoder.write_fn = keep_chunk;
          // Nothing waits for its turn: kept chunks are written in order afterwards.
          task.encoder.yield_until_ready_fn = [](exr_encode_pipeline_t*) -> exr_result_t {
            return EXR_ERR_SUCCESS;
          };
          r = core().encoding_run(ctx_, part_, &task.encoder);
        }
        if (r != EXR_ERR_SUCCESS) {
          fail_with(r);
          break;
        }
        {
          std::lock_guard lock(turn);
          done_[k] = 1;
          r = write_ready();
        }
        if (r != EXR_ERR_SUCCESS) {
          fail_with(r);
          break;
        }
        room.notify_all();
      }
    });
    if (failed) {
      // The window is left as the next file would find it.
      for (std::size_t k = 0; k < window; ++k) {
        packed_[k].clear();
        done_[k] = 0;
      }
      return first_error.load();
    }
    return EXR_ERR_SUCCESS;
  }

  // After the last chunk: the library's checks of the whole file.
  std::expected<void, CodecError> finish() {
    for (std::size_t t = 0; t < task_count_; ++t) {
      if (tasks_[t].initialized) core().encoding_destroy(ctx_, &tasks_[t].encoder);
      tasks_[t].initialized = false;
    }
    const exr_result_t rv = core().finish(&ctx_);
    ctx_ = nullptr;
    if (rv != EXR_ERR_SUCCESS) return std::unexpected(error(rv));
    return {};
  }

  // The library's words for a failure, else its code's.
  CodecError error(exr_result_t rv) {
    std::string text;
    {
      std::lock_guard lock(output_.mutex);
      text = output_.error.empty() ? core().get_error_code_as_string(rv) : output_.error;
    }
    return CodecError::encode(
        Format::OpenExr, (rv == EXR_ERR_FEATURE_NOT_IMPLEMENTED ? "not supported: " : "invalid: ") + text);
  }

 private:
  // A task's own: the library's pipeline (which points into itself: a task never moves), the chunk
  // it keeps, a chunk's rows in the file's samples and premultiplied for a picture with alpha.
  struct Task {
    exr_encode_pipeline_t encoder = EXR_ENCODE_PIPELINE_INITIALIZER;
    bool initialized = false;
    Kept kept;
    std::vector<std::uint8_t> planned, multiplied;
  };

  const std::uint32_t width_, height_;
  const ChannelLayout given_;
  const SampleType given_sample_, sample_;
  const ChannelLayout layout_;
  const std::uint8_t compression_;
  const std::size_t n_, bps_;
  const exr_pixel_type_t ptype_;
  Output output_;
  exr_context_t ctx_ = nullptr;
  int part_ = 0;
  std::uint64_t lines_ = 1, chunks_ = 0;
  std::vector<std::uint8_t> header_;
  // The window of chunks coded and not yet written, and which of them are done.
  std::vector<std::vector<std::uint8_t>> packed_;
  std::vector<char> done_;
  std::unique_ptr<Task[]> tasks_;
  std::size_t task_count_ = 0;
};

// The offset of a chunk in the table, little-endian.
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

// A file written as its rows arrive: its chunks coded on the tasks as soon as all their rows are
// here and written as they finish, the offset table (which comes first) written over the zeros
// that kept its place once the last chunk is in. A sink that cannot go back (a pipe) gets the file
// whole at the end instead, as the whole picture's writer gives it. The rows a call leaves short of
// a chunk wait, copied, for the next call.
class BandWriter final : public BandEncoder {
 public:
  BandWriter(std::unique_ptr<ChunkCoder> coder, ByteSink& sink)
      : coder_(std::move(coder)), sink_(sink), seeks_(sink.seekable()) {}

  std::expected<void, CodecError> begin() {
    try {
      std::vector<std::uint8_t> start = coder_->header();
      table_.reserve(static_cast<std::size_t>(8 * coder_->chunks()));
      if (seeks_) {
        sink_.write(start);
        table_at_ = sink_.size();
        start.assign(static_cast<std::size_t>(8 * coder_->chunks()), 0);
        sink_.write(start);
      } else {
        held_ = std::move(start);
        table_at_ = held_.size();
        held_.resize(held_.size() + static_cast<std::size_t>(8 * coder_->chunks()));
      }
    } catch (const std::bad_alloc&) {
      return std::unexpected(coder_->error(EXR_ERR_OUT_OF_MEMORY));
    }
    return {};
  }

  std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) override {
    const std::size_t line = coder_->given_line();
    const std::uint64_t height = coder_->chunks() == 0 ? 0
                                                       : (coder_->chunks() - 1) * coder_->lines() +
                                                             coder_->chunk_rows(coder_->chunks() - 1);
    if (line == 0 || rows.size() % line != 0 || rows.size() / line > height - rows_in_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    const std::uint64_t n = rows.size() / line;
    rows_in_ += n;
    // The chunks these rows finish: the one the carried rows began, then whole ones.
    std::uint64_t end = next_, left = carried_ + n;
    while (end < coder_->chunks() && left >= coder_->chunk_rows(end)) left -= coder_->chunk_rows(end++);
    try {
      if (end == next_) {
        carry_.insert(carry_.end(), rows.begin(), rows.end());
        carried_ += n;
        return {};
      }
      std::size_t taken = 0;  // rows of `rows` in the chunks coded
      if (carried_ > 0) {
        taken = static_cast<std::size_t>(coder_->chunk_rows(next_) - carried_);
        carry_.insert(carry_.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(taken * line));
      }
      const std::uint64_t first_own = next_ + (carried_ > 0 ? 1 : 0);
      const std::uint8_t* own = rows.data() + taken * line;
      const auto rows_of = [&](std::uint64_t chunk) -> const std::uint8_t* {
        return chunk < first_own ? carry_.data() : own + (chunk - first_own) * coder_->lines() * line;
      };
      const auto put = [&](std::uint64_t y, std::span<const std::uint8_t> chunk) {
        return this->put(y, chunk);
      };
      if (const exr_result_t r = coder_->code(next_, end, rows_of, put); r != EXR_ERR_SUCCESS)
        return std::unexpected(coder_->error(r));
      for (std::uint64_t c = first_own; c < end; ++c)
        taken += static_cast<std::size_t>(coder_->chunk_rows(c));
      carry_.assign(rows.begin() + static_cast<std::ptrdiff_t>(taken * line), rows.end());
      carried_ = left;
      next_ = end;
    } catch (const std::bad_alloc&) {
      return std::unexpected(coder_->error(EXR_ERR_OUT_OF_MEMORY));
    }
    return {};
  }

  std::expected<void, CodecError> finish() override {
    if (next_ != coder_->chunks()) return std::unexpected(CodecError::invalid("rows do not match the image"));
    if (auto done = coder_->finish(); !done) return done;
    if (seeks_) {
      sink_.write_at(table_at_, table_);
    } else {
      std::memcpy(held_.data() + table_at_, table_.data(), table_.size());
      sink_.write(held_);
    }
    return {};
  }

 private:
  // Under the coder's turn: the chunk into the file, its offset into the table.
  exr_result_t put(std::uint64_t y, std::span<const std::uint8_t> chunk) {
    try {
      std::uint8_t head[8];
      for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<std::uint8_t>(y >> (8 * i));
        head[4 + i] = static_cast<std::uint8_t>(chunk.size() >> (8 * i));
      }
      if (seeks_) {
        put_u64(table_, sink_.size());
        sink_.write(head);
        sink_.write(chunk);
      } else {
        put_u64(table_, held_.size());
        held_.insert(held_.end(), std::begin(head), std::end(head));
        held_.insert(held_.end(), chunk.begin(), chunk.end());
      }
    } catch (const std::bad_alloc&) {
      return EXR_ERR_OUT_OF_MEMORY;
    }
    return EXR_ERR_SUCCESS;
  }

  std::unique_ptr<ChunkCoder> coder_;
  ByteSink& sink_;
  const bool seeks_;
  std::uint64_t table_at_ = 0;
  std::vector<std::uint8_t> table_;
  std::vector<std::uint8_t> held_;  // the file, where the sink cannot go back
  std::uint64_t rows_in_ = 0;
  std::uint64_t next_ = 0;           // the next chunk to code
  std::vector<std::uint8_t> carry_;  // its first rows, where a call ended within it
  std::uint64_t carried_ = 0;
};

std::expected<std::unique_ptr<BandWriter>, CodecError> begin_writer(const ImageHeader& given,
                                                                    SampleType sample, ChannelLayout layout,
                                                                    std::uint8_t compression,
                                                                    ByteSink& sink) {
  auto coder = std::make_unique<ChunkCoder>(given.width, given.height, given.layout, given.sample, sample,
                                            layout, compression);
  if (auto started = coder->start(given.metadata); !started)
    return std::unexpected(std::move(started.error()));
  auto writer = std::make_unique<BandWriter>(std::move(coder), sink);
  if (auto begun = writer->begin(); !begun) return std::unexpected(std::move(begun.error()));
  return writer;
}

// How a file of this picture is cut: the rows of a chunk, the chunks, and the bytes of a row and of
// a chunk in the file's samples.
struct Chunking {
  std::uint64_t lines = 1, chunks = 0, row = 0, chunk = 0;
};

Chunking chunking(std::uint32_t width, std::uint32_t height, ChannelLayout layout, SampleType sample,
                  std::uint8_t exr_compression) {
  Chunking out;
  out.lines = chunk_lines(exr_compression);
  out.chunks = (std::uint64_t{height} + out.lines - 1) / out.lines;
  out.row = base::sat_mul(std::uint64_t{width}, std::uint64_t{bytes_per_pixel(layout, sample)});
  out.chunk = base::sat_mul(out.row, std::min<std::uint64_t>(out.lines, height));
  return out;
}

// What the tasks hold beside the file: the window of coded chunks and each task's chunk.
std::uint64_t coding_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout given,
                           SampleType given_sample, ChannelLayout layout, SampleType sample,
                           std::uint8_t exr_compression) {
  using base::sat_add;
  using base::sat_mul;
  const auto [lines, chunks, row, chunk] = chunking(width, height, layout, sample, exr_compression);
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
  return sat_add(batch, sat_mul(task, tasks_for(chunks, base::weighed_worker_count())));
}

}  // namespace

std::uint64_t encode_held_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout given,
                                SampleType given_sample, ChannelLayout layout, SampleType sample,
                                std::uint8_t exr_compression) {
  return base::sat_add(file_held_bytes(width, height, layout, sample, exr_compression),
                       coding_bytes(width, height, given, given_sample, layout, sample, exr_compression));
}

std::uint64_t file_held_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout layout, SampleType sample,
                              std::uint8_t exr_compression) {
  using base::sat_add;
  using base::sat_mul;
  const Chunking cut = chunking(width, height, layout, sample, exr_compression);
  return sat_add(sat_add(sat_mul(cut.row, std::uint64_t{height}), sat_mul(cut.chunks, std::uint64_t{16})), HEADER_ROOM);
}

std::uint64_t band_held_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout given,
                              SampleType given_sample, ChannelLayout layout, SampleType sample,
                              std::uint8_t exr_compression) {
  using base::sat_add;
  using base::sat_mul;
  const Chunking cut = chunking(width, height, layout, sample, exr_compression);
  // The rows carried from one band to the next (short of a chunk), and the header and the offsets.
  const std::uint64_t carried = sat_mul(sat_mul(std::uint64_t{width}, std::uint64_t{bytes_per_pixel(given, given_sample)}),
                                        std::min<std::uint64_t>(cut.lines, height));
  return sat_add(sat_add(carried, sat_add(sat_mul(cut.chunks, std::uint64_t{8}), HEADER_ROOM)),
                 coding_bytes(width, height, given, given_sample, layout, sample, exr_compression));
}

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout,
                                                            std::uint8_t exr_compression) {
  const ImageHeader header = ImageHeader::of(image);
  auto coder = std::make_unique<ChunkCoder>(header.width, header.height, header.layout, header.sample, sample,
                                            layout, exr_compression);
  if (auto started = coder->start(image.metadata); !started)
    return std::unexpected(std::move(started.error()));
  VectorSink sink;
  try {
    // Reserved at its largest, every chunk raw: its pages are touched only as chunks land, so a
    // file that compresses well takes no more than its own bytes.
    sink.bytes().reserve(static_cast<std::size_t>(coder->header().size() + 16 * coder->chunks() +
                                                  std::uint64_t(image.height) * coder->line_stride()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(coder->error(EXR_ERR_OUT_OF_MEMORY));
  }
  auto writer = std::make_unique<BandWriter>(std::move(coder), sink);
  if (auto begun = writer->begin(); !begun) return std::unexpected(std::move(begun.error()));
  if (auto put = writer->write_rows(image.pixels); !put) return std::unexpected(std::move(put.error()));
  if (auto done = writer->finish(); !done) return std::unexpected(std::move(done.error()));
  return sink.take_file(Format::OpenExr);
}

std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header,
                                                                     SampleType sample, ChannelLayout layout,
                                                                     std::uint8_t exr_compression,
                                                                     ByteSink& sink) {
  auto writer = begin_writer(header, sample, layout, exr_compression, sink);
  if (!writer) return std::unexpected(std::move(writer.error()));
  return std::unique_ptr<BandEncoder>(std::move(*writer));
}

}  // namespace ostrel::codecs::exr
