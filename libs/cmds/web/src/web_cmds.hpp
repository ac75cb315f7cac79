#pragma once
// The web output commands share one settings record, one optimiser that turns rendered pixels into
// a web file, one web copy of a document, and the checked output paths of files named by user text.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/algo/palette.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::codecs {
class ByteSink;
}

namespace ostrel::engine {
class Session;
}

namespace ostrel::cms {
class Transform;
}

namespace ostrel::cmds::web_cmds {

using Rgb8 = algo::palette::Rgb8;

enum class WebFormat : std::uint8_t { Gif, Png8, Png24, Jpeg, Wbmp, Avif };
// How much of the document's metadata a web file carries: none, File Info's copyright (and contact)
// fields, or everything: the whole XMP packet, the IPTC records and, but for "all except camera
// info", the EXIF block.
enum class WebMetadata : std::uint8_t { None, Copyright, CopyrightAndContact, AllExceptCameraInfo, All };
using WebDither = algo::palette::Dither;

struct WebSettings {
  WebFormat format = WebFormat::Png24;
  algo::palette::PaletteKind palette = algo::palette::PaletteKind::Selective;
  std::size_t colors = 256;
  std::optional<std::vector<Rgb8>> color_table;
  std::map<std::size_t, Rgb8> color_table_edits;
  WebDither dither = WebDither::Diffusion;
  float dither_amount = 0.88f;
  bool transparency = true;
  std::optional<std::array<float, 3>> matte;
  bool interlaced = false;
  float web_snap = 0.0f;
  std::uint8_t quality = 60;
  bool progressive = false;
  bool optimized = true;
  bool embed_icc = false;
  WebMetadata metadata = WebMetadata::Copyright;
  bool convert_to_srgb = true;

  // The record a command's parameters ask for; InvalidParams naming `id` at the first bad key.
  static engine::EngineResult<WebSettings> from_params(const base::json::Value& params, std::string_view id);
};

inline constexpr std::string_view SAVE_FOR_WEB = "file.export.saveForWebLegacy";
inline constexpr std::string_view EXPORT_PREFERENCES = "file.export.exportPreferences";
inline constexpr std::string_view QUICK_EXPORT = "file.export.quickExport";
inline constexpr std::string_view IMAGE_ASSETS = "file.generate.imageAssets";

// The keys of Export Preferences, each the preference of that name in the "export" section.
inline constexpr std::string_view EXPORT_KEYS[] = {
    "quickExportFormat", "quickExportLocation", "jpegQuality", "webpLossless", "webpQuality",
    "avifLossless",      "avifQuality",         "metadata",    "convertToSrgb"};

std::optional<WebSettings> preset_settings(std::string_view name);
std::optional<WebFormat> web_format_from_id(std::string_view id);
std::optional<std::array<float, 3>> hex3(std::string_view text);
engine::EngineError bad(std::string_view id, std::string_view message);
engine::EngineError other(std::string message);

// ---- The optimiser ----

// Straight RGBA rows for the optimiser: a plain float buffer, or the web copy rendered band by band
// and kept as bytes wherever its floats are byte values exactly (any other band keeps its floats),
// which reads back the same floats as one float render of the whole canvas.
class WebPixels {
 public:
  WebPixels() = default;
  // Rows of `buffer_width` pixels; the buffer must outlive this view.
  WebPixels(std::span<const raster::Rgba> pixels, std::size_t buffer_width);
  // The whole canvas of the document.
  static engine::EngineResult<WebPixels> render(const doc::Document& document);
  // What a banded view keeps of its bands in memory at most.
  static constexpr std::size_t KEPT_IN_MEMORY = std::size_t{32} << 20;
  // The whole canvas of the document rendered a band at a time by the first pass over its rows
  // (pieces), no render of it held whole: each band a pass reads again is kept for it as the held
  // render keeps it, up to `kept_in_memory` bytes of them in memory and the rest in a nameless file
  // of the temporary folder; a band the file cannot take is rendered again. The document must
  // outlive the view. What the render (band_bytes) and the kept bands (kept_bytes) hold is weighed
  // with what each file holds beside it, by the optimiser.
  static engine::EngineResult<WebPixels> banded(const doc::Document& document,
                                                std::size_t kept_in_memory = KEPT_IN_MEMORY);
  // What rendering the document's canvas, `width` wide, a band at a time holds: the band's floats,
  // each worker's tiles, and what rendering its effects holds (compose::effects_render_bytes), as a
  // save's band of the composite is weighed.
  static std::uint64_t band_bytes(const doc::Document& document, std::size_t width);
  // What a banded view's kept bands hold in memory at most, with a band read back.
  std::uint64_t kept_bytes() const;
  // The canvas of a document that composites as its one 8-bit RGB layer (compose::single_layer),
  // read from the layer's tiles as its render would give it: nothing is rendered or held. The
  // layer must outlive the view.
  static WebPixels of_layer(const raster::Surface& layer, std::size_t width, std::size_t rows);
  // The whole canvas rendered a band of rows at a time, each handed to `take` (the band, its first
  // row's place and its rows), which may keep the band's pixels; the next band is rendered into the
  // same buffer where it left them.
  // Only the bands that hold rows first..end are rendered, where those are given.
  static engine::EngineResult<void> each_band(
      const doc::Document& document,
      base::FunctionRef<engine::EngineResult<void>(compose::Buffer&, std::size_t, std::size_t)> take,
      std::size_t first = 0, std::size_t end = SIZE_MAX);

