#include "file_routines.hpp"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <locale.h>

#include <fmt/core.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/variables/variables.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/services.hpp"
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

// Letters and digits of every script are told by the C library's Unicode tables.
locale_t unicode_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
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

namespace {

// Each character that `keep` accepts stays as it is; every other becomes "_".
std::string keep_characters(std::string_view text, bool (*keep)(wint_t c, locale_t locale)) {
  const locale_t locale = unicode_ctype();
  const locale_t previous = uselocale(locale);
  std::string out;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
    if (n == 0 || n > text.size() - i) {
      // Bytes that are no character become one "_" each.
      state = {};
      out += '_';
      ++i;
      continue;
    }
    if (keep(static_cast<wint_t>(c), locale)) {
      out.append(text.substr(i, n));
    } else {
      out += '_';
    }
    i += n;
  }
  uselocale(previous);
  return out;
}

}  // namespace

std::string sanitize(std::string_view name) {
  const std::string kept = keep_characters(name, [](wint_t c, locale_t locale) {
    return iswalnum_l(c, locale) != 0 || c == L' ' || c == L'-' || c == L'.' || c == L'_';
  });
  std::string_view text = kept;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text.empty() ? std::string("layer") : std::string(text);
}

std::string data_set_file_part(std::string_view name) {
  return keep_characters(name, [](wint_t c, locale_t locale) { return iswalnum_l(c, locale) != 0 || c == L'-'; });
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

std::vector<std::string> missing_fonts(const doc::Document& document) {
  return engine::services().missing_fonts(document);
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

codecs::web::GifFrame gif_frame(std::span<const float> rgba, std::uint16_t delay) {
  // A fixed cube keeps frames of one animation in the same colours, so nothing flickers from
  // frame to frame, and maps each pixel without a search.
  constexpr int R = 6, G = 7, B = 6;
  constexpr std::uint8_t CLEAR = R * G * B;
  codecs::web::GifFrame frame;
  frame.delay = delay;
  frame.palette.reserve(CLEAR + 1);
  for (int r = 0; r < R; ++r)
    for (int g = 0; g < G; ++g)
      for (int b = 0; b < B; ++b)
        frame.palette.push_back({static_cast<std::uint8_t>((r * 255 + (R - 1) / 2) / (R - 1)),
                                 static_cast<std::uint8_t>((g * 255 + (G - 1) / 2) / (G - 1)),
                                 static_cast<std::uint8_t>((b * 255 + (B - 1) / 2) / (B - 1))});
  const std::size_t pixels = rgba.size() / 4;
  frame.indices.resize(pixels);
  std::atomic<bool> clear = false;
  // Values past 0..1 and NaN land on the cube's faces.
  const auto level = [](float v, int steps) {
    return base::saturating_cast<int>(std::clamp(v, 0.0f, 1.0f) * float(steps - 1) + 0.5f);
  };
  base::parallel_for_ranges(pixels, 65536, [&](std::size_t begin, std::size_t end) {
    bool any_clear = false;
    for (std::size_t p = begin; p < end; ++p) {
      const float* s = rgba.data() + p * 4;
      if (!(s[3] >= 0.5f)) {
        frame.indices[p] = CLEAR;
        any_clear = true;
        continue;
      }
      frame.indices[p] = static_cast<std::uint8_t>((level(s[0], R) * G + level(s[1], G)) * B + level(s[2], B));
    }
    if (any_clear) clear.store(true, std::memory_order_relaxed);
  });
  if (clear.load()) {
    frame.palette.push_back({0, 0, 0});
    frame.transparent = CLEAR;
  }
  return frame;
}

}  // namespace ostrel::automation::file_routines
