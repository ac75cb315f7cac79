// Flat OpenEXR parts: the colour channels chosen by name, decoded chunk by chunk on the worker pool
// straight into the interleaved image.

#include <openexr.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "bytes/bytes.hpp"
#include "exr/deep_exr.hpp"
#include "exr/exr.hpp"
#include "exr/exr_core.hpp"
#include "exr/exr_imf.hpp"
#include "exr/exr_meta.hpp"
#include "hub/decoder_notes.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::codecs {

std::optional<std::pair<std::vector<std::size_t>, ChannelLayout>> exr_color_channels(
    std::span<const std::string> names) {
  struct Group {
    std::optional<std::size_t> r, g, b, a, y;
  };
  std::map<std::string_view, Group> groups;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    const std::size_t dot = name.rfind('.');
    std::string_view prefix, base = name;
    if (dot != std::string_view::npos && dot != 0 && dot + 1 < name.size()) {
      prefix = name.substr(0, dot);
      base = name.substr(dot + 1);
    }
    if (base.size() != 1) continue;
    Group& g = groups[prefix];
    std::optional<std::size_t>* slot = base[0] == 'R'   ? &g.r
                                       : base[0] == 'G' ? &g.g
                                       : base[0] == 'B' ? &g.b
                                       : base[0] == 'A' ? &g.a
                                       : base[0] == 'Y' ? &g.y
                                                        : nullptr;
    if (slot && !*slot) *slot = i;
  }
  std::optional<std::pair<std::vector<std::size_t>, ChannelLayout>> best;
  for (const auto& [prefix, g] : groups) {
    std::pair<std::vector<std::size_t>, ChannelLayout> candidate;
    if (g.r && g.g && g.b) {
      candidate = {{*g.r, *g.g, *g.b}, ChannelLayout::Rgb};
      if (g.a) candidate = {{*g.r, *g.g, *g.b, *g.a}, ChannelLayout::Rgba};
    } else if (g.y) {
      candidate = {{*g.y}, ChannelLayout::Gray};
      if (g.a) candidate = {{*g.y, *g.a}, ChannelLayout::GrayA};
    } else {
      continue;
    }
    if (!best || candidate.first.size() > best->first.size()) best = std::move(candidate);
  }
  if (!best && names.size() == 1) best = std::pair(std::vector<std::size_t>{0}, ChannelLayout::Gray);
  return best;
}

std::uint8_t ExrPartInfo::color_rank() const {
  std::vector<std::string> names;
  names.reserve(channels.size());
  for (const auto& c : channels) names.push_back(c.first);
  const auto chosen = exr_color_channels(names);
  return chosen ? static_cast<std::uint8_t>(chosen->first.size()) : 0;
}

namespace exr {
namespace {

std::unexpected<CodecError> malformed(std::string message) {
  return std::unexpected(CodecError::malformed(Format::OpenExr, std::move(message)));
}
std::unexpected<CodecError> unsupported(std::string message) {
  return std::unexpected(CodecError::unsupported(Format::OpenExr, std::move(message)));
}

// The library's refusals of features are unsupported; everything else is malformed data.
std::unexpected<CodecError> library_fault(const Meta& meta, exr_result_t rv) {
  const std::string text = meta.library_error(rv);
  if (rv == EXR_ERR_FEATURE_NOT_IMPLEMENTED) return unsupported("not supported: " + text);
  return malformed("invalid: " + text);
}

// The reader takes no subsampled channel in any part of a file it reads pixels from.
std::expected<void, CodecError> validate(const Meta& meta) {
  for (const PartHeader& h : meta.parts) {
    for (const ChannelInfo& c : h.channels) {
      if (c.x_sampling != 1 || c.y_sampling != 1) return unsupported("not supported: channel subsampling not supported yet");
    }
  }
  return {};
}

// Whether some pixel of the half samples has its colour divided by an alpha other than 1: a
// quotient that a half would round (or, past 65504, make infinite).
bool divides_some_colour(std::span<const std::uint8_t> buf, std::size_t channels) {
  const std::size_t stride = channels * 2, colours = channels - 1;
  std::atomic<bool> found{false};
  base::parallel_for_ranges(buf.size() / stride, 16384, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end && !found.load(std::memory_order_relaxed); ++p) {
      std::uint16_t h;
      std::memcpy(&h, buf.data() + p * stride + colours * 2, 2);
      const float a = f16_to_f32(h);
      if (a > 0.0f && a != 1.0f) found.store(true, std::memory_order_relaxed);
    }
  });
  return found.load();
}

