#pragma once
// The text rules of document links: which link may be followed as a local file, and the one path
// it names once joined to a base folder. Pure text work, no file is looked at. Windows forms
// (drives, shares, the verbatim and device namespaces) are recognised so that they are refused or
// kept apart, never mistaken for a local relative name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::docpath {

// Fixed codes: 0 another computer, 1 a device, 2 not a file path, 3 not valid.
enum class Refused : std::uint8_t { Remote, Device, NotFile, Invalid };

// "the path is on another computer", "the path names a device, not a file", "the link is not a
// file path", "the path is not valid".
std::string_view message(Refused refused);

// The path a link names, joined to `base` (the folder relative links are relative to; none when
// the document has no folder). A relative result means there was no base to make it absolute.
std::expected<std::string, Refused> resolve(std::string_view link, const std::optional<std::string>& base);

bool is_dos_device(std::string_view name);

}  // namespace ostrel::docpath
