#include "ostrel/automation/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "file_routines.hpp"
#include "ostrel/base/mapped_file.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/read.hpp"
#include "ostrel/format/store/lazy_bundle.hpp"
#include "ostrel/format/store/sources.hpp"
#include "ostrel/format/store/writer.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/float_bands.hpp"
#include "ostrel/io/psd_bands.hpp"
#include "os.hpp"
#include "read_ahead.hpp"

namespace ostrel::automation::files {
namespace {

constexpr std::uint32_t THUMBNAIL_SIDE = 256;
constexpr std::uint32_t PREVIEW_SIDE = 1024;

format::LoadOptions load_limits() {
  format::LoadOptions options;
  options.max_manifest_bytes = 268'435'456;
  options.max_blob_bytes = 1'073'741'824;
  options.max_total_bytes = 17'179'869'184;
  options.max_pixels = 90'000'000'000;
  options.max_side = 300'000;
  options.keep_ids = true;
  return options;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the component's last ".", unless that dot starts it (or the component is "..").
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::string_view component = last_component(name);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || component == "..") return std::nullopt;
  return component.substr(dot + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A target ending in a separator names a folder, which only the native bundle can be: another
// format there is refused rather than written as a file named like the folder. Otherwise the
// format text, else the target's extension.
AutomationResult<std::string> output_extension(std::string_view target, std::optional<std::string_view> format) {
  if (format) {
    std::string_view text = *format;
    while (text.starts_with('.')) text.remove_prefix(1);
    std::string extension = ascii_lower(text);
    if (names_a_folder(target) && !format::is_native_extension(extension))
      return fail(AutomationError::message(
          fmt::format("`{}` ends in a separator, which names a folder bundle; a {} file needs a file name",
                      base::echoed_path(target), base::echoed(text))));
    return extension;
  }
  if (names_a_folder(target)) return std::string("ostrel");
  if (const auto extension = extension_of(target)) return ascii_lower(*extension);
  return fail(AutomationError::message(fmt::format("cannot tell the format of `{}`; pass a format", base::echoed_path(target))));
}

// What the document writers are handed: the whole target when it alone names the format, so that
// a refusal names it; the format text when one was given.
std::string_view export_name(std::string_view target, std::optional<std::string_view> format,
                             std::string_view extension) {
  return format ? extension : target;
}

std::optional<format::store::RgbaImage> reduced(const doc::Document& document, std::uint32_t side) {
  auto image = compose::thumbnail(document, side);
  if (!image) return std::nullopt;
  return format::store::RgbaImage{std::move(image->bytes), image->width, image->height};
}

format::store::SaveOptions bundle_images(const doc::Document& document) {
  format::store::SaveOptions options;
  options.thumbnail = reduced(document, THUMBNAIL_SIDE);
  options.preview = reduced(document, PREVIEW_SIDE);
  return options;
}

// 0 asks for the document's own size.
std::uint32_t render_side(const doc::Document& document, std::uint32_t largest_side) {
  const std::uint32_t side = largest_side != 0 ? largest_side : std::max(document.size.width, document.size.height);
  return std::max<std::uint32_t>(side, 1);
}

// The export's refusal is the document layer's; a failed write or a source that changed is the
// file system's.
AutomationError file_error(const io::FileError& error) {
  if (error.kind() == io::FileError::Kind::Document) return AutomationError::document_layer(error.message());
  return AutomationError::io(error.message());
}

// Lets the mapping's pages of input bytes a reader is done with go; bytes it holds elsewhere are
// left alone.
std::function<void(std::span<const std::uint8_t>)> drop_when_done(const MappedFile& mapped) {
  return [&mapped](std::span<const std::uint8_t> done) {
    const auto base = reinterpret_cast<std::uintptr_t>(mapped.bytes().data());
    const auto at = reinterpret_cast<std::uintptr_t>(done.data());
    if (at < base || at - base + done.size() > mapped.bytes().size()) return;
    mapped.drop_pages(at - base, at - base + done.size());
  };
}

AutomationResult<Opened> native(std::expected<doc::Document, format::FormatError> loaded) {
  if (!loaded) return fail(AutomationError::native_format(loaded.error().message()));
  std::vector<std::string> warnings;
  loaded->resolution_dpi = io::kept_resolution(loaded->resolution_dpi, warnings);
  return Opened{std::move(*loaded), std::move(warnings), false};
}

// A bundle described: its tiles read for where they hold something and let go.
AutomationResult<Opened> described(std::expected<format::Described, format::FormatError> read) {
  if (!read) return fail(AutomationError::native_format(read.error().message()));
  auto opened = native(std::move(read->document));
  if (!opened) return opened;
  opened->content_bounds = std::move(read->layer_bounds);
  opened->selection_bounds = read->selection_bounds;
  return opened;
}

AutomationResult<Opened> open_bytes_with(std::string_view name, std::span<const std::uint8_t> bytes,
                                         const io::ExportCallbacks& callbacks) {
  // A page is chosen of a TIFF file: the import refuses the others, native bundles among them,
  // but for their page 0, which is the document.
  if (const auto extension = extension_of(name);
      extension && format::is_native_extension(*extension) &&
      (!callbacks.pages.any() || callbacks.pages.first_or_last())) {
    if (!callbacks.layer_pixels)
      return described(format::describe_from_bytes_with(bytes, load_limits(), callbacks.input_read));
    return native(format::load_from_bytes_with(bytes, load_limits()));
  }
  auto imported = io::import_with_svg_group_depth_and_interrupt(name, bytes, io::SVG_GROUP_DEPTH, callbacks);
  if (!imported) return fail(AutomationError::document_layer(imported.error().message()));
  return Opened{std::move(imported->document), std::move(imported->warnings), imported->import_only,
                std::move(imported->content_bounds)};
}

}  // namespace

AutomationError changed_while_read(std::string_view shown) {
  return AutomationError::io(fmt::format("{}: the file changed while it was being read", shown));
}

AutomationResult<Opened> open(const std::string& path, std::optional<std::uint64_t> decode_budget,
                              bool layer_pixels, const io::Pages& pages, const BudgetWords& budget_words) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (pages.any() && !pages.first_or_last())
      return fail(AutomationError::document_layer(
          io::IoError::unsupported("only TIFF files have pages to choose from").message()));
    if (!layer_pixels) return described(format::describe_folder_with(path, load_limits()));
    return native(format::load_path_with(path, load_limits()));
  }
  // A description of the file reads its structure alone: only the pages that hold it are read.
  if (const auto mapped = MappedFile::open(path, layer_pixels)) {
    auto opened = open_mapped(base::utf8_lossy(last_component(path)), *mapped, decode_budget, layer_pixels, pages,
                              budget_words);
    if (mapped->damaged())
      return fail(changed_while_read(base::echoed_path(path)));
    return opened;
  }
  auto bytes = format::read::read_file_with(path, format::read::PIECE_BYTES);
  if (!bytes) return fail(AutomationError::io(fmt::format("{}: {}", base::echoed_path(path), bytes.error().message())));
  return open_bytes(base::utf8_lossy(last_component(path)), *bytes, decode_budget, layer_pixels, pages,
                    budget_words);
}

