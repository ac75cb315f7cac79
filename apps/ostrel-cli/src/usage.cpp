/*
 * Holds the whole usage text and cuts one subcommand's part out of it. The part is found by
 * scanning the text line by line, so there is no second copy to keep in step, but the layout
 * becomes a contract: synopsis lines begin with two spaces and the program name, details are
 * indented deeper, and a blank line closes the list. An edit that breaks this layout changes what
 * a subcommand's help prints.
 */
#include "usage.hpp"

namespace ostrel::cli {

// Kept byte for byte: scripts and documentation quote it.
const std::string_view USAGE = R"usage(ostrel-cli: headless Zelvora Ostrel

USAGE:
  ostrel-cli convert <in> <out> [--format <ext>] [--quality <1-100>] [--jpeg-subsampling <420|444>] [--tiff-layers] [--tga-bits <24|32>] [--dpx-bits <8|10|12|16>] [--link-root <dir>]…
      Convert between formats (.ostrel, .psd, .png, .jpg, .tif, .webp, .exr, …).
      `-` as <in> or <out> is standard input or output; an <out> without an extension (`-`, a pipe)
      is written in the --format given, else in the input's own format.
      A TIFF page is named as ImageMagick names it, from 0: `scan.tif[2]`, `scan.tif[-1]` (the last),
      `-[1]`, wherever a file is read (convert, info, run, droplet).
      A document's linked files are read only beside it or beneath a --link-root folder (convert,
      info, run, batch and droplet); a link elsewhere stays a link, with a warning.
      TIFF output is flat unless --tiff-layers keeps the layers (Photoshop layer data).
      --quality sets the JPEG, WebP or AVIF quality; a WebP or AVIF written with a quality is lossy, without one lossless.
      --jpeg-subsampling 444 keeps a JPEG's colour at full resolution; 420 halves it both ways,
      which blurs fine coloured detail such as red text. Without it: 444 from quality 90 up, else 420.
      --tga-bits sets a TGA's bits per pixel: 32 writes the alpha channel (or else the transparency) as
      its alpha, 24 none. Without it: 32 with an alpha channel or transparency, else 24.
      --dpx-bits sets a DPX's bits per sample. Without it: 8 for an 8-bit document, else 16.
  ostrel-cli info <file> [--compact] [--link-root <dir>]…
      Print the document as JSON (size, mode, depth, layer tree). `-` reads standard input.
  ostrel-cli run (<file> | --new <json>) --cmd <id> [--params <json>] [--cmd …] [--out <file>] [--format <ext>] [--quality <1-100>] [--jpeg-subsampling <420|444>] [--tiff-layers] [--tga-bits <24|32>] [--dpx-bits <8|10|12|16>] [--link-root <dir>]…
      Open a file, run engine commands in order, save the result. Each --params
      applies to the preceding --cmd. Prints each command's JSON result. `-` as <file> or --out is
      standard input or output, as for convert; with --out -, the results go to standard error.
  ostrel-cli batch --actions <actions.json|set.atn> [--action <name>] --in <dir> --out <dir> [--format <ext>] [--quality <1-100>] [--jpeg-subsampling <420|444>] [--in-place] [--tiff-layers] [--tga-bits <24|32>] [--dpx-bits <8|10|12|16>] [--link-root <dir>]…
      Apply an action list to every image in a directory. A Photoshop Actions file (.atn) is a
      set: its action --action names plays, as below. JSON steps are [id, params] pairs,
      {"command": id, "params": {…}} objects or bare ids, as a recorded action or droplet stores them
      (a list, or wrapped in {"actions": …}, {"steps": …} or a droplet). An Actions set (the Actions
      panel's actions.json, {"actions": [{"name", "steps"}…]}) plays the action --action names (needed
      when the set holds more than one) with the whole set loaded, so its steps can play other actions
      of the set. An --out folder that is the --in folder is refused, as the results would replace
      the originals; --in-place allows it. --actions - reads the actions from standard input.
  ostrel-cli droplet <file.ostreldroplet> <file-or-dir>… [--out <dir>] [--link-root <dir>]…
      Run a droplet (File › Automate › Create Droplet) on images and folders. A droplet's steps
      write only beneath its output folder and make no executable files.
  ostrel-cli commands [--json] [--filter <text>]
      List the engine command registry.
  ostrel-cli mcp [--bridge <127.0.0.1:port>] [--control-token <64-hex> | --control-token-file <path>]
      [--automation-read-root <dir>] [--automation-write-root <dir>] [--allow-control-call]
      Run the MCP server on stdio (headless engine, or bridge to a running `ostrel --control <port>`).
      Paths stay beneath the roots in both modes; control_call relays raw control methods only with
      --allow-control-call.
  ostrel-cli serve [--port <port>] [--control-token <64-hex> | --control-token-file <path>]
      [--automation-read-root <dir>] [--automation-write-root <dir>]
      Keep one headless session open and answer JSON lines ({"id","method","params"}) on stdio,
      or on 127.0.0.1:<port>. Methods: engine.execute, jobs.list/cancel, engine.commands,
      doc.open/new/place/save/exportLayers/exportDataSets/importDataSets/inspect/render/select/close, session.list, batch, methods
      (docs/control-protocol.md#headless-server).
  ostrel-cli --version (or version)
      Print the program's version.
  ostrel-cli --help (or help, -h)
      Print this text.

  ostrel-cli <subcommand> --help (or -h) prints that subcommand's part of this text. A flag the
  subcommand doesn't take is an error.
)usage";

// The scan has two states, told apart by `from`: looking for the synopsis of `name`, then looking
// for the line that ends its part. A name that starts no synopsis, such as `help` or an empty one,
// never leaves the first state and gets the whole text.
std::string subcommand_usage(std::string_view name) {
  const std::string_view header = "USAGE:\n";
  // Offset just past the header line. The scan starts here, and what lies before it (title, blank
  // line, header) is put in front of the part. The sum is a valid offset because USAGE holds the
  // header.
  const std::size_t body = USAGE.find(header) + header.size();
  // A subcommand's part runs from its synopsis line to the next synopsis or the blank line.
  const std::string synopsis = "  ostrel-cli " + std::string(name);
  std::size_t from = std::string_view::npos;
  for (std::size_t at = body; at < USAGE.size();) {
    // The text's last line ends in a line feed too, so `end` is never npos. Without it, `end + 1`
    // would wrap to 0 and the scan would start again from the top.
    const std::size_t end = USAGE.find('\n', at);
    const std::string_view line = USAGE.substr(at, end - at);
    // The else branch keeps the synopsis line just found from ending its own part. Deeper-indented
    // lines, such as the second line of the `mcp` synopsis, do not end it either.
    if (from == std::string_view::npos) {
      // A mere prefix must not match: `com` fits the start of the `commands` line, but the next
      // character is `m`, not a space. The size test comes first and keeps the index within the
      // line.
      if (line.starts_with(synopsis) && (line.size() == synopsis.size() || line[synopsis.size()] == ' ')) from = at;
    } else if (line.empty() || line.starts_with("  ostrel-cli ")) {
      // `at` is the start of the line that ended the part, so the part keeps its last line feed,
      // and the one opening the closing text makes a blank line. For `info` this gives the head,
      // the synopsis, one line of description, a blank line and the pointer to --help.
      return std::string(USAGE.substr(0, body)) + std::string(USAGE.substr(from, at - from)) +
             "\n  ostrel-cli --help prints every subcommand. A flag the subcommand doesn't take is an error.\n";
    }
    at = end + 1;
  }
  return std::string(USAGE);
}

}  // namespace ostrel::cli
