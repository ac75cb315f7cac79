// The convert subcommand and the output flags it shares with run and batch.

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <fmt/core.h>

#include "export_opts.hpp"
#include "handlers.hpp"
#include "ostrel/automation/files.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/output_format.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "standard_streams.hpp"

namespace ostrel::cli {
namespace {

// An unsigned decimal number with an optional leading "+"; nothing for anything else.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The output flags and the formats whose writers read them.
struct OutputFlag {
  std::string_view name;
  std::initializer_list<codecs::Format> formats;
};
const OutputFlag OUTPUT_FLAGS[] = {
    {"--quality", {codecs::Format::Jpeg, codecs::Format::WebP, codecs::Format::Avif}},
    {"--jpeg-subsampling", {codecs::Format::Jpeg}},
    {"--tga-bits", {codecs::Format::Tga}},
    {"--dpx-bits", {codecs::Format::Dpx}},
    {"--tiff-layers", {codecs::Format::Tiff}},
};

}  // namespace

std::expected<automation::ExportOptions, std::string> export_opts(const Args& args) {
  automation::ExportOptions options;
  options.encode.jpeg_quality = 90;
  options.encode.webp_quality = 80;
  options.encode.webp_lossless = true;
  if (const auto text = args.get("--quality")) {
    const auto q = unsigned_number(*text);
    if (!q || *q < 1 || *q > 100)
      return std::unexpected(
          fmt::format("bad --quality `{}`: expected a whole number from 1 to 100", base::echoed(*text)));
    options.encode.lossy_at(static_cast<std::uint8_t>(*q));
  }
  if (const auto text = args.get("--tga-bits")) {
    const auto bits = unsigned_number(*text);
    if (!bits || (*bits != 24 && *bits != 32))
      return std::unexpected(fmt::format("bad --tga-bits `{}`: expected 24 or 32", base::echoed(*text)));
    options.tga_bits = static_cast<std::uint8_t>(*bits);
  }
  if (const auto text = args.get("--dpx-bits")) {
    const auto bits = unsigned_number(*text);
    if (!bits || (*bits != 8 && *bits != 10 && *bits != 12 && *bits != 16))
      return std::unexpected(fmt::format("bad --dpx-bits `{}`: expected 8, 10, 12 or 16", base::echoed(*text)));
    options.encode.dpx_bits = static_cast<std::uint8_t>(*bits == 8 ? 0 : *bits == 10 ? 1 : *bits == 12 ? 2 : 3);
  }
  if (const auto text = args.get("--jpeg-subsampling")) {
    if (*text != "420" && *text != "444")
      return std::unexpected(fmt::format("bad --jpeg-subsampling `{}`: expected 420 or 444", base::echoed(*text)));
    options.encode.jpeg_subsampling = *text == "420";
  }
  options.tiff_layers = args.has("--tiff-layers");
  return options;
}

std::vector<std::string> unused_output_flags(const Args& args, std::optional<std::string_view> format,
                                             std::optional<std::string_view> target) {
  std::vector<std::string> out;
  // The format as the writers take it: the format text, else the target's extension.
  std::string piece;
  if (format) {
    std::string_view text = *format;
    while (text.starts_with('.')) text.remove_prefix(1);
    piece = text;
  } else if (target) {
    const std::string_view name = target->substr(std::min(target->size(), target->find_last_of("/\\") + 1));
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) piece = name.substr(dot + 1);
  }
  const std::optional<codecs::Format> written = codecs::format::from_extension(piece.empty() ? "." : piece);
  for (const OutputFlag& flag : OUTPUT_FLAGS) {
    if (!args.has(flag.name)) continue;
    if (!target) {
      out.push_back(fmt::format("{} does not apply: nothing is written without --out; it is ignored", flag.name));
      continue;
    }
    if (written && std::ranges::find(flag.formats, *written) != flag.formats.end()) continue;
    // A target ending in a separator is a folder bundle; a name without an extension is left to the save.
    if (piece.empty() && !(target->ends_with('/') || target->ends_with('\\'))) continue;
    const std::string shown = written ? std::string(codecs::name(*written)) : piece.empty() ? "native bundle" : piece;
    out.push_back(fmt::format("{} does not apply to {} output; it is ignored", flag.name, base::echoed(shown)));
  }
  return out;
}