AutomationResult<Opened> open_mapped(std::string_view name, const MappedFile& mapped,
                                     std::optional<std::uint64_t> decode_budget, bool layer_pixels,
                                     const io::Pages& pages, const BudgetWords& budget_words) {
  // A reader that has copied out what it keeps lets the mapping's pages go, so the file is not
  // resident beside the document made from it.
  io::ExportCallbacks callbacks;
  callbacks.input_read = [&] { mapped.drop_pages(); };
  callbacks.input_done = drop_when_done(mapped);
  callbacks.decode_budget = decode_budget;
  callbacks.layers_budget = decode_budget;
  callbacks.budget_words = budget_words;
  callbacks.layer_pixels = layer_pixels;
  callbacks.layer_content_bounds = !layer_pixels;
  callbacks.pages = pages;
  if (layer_pixels) return open_bytes_with(name, mapped.bytes(), callbacks);
  // A description keeps nothing of the file's data: a reader's walk over it before its first row
  // lets go of the pages it has passed.
  const auto passed = [&mapped](std::uint64_t at) { mapped.drop_pages(0, at); };
  const codecs::ScanWatch watch(passed);
  return open_bytes_with(name, mapped.bytes(), callbacks);
}

AutomationResult<Opened> open_bytes(std::string_view name, std::span<const std::uint8_t> bytes,
                                    std::optional<std::uint64_t> decode_budget, bool layer_pixels,
                                    const io::Pages& pages, const BudgetWords& budget_words) {
  io::ExportCallbacks callbacks;
  callbacks.decode_budget = decode_budget;
  callbacks.layers_budget = decode_budget;
  callbacks.budget_words = budget_words;
  callbacks.layer_pixels = layer_pixels;
  callbacks.layer_content_bounds = !layer_pixels;
  callbacks.pages = pages;
  return open_bytes_with(name, bytes, callbacks);
}