// Half samples as floats, into `out` (twice their bytes).
void widen(std::span<const std::uint8_t> halves, std::uint8_t* out) {
  const std::size_t n = halves.size() / 2;
  base::parallel_for_ranges(n, 65536, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::uint16_t h;
      std::memcpy(&h, halves.data() + 2 * i, 2);
      const float f = f16_to_f32(h);
      std::memcpy(out + 4 * i, &f, 4);
    }
  });
}

std::expected<std::vector<std::uint8_t>, CodecError> widened(const std::vector<std::uint8_t>& halves) {
  auto out = alloc_zeroed(std::uint64_t{halves.size()} * 2);
  if (!out) return out;
  widen(halves, out->data());
  return out;
}

// The colour of each pixel divided by its alpha, in place; a pixel that covers nothing reads black.
void divide_colours(std::span<std::uint8_t> buf, std::size_t channels, SampleType sample) {
  const bool half = sample == SampleType::F16;
  const std::size_t bps = half ? 2 : 4, stride = channels * bps, colours = channels - 1;
  const auto load = [&](const std::uint8_t* at) {
    if (half) {
      std::uint16_t h;
      std::memcpy(&h, at, 2);
      return f16_to_f32(h);
    }
    float f;
    std::memcpy(&f, at, 4);
    return f;
  };
  const auto store = [&](float v, std::uint8_t* at) {
    if (half) {
      const std::uint16_t h = f32_to_f16(v);
      std::memcpy(at, &h, 2);
    } else {
      std::memcpy(at, &v, 4);
    }
  };
  base::parallel_for_ranges(buf.size() / stride, 16384, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      std::uint8_t* px = buf.data() + p * stride;
      const float a = load(px + colours * bps);
      if (a == 1.0f) continue;
      // A quotient past the float range is kept at its largest value, as an infinity read is.
      for (std::size_t c = 0; c < colours; ++c)
        store(a > 0.0f ? std::clamp(load(px + c * bps) / a, -FLT_MAX, FLT_MAX) : 0.0f, px + c * bps);
    }
  });
}

// OpenEXR colour is premultiplied by its alpha, the image's is straight: the alpha is divided out,
// and a pixel that covers nothing (alpha 0, negative or not a number) has no colour to keep and
// reads black. An opaque pixel keeps its samples bit for bit. The division is done in floats and
// kept in floats: a half file with some colour to divide is widened first, so that no quotient is
// rounded back to a half (nor one past 65504 made infinite). Answers the sample type of the result.
std::expected<SampleType, CodecError> divide_out_alpha(std::vector<std::uint8_t>& buf, std::size_t channels,
                                                       SampleType sample) {
  if (sample == SampleType::F16 && divides_some_colour(buf, channels)) {
    auto wide = widened(buf);
    if (!wide) return std::unexpected(wide.error());
    buf = std::move(*wide);
    sample = SampleType::F32;
  }
  divide_colours(buf, channels, sample);
  return sample;
}

// The decoded samples as the image: straight colour where the layout has alpha, and the warning of
// the samples that were not numbers or infinite, replaced as they were decoded.
std::expected<Image, CodecError> straight_image(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                                SampleType sample, std::vector<std::uint8_t> buf,
                                                const NonFinite& replaced) {
  const SampleType decoded = sample;
  if (has_alpha(layout)) {
    auto divided = divide_out_alpha(buf, channels(layout), sample);
    if (!divided) return std::unexpected(divided.error());
    sample = *divided;
  }
  auto image = Image::from_raw(width, height, layout, sample, std::move(buf));
  if (image) note_non_finite(image->warnings, replaced, decoded);
  return image;
}

