#include "file_routines.hpp"

#include <cmath>

#include <fmt/core.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/variables/variables.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::automation::file_routines {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Decodes one UTF-8 character at `i`; invalid bytes count as one character each.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (len == 1 || i + len > s.size()) {
    ++i;
    return b;
  }
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// Letters and digits of any script: everything beyond ASCII that is not punctuation, symbols or
// white space of the common blocks counts.
bool alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xB2 && c <= 0xB3) || c == 0xB9 || (c >= 0xBC && c <= 0xBE);
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, box drawing
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  if (c >= 0xFE00 && c <= 0xFE0F) return false;  // variation selectors
  if (c >= 0xFF00 && c <= 0xFF0F) return false;  // fullwidth punctuation
  if (c >= 0x1F000 && c <= 0x1FAFF) return false; // emoji and pictographs
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

EngineResult<std::optional<std::uint8_t>> bits_param(const Value& params, const char* key, std::string_view id,
                                                     std::initializer_list<std::uint8_t> allowed,
                                                     std::string_view expected) {
  if (!params.is_object()) return std::optional<std::uint8_t>();
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return std::optional<std::uint8_t>();
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    const auto n = it->get<std::uint64_t>();
    for (const std::uint8_t a : allowed)
      if (n == a) return std::optional<std::uint8_t>(a);
  }
  return std::unexpected(EngineError::invalid_params(
      std::string(id), fmt::format("`{}` must be {}, got {}", key, expected, base::json::to_text(*it, base::json::Layout::Compact))));
}

EngineError unavailable(std::string_view what) {
  return EngineError::failed(fmt::format("{} is not available in this build", what));
}