bool names_a_folder(std::string_view target) {
  return target.ends_with('/') || target.ends_with('\\');
}

std::vector<std::string> missing_fonts(const doc::Document& document) {
  return file_routines::missing_fonts(document);
}

doc::Document named_for_output(const doc::Document& document, std::string_view output) {
  doc::Document copy = document;
  if (const std::string_view name = last_component(output); !name.empty()) copy.name = std::string(name);
  return copy;
}

AutomationResult<std::vector<std::string>> save(const doc::Document& document, const std::string& target,
                                                std::optional<std::string_view> format, const ExportOptions& options,
                                                format::store::QelpakWriter* writer) {
  return save(document, target, format, options, writer, {});
}

AutomationResult<std::vector<std::string>> save(const doc::Document& document, const std::string& target,
                                                std::optional<std::string_view> format, const ExportOptions& options,
                                                format::store::QelpakWriter* writer,
                                                const io::ExportCallbacks& callbacks) {
  auto extension = output_extension(target, format);
  if (!extension) return fail(std::move(extension.error()));
  if (format::is_native_extension(*extension)) {
    ExportOptions weighed = options;
    weighed.bundle_writer = writer;
    if (auto room = io::admit_save(document, target, *extension, weighed, callbacks); !room)
      return fail(AutomationError::document_layer(room.error().message()));
    const doc::Document copy = named_for_output(document, base::utf8_lossy(target));
    format::store::QelpakWriter fresh;
    auto saved = (writer ? *writer : fresh).save_path(copy, target, bundle_images(copy));
    if (!saved) return fail(AutomationError::native_format(saved.error().message()));
    return std::vector<std::string>();
  }
  auto exported = io::export_to_path(document, target, export_name(target, format, *extension), options, callbacks);
  if (!exported) return fail(file_error(exported.error()));
  return std::move(*exported);
}

namespace {

// Asked once a streamed source is read: a mapped file cut short or rewritten under the reader says so.
std::function<std::optional<io::FileError>()> change_check(const MappedFile& mapped,
                                                           const std::string& source) {
  return [&mapped, &source]() -> std::optional<io::FileError> {
    if (!mapped.damaged()) return std::nullopt;
    return io::FileError(io::FileError::Kind::Read,
                         fmt::format("{}: the file changed while it was being read", source));
  };
}

// A mapped file a band road reads once from the top: brought in ahead of the reader and let go of
// behind it, so that the file is never resident whole. A reader that walks the file before its first
// band lets go of the pages it has walked past at once, on its own thread: the walk is far quicker
// than the helper's rounds. The bands come back to them from the top.
class BandReading {
 public:
  explicit BandReading(const MappedFile& mapped) : ahead_(mapped), walked_{mapped}, watch_(walked_) {}
  // The reader has come about this far into the bytes.
  void reached(std::uint64_t at) { ahead_.reached(at); }

 private:
  struct Walked {
    const MappedFile& mapped;
    std::uint64_t to = 0;
    void operator()(std::uint64_t at) {
      mapped.drop_pages(to, at);
      to = std::max(to, at);
    }
  };
  ReadAhead ahead_;
  Walked walked_;
  codecs::ScanWatch watch_;  // last: it is told of the walk into walked_
};

}  // namespace

std::optional<AutomationResult<Converted>> convert_flat(const std::string& source, const std::string& target,
                                                       std::optional<std::string_view> format,
                                                       const ExportOptions& options, std::uint64_t memory_budget) {
  auto extension = output_extension(target, format);
  if (!extension || format::is_native_extension(*extension)) return std::nullopt;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  const auto mapped = MappedFile::open(source, false);
  if (!mapped) return std::nullopt;
  const auto changed = change_check(*mapped, source);
  BandReading reading(*mapped);
  const std::function<void(std::uint64_t)> band_read = [&](std::uint64_t at) { reading.reached(at); };
  auto streamed = io::convert_flat_file(base::utf8_lossy(last_component(source)), mapped->bytes(), target,
                                        export_name(target, format, *extension), options, changed, band_read,
                                        memory_budget);
  if (!streamed) return std::nullopt;
  if (!*streamed) return fail(file_error(streamed->error()));
  Converted done;
  done.open_warnings = std::move((*streamed)->import_warnings);
  if ((*streamed)->saved) {
    done.saved = std::move(*(*streamed)->saved);
  } else {
    done.saved = fail(file_error((*streamed)->saved.error()));
  }
  return done;
}