// Where a part's chunks lie: blocks of `th` scan lines (`across` 1), or tiles of tw × th of its
// full-resolution level, `across` to a row of them; `down` rows of them.
struct ChunkGrid {
  bool tiled = false;
  std::uint32_t tw = 1, th = 1;
  std::uint64_t across = 1, down = 0;
};

ChunkGrid chunk_grid(const Meta& meta, std::size_t part) {
  const PartHeader& h = meta.parts[part];
  ChunkGrid g;
  g.tiled = h.storage == Storage::Tiled;
  if (g.tiled) {
    g.tw = std::max<std::uint32_t>(h.tile_width, 1);
    g.th = std::max<std::uint32_t>(h.tile_height, 1);
    g.across = (h.width() + g.tw - 1) / g.tw;
  } else {
    int32_t lines = 1;
    core().get_scanlines_per_chunk(meta.context(), static_cast<int>(part), &lines);
    g.th = static_cast<std::uint32_t>(std::max(lines, 1));
  }
  g.down = (h.height() + g.th - 1) / g.th;
  return g;
}

// Where decoded chunks go: the chosen channels interleaved in rows from picture row `first_row`
// on, each channel of the part at its slot's byte offset in a pixel, or nowhere.
struct ChunkTarget {
  std::uint8_t* rows = nullptr;
  std::uint64_t first_row = 0;
  std::size_t pixel_stride = 0, line_stride = 0;
  bool half = false;
  const std::vector<std::ptrdiff_t>* slot = nullptr;
};

// The bytes of the file the chunks read lie in.
struct ChunkExtent {
  std::atomic<std::uint64_t> from{UINT64_MAX}, to{0};
  void add(std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t at = from.load(std::memory_order_relaxed);
         begin < at && !from.compare_exchange_weak(at, begin, std::memory_order_relaxed);) {
    }
    for (std::uint64_t at = to.load(std::memory_order_relaxed);
         end > at && !to.compare_exchange_weak(at, end, std::memory_order_relaxed);) {
    }
  }
};

// One chunk into its place in the target, through the worker's decoder; its samples made finite
// while they are in cache: no NaN or infinity leaves the reader.
exr_result_t decode_chunk(const Meta& meta, std::size_t part, const ChunkGrid& g, std::size_t i,
                          const ChunkTarget& t, exr_decode_pipeline_t& decoder, bool& initialized, NonFinite& seen,
                          ChunkExtent* extent) {
  const PartHeader& h = meta.parts[part];
  exr_chunk_info_t info{};
  std::uint64_t x_off = 0, y_off = 0;
  exr_result_t rv;
  if (g.tiled) {
    const auto tx = static_cast<int>(i % g.across), ty = static_cast<int>(i / g.across);
    x_off = std::uint64_t(tx) * g.tw;
    y_off = std::uint64_t(ty) * g.th;
    rv = core().read_tile_chunk_info(meta.context(), static_cast<int>(part), tx, ty, 0, 0, &info);
  } else {
    y_off = std::uint64_t(i) * g.th;
    rv = core().read_scanline_chunk_info(meta.context(), static_cast<int>(part),
                                         static_cast<int>(h.data_window.y0 + static_cast<std::int64_t>(y_off)), &info);
  }
  if (rv == EXR_ERR_SUCCESS) {
    rv = initialized ? core().decoding_update(meta.context(), static_cast<int>(part), &info, &decoder)
                     : core().decoding_initialize(meta.context(), static_cast<int>(part), &info, &decoder);
    initialized = initialized || rv == EXR_ERR_SUCCESS;
  }
  if (rv != EXR_ERR_SUCCESS) return rv;
  if (extent) extent->add(info.data_offset, info.data_offset + info.packed_size);
  const std::size_t bps = t.half ? 2 : 4;
  std::uint8_t* origin = t.rows + (y_off - t.first_row) * t.line_stride + x_off * t.pixel_stride;
  for (int c = 0; c < decoder.channel_count; ++c) {
    exr_coding_channel_info_t& ch = decoder.channels[c];
    const std::ptrdiff_t at =
        static_cast<std::size_t>(c) < t.slot->size() ? (*t.slot)[static_cast<std::size_t>(c)] : -1;
    ch.decode_to_ptr = at < 0 ? nullptr : origin + at;
    ch.user_pixel_stride = static_cast<int32_t>(t.pixel_stride);
    ch.user_line_stride = static_cast<int32_t>(t.line_stride);
    ch.user_data_type = t.half ? EXR_PIXEL_HALF : EXR_PIXEL_FLOAT;
    ch.user_bytes_per_element = static_cast<int16_t>(bps);
  }
  rv = core().decoding_choose_default_routines(meta.context(), static_cast<int>(part), &decoder);
  if (rv == EXR_ERR_SUCCESS) rv = core().decoding_run(meta.context(), static_cast<int>(part), &decoder);
  if (rv != EXR_ERR_SUCCESS) return rv;
  const SampleType sample = t.half ? SampleType::F16 : SampleType::F32;
  for (std::int32_t r = 0; r < info.height; ++r)
    make_finite(std::span(origin + static_cast<std::size_t>(r) * t.line_stride,
                          static_cast<std::size_t>(info.width) * t.pixel_stride),
                sample, seen);
  return EXR_ERR_SUCCESS;
}

