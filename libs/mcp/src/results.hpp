#pragma once
// Tool results and their builders. Every result a tool answers fits the tool-result budget: a value
// or an image too large for it becomes a short error result that says the operation may have
// completed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::mcp {

// The compact JSON of one tool result may not pass 2^23 − 1 bytes.
inline constexpr std::uint64_t TOOL_RESULT_LIMIT = 8'388'607;
// A preview or screenshot PNG, before Base64.
inline constexpr std::uint64_t PNG_LIMIT = 5'242'880;

struct Content {
  enum class Kind : unsigned char { Text, Image };
  Kind kind = Kind::Text;
  std::string text;       // Text
  std::string data;       // Image: Base64
  std::string mime_type;  // Image
};

struct ToolResult {
  std::vector<Content> content;
  bool is_error = false;

  // The texts of the text blocks joined by line feeds, as a resource read shows them.
  std::string joined_text() const;
};

// Its compact JSON: "resultType", "content", "isError", in this order. Over `limit` bytes:
// "response encoding failed: response exceeds {limit} bytes".
std::expected<std::string, std::string> encode_tool_result(const ToolResult& result,
                                                            std::uint64_t limit = TOOL_RESULT_LIMIT);

// Compact JSON of a value within a byte limit; the error as encode_tool_result's.
std::expected<std::string, std::string> encode_value(const base::json::Value& value, std::uint64_t limit);

// One text block marked as an error; "response budget exceeded; operation may have completed" when
// even that does not fit.
ToolResult fail(std::string message);
// The value's compact JSON as one text block.
ToolResult ok_json(const base::json::Value& value);
// An image block and a caption; "automation PNG exceeds 5242880 bytes" over the PNG cap.
ToolResult png_result(std::span<const std::uint8_t> png, std::string_view caption);
// The result itself when it fits the budget, else an error result naming the encoding error.
ToolResult bounded_tool_result(ToolResult result);

// The PNG shrunk by nearest neighbour so that its longer side is `longest_side` (0 keeps the
// size). Decodes within 16,777,216 pixels, 64 MiB of samples and 8,192 a side, so an undecodable
// PNG always fails with the codec's text. No value when the image keeps its size.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> downscale_png(
    std::span<const std::uint8_t> png, std::uint32_t longest_side);

}  // namespace ostrel::mcp