std::optional<std::vector<std::string>> with_flat_rows(
    const std::string& source, const std::function<bool(const doc::Document&, const FlatRowsFeed&)>& use) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto mapped = MappedFile::open(source, false);
  if (!mapped) return std::nullopt;
  BandReading reading(*mapped);
  auto rows = io::FlatRows::open(base::utf8_lossy(last_component(source)), mapped->bytes());
  if (!rows || mapped->damaged()) return std::nullopt;
  bool fed_whole = false;
  const FlatRowsFeed feed = [&](codecs::BandEncoder& encoder) -> std::expected<void, std::string> {
    const std::function<void(std::uint64_t)> band_read = [&](std::uint64_t at) { reading.reached(at); };
    auto fed = rows->write_to(encoder, band_read);
    if (!fed) return std::unexpected(fed.error().message());
    if (mapped->damaged()) return std::unexpected(std::string("the file changed while it was being read"));
    fed_whole = true;
    return {};
  };
  // A command that failed before its rows were all read would have been told of the file's own
  // failure first: the session road says what it is.
  if (!use(rows->document(), feed) || !fed_whole) return std::nullopt;
  return rows->warnings();
}

namespace {

// A file whose pictures are decoded band by band as the export reads them (io::PsdBands,
// io::FloatBands), in the format `extension` names. Only into a file that is made and put in place
// whole, so that a band that fails leaves nothing and the file can be read whole instead: nothing
// then, as when the road does not take the file.
template <class Bands>
std::optional<AutomationResult<Converted>> convert_by_bands(const std::string& source, const std::string& target,
                                                            std::optional<std::string_view> format,
                                                            const std::string& extension, const ExportOptions& options,
                                                            std::uint64_t memory_budget) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::stat(target.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT) return std::nullopt;
  const auto mapped = MappedFile::open(source, false);
  if (!mapped) return std::nullopt;
  // The compressed rows of the tiles let go are let go as well: a pass that starts again reads
  // them from the page cache.
  io::ExportCallbacks reading;
  reading.input_done = drop_when_done(*mapped);
  auto bands = Bands::open(base::utf8_lossy(last_component(source)), mapped->bytes(), reading);
  if (!bands || mapped->damaged()) return std::nullopt;
  const doc::Document& document = bands->document();
  io::ExportCallbacks callbacks;
  callbacks.memory_budget = memory_budget;
  callbacks.bands = bands->hooks(memory_budget);
  auto exported = io::export_to_path(document, target, export_name(target, format, extension), options, callbacks);
  if (mapped->damaged())
    return fail(changed_while_read(base::echoed_path(source)));
  if (!exported && bands->failed()) return std::nullopt;
  Converted done;
  done.open_warnings = bands->warnings();
  done.missing_fonts = missing_fonts(document);
  if (exported) {
    done.saved = std::move(*exported);
  } else {
    done.saved = fail(file_error(exported.error()));
  }
  return done;
}

// A Photoshop file whose layers are decoded band by band as the export reads them.
std::optional<AutomationResult<Converted>> convert_psd_bands(const std::string& source, const std::string& target,
                                                             std::optional<std::string_view> format,
                                                             const ExportOptions& options,
                                                             std::uint64_t memory_budget) {
  auto extension = output_extension(target, format);
  if (!extension || format::is_native_extension(*extension)) return std::nullopt;
  if (const auto own = extension_of(source); own && format::is_native_extension(*own)) return std::nullopt;
  return convert_by_bands<io::PsdBands>(source, target, format, *extension, options, memory_budget);
}