// Chunks [first, last) into the target on the worker pool. A fault is the earliest failing chunk's,
// in the library's words for that chunk.
std::expected<void, CodecError> decode_chunks(const Meta& meta, std::size_t part, const ChunkGrid& g,
                                              std::size_t first, std::size_t last, const ChunkTarget& t,
                                              NonFiniteTally& tally, ChunkExtent* extent) {
  EarliestFault<exr_result_t> fault;
  base::parallel_for_ranges(last - first, 1, [&](std::size_t begin, std::size_t end) {
    exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
    bool initialized = false;
    NonFinite seen;
    for (std::size_t i = first + begin; i < first + end && fault.reaches(i); ++i) {
      if (const exr_result_t rv = decode_chunk(meta, part, g, i, t, decoder, initialized, seen, extent);
          rv != EXR_ERR_SUCCESS) {
        fault.record(i, rv);
        break;
      }
    }
    if (initialized) core().decoding_destroy(meta.context(), &decoder);
    tally.add(seen);
  });
  if (!fault.fault()) return {};
  // The library keeps the words of whichever chunk failed first in time: the earliest failing
  // chunk is read once more, alone, for its own.
  meta.forget_errors();
  exr_decode_pipeline_t decoder = EXR_DECODE_PIPELINE_INITIALIZER;
  bool initialized = false;
  NonFinite seen;
  exr_result_t rv = decode_chunk(meta, part, g, fault.chunk(), t, decoder, initialized, seen, nullptr);
  if (initialized) core().decoding_destroy(meta.context(), &decoder);
  return library_fault(meta, rv != EXR_ERR_SUCCESS ? rv : *fault.fault());
}

// Where each of the part's channels goes in a pixel of the chosen ones, `bps` bytes a sample.
std::vector<std::ptrdiff_t> channel_slots(const PartHeader& h, const std::vector<std::size_t>& chosen,
                                          std::size_t bps) {
  std::vector<std::ptrdiff_t> slot(h.channels.size(), -1);
  for (std::size_t j = 0; j < chosen.size(); ++j) slot[chosen[j]] = static_cast<std::ptrdiff_t>(j * bps);
  return slot;
}

bool all_half(const PartHeader& h, const std::vector<std::size_t>& chosen) {
  bool half = true;
  for (std::size_t c : chosen) half = half && h.channels[c].type == EXR_PIXEL_HALF;
  return half;
}

