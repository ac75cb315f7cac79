// The OpenEXR writer: one scan-line part, chunks compressed by the library's encoders in parallel on
// the worker pool. The file itself is laid out here: the library's writer puts a "type" attribute
// into every header and keeps its attributes in the order they were added, where a plain scan-line
// file holds exactly the attributes OpenEXR requires, in name order. The library still sees every
// header field and chunk through its own write calls, so that its checks of them hold.

#include <openexr.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "exr/exr.hpp"
#include "exr/exr_core.hpp"
#include "ostrel/base/parallel.hpp"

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
int64_t discard(exr_const_context_t, void*, const void*, uint64_t size, uint64_t, exr_stream_error_func_ptr_t) {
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

// Keeps a compressed chunk instead of writing it, so that chunks can be compressed out of order.
// Every reader takes a chunk as long as its raw bytes for raw samples, so a compressed stream that
// saves nothing is not kept: the library hands one back when it is exactly as long as the raw bytes.
exr_result_t keep_chunk(exr_encode_pipeline_t* encoder) {
  auto* kept = static_cast<std::vector<std::uint8_t>*>(encoder->encoding_user_data);
  const bool compressed = encoder->compressed_buffer && encoder->compressed_bytes > 0 &&
                          encoder->compressed_bytes < encoder->packed_bytes;
  const auto* data = static_cast<const std::uint8_t*>(compressed ? encoder->compressed_buffer : encoder->packed_buffer);
  const std::size_t size = compressed ? encoder->compressed_bytes : encoder->packed_bytes;
  kept->assign(data, data + size);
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

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, std::uint8_t exr_compression) {
  std::optional<Image> converted;
  const Image& img = image.in(layout, sample, converted);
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
    rv = core().initialize_required_attr_simple(ctx, part, static_cast<int32_t>(img.width),
                                                static_cast<int32_t>(img.height),
                                                static_cast<exr_compression_t>(exr_compression));
  }
  // The library keeps the channel list sorted by name, as the format asks.
  for (std::size_t j = 0; j < n && rv == EXR_ERR_SUCCESS; ++j) {
    const bool alpha = std::string_view(names[static_cast<int>(img.layout)][j]) == "A";
    rv = core().add_channel(ctx, part, names[static_cast<int>(img.layout)][j], ptype,
                            alpha ? EXR_PERCEPTUALLY_LINEAR : EXR_PERCEPTUALLY_LOGARITHMIC, 1, 1);
  }
  if (rv == EXR_ERR_SUCCESS) rv = core().write_header(ctx);
  if (rv != EXR_ERR_SUCCESS) return library(rv);

  int32_t lines = 1;
  core().get_scanlines_per_chunk(ctx, part, &lines);
  lines = std::max(lines, 1);
  const std::uint64_t chunks = (std::uint64_t(img.height) + lines - 1) / lines;
  const std::size_t pixel_stride = n * bps, line_stride = std::size_t(img.width) * pixel_stride;
  std::vector<std::vector<std::uint8_t>> packed(chunks);
  std::atomic<bool> failed{false};
  std::atomic<exr_result_t> first_error{EXR_ERR_SUCCESS};
  const bool alpha = has_alpha(img.layout);
  base::parallel_for_ranges(chunks, 1, [&](std::size_t begin, std::size_t end) {
    exr_encode_pipeline_t encoder = EXR_ENCODE_PIPELINE_INITIALIZER;
    bool initialized = false;
    // A chunk's rows premultiplied, for a picture with alpha; reused chunk after chunk.
    std::vector<std::uint8_t> multiplied;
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
        r = initialized ? core().encoding_update(ctx, part, &info, &encoder)
                        : core().encoding_initialize(ctx, part, &info, &encoder);
        initialized = initialized || r == EXR_ERR_SUCCESS;
      }
      if (r == EXR_ERR_SUCCESS) {
        const std::uint8_t* origin = img.pixels.data() + std::size_t(y) * line_stride;
        if (alpha) {
          try {
            multiplied.resize(std::size_t(info.height) * line_stride);
            premultiply(origin, multiplied.data(), std::size_t(info.height) * img.width, n,
                        img.sample == SampleType::F16);
            origin = multiplied.data();
          } catch (const std::bad_alloc&) {
            r = EXR_ERR_OUT_OF_MEMORY;
          }
        }
        for (int c = 0; c < encoder.channel_count && r == EXR_ERR_SUCCESS; ++c) {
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
        if (r == EXR_ERR_SUCCESS) r = core().encoding_choose_default_routines(ctx, part, &encoder);
      }
      if (r == EXR_ERR_SUCCESS) {
        encoder.encoding_user_data = &packed[i];
        encoder.write_fn = keep_chunk;
        // Nothing waits for its turn: kept chunks are written in order afterwards.
        encoder.yield_until_ready_fn = [](exr_encode_pipeline_t*) -> exr_result_t { return EXR_ERR_SUCCESS; };
        r = core().encoding_run(ctx, part, &encoder);
      }
      if (r != EXR_ERR_SUCCESS) {
        exr_result_t none = EXR_ERR_SUCCESS;
        first_error.compare_exchange_strong(none, r);
        failed = true;
      }
    }
    if (initialized) core().encoding_destroy(ctx, &encoder);
  });
  if (failed) return library(first_error.load());
  std::uint64_t chunk_bytes = 0;
  for (std::size_t i = 0; i < chunks; ++i) {
    rv = core().write_scanline_chunk(ctx, part, static_cast<int>(i * std::size_t(lines)), packed[i].data(),
                                     packed[i].size());
    if (rv != EXR_ERR_SUCCESS) return library(rv);
    chunk_bytes += 8 + packed[i].size();
  }
  rv = core().finish(&ctx);
  ctx = nullptr;
  if (rv != EXR_ERR_SUCCESS) return library(rv);

  // The chunks as the library accepted them: y and size before each, an offset table before all.
  const std::size_t by_name[4][4] = {{0}, {1, 0}, {2, 1, 0}, {3, 2, 1, 0}};
  const std::size_t l = static_cast<std::size_t>(img.layout);
  const char* sorted[4] = {};
  for (std::size_t j = 0; j < n; ++j) sorted[j] = names[l][by_name[l][j]];
  std::vector<std::uint8_t> file;
  try {
    file = file_header(std::span(sorted, n), ptype, exr_compression, img.width, img.height, img.metadata);
    // Reserved whole and filled chunk by chunk, each freed as it lands: the pages of the file are
    // touched only as the chunks' own are given back.
    const std::uint64_t table = file.size(), total = table + 8 * chunks + chunk_bytes;
    file.reserve(static_cast<std::size_t>(total));
    std::uint64_t at = table + 8 * chunks;
    for (std::size_t i = 0; i < chunks; ++i) {
      put_u32(file, static_cast<std::uint32_t>(at));
      put_u32(file, static_cast<std::uint32_t>(at >> 32));
      at += 8 + packed[i].size();
    }
    for (std::size_t i = 0; i < chunks; ++i) {
      put_u32(file, static_cast<std::uint32_t>(i * std::size_t(lines)));
      put_u32(file, static_cast<std::uint32_t>(packed[i].size()));
      file.insert(file.end(), packed[i].begin(), packed[i].end());
      std::vector<std::uint8_t>().swap(packed[i]);
    }
  } catch (const std::bad_alloc&) {
    return library(EXR_ERR_OUT_OF_MEMORY);
  }
  return file;
}

}  // namespace ostrel::codecs::exr