// A float picture (a float TIFF page, a PFM file, an OpenEXR file's part) into an OpenEXR, TIFF or
// Netpbm file, its tiles built band by band from the decoder's rows as the export reads them.
std::optional<AutomationResult<Converted>> convert_float_bands(const std::string& source, const std::string& target,
                                                               std::optional<std::string_view> format,
                                                               const ExportOptions& options,
                                                               std::uint64_t memory_budget) {
  auto extension = output_extension(target, format);
  if (!extension || format::is_native_extension(*extension)) return std::nullopt;
  const auto written = codecs::format::from_extension(*extension);
  if (!written || (*written != codecs::Format::OpenExr && *written != codecs::Format::Tiff &&
                   *written != codecs::Format::Pnm))
    return std::nullopt;
  if (*written == codecs::Format::Tiff && options.tiff_layers) return std::nullopt;
  return convert_by_bands<io::FloatBands>(source, target, format, *extension, options, memory_budget);
}

}  // namespace

AutomationResult<Converted> convert(const std::string& source, const std::string& target,
                                    std::optional<std::string_view> format, const ExportOptions& options,
                                    std::uint64_t memory_budget, const io::Pages& pages) {
  if (!pages.any()) {
    if (auto streamed = convert_flat(source, target, format, options, memory_budget))
      return std::move(*streamed);
    if (auto banded = convert_psd_bands(source, target, format, options, memory_budget))
      return std::move(*banded);
    if (auto banded = convert_float_bands(source, target, format, options, memory_budget))
      return std::move(*banded);
  }
  auto opened = open(source, memory_budget, true, pages);
  if (!opened) return fail(std::move(opened.error()));
  auto held = engine::allocation::admit_document(opened->document, memory_budget, "opening a document");
  if (!held) return fail(AutomationError::engine(held.error().message()));
  engine::allocation::follow_alone(memory_budget, *held);
  Converted done;
  done.open_warnings = std::move(opened->warnings);
  done.missing_fonts = missing_fonts(opened->document);
  io::ExportCallbacks callbacks;
  callbacks.memory_budget = memory_budget - *held;
  done.saved = save(opened->document, target, format, options, nullptr, callbacks);
  return done;
}

std::optional<AutomationResult<ConvertedChanged>> convert_changed(const std::string& source, const std::string& target,
                                                                  std::optional<std::string_view> format,
                                                                  const ExportOptions& options,
                                                                  const io::LayerBandChange& change,
                                                                  std::uint64_t memory_budget) {
  auto extension = output_extension(target, format);
  if (!extension || format::is_native_extension(*extension)) return std::nullopt;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto mapped = MappedFile::open(source, false);
  if (!mapped) return std::nullopt;
  const auto changed = change_check(*mapped, source);
  // Faulted in as the reader comes to the pages and let go of whole after each band: this road
  // reads a band and the change's reach beyond the rows it has handed out, so a window kept from
  // those rows would hold that much more of the file, for no gain in time. A sized change's window
  // of rows read in place may be deep and is read by many bands: only the pages above it go.
  const std::function<void(std::uint64_t)> band_read = [&](std::uint64_t done) {
    if (change.resize) {
      mapped->drop_pages(0, done);
    } else {
      mapped->drop_pages();
    }
  };
  auto streamed = io::convert_flat_file_changed(base::utf8_lossy(last_component(source)), mapped->bytes(), target,
                                                export_name(target, format, *extension), options, change, changed,
                                                band_read, memory_budget);
  if (!streamed) return std::nullopt;
  if (!*streamed) {
    // A failed write is the run's end: the target may be a pipe whose reader has the first bytes.
    if (streamed->error().kind() == io::FileError::Kind::Write)
      return AutomationResult<ConvertedChanged>(fail(file_error(streamed->error())));
    return std::nullopt;
  }
  auto& flat = **streamed;
  if (!flat.layer) return std::nullopt;
  if (!flat.saved) return AutomationResult<ConvertedChanged>(fail(file_error(flat.saved.error())));
  return ConvertedChanged{std::move(flat.import_warnings), *flat.layer, std::move(*flat.saved)};
}