// Decodes the chosen channels of the part's full-resolution level into one interleaved buffer.
std::expected<Image, CodecError> decode_channels_of(const Meta& meta, std::size_t part,
                                                    const std::vector<std::size_t>& chosen, ChannelLayout layout) {
  if (auto ok = validate(meta); !ok) return std::unexpected(ok.error());
  const PartHeader& h = meta.parts[part];
  if (h.deep()) return unsupported("not supported: deep data in a flat read");
  const bool half = all_half(h, chosen);
  const SampleType sample = half ? SampleType::F16 : SampleType::F32;
  const std::size_t bps = half ? 2 : 4;
  const std::size_t n = chosen.size();
  const auto width = static_cast<std::uint32_t>(h.width()), height = static_cast<std::uint32_t>(h.height());
  auto buf = alloc_zeroed(std::uint64_t(width) * height * n * bps);
  if (!buf) return std::unexpected(buf.error());
  if (needs_full_reader(h.compression)) {
    std::vector<std::string> raw;
    for (std::size_t c : chosen) raw.push_back(h.channels[c].raw_name);
    if (auto ok = imf_decode(meta.bytes(), part, raw, sample, buf->data(), width, height); !ok) {
      return std::unexpected(ok.error());
    }
    // The full reader decodes the part in one call: its samples are looked at after it, on the pool.
    NonFiniteTally tally;
    base::parallel_for_ranges(buf->size() / bps, 65536, [&](std::size_t begin, std::size_t end) {
      NonFinite seen;
      make_finite(std::span(*buf).subspan(begin * bps, (end - begin) * bps), sample, seen);
      tally.add(seen);
    });
    return straight_image(width, height, layout, sample, std::move(*buf), tally.total());
  }
  const std::vector<std::ptrdiff_t> slot = channel_slots(h, chosen, bps);
  const ChunkGrid grid = chunk_grid(meta, part);
  const ChunkTarget target{buf->data(), 0, n * bps, std::size_t(width) * n * bps, half, &slot};
  NonFiniteTally tally;
  if (auto done = decode_chunks(meta, part, grid, 0, grid.across * grid.down, target, tally, nullptr); !done)
    return std::unexpected(done.error());
  return straight_image(width, height, layout, sample, std::move(*buf), tally.total());
}

std::expected<Image, CodecError> layer_image(const Meta& meta, std::size_t part) {
  std::vector<std::string> names;
  for (const ChannelInfo& c : meta.parts[part].channels) names.push_back(c.name);
  const auto chosen = exr_color_channels(names);
  if (!chosen) return unsupported("no R/G/B or Y channels");
  return decode_channels_of(meta, part, chosen->first, chosen->second);
}

std::expected<Meta, CodecError> meta_for_part(std::span<const std::uint8_t> bytes, std::size_t part,
                                              const Limits& limits) {
  auto meta = read_meta(bytes, limits);
  if (!meta) return meta;
  if (meta->deep_flag()) {
    return unsupported(
        "this file has deep parts; the deep decoder composites those (mixing flat and deep parts is not supported)");
  }
  if (part >= meta->parts.size()) {
    return malformed("part index " + std::to_string(part) + " is out of range (" +
                     std::to_string(meta->parts.size()) + " parts)");
  }
  return meta;
}

// The word on a file of several parts, one of which is opened.
DecodeWarning parts_opened_one(std::size_t parts) {
  return DecodeWarning::ExrParts{parts <= 0xFFFFFFFFu ? std::optional<std::uint32_t>(std::uint32_t(parts))
                                                      : std::nullopt};
}

std::string_view short_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

std::expected<std::vector<ExrPartInfo>, CodecError> exr_info(std::span<const std::uint8_t> bytes,
                                                             const Limits& limits) {
  auto meta = read_meta(bytes, limits);
  if (!meta) return std::unexpected(meta.error());
  std::vector<ExrPartInfo> out;
  for (std::size_t p = 0; p < meta->parts.size(); ++p) out.push_back(part_info(p, meta->parts[p]));
  return out;
}

