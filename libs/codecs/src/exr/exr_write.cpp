// The OpenEXR writer: one scan-line part, chunks compressed in parallel on the worker pool and
// handed to the library in file order.

#include <openexr.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "exr/exr.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs::exr {
namespace {

std::unexpected<CodecError> fail(std::string message) {
  return std::unexpected(CodecError::encode(Format::OpenExr, std::move(message)));
}

struct Output {
  std::vector<std::uint8_t> bytes;
  std::mutex mutex;
  std::string error;
};

int64_t write_memory(exr_const_context_t, void* user, const void* buffer, uint64_t size, uint64_t offset,
                     exr_stream_error_func_ptr_t) {
  auto* out = static_cast<Output*>(user);
  std::lock_guard lock(out->mutex);
  try {
    if (out->bytes.size() < offset + size) out->bytes.resize(offset + size);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(out->bytes.data() + offset, buffer, size);
  return static_cast<int64_t>(size);
}

void keep_error(exr_const_context_t ctxt, exr_result_t, const char* message) {
  void* user = nullptr;
  if (exr_get_user_data(ctxt, &user) != EXR_ERR_SUCCESS || !user) return;
  auto* out = static_cast<Output*>(user);
  std::lock_guard lock(out->mutex);
  if (out->error.empty() && message) out->error = message;
}

// Keeps a compressed chunk instead of writing it, so that chunks can be compressed out of order.
exr_result_t keep_chunk(exr_encode_pipeline_t* encoder) {
  auto* kept = static_cast<std::vector<std::uint8_t>*>(encoder->encoding_user_data);
  const bool compressed = encoder->compressed_buffer && encoder->compressed_bytes > 0;
  const auto* data = static_cast<const std::uint8_t*>(compressed ? encoder->compressed_buffer : encoder->packed_buffer);
  const std::size_t size = compressed ? encoder->compressed_bytes : encoder->packed_bytes;
  kept->assign(data, data + size);
  return EXR_ERR_SUCCESS;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, std::uint8_t exr_compression) {
  std::optional<Image> converted;
  if (image.sample != sample || image.layout != layout) converted = image.convert(layout, sample);
  const Image& img = converted ? *converted : image;
  static constexpr const char* names[4][4] = {{"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
  if (img.layout != ChannelLayout::Gray && img.layout != ChannelLayout::GrayA && img.layout != ChannelLayout::Rgb &&
      img.layout != ChannelLayout::Rgba) {
    return fail("unsupported layout " + std::string(debug_name(img.layout)));
  }
  if (img.sample != SampleType::F16 && img.sample != SampleType::F32) {
    return fail("unsupported sample " + std::string(debug_name(img.sample)));
  }
  if (img.width > 0x7FFFFFFF || img.height > 0x7FFFFFFF) return fail("invalid: the image is too large");
  const std::size_t n = channels(img.layout), bps = bytes_per_sample(img.sample);
  const auto ptype = img.sample == SampleType::F16 ? EXR_PIXEL_HALF : EXR_PIXEL_FLOAT;

  Output output;
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &output;
  init.write_fn = write_memory;
  init.error_handler_fn = keep_error;
  exr_context_t ctx = nullptr;
  auto library = [&](exr_result_t rv) {
    std::string text = output.error.empty() ? exr_get_error_code_as_string(rv) : output.error;
    if (ctx) exr_finish(&ctx);
    return fail((rv == EXR_ERR_FEATURE_NOT_IMPLEMENTED ? "not supported: " : "invalid: ") + text);
  };
  exr_result_t rv = exr_start_write(&ctx, "memory", EXR_WRITE_FILE_DIRECTLY, &init);
  if (rv != EXR_ERR_SUCCESS) return library(rv);
  int part = 0;
  rv = exr_add_part(ctx, nullptr, EXR_STORAGE_SCANLINE, &part);
  if (rv == EXR_ERR_SUCCESS) {
    rv = exr_initialize_required_attr_simple(ctx, part, static_cast<int32_t>(img.width),
                                             static_cast<int32_t>(img.height),
                                             static_cast<exr_compression_t>(exr_compression));
  }
  // The library keeps the channel list sorted by name, as the format asks.
  for (std::size_t j = 0; j < n && rv == EXR_ERR_SUCCESS; ++j) {
    const bool alpha = std::string_view(names[static_cast<int>(img.layout)][j]) == "A";
    rv = exr_add_channel(ctx, part, names[static_cast<int>(img.layout)][j], ptype,
                         alpha ? EXR_PERCEPTUALLY_LINEAR : EXR_PERCEPTUALLY_LOGARITHMIC, 1, 1);
  }
  if (rv == EXR_ERR_SUCCESS) rv = exr_write_header(ctx);
  if (rv != EXR_ERR_SUCCESS) return library(rv);

  int32_t lines = 1;
  exr_get_scanlines_per_chunk(ctx, part, &lines);
  lines = std::max(lines, 1);
  const std::uint64_t chunks = (std::uint64_t(img.height) + lines - 1) / lines;
  const std::size_t pixel_stride = n * bps, line_stride = std::size_t(img.width) * pixel_stride;
  std::vector<std::vector<std::uint8_t>> packed(chunks);
  std::atomic<bool> failed{false};
  std::atomic<exr_result_t> first_error{EXR_ERR_SUCCESS};
  base::parallel_for_ranges(chunks, 1, [&](std::size_t begin, std::size_t end) {
    exr_encode_pipeline_t encoder = EXR_ENCODE_PIPELINE_INITIALIZER;
    bool initialized = false;
    for (std::size_t i = begin; i < end && !failed; ++i) {
      // The library hands out chunk facts only in writing order; compressing ahead needs them now.
      const int y = static_cast<int>(i * std::size_t(lines));
      exr_chunk_info_t info{};
      info.idx = static_cast<int32_t>(i);
      info.start_x = 0;
      info.start_y = y;
      info.width = static_cast<int32_t>(img.width);
      info.height = static_cast<int32_t>(std::min<std::uint64_t>(lines, img.height - std::uint64_t(y)));
      info.type = EXR_STORAGE_SCANLINE;
      info.compression = exr_compression;
      info.unpacked_size = std::uint64_t(info.width) * info.height * n * bps;
      exr_result_t r = EXR_ERR_SUCCESS;
      {
        r = initialized ? exr_encoding_update(ctx, part, &info, &encoder)
                        : exr_encoding_initialize(ctx, part, &info, &encoder);
        initialized = initialized || r == EXR_ERR_SUCCESS;
      }
      if (r == EXR_ERR_SUCCESS) {
        const std::uint8_t* origin = img.pixels.data() + std::size_t(y) * line_stride;
        for (int c = 0; c < encoder.channel_count; ++c) {
          exr_coding_channel_info_t& ch = encoder.channels[c];
          const std::string_view name = ch.channel_name;
          std::size_t j = 0;
          while (j < n && name != names[static_cast<int>(img.layout)][j]) ++j;
          ch.encode_from_ptr = origin + j * bps;
          ch.user_pixel_stride = static_cast<int32_t>(pixel_stride);
          ch.user_line_stride = static_cast<int32_t>(line_stride);
          ch.user_data_type = ptype;
          ch.user_bytes_per_element = static_cast<int16_t>(bps);
        }
        r = exr_encoding_choose_default_routines(ctx, part, &encoder);
      }
      if (r == EXR_ERR_SUCCESS) {
        encoder.encoding_user_data = &packed[i];
        encoder.write_fn = keep_chunk;
        // Nothing waits for its turn: kept chunks are written in order afterwards.
        encoder.yield_until_ready_fn = [](exr_encode_pipeline_t*) -> exr_result_t { return EXR_ERR_SUCCESS; };
        r = exr_encoding_run(ctx, part, &encoder);
      }
      if (r != EXR_ERR_SUCCESS) {
        exr_result_t none = EXR_ERR_SUCCESS;
        first_error.compare_exchange_strong(none, r);
        failed = true;
      }
    }
    if (initialized) exr_encoding_destroy(ctx, &encoder);
  });
  if (failed) return library(first_error.load());
  for (std::size_t i = 0; i < chunks; ++i) {
    rv = exr_write_scanline_chunk(ctx, part, static_cast<int>(i * std::size_t(lines)), packed[i].data(),
                                  packed[i].size());
    if (rv != EXR_ERR_SUCCESS) return library(rv);
    std::vector<std::uint8_t>().swap(packed[i]);
  }
  rv = exr_finish(&ctx);
  ctx = nullptr;
  if (rv != EXR_ERR_SUCCESS) return library(rv);
  return std::move(output.bytes);
}

}  // namespace ostrel::codecs::exr
