// Opening a WebP file: the platform decoder parses the container and decodes the bitstreams; we
// check the canvas against the budget and the file's size before any pixel is decoded.

#include <webp/decode.h>
#include <webp/demux.h>

#include <fmt/format.h>

#include <cstring>

#include "webp/webp.hpp"

namespace ostrel::codecs::webp {

// What open() learns about a file, kept for the Decoder's later calls. bytes is a view, not a
// copy, and the demuxer reads from the same memory, so the caller's buffer must outlive the
// Decoder. The demuxer is owned here and goes with the State.
struct Decoder::State {
  std::span<const std::uint8_t> bytes;
  WebPDemuxer* demux = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  bool animated = false;
  std::uint32_t frames = 1;
  std::uint64_t memory_limit = 0;

  ~State() {
    if (demux) WebPDemuxDelete(demux);
  }
};

namespace {

// Both callers deal with VP8_STATUS_OK before they ask for a text, so the line after the switch
// serves only as a fallback.
std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the data ends early";
    case VP8_STATUS_USER_ABORT:
      return "decoding was aborted";
    case VP8_STATUS_OK:
      break;
  }
  return "unknown decoder error";
}

CodecError malformed(std::string text) { return CodecError::malformed(Format::WebP, std::move(text)); }

// The top byte is widened before its shift because p[3] promotes to a signed int, whose sign bit a
// value of 128 or more would reach.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }

// The frame tag of the first "VP8 " chunk says whether it is a key frame; the platform decoder
// only reports a bitstream error for an inter frame, which tells the user nothing.
bool first_vp8_is_inter_frame(std::span<const std::uint8_t> bytes) {
  // The chunks begin after the 12 bytes of "RIFF", the size and "WEBP".
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = le32(bytes.data() + at + 4);
    // Bit 0 of a VP8 frame's first byte is clear for a key frame. That byte is read only if the
    // chunk is not empty and the file reaches it.
    if (std::memcmp(bytes.data() + at, "VP8 ", 4) == 0) return at + 8 < bytes.size() && size > 0 && (bytes[at + 8] & 1);
    if (std::memcmp(bytes.data() + at, "VP8L", 4) == 0 || std::memcmp(bytes.data() + at, "ANMF", 4) == 0) return false;
    // Steps over the 8-byte chunk header, the payload and the pad byte of an odd length: a 5-byte
    // chunk at 12 puts the next at 12 + 8 + 5 + 1 = 26. The sum is taken in 64 bits so that a
    // large stated size cannot wrap round to an earlier offset.
    const std::uint64_t next = std::uint64_t{at} + 8 + size + (size & 1);
    if (next > bytes.size()) return false;
    at = static_cast<std::size_t>(next);
  }
  return false;
}

}  // namespace

Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it. A moved-from Decoder holds no State, and its accessors would dereference null.
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

std::uint32_t Decoder::width() const { return state_->width; }
std::uint32_t Decoder::height() const { return state_->height; }
bool Decoder::has_alpha() const { return state_->alpha; }
bool Decoder::is_animated() const { return state_->animated; }
std::uint32_t Decoder::frame_count() const { return state_->frames; }
std::uint64_t Decoder::memory_limit() const { return state_->memory_limit; }

std::expected<void, CodecError> Decoder::read_image(std::span<std::uint8_t> out) {
  const State& s = *state_;
  const std::size_t channels = s.alpha ? 4 : 3;
  const std::size_t stride = std::size_t{s.width} * channels;
  // The exact size matters to the animation path below, which copies by the canvas size and does
  // not look at out.size() again.
  if (out.size() != stride * s.height) return std::unexpected(CodecError::invalid("WebP output buffer has the wrong size"));
  if (!s.animated) {
    const std::uint8_t* r = s.alpha ? WebPDecodeRGBAInto(s.bytes.data(), s.bytes.size(), out.data(), out.size(),
                                                         static_cast<int>(stride))
                                    : WebPDecodeRGBInto(s.bytes.data(), s.bytes.size(), out.data(), out.size(),
                                                        static_cast<int>(stride));
    if (r == nullptr) {
      // The decode calls return only null on failure, so the header is parsed once more for a
      // reason. If the header is sound, the fault lies in the pixel data and the general text is
      // used.
      WebPBitstreamFeatures f;
      const VP8StatusCode st = WebPGetFeatures(s.bytes.data(), s.bytes.size(), &f);
      return std::unexpected(malformed(st == VP8_STATUS_OK ? "invalid WebP bitstream" : status_text(st)));
    }
    return {};
  }
  // An animation: its first frame as the decoder composes it onto the canvas.
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(malformed("decoder version mismatch"));
  // The composed canvas has four bytes a pixel whether or not the file has alpha.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData data{s.bytes.data(), s.bytes.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
  if (dec == nullptr) return std::unexpected(malformed("invalid WebP animation"));
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  const bool ok = WebPAnimDecoderGetNext(dec, &canvas, &timestamp) != 0;
  if (ok) {
    const std::size_t pixels = std::size_t{s.width} * s.height;
    if (s.alpha) {
      std::memcpy(out.data(), canvas, pixels * 4);
    } else {
      // Without alpha each pixel's fourth byte is dropped: pixel 2 is read from canvas byte 8 and
      // written to output byte 6.
      for (std::size_t k = 0; k < pixels; ++k) std::memcpy(out.data() + 3 * k, canvas + 4 * k, 3);
    }
  }
  // The canvas belongs to the animation decoder, so this comes after the copy.
  WebPAnimDecoderDelete(dec);
  if (!ok) return std::unexpected(malformed("the first frame of the animation cannot be decoded"));
  return {};
}