std::expected<Image, CodecError> decode_exr_part(std::span<const std::uint8_t> bytes, std::size_t part,
                                                 const Limits& limits) {
  auto meta = meta_for_part(bytes, part, limits);
  if (!meta) return std::unexpected(meta.error());
  auto img = layer_image(*meta, part);
  if (!img) return img;
  return finish_decode(std::move(*img), 1, DecodeOptions{limits, false});
}

std::expected<Image, CodecError> decode_exr_channels(std::span<const std::uint8_t> bytes, std::size_t part,
                                                     std::span<const std::string> names, const Limits& limits) {
  auto meta = meta_for_part(bytes, part, limits);
  if (!meta) return std::unexpected(meta.error());
  if (auto ok = validate(*meta); !ok) return std::unexpected(ok.error());
  const PartHeader& h = meta->parts[part];
  std::vector<std::size_t> selected;
  for (const std::string& name : names) {
    const auto it = std::find_if(h.channels.begin(), h.channels.end(),
                                 [&](const ChannelInfo& c) { return c.name == name; });
    if (it == h.channels.end()) return malformed("the part has no channel " + name);
    selected.push_back(static_cast<std::size_t>(it - h.channels.begin()));
  }
  auto first = [&](char letter) -> std::optional<std::size_t> {
    for (std::size_t c : selected) {
      const std::string_view s = short_name(h.channels[c].name);
      if (s.size() == 1 && s[0] == letter) return c;
    }
    return std::nullopt;
  };
  std::vector<std::size_t> slots;
  ChannelLayout layout;
  if (first('R') && first('G') && first('B')) {
    slots = {*first('R'), *first('G'), *first('B')};
    layout = ChannelLayout::Rgb;
    if (first('A')) {
      slots.push_back(*first('A'));
      layout = ChannelLayout::Rgba;
    }
  } else if (first('Y')) {
    slots = {*first('Y')};
    layout = ChannelLayout::Gray;
    if (first('A')) {
      slots.push_back(*first('A'));
      layout = ChannelLayout::GrayA;
    }
  } else if (selected.size() == 1) {
    slots = selected;
    layout = ChannelLayout::Gray;
  } else {
    return unsupported("the named channels are no R/G/B or Y set");
  }
  // The sample type follows every selected channel, also one that fills no slot.
  bool all_half = true;
  for (std::size_t c : selected) all_half = all_half && h.channels[c].type == EXR_PIXEL_HALF;
  auto img = decode_channels_of(*meta, part, slots, layout);
  if (!img) return img;
  if (!all_half && img->sample == SampleType::F16) *img = img->convert(img->layout, SampleType::F32);
  return finish_decode(std::move(*img), 1, DecodeOptions{limits, false});
}

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto meta = read_meta(bytes, limits);
  if (!meta) return std::unexpected(meta.error());
  if (meta->deep_flag()) {
    auto deep = deep_exr::decode_deep(*meta, bytes, limits);
    if (!deep) return std::unexpected(deep.error());
    return deep_exr::flatten(*deep, limits);
  }
  if (meta->parts.empty()) return malformed("no parts");
  const std::size_t part = pick_part(*meta);
  auto img = layer_image(*meta, part);
  if (!img) return img;
  // The profile of the samples, where the writer kept one beside its chromaticities.
  if (meta->parts[part].icc_profile) img->icc_profile = meta->parts[part].icc_profile;
  img->metadata.chromaticities = meta->parts[part].chromaticities;
  if (meta->parts.size() >= 2) img->warnings.emplace_back(parts_opened_one(meta->parts.size()));
  return img;
}