std::optional<AutomationResult<std::vector<std::string>>> save_bundle_as(
    const std::string& input, const std::string& target, std::optional<std::string_view> format,
    const ExportOptions& options, std::uint64_t memory_budget,
    const std::function<void(const doc::Document&)>& opened) {
  auto extension = output_extension(target, format);
  if (!extension || format::is_native_extension(*extension)) return std::nullopt;
  struct stat st {};
  const bool folder = ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const auto input_extension = extension_of(input);
  if (!folder && !(input_extension && format::is_native_extension(*input_extension))) return std::nullopt;

  // The archive's index is read through a mapping whose pages are let go once it is made; the
  // tiles are read from the file as the bands need them.
  const int fd = folder ? -1 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  const std::optional<MappedFile> mapped = folder || fd < 0 ? std::nullopt : MappedFile::open(input, false);
  std::optional<format::zip::ZipReader> reader;
  std::optional<format::store::DirSource> dir;
  std::optional<format::store::ZipFileSource> zip;
  format::ByteSource* source = nullptr;
  const auto refused = [](const format::FormatError& e) {
    return fail(AutomationError::native_format(e.message()));
  };
  const auto changed = [&] {
    return fail(changed_while_read(input));
  };
  if (folder) {
    auto opened_dir = format::store::DirSource::open(input);
    if (!opened_dir) return refused(opened_dir.error());
    source = &dir.emplace(std::move(*opened_dir));
  } else {
    if (!mapped) return std::nullopt;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || static_cast<std::uint64_t>(held.st_size) != mapped->bytes().size())
      return std::nullopt;
    // The entries' local headers are read from the file: through the mapping, each would bring a
    // cluster of the tile data around it into memory, most of the bundle before the first band.
    const auto read_at = [fd](std::uint64_t offset, std::span<std::uint8_t> into) {
      std::size_t done = 0;
      while (done < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    };
    auto opened_zip = format::zip::ZipReader::open(mapped->bytes(), read_at);
    if (mapped->damaged()) return changed();
    // A header that could not be read where the mapping still reaches: the file became shorter.
    if (!opened_zip && (::fstat(fd, &held) != 0 || static_cast<std::uint64_t>(held.st_size) != mapped->bytes().size()))
      return changed();
    if (!opened_zip) return refused(opened_zip.error());
    source = &zip.emplace(reader.emplace(std::move(*opened_zip)), fd);
    mapped->drop_pages();
  }
  const auto cut = [&] { return (mapped && mapped->damaged()) || (zip && zip->cut_short()); };
  auto lazy = format::store::LazyBundle::open(*source, load_limits());
  if (cut()) return changed();
  if (!lazy) return refused(lazy.error());
  format::store::LazyBundle& bundle = **lazy;
  const doc::Document& document = bundle.document();
  if (opened) opened(document);

  // A band of the whole canvas comes from a road that reads the document as a whole: it gets every
  // tile, also those beyond the canvas.
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  const geom::Rect everywhere{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  std::optional<format::FormatError> failed;
  io::ExportCallbacks callbacks;
  callbacks.memory_budget = memory_budget;
  callbacks.bands.before = [&](const geom::Rect& band) -> std::expected<void, io::IoError> {
    auto supplied = bundle.supply(band == canvas ? everywhere : band);
    if (supplied) return {};
    failed = supplied.error();
    return std::unexpected(io::IoError::native(supplied.error()));
  };
  callbacks.bands.after = [&](const geom::Rect& band) {
    bundle.release(band == canvas ? everywhere : band);
  };
  // The tiles no band met are checked before the file is put in place, so that a bundle a whole
  // load refuses leaves no file.
  bool checked = false;
  callbacks.bands.done = [&]() -> std::expected<void, io::IoError> {
    checked = true;
    if (cut()) return std::unexpected(io::IoError::unsupported("the bundle changed while it was being read"));
    auto rest = bundle.finish();
    if (rest) return {};
    failed = rest.error();
    return std::unexpected(io::IoError::native(rest.error()));
  };
  auto exported = io::export_to_path(document, target, export_name(target, format, *extension), options, callbacks);
  if (cut()) return changed();
  if (failed) return refused(*failed);
  if (!exported) {
    // A whole load would have refused a damaged tile before the export began.
    if (!checked) {
      if (auto rest = bundle.finish(); !rest) return refused(rest.error());
      if (cut()) return changed();
    }
    return fail(file_error(exported.error()));
  }
  return std::move(*exported);
}

AutomationResult<bool> saves_a_folder(std::string_view target, std::optional<std::string_view> format) {
  if (!names_a_folder(target)) return false;
  auto extension = output_extension(target, format);
  if (!extension) return fail(std::move(extension.error()));
  return true;
}

AutomationResult<void> save_folder(const doc::Document& document, std::string_view target,
                                   format::store::QelpakWriter& writer, const FolderOpener& open_folder) {
  const doc::Document copy = named_for_output(document, base::utf8_lossy(target));
  // Prepared first: a document that cannot be stored fails before the folder is made.
  auto prepared = writer.prepare(copy, bundle_images(copy));
  if (!prepared) return fail(AutomationError::native_format(prepared.error().message()));
  auto folder = open_folder();
  if (!folder) return fail(std::move(folder.error()));
  std::string_view shown = target;
  while (names_a_folder(shown)) shown.remove_suffix(1);
  auto saved = writer.write_dir_at(std::move(*prepared), **folder, std::string(shown));
  if (!saved) return fail(AutomationError::native_format(saved.error().message()));
  return {};
}

AutomationResult<void> admit_save(const doc::Document& document, std::string_view target,
                                  std::optional<std::string_view> format, const ExportOptions& options,
                                  const io::ExportCallbacks& callbacks,
                                  std::optional<std::uint64_t> disk_free) {
  auto extension = output_extension(target, format);
  if (!extension) return fail(std::move(extension.error()));
  const std::string_view name = export_name(target, format, *extension);
  if (auto weighed = io::admit_save(document, target, name, options, callbacks); !weighed)
    return fail(AutomationError::document_layer(weighed.error().message()));
  if (auto room =
          io::admit_disk(base::echoed_path(target), io::known_file_bytes(document, name, options), disk_free);
      !room)
    return fail(AutomationError::io(room.error().message()));
  return {};
}

AutomationResult<std::vector<std::string>> save_into(const doc::Document& document, std::string_view target,
                                                     std::optional<std::string_view> format,
                                                     const ExportOptions& options,
                                                     format::store::QelpakWriter* writer,
                                                     const io::ExportCallbacks& callbacks,
                                                     codecs::ByteSink& sink) {
  auto extension = output_extension(target, format);
  if (!extension) return fail(std::move(extension.error()));
  if (format::is_native_extension(*extension)) {
    // The bytes go to one file; a folder target would be written as a file named like the folder.
    if (names_a_folder(target))
      return fail(AutomationError::message(fmt::format("a folder bundle is not one file: `{}`", target)));
    const doc::Document copy = named_for_output(document, target);
    format::store::QelpakWriter fresh;
    if (auto saved = (writer ? *writer : fresh).save_zip_into(copy, bundle_images(copy), sink); !saved)
      return fail(AutomationError::native_format(saved.error().message()));
    return std::vector<std::string>();
  }
  auto exported =
      io::export_into(document, export_name(target, format, *extension), options, callbacks, sink);
  if (!exported) return fail(AutomationError::document_layer(exported.error().message()));
  return std::move(*exported);
}

AutomationResult<Saved> save_bytes(const doc::Document& document, std::string_view target,
                                   std::optional<std::string_view> format, const ExportOptions& options,
                                   const io::ExportCallbacks& callbacks) {
  codecs::VectorSink sink(callbacks.memory_budget.value_or(UINT64_MAX));
  auto saved = save_into(document, target, format, options, nullptr, callbacks, sink);
  if (!saved) return fail(std::move(saved.error()));
  if (!sink.ok()) return fail(AutomationError::document_layer("unsupported: not enough memory for the file"));
  return Saved{std::move(sink.bytes()), std::move(*saved)};
}

AutomationResult<std::uint64_t> render_png_to(const doc::Document& document, std::uint32_t largest_side,
                                              const std::string& path, const base::WorkWatch& watch) {
  auto written = io::render_png_to_path(document, render_side(document, largest_side), path, watch);
  if (!written) {
    if (written.error().kind() == io::FileError::Kind::Document) return fail(AutomationError::codec(written.error().message()));
    return fail(AutomationError::io(written.error().message()));
  }
  return *written;
}

AutomationResult<std::vector<std::uint8_t>> render_png(const doc::Document& document,
                                                       std::uint32_t largest_side,
                                                       const base::WorkWatch& watch) {
  const std::uint32_t side = render_side(document, largest_side);
  auto pixels = compose::thumbnail(document, side, watch);
  if (!pixels) return fail(AutomationError::codec(pixels.error().message()));
  auto image = codecs::Image::from_raw(pixels->width, pixels->height, codecs::ChannelLayout::Rgba,
                                       codecs::SampleType::U8, std::move(pixels->bytes));
  if (!image) return fail(AutomationError::codec(image.error().message()));
  auto png = codecs::encode(*image, codecs::Format::Png, codecs::EncodeOptions{});
  if (!png) return fail(AutomationError::codec(png.error().message()));
  return std::move(*png);
}

}  // namespace ostrel::automation::files