  // Rows y0..y1 handed to `take` (its first row and the one past its last) a piece at a time,
  // row() answering for the piece's rows while it runs: held rows come in one piece, a banded
  // view renders a band for each.
  engine::EngineResult<void> pieces(
      std::size_t y0, std::size_t y1,
      base::FunctionRef<engine::EngineResult<void>(std::size_t, std::size_t)> take) const;

  bool banded() const noexcept { return document_ != nullptr; }
  // A banded view's document, else null.
  const doc::Document* document() const noexcept { return document_; }
  std::size_t width() const noexcept { return width_; }
  std::size_t rows() const noexcept { return rows_; }
  // Pixels x0..x1 of row y: a pointer into the held floats, or into `scratch` (room for x1 − x0
  // pixels) where they are decoded.
  const raster::Rgba* row(std::size_t y, std::size_t x0, std::size_t x1, raster::Rgba* scratch) const;
  // What the held rows take (none for a view of a plain buffer).
  std::size_t held_bytes() const noexcept;

  // For a single reading pass: the rows above y may be dropped once read (only after
  // `read_once`; a view of a plain buffer drops nothing). A banded view keeps no band above y for
  // a later pass, whether read once or not.
  void read_once() noexcept { consumed_ = true; }
  bool is_read_once() const noexcept { return consumed_; }
  void done_before(std::size_t y);

 private:
  static constexpr std::size_t BAND_ROWS = 64;
  // The tiles a band is rendered in.
  static constexpr std::int32_t RENDER_TILE = 256;
  // The byte bands' room, in pages of their own, so that a band let go of is given back at once
  // rather than left in the allocator's free lists where no later large buffer can use it.
  class Pages {
   public:
    Pages() = default;
    // `resident`: what the bands will write of it at most, taken into the memory account.
    Pages(std::size_t bytes, std::uint64_t resident);
    Pages(Pages&& other) noexcept { *this = std::move(other); }
    Pages& operator=(Pages&& other) noexcept;
    ~Pages();
    std::uint8_t* data() const noexcept { return data_; }
    // Gives back the whole pages inside [at, at + bytes); they read as zero afterwards.
    void give_back(std::size_t at, std::size_t bytes) noexcept;

