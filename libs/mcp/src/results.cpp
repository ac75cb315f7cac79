/*
 * Builds the results that tools answer with and measures them against a byte limit before any JSON
 * is written. ok_json and png_result assemble content blocks and hand them to bounded_tool_result,
 * which tries the encoding and turns a failure into an error result through fail. That chain ends
 * in fail, which has a fixed short text to fall back on. Separately, downscale_png decodes a PNG,
 * samples it to a smaller size and encodes it again. The functions keep no state between calls.
 */
#include "results.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include <optional>

#include "base64.hpp"
#include "ostrel/automation/budgets.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_quote.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

namespace ostrel::mcp {
namespace {

std::string exceeds(std::uint64_t limit) {
  return fmt::format("response encoding failed: response exceeds {} bytes", limit);
}

// The escaped length of a string, counted before anything is built, so that an oversized block
// costs no memory.
std::uint64_t escaped_size(std::string_view s) {
  // Starts at 2 for the surrounding quotes. The three characters a, quote and line feed give 2 + 1
  // + 2 + 2 = 7. The classes below have to agree with what append_quoted writes, or the limit is
  // tested against the wrong length.
  std::uint64_t n = 2;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 2;
    } else if (c < 0x20) {
      n += 6;
    } else {
      // Bytes of 0x80 and above count one each, so UTF-8 text is measured as passed through
      // unescaped.
      n += 1;
    }
  }
  return n;
}

constexpr std::string_view BUDGET_EXCEEDED = "response budget exceeded; operation may have completed";

ToolResult text_result(std::string text, bool is_error) {
  ToolResult r;
  r.content.push_back(Content{Content::Kind::Text, std::move(text), {}, {}});
  r.is_error = is_error;
  return r;
}

}  // namespace

std::string ToolResult::joined_text() const {
  std::string out;
  // A flag rather than a test for empty output: an empty first text block followed by "a" still
  // gives a line feed and then "a".
  bool first = true;
  for (const Content& c : content) {
    if (c.kind != Content::Kind::Text) continue;
    if (!first) out += '\n';
    out += c.text;
    first = false;
  }
  return out;
}

// Works in two passes: the first only adds up lengths, the second writes into a buffer reserved
// once. A change to the literals of one pass needs the same change in the other.
std::expected<std::string, std::string> encode_tool_result(const ToolResult& result, std::uint64_t limit) {
  std::uint64_t size = std::string_view(R"({"resultType":"complete","content":[],"isError":false})").size();
  if (result.is_error) size += 1;  // "true" against "false"
  for (std::size_t i = 0; i < result.content.size(); ++i) {
    const Content& c = result.content[i];
    if (i > 0) size += 1;
    if (c.kind == Content::Kind::Text) {
      size += std::string_view(R"({"type":"text","text":})").size() + escaped_size(c.text);
    } else {
      size += std::string_view(R"({"type":"image","data":,"mimeType":})").size() + escaped_size(c.data) +
              escaped_size(c.mime_type);
    }
    // Tested after each block, so a result that is already too large is refused without measuring
    // the rest.
    if (size > limit) return std::unexpected(exceeds(limit));
  }
  // Covers a result with no blocks, for which the loop never tests the limit.
  if (size > limit) return std::unexpected(exceeds(limit));
  std::string out;
  out.reserve(size);
  out += R"({"resultType":"complete","content":[)";
  for (std::size_t i = 0; i < result.content.size(); ++i) {
    const Content& c = result.content[i];
    if (i > 0) out += ',';
    if (c.kind == Content::Kind::Text) {
      out += R"({"type":"text","text":)";
      base::json::append_quoted(out, c.text);
    } else {
      out += R"({"type":"image","data":)";
      base::json::append_quoted(out, c.data);
      out += R"(,"mimeType":)";
      base::json::append_quoted(out, c.mime_type);
    }
    out += '}';
  }
  out += result.is_error ? R"(],"isError":true})" : R"(],"isError":false})";
  return out;
}

