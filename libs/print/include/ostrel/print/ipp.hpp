#pragma once
// IPP messages in their byte form: requests built attribute by attribute, replies decoded into
// attributes with their group, and the client's three kinds of error. Only what the client needs:
// no collections, no typed values.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::print::ipp {

struct Unreachable {
  std::string text;
};
struct BadReply {
  std::string text;
};
struct Rejected {
  std::uint16_t status = 0;
  std::string message;
};
using Error = std::variant<Unreachable, BadReply, Rejected>;

template <class T>
using Result = std::expected<T, Error>;

// "no print server: {}", "print server reply: {}", "print server refused (0x040a): {}".
std::string describe(const Error& error);

namespace tag {
inline constexpr std::uint8_t OPERATION = 0x01;
inline constexpr std::uint8_t JOB = 0x02;
inline constexpr std::uint8_t END = 0x03;
inline constexpr std::uint8_t PRINTER = 0x04;
inline constexpr std::uint8_t INTEGER = 0x21;
inline constexpr std::uint8_t NAME = 0x42;
inline constexpr std::uint8_t KEYWORD = 0x44;
inline constexpr std::uint8_t URI = 0x45;
inline constexpr std::uint8_t CHARSET = 0x47;
inline constexpr std::uint8_t LANGUAGE = 0x48;
inline constexpr std::uint8_t MIME = 0x49;
}  // namespace tag

// One request, version 2.0, growing as attributes are appended; the client appends delimiters and
// the document directly.
struct Request {
  std::vector<std::uint8_t> bytes;

  // The header, the operation group and its charset and language attributes.
  Request(std::uint16_t operation, std::uint32_t request_id);
  // Name and value are cut at 65535 bytes; an empty name is a further value of the attribute before.
  void attr(std::uint8_t value_tag, std::string_view name, std::span<const std::uint8_t> value);
  void attr(std::uint8_t value_tag, std::string_view name, std::string_view value);
  void byte(std::uint8_t b) { bytes.push_back(b); }
  void append(std::span<const std::uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
};

struct Attribute {
  std::string name;
  std::vector<std::vector<std::uint8_t>> values;
  std::uint8_t group = 0;
  std::uint8_t tag = 0;
  // Which group it came in, counted by delimiters: two printers' groups share the tag 0x04.
  std::uint32_t group_number = 0;
};

inline constexpr std::size_t MAX_ATTRIBUTES = 100000;

struct Reply {
  std::uint16_t status = 0;
  std::vector<Attribute> attributes;

  static Result<Reply> parse_at(std::span<const std::uint8_t> bytes);
  // The server's status-message, else the status in words.
  std::string status_message() const;
  const Attribute* find(std::string_view name) const;
};

// A value decoded as UTF-8 with U+FFFD for broken sequences.
std::string text_of(std::span<const std::uint8_t> value);

}  // namespace ostrel::print::ipp