   private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    base::memory_account::Charge charge_;
  };
  struct Band {
    std::uint8_t channels = 0;  // 3 or 4 bytes a pixel at `at` in the pages, or 0: floats
    std::size_t at = 0, bytes = 0;
    compose::Pixels floats;
  };
  // The band a banded view is handing out: its rows' floats, or their bytes (`channels` a pixel)
  // read back from the bands kept.
  struct Current {
    const raster::Rgba* floats = nullptr;
    const std::uint8_t* bytes = nullptr;
    std::uint8_t channels = 0;
    std::size_t y0 = 0;
  };
  class Kept;
  std::span<const raster::Rgba> plain_;
  const raster::Surface* layer_ = nullptr;
  // A banded view's document, the bands it keeps, the band being handed out, and the rows a later
  // pass reads no more.
  const doc::Document* document_ = nullptr;
  std::shared_ptr<Kept> kept_;
  mutable std::optional<Current> current_;
  std::size_t done_ = 0;
  std::size_t width_ = 0, rows_ = 0;
  Pages pages_;
  std::vector<Band> bands_;
  bool consumed_ = false;
};

struct Optimized {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  std::optional<std::size_t> colors;
  std::vector<Rgb8> color_table;
  std::optional<std::size_t> transparent_index;
  std::string_view extension;
  // The metadata asked for that the format has no place for, in the writers' words.
  std::vector<std::string> warnings;
};

// The metadata a web file of a document is to carry.
struct WebSideData {
  std::optional<std::string> xmp;
  doc::SharedBytes exif;
  doc::SharedBytes iptc;
};

// One rectangle of straight RGBA pixels (rows of `buffer_width`) as the bytes of one web file.
engine::EngineResult<Optimized> optimize(std::span<const raster::Rgba> pixels, std::size_t buffer_width,
                                         const geom::Rect& rect, const WebSettings& settings,
                                         std::optional<std::span<const std::uint8_t>> icc,
                                         const WebSideData& side, float resolution);
// The same over held rows; a read-once source is let go of as the rows are indexed. With `to`, a
// JPEG's, a PNG-8's or an uninterlaced PNG-24's or GIF's bytes go there as they are made, not into
// `bytes`.
engine::EngineResult<Optimized> optimize(WebPixels& pixels, const geom::Rect& rect,
                                         const WebSettings& settings,
                                         std::optional<std::span<const std::uint8_t>> icc,
                                         const WebSideData& side, float resolution,
                                         codecs::ByteSink* to = nullptr);

// A JPEG of the whole web document (optimize's JPEG of the whole canvas), rendered a band at a
// time straight into the writer: no render of the canvas is held. With `to`, the file's bytes go
// there as they are made, not into `bytes`.
engine::EngineResult<Optimized> optimize_jpeg(const doc::Document& document, const WebSettings& settings,
                                              std::optional<std::span<const std::uint8_t>> icc,
                                              const WebSideData& side, float resolution,
                                              codecs::ByteSink* to = nullptr);

// The room the JPEG rows of a picture `width` pixels wide take while the writer's tasks make them,
// weighed before the first.
engine::EngineResult<void> admit_jpeg_rows(std::size_t width);
// optimize_jpeg's file of a picture `width` × `height` whose rows `feed` hands the writer (8-bit RGB
// from the top, as optimize_jpeg's rows of the document would be).
engine::EngineResult<Optimized> optimize_jpeg_rows(std::uint32_t width, std::uint32_t height,
                                                   const WebSettings& settings,
                                                   std::optional<std::span<const std::uint8_t>> icc,
                                                   const WebSideData& side, float resolution,
                                                   const engine::BandExport::Feed& feed,
                                                   codecs::ByteSink* to = nullptr);

// optimize's PNG-24 of an opaque picture `width` × `height` whose rows `feed` hands the writer
// (8-bit RGB from the top).
engine::EngineResult<Optimized> optimize_png24_rows(std::uint32_t width, std::uint32_t height,
                                                    const WebSettings& settings,
                                                    std::optional<std::span<const std::uint8_t>> icc,
                                                    const WebSideData& side, float resolution,
                                                    const engine::BandExport::Feed& feed,
                                                    codecs::ByteSink* to = nullptr);

// Whether optimize's PNG-24 of the whole web document can be made from the tiles of the one layer
// it renders as: an opaque 8-bit RGB layer, and a file that is not interlaced.
bool png24_from_layer(const doc::Document& document, const WebSettings& settings);
// The one 8-bit RGB layer the document composites as, pixel for pixel (its render's floats are
// the layer's bytes over 255), or null.
const raster::Surface* rgb8_layer(const doc::Document& document);
// That PNG-24, its rows made from the layer's tiles as the writer takes them.
engine::EngineResult<Optimized> optimize_png24_layer(const doc::Document& document,
                                                     const WebSettings& settings,
                                                     std::optional<std::span<const std::uint8_t>> icc,
                                                     const WebSideData& side, float resolution,
                                                     codecs::ByteSink* to = nullptr);

// The XMP packet a web file of the document carries at that level.
std::optional<std::string> web_xmp(const doc::Document& document, WebMetadata level);
// Everything a web file of the document carries at that level: the packet of web_xmp, and at the
// levels that keep all, the IPTC records and (but for all except camera info) the EXIF block.
WebSideData web_side_data(const doc::Document& document, WebMetadata level);

// ---- The web copy ----

struct WebDocument {
  doc::Document document;
  double sx = 1, sy = 1;  // its size over the source's
};

// The size the parameters ask of the web copy of a document this size.
std::pair<std::uint32_t, std::uint32_t> web_size(geom::Size size, const base::json::Value& params);
// A copy of the document in RGB at its own depth, optionally converted to sRGB and resized as the
// parameters ask, made in a scratch session. A 32-bit copy keeps its linear light: its composite
// leaves it when it is rendered (WebPixels), or a document writer takes it out itself.
engine::EngineResult<WebDocument> web_document(const doc::Document& source, const base::json::Value& params,
                                               const WebSettings& settings);
// The profile the samples of the document's web image are in: a 32-bit document's composite leaves
// linear light through the profile it entered with. Null: untagged.
doc::SharedBytes web_profile(const doc::Document& document);

// The transform web_document's conversion to sRGB puts the document's pixels through, and the
// profile the converted copy carries.
struct SrgbConversion {
  std::shared_ptr<const cms::Transform> transform;
  doc::SharedBytes icc;
};
engine::EngineResult<SrgbConversion> srgb_conversion(const doc::Document& document);

// ---- Output paths ----

// A folder reached from the output folder through handles that never follow a symbolic link, and
// the name to write in it: what a file is written through, so that nothing a link or a racing
// rename does can make it land outside the output folder.
class AssetTarget {
 public:
  AssetTarget(engine::file_access::OpenedFd folder, std::string name, std::string write_path,
              std::string report_path)
      : folder_(std::move(folder)), name_(std::move(name)), write_path_(std::move(write_path)),
        report_path_(std::move(report_path)) {}