namespace {

HandlerResult convert_file(const Args& args, Writer& err) {
  const InterruptNotice notice;
  auto options = export_opts(args);
  if (!options) return std::unexpected(std::move(options.error()));
  const std::string& named_input = args.positionals[0];
  const std::string& named_output = args.positionals[1];
  const std::optional<std::string> given_format = args.get("--format");
  // A slip in the output is said before anything is read, standard input included, when the
  // target tells its format itself.
  if (given_format || target_format(named_output, std::nullopt, std::nullopt))
    if (auto refused = io::output_refusal(named_output, given_format)) return std::unexpected(std::move(*refused));
  StandardStreams streams;
  const io::NamedPage chosen = io::named_page(named_input, true);
  auto input = streams.input(chosen.path);
  if (!input) return std::unexpected(std::move(input.error()));
  auto format = target_format(named_output, given_format, *input);
  if (!format) return std::unexpected(std::move(format.error()));
  if (auto refused = io::output_refusal(named_output, *format)) return std::unexpected(std::move(*refused));
  warn_all(err, unused_output_flags(args, *format, named_output));
  auto output = streams.output(named_output);
  if (!output) return std::unexpected(std::move(output.error()));
  // The document's links are relative to its own folder, and are followed only there unless the
  // user names more folders; a document from standard input has the working folder for its own.
  std::string folder_of = chosen.path == STANDARD_STREAM ? std::string("./-") : *input;
  while (folder_of.size() > 1 && folder_of.ends_with('/')) folder_of.pop_back();
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder_of, ec);
  if (!ec) options->document_folder = absolute.lexically_normal().parent_path();
  const std::optional<std::string_view> format_text =
      *format ? std::optional<std::string_view>(**format) : std::nullopt;
  // The document and its writer get the budget a session gives its documents, not the machine.
  const std::uint64_t budget = engine::allocation::documents_budget(engine::Preferences{});
  engine::allocation::follow_alone(budget, 0);
  std::optional<ShowProgress> progress(std::in_place,
                                       fmt::format("{} -> {}", shown_name(named_input), shown_name(named_output)));
  // A native bundle written as another format is read band by band as the export goes.
  const auto fonts = [&](const doc::Document& document) {
    progress->clear();
    warn_all(err, missing_font_warnings(automation::files::missing_fonts(document)));
  };
  if (auto passed = chosen.pages.any() ? std::nullopt
                                       : automation::files::save_bundle_as(*input, *output, format_text,
                                                                           *options, budget, fonts)) {
    progress.reset();
    if (!*passed) return std::unexpected(passed->error().message());
    if (auto sent = streams.finish(); !sent) return std::unexpected(std::move(sent.error()));
    warn_all(err, **passed);
    return {};
  }
  auto converted = automation::files::convert(*input, *output, format_text, *options, budget, chosen.pages);
  progress.reset();
  if (!converted) return std::unexpected(io::read_as_page(named_input, chosen, converted.error().message()));
  warn_all(err, converted->open_warnings);
  warn_all(err, missing_font_warnings(converted->missing_fonts));
  if (!converted->saved) return std::unexpected(converted->saved.error().message());
  if (auto sent = streams.finish(); !sent) return std::unexpected(std::move(sent.error()));
  warn_all(err, *converted->saved);
  return {};
}

}  // namespace

HandlerResult convert(const Args& args, Writer&, Writer& err) {
  if (args.positionals.size() != 2) return std::unexpected(std::string("convert needs <in> <out>"));
  HandlerResult done = convert_file(args, err);
  if (!done) release_waiting_reader(args.positionals[1]);
  return done;
}

}  // namespace ostrel::cli