bool has_video(const std::vector<doc::Layer>& layers) {
  for (const doc::Layer& layer : layers) {
    if (layer.video) return true;
    if (const auto* group = layer.content.group(); group && has_video(group->children)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> extension(std::string_view path) {
  const std::string_view name = last_component(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string out(name.substr(dot + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string stem(std::string_view path) {
  const std::string_view name = last_component(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string sanitize(std::string_view name) {
  std::string kept;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = next_char(name, i);
    if (alphanumeric(c) || c == ' ' || c == '-' || c == '.' || c == '_') {
      append_utf8(kept, c);
    } else {
      kept += '_';
    }
  }
  std::string_view text = kept;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text.empty() ? std::string("layer") : std::string(text);
}

std::optional<std::string> template_name(const engine::Session& session, std::string_view path) {
  if (extension(path) != "psdt") return std::nullopt;
  for (std::uint64_t n = 1;; ++n) {
    std::string name = fmt::format("Untitled-{}", n);
    bool used = false;
    for (const engine::DocState& state : session.docs) used = used || state.document().name == name;
    if (!used) return name;
  }
}

bool holds(const doc::Document&, std::string_view extension) {
  // OpenRaster holds a document only when its writer's dry run finds no loss; without that writer
  // no OpenRaster file is written back.
  return extension == "ostrel" || extension == "qelpak" || extension == "psd" || extension == "psb";
}

std::vector<std::string> losses_at(const doc::Document&, std::string_view) { return {}; }

EngineResult<std::optional<std::uint8_t>> tga_bits_param(const Value& params, std::string_view id) {
  return bits_param(params, "tgaBits", id, {24, 32}, "24 or 32");
}

EngineResult<std::optional<std::uint8_t>> dpx_bits_param(const Value& params, std::string_view id) {
  return bits_param(params, "dpxBits", id, {8, 10, 12, 16}, "8, 10, 12 or 16");
}

EngineResult<SaveOpts> save_opts_from_params(const engine::Session& session, const Value& params, std::string_view id) {
  SaveOpts opts;
  if (params.is_object()) {
    if (const auto q = params.find("quality"); q != params.end() && q->is_number() && std::isfinite(q->get<double>()))
      opts.quality = q->get<double>();
    if (const auto t = params.find("tiffLayers"); t != params.end() && t->is_boolean()) opts.tiff_layers = t->get<bool>();
  }
  auto tga = tga_bits_param(params, id);
  if (!tga) return std::unexpected(std::move(tga.error()));
  auto dpx = dpx_bits_param(params, id);
  if (!dpx) return std::unexpected(std::move(dpx.error()));
  opts.tga_bits = *tga;
  opts.dpx_bits = *dpx;
  const Value prefs = session.prefs_view();
  const auto never = [&](std::string_view key) {
    const Value* v = engine::prefs::get_path(prefs, key);
    return v && v->is_string() && v->get_ref<const std::string&>() == "never";
  };
  opts.write_previews = !never("fileHandling.imagePreviews");
  opts.maximize_compatibility = !never("fileHandling.maximizePsdCompatibility");
  return opts;
}

std::optional<std::uint8_t> dpx_code(std::optional<std::uint8_t> bits) {
  if (!bits) return std::nullopt;
  switch (*bits) {
    case 8: return 0;
    case 10: return 1;
    case 12: return 2;
    default: return 3;
  }
}

ExportOptions export_options(const doc::Document& document, const SaveOpts& opts) {
  ExportOptions options;
  if (const auto folder = engine::doc_path::current()) options.document_folder = folder->parent_path();
  options.encode.jpeg_quality = 90;
  options.encode.webp_quality = 80;
  options.encode.webp_lossless = true;
  options.tiff_layers = opts.tiff_layers;
  options.image_previews = opts.write_previews;
  options.maximize_psd_compatibility = opts.maximize_compatibility;
  options.tga_bits = opts.tga_bits;
  options.encode.dpx_bits = dpx_code(opts.dpx_bits);
  const doc::FileEncoding& source = document.file_encoding;
  if (source.jpeg_quality) options.encode.jpeg_quality = std::clamp<std::uint8_t>(*source.jpeg_quality, 1, 100);
  if (source.webp_quality) options.encode.webp_quality = std::min<std::uint8_t>(*source.webp_quality, 100);
  if (source.webp_lossless) options.encode.webp_lossless = *source.webp_lossless;
  if (opts.quality) {
    const double q = std::clamp(*opts.quality, 0.0, 12.0);
    const auto v = static_cast<std::uint8_t>(std::round(q / 12.0 * 99.0 + 1.0));
    options.encode.jpeg_quality = v;
    options.encode.webp_quality = v;
    options.encode.webp_lossless = false;
  }
  return options;
}

std::vector<std::string> missing_fonts(const doc::Document&) {
  // Without a font database every face renders through the fallback, and nothing can be named
  // missing yet.
  return {};
}

std::vector<std::string> fonts_to_warnings(const std::vector<std::string>& fonts) {
  std::vector<std::string> out;
  for (const std::string& font : fonts)
    out.push_back(fmt::format("font '{}' is not installed; text may render using a fallback face", font));
  return out;
}

EngineResult<Value> place_bytes(engine::Session&, std::string_view, std::span<const std::uint8_t>, const Value&) {
  return std::unexpected(unavailable("placing files as smart objects"));
}

EngineResult<void> apply_data_set(doc::Document&, const doc::variables::Variables&, const doc::variables::DataSet&) {
  return std::unexpected(unavailable("applying data sets"));
}

EngineResult<Value> import_data_sets_text(engine::Session&, std::string_view, const Value&) {
  return std::unexpected(unavailable("importing data sets"));
}

EngineResult<void> store_video_frame(doc::Document& document, std::uint64_t) {
  if (has_video(document.layers)) return std::unexpected(unavailable("rendering video layers"));
  return {};
}

EngineResult<void> sync_video_frame(doc::Document& document, std::uint64_t frame) {
  return store_video_frame(document, frame);
}

EngineResult<std::vector<std::uint8_t>> encode_gif(std::uint32_t, std::uint32_t, const std::vector<std::vector<float>>&,
                                                   std::uint16_t) {
  return std::unexpected(unavailable("animated GIF export"));
}

}  // namespace ostrel::automation::file_routines