namespace {

// The default part's size and the layout of its colour channels.
std::expected<DeclaredImage, CodecError> probe_part(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto meta = read_meta(bytes, limits);
  if (!meta) return std::unexpected(meta.error());
  if (meta->deep_flag()) return unsupported("no header-only size probe for deep data");
  const std::size_t part = pick_part(*meta);
  if (part >= meta->parts.size()) return malformed("no parts");
  const ExrPartInfo info = part_info(part, meta->parts[part]);
  const std::uint8_t rank = info.color_rank();
  if (rank == 0) return unsupported("no R/G/B or Y channels");
  constexpr ChannelLayout layouts[] = {ChannelLayout::Gray, ChannelLayout::GrayA, ChannelLayout::Rgb,
                                       ChannelLayout::Rgba};
  return DeclaredImage{info.width, info.height, layouts[std::min<std::uint8_t>(rank, 4) - 1], SampleType::F32};
}

}  // namespace

std::expected<std::pair<std::uint32_t, std::uint32_t>, CodecError> probe_size(std::span<const std::uint8_t> bytes,
                                                                              const Limits& limits) {
  auto part = probe_part(bytes, limits);
  if (!part) return std::unexpected(std::move(part.error()));
  return std::pair(part->width, part->height);
}

std::optional<DeclaredImage> declared_image(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto part = probe_part(bytes, limits);
  if (!part) return std::nullopt;
  return *part;
}

namespace {

// A flat part read a band of rows at a time: the chunks that hold a band's rows are decoded on the
// pool into the band, alpha divided out as the whole read divides it, and the rows of the last
// chunks that reach past the band are kept for the next one.
class BandReader final : public BandDecoder {
 public:
  BandReader(Meta meta, std::size_t part, const std::vector<std::size_t>& chosen, ChannelLayout layout)
      : meta_(std::move(meta)), part_(part), grid_(chunk_grid(meta_, part)), channels_(chosen.size()) {
    const PartHeader& h = meta_.parts[part];
    half_ = all_half(h, chosen);
    widen_ = half_ && has_alpha(layout);
    alpha_ = has_alpha(layout);
    slot_ = channel_slots(h, chosen, half_ ? 2 : 4);
    header_.width = static_cast<std::uint32_t>(h.width());
    header_.height = static_cast<std::uint32_t>(h.height());
    header_.layout = layout;
    header_.sample = half_ && !widen_ ? SampleType::F16 : SampleType::F32;
    header_.icc_profile = h.icc_profile;
    header_.metadata.chromaticities = h.chromaticities;
    if (meta_.parts.size() >= 2) warnings_.emplace_back(parts_opened_one(meta_.parts.size()));
  }

  std::expected<void, CodecError> read_rows(std::span<std::uint8_t> out) override {
    const std::uint64_t row = header_.row_bytes();
    if (out.size() % row != 0 || out.size() / row > header_.height - next_)
      return std::unexpected(CodecError::invalid("rows do not match the image"));
    auto n = static_cast<std::uint32_t>(out.size() / row);
    std::uint8_t* to = out.data();
    if (held_to_ > next_) {
      const std::uint32_t k = std::min(n, held_to_ - next_);
      std::memcpy(to, held_.data() + std::uint64_t{next_ - held_from_} * row, std::uint64_t{k} * row);
      next_ += k;
      n -= k;
      to += std::uint64_t{k} * row;
    }
    if (n > 0) {
      // Rows from a chunk's first row: those of the chunks that reach past the band are kept.
      const std::uint32_t end = next_ + n;
      const auto whole = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(header_.height, (std::uint64_t{end} + grid_.th - 1) / grid_.th * grid_.th));
      std::uint8_t* into = to;
      if (whole != end) {
        try {
          held_.resize(std::uint64_t{whole - next_} * row);
        } catch (const std::bad_alloc&) {
          return std::unexpected(CodecError::limit("cannot allocate the rows of a band"));
        }
        into = held_.data();
        held_from_ = next_;
        held_to_ = whole;
      }
      if (auto done = decode_rows(into, next_, whole); !done) return done;
      if (whole != end) std::memcpy(to, held_.data(), std::uint64_t{n} * row);
      next_ = end;
    }
    if (next_ == header_.height && seen_.any()) {
      // Where the whole read says it: after what the header warns of, before the word on the parts.
      std::vector<DecodeWarning> note;
      note_non_finite(note, seen_, half_ ? SampleType::F16 : SampleType::F32);
      const auto parts = std::find_if(warnings_.begin(), warnings_.end(), [](const DecodeWarning& w) {
        return w.get_if<DecodeWarning::ExrParts>() != nullptr;
      });
      warnings_.insert(parts, note.front());
      seen_ = {};
    }
    return {};
  }