std::expected<std::string, std::string> encode_value(const base::json::Value& value, std::uint64_t limit) {
  auto text = automation::encode_with_limit(value, limit);
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

ToolResult fail(std::string message) {
  ToolResult r = text_result(std::move(message), true);
  // The encoding is only a trial and its text is dropped. The fallback is returned without a
  // trial, so BUDGET_EXCEEDED must stay short.
  if (encode_tool_result(r)) return r;
  return text_result(std::string(BUDGET_EXCEEDED), true);
}

ToolResult ok_json(const base::json::Value& value) {
  auto text = encode_value(value, TOOL_RESULT_LIMIT);
  if (!text) return fail(fmt::format("{}; operation may have completed", text.error()));
  // Needs a second check because the JSON is quoted again inside the text block: {"a":1} is 7
  // bytes alone but 11 as a string, so a value can pass the first limit and still fail here.
  return bounded_tool_result(text_result(std::move(*text), false));
}

ToolResult png_result(std::span<const std::uint8_t> png, std::string_view caption) {
  // Checked before Base64 is built. At the cap, 5,242,880 bytes become 6,990,508 characters, which
  // leaves room under the result limit for the caption, whose length bounded_tool_result checks.
  if (png.size() > PNG_LIMIT) return fail(fmt::format("automation PNG exceeds {} bytes", PNG_LIMIT));
  ToolResult r;
  r.content.push_back(Content{Content::Kind::Image, {}, base64_encode(png), "image/png"});
  r.content.push_back(Content{Content::Kind::Text, std::string(caption), {}, {}});
  return bounded_tool_result(std::move(r));
}

ToolResult bounded_tool_result(ToolResult result) {
  auto text = encode_tool_result(result);
  if (text) return result;
  return fail(fmt::format("{}; operation may have completed", text.error()));
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> downscale_png(
    std::span<const std::uint8_t> png, std::uint32_t longest_side) {
  codecs::DecodeOptions options;
  options.limits = codecs::Limits{16'777'216, 67'108'864, 8192, 8192};
  auto decoded = codecs::decode_as_with(codecs::Format::Png, png, options);
  if (!decoded) return std::unexpected(decoded.error().message());
  const std::uint32_t width = decoded->width;
  const std::uint32_t height = decoded->height;
  const std::uint32_t longer = std::max(width, height);
  // An image is never enlarged: one whose longer side already fits is reported as unchanged.
  if (longest_side == 0 || longer <= longest_side) return std::optional<std::vector<std::uint8_t>>();

  const float scale = static_cast<float>(longest_side) / static_cast<float>(longer);
  // The product is cut to a whole number, so a thin image could lose a side: 1000 x 2 at a longest
  // side of 250 gives a height of 0.5, which becomes 0 and is raised to 1.
  const auto new_w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scale * static_cast<float>(width)));
  const auto new_h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scale * static_cast<float>(height)));
  // From here on a pixel is four bytes, which the row offsets and the memcpy below rely on.
  const codecs::Image rgba = decoded->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);

  std::vector<std::uint32_t> columns(new_w);
  for (std::uint32_t x = 0; x < new_w; ++x) {
    // Maps the centre of each new pixel back to the source. At scale 0.25, column 0 reads source
    // column 2 (0.5 / 0.25). The min keeps float rounding from stepping past the last column. The
    // table is worked out once and used for every row.
    columns[x] = std::min(static_cast<std::uint32_t>((static_cast<float>(x) + 0.5f) / scale), width - 1);
  }
  // Widened to size_t before multiplying, so the byte count is not computed in 32 bits.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(new_w) * new_h * 4);
  for (std::uint32_t y = 0; y < new_h; ++y) {
    const std::uint32_t sy = std::min(static_cast<std::uint32_t>((static_cast<float>(y) + 0.5f) / scale), height - 1);
    const std::uint8_t* src = rgba.pixels.data() + static_cast<std::size_t>(sy) * width * 4;
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * new_w * 4;
    for (std::uint32_t x = 0; x < new_w; ++x) std::memcpy(dst + x * 4, src + columns[x] * 4, 4);
  }
  auto image = codecs::Image::from_raw(new_w, new_h, codecs::ChannelLayout::Rgba, codecs::SampleType::U8, std::move(out));
  if (!image) return std::unexpected(image.error().message());
  auto encoded = codecs::encode(*image, codecs::Format::Png, codecs::EncodeOptions{});
  if (!encoded) return std::unexpected(encoded.error().message());
  return std::optional<std::vector<std::uint8_t>>(std::move(*encoded));
}

}  // namespace ostrel::mcp