std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> Decoder::read_chunk(std::string_view fourcc,
                                                                                        std::uint64_t max_size) {
  if (fourcc.size() != 4) return std::optional<std::vector<std::uint8_t>>{};
  char id[5] = {fourcc[0], fourcc[1], fourcc[2], fourcc[3], 0};
  WebPChunkIterator it;
  // libwebp counts chunks from 1, so this takes the first with that code and ignores later ones.
  if (!WebPDemuxGetChunk(state_->demux, id, 1, &it)) return std::optional<std::vector<std::uint8_t>>{};
  std::expected<std::optional<std::vector<std::uint8_t>>, CodecError> result;
  if (it.chunk.size > max_size) {
    result = std::unexpected(CodecError::limit(fmt::format("a {} byte {} chunk", it.chunk.size, fourcc)));
  } else {
    // Copied out before the iterator is released; a payload of exactly max_size bytes is still
    // accepted.
    result = std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(it.chunk.bytes, it.chunk.bytes + it.chunk.size));
  }
  WebPDemuxReleaseChunkIterator(&it);
  return result;
}

std::expected<Decoder, CodecError> open(std::span<const std::uint8_t> bytes, const Limits& limits) {
  // Comes before WebPGetFeatures, which would turn an inter frame away with its general bitstream
  // error.
  if (first_vp8_is_inter_frame(bytes)) return std::unexpected(malformed("Non-keyframe frames"));
  WebPBitstreamFeatures features;
  const VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (st != VP8_STATUS_OK) return std::unexpected(malformed(status_text(st)));
  const std::uint32_t width = static_cast<std::uint32_t>(features.width);
  const std::uint32_t height = static_cast<std::uint32_t>(features.height);
  // The same channel count that read_image uses, so the size tested here is the size of its output
  // buffer.
  const std::uint64_t bpp = features.has_alpha ? 4 : 3;
  if (auto ok = limits.check_bytes(width, height, bpp); !ok) return std::unexpected(ok.error());
  const std::uint64_t need = std::uint64_t{width} * height * bpp;
  std::uint64_t allowed;
  // The bound is 65536 bytes of pixels per file byte plus 1 MiB. A 100-byte file may claim
  // 7,602,176 bytes: 1500 × 1500 RGB (6,750,000) passes and 1600 × 1600 (7,680,000) is refused. If
  // the bound itself overflows it becomes the largest value and refuses nothing.
  if (__builtin_mul_overflow(std::uint64_t{bytes.size()}, std::uint64_t{65536}, &allowed) ||
      __builtin_add_overflow(allowed, std::uint64_t{1048576}, &allowed)) {
    allowed = ~std::uint64_t{0};
  }
  if (need > allowed) {
    return std::unexpected(
        CodecError::limit(fmt::format("a {} byte file cannot hold {} bytes of image data", bytes.size(), need)));
  }
  WebPData data{bytes.data(), bytes.size()};
  WebPDemuxState demux_state;
  WebPDemuxer* demux = WebPDemuxPartial(&data, &demux_state);
  // A partial parse can return a demuxer for a file that is cut short, so only the DONE state is
  // accepted. No State owns the demuxer yet, hence the explicit delete.
  if (demux == nullptr || demux_state != WEBP_DEMUX_DONE) {
    if (demux) WebPDemuxDelete(demux);
    return std::unexpected(malformed(demux_state == WEBP_DEMUX_PARSED_HEADER || demux_state == WEBP_DEMUX_PARSING_HEADER
                                         ? "the data ends early"
                                         : "invalid WebP container"));
  }
  auto state = std::make_unique<Decoder::State>();
  state->bytes = bytes;
  // From here the State's destructor frees the demuxer.
  state->demux = demux;
  state->memory_limit = limits.max_alloc;
  state->width = width;
  state->height = height;
  state->alpha = features.has_alpha != 0;
  state->animated = features.has_animation != 0;
  state->frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
  return Decoder(std::move(state));
}

}  // namespace ostrel::codecs::webp