  std::optional<std::uint64_t> bytes_done() const override {
    if (!in_order_) return std::nullopt;
    return reach_;
  }

  SampleType decoded_sample() const override {
    return widen_ && !divided_ ? SampleType::F16 : header_.sample;
  }

 private:
  // Rows [y0, y1) (from a chunk's first row, to a chunk's last or the picture's) into `into`.
  std::expected<void, CodecError> decode_rows(std::uint8_t* into, std::uint32_t y0, std::uint32_t y1) {
    const std::size_t bps = half_ ? 2 : 4, pixel = channels_ * bps;
    const std::size_t line = std::size_t{header_.width} * pixel;
    const std::size_t rows = y1 - y0;
    std::uint8_t* decoded = into;
    if (widen_) {
      try {
        halves_.resize(rows * line);
      } catch (const std::bad_alloc&) {
        return std::unexpected(CodecError::limit("cannot allocate the rows of a band"));
      }
      decoded = halves_.data();
    }
    const ChunkTarget target{decoded, y0, pixel, line, half_, &slot_};
    NonFiniteTally tally;
    ChunkExtent extent;
    const std::uint64_t first = y0 / grid_.th * grid_.across;
    const std::uint64_t last = (std::uint64_t{y1} + grid_.th - 1) / grid_.th * grid_.across;
    if (auto done = decode_chunks(meta_, part_, grid_, first, last, target, tally, &extent); !done) return done;
    seen_ += tally.total();
    // The file read in order so far: what lies before the furthest chunk read is done with.
    const std::uint64_t from = extent.from.load(), to = extent.to.load();
    if (from < reach_) in_order_ = false;
    reach_ = std::max(reach_, to);
    if (!alpha_) return {};
    if (widen_) {
      const std::span<const std::uint8_t> halves(halves_.data(), rows * line);
      divided_ = divided_ || divides_some_colour(halves, channels_);
      widen(halves, into);
    }
    divide_colours(std::span(into, rows * header_.row_bytes()), channels_, header_.sample);
    return {};
  }

  Meta meta_;
  std::size_t part_;
  ChunkGrid grid_;
  std::size_t channels_;
  std::vector<std::ptrdiff_t> slot_;
  bool half_ = false, widen_ = false, alpha_ = false;
  std::uint32_t next_ = 0;                      // the rows handed out
  std::uint32_t held_from_ = 0, held_to_ = 0;   // rows decoded past a band, kept
  std::vector<std::uint8_t> held_, halves_;
  NonFinite seen_;
  bool divided_ = false;
  std::uint64_t reach_ = 0;
  bool in_order_ = true;
};

}  // namespace

std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const Limits& limits) {
  auto meta = read_meta(bytes, limits);
  if (!meta || meta->deep_flag() || meta->parts.empty() || !validate(*meta)) return nullptr;
  const std::size_t part = pick_part(*meta);
  const PartHeader& h = meta->parts[part];
  // Parts the full reader decodes in one call are decoded whole.
  if (h.deep() || needs_full_reader(h.compression) || h.width() == 0 || h.height() == 0) return nullptr;
  std::vector<std::string> names;
  for (const ChannelInfo& c : h.channels) names.push_back(c.name);
  const auto chosen = exr_color_channels(names);
  if (!chosen) return nullptr;
  return std::make_unique<BandReader>(std::move(*meta), part, chosen->first, chosen->second);
}

}  // namespace exr
}  // namespace ostrel::codecs
