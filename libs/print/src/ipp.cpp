/*
 * Builds requests by appending bytes and reads replies by walking the same layout: a tag byte,
 * then a name and a value, each behind a two-byte big-endian length. A Request begins with its
 * header and operation attributes; the caller appends further attributes, the end tag and any
 * document, in that order. Parsing checks what is left before it reads a length or takes a slice,
 * and gives either the whole attribute list or a BadReply. The lookups and the status text then
 * work on that decoded list.
 */
#include "ostrel/print/ipp.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ostrel/base/utf8.hpp"

namespace ostrel::print::ipp {
namespace {

// Big-endian, keeping the low 16 bits: 0x000B is written as 00 0B. A larger value would wrap, so
// attr cuts its lengths first.
void put16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Has no bounds check of its own; the caller makes sure that two bytes are there.
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

BadReply bad(std::string text) { return BadReply{std::move(text)}; }

}  // namespace

std::string describe(const Error& error) {
  if (const auto* e = std::get_if<Unreachable>(&error)) return "no print server: " + e->text;
  if (const auto* e = std::get_if<BadReply>(&error)) return "print server reply: " + e->text;
  const auto& r = std::get<Rejected>(error);
  // The server's own words, which a terminal shows: its control characters escaped.
  return fmt::format("print server refused (0x{:04x}): {}", r.status, base::escaped_line_text(r.message));
}

std::string text_of(std::span<const std::uint8_t> value) {
  return base::utf8_lossy({reinterpret_cast<const char*>(value.data()), value.size()});
}

Request::Request(std::uint16_t operation, std::uint32_t request_id) {
  bytes = {0x02, 0x00};
  put16(bytes, operation);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(request_id >> shift));
  bytes.push_back(tag::OPERATION);
  attr(tag::CHARSET, "attributes-charset", "utf-8");
  attr(tag::LANGUAGE, "attributes-natural-language", "en");
}

void Request::attr(std::uint8_t value_tag, std::string_view name, std::span<const std::uint8_t> value) {
  bytes.push_back(value_tag);
  // The length written and the bytes copied must come from the same cut. An uncut length of 65536
  // would be written as 0, and the reader would take the name's bytes for the fields that follow.
  const std::size_t n = std::min<std::size_t>(name.size(), 65535);
  put16(bytes, n);
  bytes.insert(bytes.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
  const std::size_t v = std::min<std::size_t>(value.size(), 65535);
  put16(bytes, v);
  bytes.insert(bytes.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(v));
}

void Request::attr(std::uint8_t value_tag, std::string_view name, std::string_view value) {
  attr(value_tag, name, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

Result<Reply> Reply::parse_at(std::span<const std::uint8_t> b) {
  // The header is 8 bytes (version, status, request id), and at least one tag has to follow it.
  if (b.size() <= 8) return std::unexpected(bad("reply shorter than an IPP header"));
  Reply reply;
  reply.status = get16(b, 2);
  std::uint8_t group = 0;
  std::uint32_t group_number = 0;
  std::size_t at = 8;
  for (;;) {
    if (at >= b.size()) return std::unexpected(bad("reply ends before the end-of-attributes tag"));
    const std::uint8_t t = b[at];
    if (t == tag::END) return reply;
    // Tags below 0x10 are delimiters of one byte with no name or value. The counter rises for each
    // of them, so two groups in a row with the same tag stay apart.
    if (t < 0x10) {
      group = t;
      ++group_number;
      ++at;
      continue;
    }
    ++at;
    // `at` never passes the end here, so the subtraction cannot wrap; comparing what is left also
    // avoids adding an untrusted length to `at`.
    if (b.size() - at < 2) return std::unexpected(bad("cut attribute"));
    const std::size_t n = get16(b, at);
    at += 2;
    if (b.size() - at < n) return std::unexpected(bad("cut attribute name"));
    const std::size_t name_at = at;
    at += n;
    if (b.size() - at < 2) return std::unexpected(bad("cut attribute"));
    const std::size_t v = get16(b, at);
    at += 2;
    if (b.size() - at < v) return std::unexpected(bad("cut attribute value"));
    std::vector<std::uint8_t> value(b.begin() + static_cast<std::ptrdiff_t>(at),
                                    b.begin() + static_cast<std::ptrdiff_t>(at + v));
    at += v;
    // An empty name adds a value to the attribute before it, but not across a delimiter. The
    // attribute keeps the tag of its first value.
    if (n == 0) {
      if (reply.attributes.empty() || reply.attributes.back().group_number != group_number)
        return std::unexpected(bad("an additional value with no attribute before it"));
      reply.attributes.back().values.push_back(std::move(value));
      continue;
    }
    if (reply.attributes.size() == MAX_ATTRIBUTES) return std::unexpected(bad("too many attributes"));
    Attribute a;
    a.name = text_of(b.subspan(name_at, n));
    a.values.push_back(std::move(value));
    a.group = group;
    a.group_number = group_number;
    a.tag = t;
    reply.attributes.push_back(std::move(a));
  }
}

// The first match wins. The pointer goes into `attributes`, so it is valid only while this Reply
// lives and that vector is unchanged.
const Attribute* Reply::find(std::string_view name) const {
  for (const Attribute& a : attributes)
    if (a.name == name) return &a;
  return nullptr;
}

std::string Reply::status_message() const {
  if (const Attribute* a = find("status-message"); a && !a->values.empty()) {
    std::string text = text_of(a->values.front());
    if (!text.empty()) return text;
  }
  switch (status) {
    case 0x0400: return "bad request";
    case 0x0401: return "forbidden";
    case 0x0402: return "not authenticated";
    case 0x0403: return "not authorized";
    case 0x0406: return "not found";
    case 0x040A: return "unsupported document format";
    case 0x0500: return "internal server error";
    case 0x0506: return "the printer is not accepting jobs";
    default: return "error";
  }
}

}  // namespace ostrel::print::ipp
