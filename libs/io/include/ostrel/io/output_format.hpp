#pragma once
// The format a file is to be written in, judged from its name and the format a caller was given,
// before any work: every front door that writes (convert, run, batch, droplets, the servers) can
// refuse a slip at once instead of after opening, editing and encoding.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::io {

// Why `target` cannot be written in `format` (a format text such as "jpg" or ".PNG"; none: the
// target's extension decides): a format nobody reads or writes ("unknown file format: x.pgn;
// writable formats: …"), or a format text that names another format than the target's own
// extension ("the format `jpg` contradicts the extension of `z.png`"). Nothing when they agree, when
// the extension names no format at all ("notes.v2" saved as png), and when the names say too little
// to judge (no extension and no format, a target naming a folder): the writers word those, as they
// word formats that are read but not written.
std::optional<std::string> output_format_refusal(std::string_view target, std::optional<std::string_view> format);

// What the writers write, by each format's usual extension: "ostrel, psd, psb, ora, pdf, png, jpg, …".
std::string writable_formats();

}  // namespace ostrel::io
