#pragma once
// The output checked before the work. A run that opens a large file, plays its steps and only then
// learns that "x.pgn" names no format it can write has cost the user the whole run (a batch, every
// input of it): every command that writes a file asks here first, before it reads any input.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::io {

// Why a file cannot be written at `target` in the format `format` names (leading dots and letter
// case ignored) or, without a format, in the one the target's extension names; nothing when it
// can. Refused: an unknown format ("unknown file format: {target or format}") or one that is only
// read (its writer's own sentence: "PCX cannot be written in this build", "Krita files are
// import-only; …"), each followed by "; the formats that can be written are {writable_formats()}";
// no format and no extension ("cannot tell the format of `{target}`; pass a format"); and a format
// that contradicts an extension naming another known format ("x.png" as jpg). An extension that
// names no format ("out.dat") takes any format; a target ending in a separator is a folder bundle,
// left to the save. An empty target checks the format alone.
std::optional<std::string> output_refusal(std::string_view target, std::optional<std::string_view> format = std::nullopt);

// "ostrel, qelpak, psd, …, png (apng), jpg (jpeg, jpe, jfif), …": every extension a file can be
// written with, the aliases of a format beside its usual one.
std::string writable_formats();

}  // namespace ostrel::io