  const std::string& write_path() const { return write_path_; }
  const std::string& report_path() const { return report_path_; }
  // Atomically, inside the held folder: a temporary file beside the target, flushed, renamed over
  // the name, the folder flushed. A failure leaves no temporary file.
  engine::EngineResult<void> write(std::span<const std::uint8_t> bytes) const;

 private:
  engine::file_access::OpenedFd folder_;
  std::string name_;
  std::string write_path_;
  std::string report_path_;
};

engine::EngineResult<std::vector<std::string>> asset_path_components(std::string_view relative);
bool is_windows_device_asset_name(std::string_view name);
std::string portable_generated_stem(std::string stem);
std::string assets_dir(std::string_view document_path);
// The checked target of `relative` under the output folder, its sub-folders created.
engine::EngineResult<AssetTarget> asset_output_path(std::string_view folder, std::string_view relative);
// The same with "." for an empty folder.
engine::EngineResult<AssetTarget> web_derived_path(std::string_view folder, std::string_view relative);

// ---- Commands ----

engine::EngineResult<base::json::Value> save_for_web(engine::Session& session, const base::json::Value& params);
// Save for Web's one JPEG of a flat file's document made from the file's rows as they are read.
std::optional<engine::BandExport> save_for_web_band(std::string_view id, const base::json::Value& params);
engine::EngineResult<base::json::Value> export_preferences(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> quick_export(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> image_assets(engine::Session& session, const base::json::Value& params);

// Save for Web's pieces that tests reach.
std::string slice_file(std::string_view name);
engine::EngineResult<std::string> web_images_folder(std::string_view text);
struct Cell {
  geom::Rect rect;
  std::string attributes;
  std::string content;
};
std::string html_table(std::string_view title, std::uint32_t width, std::uint32_t height, std::span<const Cell> cells,
                       const std::optional<std::string>& spacer);
bool acceptable_link(std::string_view url);

// Quick Export's derived target.
std::optional<std::string> quick_export_target(const engine::Session& session);
bool quick_export_target_is_own_file(const engine::Session& session);

// Image Assets' layer-name grammar.
struct AssetDim {
  std::optional<double> pixels;  // none: Auto
};
struct AssetSize {
  std::optional<double> scale;  // set: Scale; else Fixed(width, height)
  AssetDim width, height;
};
struct AssetSpec {
  AssetSize size;
  std::string file_name;
  std::string format_word;
  std::optional<std::uint8_t> quality;
};
struct AssetDefault {
  AssetSize size;
  std::string prefix;
  std::string suffix;
};
std::vector<AssetSpec> parse_asset_name(std::string_view name, double resolution);
std::optional<std::vector<AssetDefault>> parse_defaults(std::string_view name, double resolution);
std::pair<AssetSize, std::string> parse_size(std::string_view spec, double resolution);
// None: invalid.
std::optional<AssetDim> unit_px(std::string_view text, double resolution);
// The files of the layers named as assets; a WebP, which its library makes whole, weighed first
// against `memory_budget` as a save is.
std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::string>>> generate_assets(
    const doc::Document& document, std::string_view folder, std::optional<std::uint64_t> memory_budget);

}  // namespace ostrel::cmds::web_cmds
