/*
 * Sits between requests and the document formats: it checks request parameters, reads and writes
 * files, imports and encodes documents, and builds file names. Reads and writes on disk ask for
 * file access first, and writes also ask about the file behind a symbolic link before a temporary
 * is made and committed over the target. On a save, request values and preferences become
 * SaveOpts, export_options merges these with the encoding the document brings, and save_doc_with
 * hands the result to the io library. Failures come back as EngineResult errors that callers pass
 * on. The character routines switch the calling thread to one shared UTF-8 locale and restore the
 * former one before returning.
 */
#include "ostrel/file_routines/file_routines.hpp"

#include <sys/stat.h>

#include <locale.h>
#include <algorithm>
#include <array>
#include <filesystem>
#include <clocale>
#include <cmath>
#include <cwchar>
#include <cwctype>

#include <fmt/core.h>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/streamed_file.hpp"
#include "ostrel/format/read.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/ora.hpp"

namespace ostrel::file_routines {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// Letters and digits of every script are told by the C library's Unicode tables.
locale_t unicode_ctype() {
  // Created on the first call and kept for the life of the process, so callers borrow it and must
  // not free it.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Knows ASCII white space only and ignores the locale. Bytes of a multi-byte UTF-8 character never
// match, so trimming with it cannot split one.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// There are three outcomes: a missing or null value succeeds with an empty optional, a listed
// number succeeds with that number, and anything else is an error quoting the value. `expected` is
// only the wording of `allowed` for that message, so the two must be kept in step by hand.
EngineResult<std::optional<std::uint8_t>> bits_param(const Value& params, const char* key,
                                                     std::string_view id,
                                                     std::initializer_list<std::uint8_t> allowed,
                                                     std::string_view expected) {
  if (!params.is_object()) return std::optional<std::uint8_t>();
  const Value* it = engine::params::member(params, key);
  if (!it || it->is_null()) return std::optional<std::uint8_t>();
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    // The comparison is made in 64 bits, before any narrowing: 280 cut to eight bits would be 24
    // and pass as a listed value.
    const auto n = it->get<std::uint64_t>();
    for (const std::uint8_t a : allowed)
      if (n == a) return std::optional<std::uint8_t>(a);
  }
  return fail(EngineError::invalid_params(
      std::string(id), fmt::format("`{}` must be {}, got {}", key, expected,
                                   base::json::to_text(*it, base::json::Layout::Compact))));
}

// Each character that `keep` accepts stays as it is; every other becomes "_".
std::string keep_characters(std::string_view text, bool (*keep)(wint_t c, locale_t locale)) {
  // mbrtowc decodes by the locale of the calling thread, so that is switched for the loop and put
  // back before the return. Other threads are not affected.
  const locale_t locale = unicode_ctype();
  const locale_t previous = uselocale(locale);
  std::string out;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
    // mbrtowc reports a NUL as 0, and a broken or cut-off sequence as the two largest size_t
    // values, so this one test catches all three. The state is reset because it is unusable after
    // an error.
    if (n == 0 || n > text.size() - i) {
      // Bytes that are no character become one "_" each.
      state = {};
      // Moving on by one byte finds the next good character again: "a", a stray 0xFF and "b" give
      // "a_b".
      out += '_';
      ++i;
      continue;
    }
    if (keep(static_cast<wint_t>(c), locale)) {
      out.append(text.substr(i, n));
    } else {
      // A refused character costs one "_" whatever its length in bytes, so a three-byte currency
      // sign becomes a single "_".
      out += '_';
    }
    i += n;
  }
  uselocale(previous);
  return out;
}

// Gives the access check a short name; a refusal comes back as the error and is not logged or
// changed here.
EngineResult<void> allowed(const std::filesystem::path& path, engine::file_access::Access access) {
  return engine::file_access::check(path, access);
}

}  // namespace

// ---- Export parameters ----

EngineResult<SaveOpts> SaveOpts::from_params(const engine::Session& session, const Value& params,
                                             std::string_view id) {
  // The parameters are treated in two ways: a `quality` or `tiffLayers` of the wrong kind is
  // passed over and the default stays, while a bad `tgaBits` or `dpxBits` fails the whole call.
  SaveOpts opts;
  if (params.is_object()) {
    if (const Value* q = engine::params::member(params, "quality");
        q && q->is_number() && std::isfinite(q->get<double>()))
      opts.quality = q->get<double>();
    if (const Value* t = engine::params::member(params, "tiffLayers"); t && t->is_boolean())
      opts.tiff_layers = t->get<bool>();
  }
  auto tga = tga_bits_param(params, id);
  if (!tga) return fail(std::move(tga.error()));
  auto dpx = dpx_bits_param(params, id);
  if (!dpx) return fail(std::move(dpx.error()));
  opts.tga_bits = *tga;
  opts.dpx_bits = *dpx;
  // Held in a local because get_path returns a pointer that is read while this value is still
  // alive.
  const Value prefs = session.prefs_view();
  // Only the exact string "never" switches a feature off; a missing preference or one of another
  // type leaves it on.
  const auto never = [&](std::string_view key) {
    const Value* v = engine::prefs::get_path(prefs, key);
    return v && v->is_string() && v->get_ref<const std::string&>() == "never";
  };
  opts.write_previews = !never("fileHandling.imagePreviews");
  opts.maximize_compatibility = !never("fileHandling.maximizePsdCompatibility");
  // This is the room at the time of the call. Documents opened or closed before the save do not
  // change it.
  opts.memory_budget = engine::allocation::documents_room(session);
  return opts;
}

// No session is consulted, so preferences and the memory budget play no part and the other fields
// keep the defaults of SaveOpts.
SaveOpts SaveOpts::with_quality(std::optional<double> quality) {
  SaveOpts opts;
  opts.quality = quality;
  return opts;
}

EngineResult<std::optional<std::uint8_t>> tga_bits_param(const Value& params, std::string_view id) {
  return bits_param(params, "tgaBits", id, {24, 32}, "24 or 32");
}

EngineResult<std::optional<std::uint8_t>> dpx_bits_param(const Value& params, std::string_view id) {
  return bits_param(params, "dpxBits", id, {8, 10, 12, 16}, "8, 10, 12 or 16");
}

// Turns 8, 10, 12 and 16 into 0, 1, 2 and 3, and keeps an absent value absent. The default branch
// serves 16 but would take any other number too, so the value should have gone through
// dpx_bits_param.
std::optional<std::uint8_t> dpx_code(std::optional<std::uint8_t> bits) {
  if (!bits) return std::nullopt;
  switch (*bits) {
    case 8:
      return 0;
    case 10:
      return 1;
    case 12:
      return 2;
    default:
      return 3;
  }
}

// Settings are laid down from weakest to strongest: fixed starting values, then what the
// document's own file encoding carries, then the quality asked for by the caller. Reordering the
// steps changes which one wins.
io::ExportOptions export_options(const doc::Document& document, const SaveOpts& opts) {
  io::ExportOptions options;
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
  // The bounds differ: a JPEG quality of 0 is raised to 1, while a WebP quality of 0 is kept, so
  // that only its upper end needs a limit.
  if (source.jpeg_quality)
    options.encode.jpeg_quality = std::clamp<std::uint8_t>(*source.jpeg_quality, 1, 100);
  if (source.webp_quality) options.encode.webp_quality = std::min<std::uint8_t>(*source.webp_quality, 100);
  if (source.webp_lossless) options.encode.webp_lossless = *source.webp_lossless;
  if (opts.quality) {
    // Maps the 0 to 12 scale onto 1 to 100: 0 gives 1, 6 gives 50.5 and so 51, and 12 gives 100.
    // Clamping first keeps the cast in range. The value must not be NaN, which clamp lets through;
    // from_params drops numbers that are not finite.
    const double q = std::clamp(*opts.quality, 0.0, 12.0);
    options.encode.lossy_at(static_cast<std::uint8_t>(std::round(q / 12.0 * 99.0 + 1.0)));
  }
  return options;
}

// A missing key, a value that is no string and an empty string all give the same "missing" error,
// so a caller that succeeds holds a non-empty string.
EngineResult<std::string> str_param(const Value& params, std::string_view key, std::string_view id) {
  if (params.is_object()) {
    const Value* it = engine::params::member(params, key);
    if (it && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return fail(EngineError::invalid_params(std::string(id), fmt::format("missing \"{}\"", key)));
}

// ---- Files ----

namespace {

// A confined session writes only under its write roots: the path given and the file a symbolic
// link there would replace are both asked before any temporary file is made.
EngineResult<void> writable(const std::filesystem::path& path) {
  if (auto ok = allowed(path, engine::file_access::Access::Write); !ok) return ok;
  // Resolved only after the given path was allowed. When the result equals that path there is no
  // second place to ask about, and the one check is enough.
  auto real = format::atomic::replacement_target(path);
  if (!real) return fail(EngineError::failed(real.error().message()));
  if (*real != path) {
    if (auto ok = allowed(*real, engine::file_access::Access::Write); !ok) return ok;
  }
  return {};
}

}  // namespace

// For content that is already whole in memory; write_file_with and write_file_into take theirs
// piece by piece.
EngineResult<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (auto ok = writable(path); !ok) return ok;
  format::atomic::RealFs fs;
  if (auto written = format::atomic::atomic_write_with(fs, 0, 0, path, bytes, engine::file_access::reader_wait()); !written)
    return fail(EngineError::failed(written.error().message()));
  return {};
}

EngineResult<void> write_file_with(const std::filesystem::path& path, FileFill fill) {
  if (auto ok = writable(path); !ok) return ok;
  auto file = format::atomic::StreamedFile::create(path, engine::file_access::reader_wait());
  if (!file) return fail(EngineError::failed(file.error().message()));
  // Refers to the local file object, so `fill` must not keep it beyond the call. Write errors
  // reach this function only through the result of `fill`: it has to pass them on, since a
  // successful return leads straight to the commit.
  const auto put = [&](std::span<const std::uint8_t> bytes) -> EngineResult<void> {
    if (auto written = file->write(bytes); !written) return fail(EngineError::failed(written.error().message()));
    return {};
  };
  // A fill that fails drops the temporary with the file object: the target stays as it was.
  if (auto filled = fill(put); !filled) return filled;
  // Until this call the new content is only in the temporary; this is the step that puts it in
  // place of the target.
  if (auto committed = file->commit(); !committed) return fail(EngineError::failed(committed.error().message()));
  return {};
}

EngineResult<void> write_file_into(const std::filesystem::path& path, SinkFill fill) {
  if (auto ok = writable(path); !ok) return ok;
  auto file = format::atomic::StreamedFile::create(path, engine::file_access::reader_wait());
  if (!file) return fail(EngineError::failed(file.error().message()));
  // Refers to `file` and is declared after it, so that it is destroyed first.
  format::atomic::BufferedSink sink(*file);
  // A fill that fails drops the temporary with the file object: the target stays as it was.
  if (auto filled = fill(sink); !filled) return filled;
  // A true value here means failure, the reverse of the results around it. The flush must come
  // before the commit, or bytes still waiting in the buffer would be missing from the file.
  if (const auto& failed = sink.flush()) return fail(EngineError::failed(*failed));
  if (auto committed = file->commit(); !committed) return fail(EngineError::failed(committed.error().message()));
  return {};
}

EngineResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  if (auto ok = allowed(path, engine::file_access::Access::Read); !ok) return fail(std::move(ok.error()));
  auto bytes = format::read::read_file_with(path, format::read::PIECE_BYTES);
  if (!bytes) return fail(EngineError::failed(fmt::format("{}: {}", path.string(), bytes.error().message())));
  return std::move(*bytes);
}

// Works as read_file does, except that a read error names the file by `shown` instead of its path.
// A refused access is passed on in the words of the check.
EngineResult<std::vector<std::uint8_t>> read_file_as(const std::filesystem::path& path, std::string_view shown) {
  if (auto ok = allowed(path, engine::file_access::Access::Read); !ok) return fail(std::move(ok.error()));
  auto bytes = format::read::read_file_with(path, format::read::PIECE_BYTES);
  if (!bytes) return fail(EngineError::failed(fmt::format("read `{}`: {}", shown, bytes.error().message())));
  return std::move(*bytes);
}

std::string preview_only_message(std::string_view path) {
  return fmt::format(
      "{}: only this Affinity file's embedded preview could be read; open it with File › Open to see the "
      "warning, "
      "or export PSD or PNG from Affinity before using it here",
      path);
}

io::ExportCallbacks import_callbacks(const Session& session) {
  io::ExportCallbacks callbacks;
  callbacks.decode_budget = engine::allocation::documents_budget(session);
  // What the open documents leave: a file is refused before its layers are decoded, in words that
  // say what they hold.
  callbacks.layers_budget = engine::allocation::documents_room(session);
  // Captures the session by reference, so the callbacks must not be used after the session is
  // gone.
  callbacks.budget_words = [&session](std::uint64_t needed) {
    return engine::allocation::preference_words(session, needed);
  };
  return callbacks;
}

// Both values may be absent or null, which leaves the defaults of Pages. Unlike the export
// quality, a value of the wrong kind is an error here.
EngineResult<Pages> pages_param(const Value& params, std::string_view id) {
  Pages out;
  if (const Value* page = engine::params::member(params, "page"); page && !page->is_null()) {
    const auto n = engine::params::non_negative(*page);
    // The limit is tested before the number is narrowed: 4294967296 would otherwise turn into page
    // 0.
    if (!n || *n > UINT32_MAX)
      return fail(EngineError::invalid_params(
          std::string(id),
          fmt::format("`page` must be a page number from 0, not {}", engine::params::compact(*page))));
    out.page = static_cast<std::uint32_t>(*n);
  }
  if (const Value* all = engine::params::member(params, "pagesAsLayers"); all && !all->is_null()) {
    if (!all->is_boolean())
      return fail(EngineError::invalid_params(std::string(id), "`pagesAsLayers` must be true or false"));
    out.as_layers = all->get<bool>();
  }
  // Tests whether a page was given, not its number, so page 0 conflicts too. A `pagesAsLayers` of
  // false beside a page is accepted.
  if (out.page && out.as_layers)
    return fail(EngineError::invalid_params(std::string(id), "give `page` or `pagesAsLayers`, not both"));
  return out;
}

// Works on bytes the caller already has, so no access check is made here; `path` is handed to the
// importer and names the file in errors. A result that holds only an embedded preview is turned
// into a failure, so a caller never receives it as the real document.
EngineResult<io::ImportResult> import(const Session& session, std::string_view path,
                                      std::span<const std::uint8_t> bytes, const Pages& pages) {
  io::ExportCallbacks callbacks = import_callbacks(session);
  callbacks.pages = pages;
  auto result = io::import_with_svg_group_depth_and_interrupt(path, bytes, io::SVG_GROUP_DEPTH, callbacks);
  if (!result) return fail(EngineError::failed(fmt::format("{}: {}", path, result.error().message())));
  if (result->preview_only) return fail(EngineError::failed(preview_only_message(path)));
  return std::move(*result);
}

// Gives the encoded result back to the caller and leaves writing it to them, in contrast to
// save_doc_with. The memory budget travels in `opts`, as no session is at hand.
EngineResult<io::ExportResult> encode(const doc::Document& document, std::string_view path,
                                      const SaveOpts& opts) {
  engine::allocation::WorkScope::saving();
  io::ExportCallbacks callbacks;
  callbacks.memory_budget = opts.memory_budget;
  callbacks.memory_facts = engine::allocation::WorkScope::facts();
  const io::ExportOptions options = export_options(document, opts);
  const auto refused = [&](const io::IoError& error) {
    return fail(EngineError::failed(fmt::format("{}: {}", path, error.message())));
  };
  // Asked before export_with, so that a save that does not fit is refused before the encoding
  // starts.
  if (auto room = io::admit_save(document, path, path, options, callbacks); !room)
    return refused(room.error());
  auto result = io::export_with(document, path, options, callbacks);
  if (!result) return refused(result.error());
  return std::move(*result);
}

EngineResult<std::vector<std::string>> save_doc(const doc::Document& document, std::string_view path,
                                                const SaveOpts& opts) {
  return save_doc_as(document, path, path, opts);
}

// Builds the export options from `opts` and leaves the saving to save_doc_with; of the saved file
// only the warnings are kept. `path` is where the file goes, `shown` is what some errors call it.
EngineResult<std::vector<std::string>> save_doc_as(const doc::Document& document, std::string_view path,
                                                   std::string_view shown, const SaveOpts& opts) {
  auto saved = save_doc_with(document, path, shown, export_options(document, opts), opts.memory_budget);
  if (!saved) return fail(std::move(saved.error()));
  return std::move(saved->warnings);
}

EngineResult<io::SavedFile> save_doc_with(const doc::Document& document, std::string_view path,
                                          std::string_view shown, const io::ExportOptions& options,
                                          std::optional<std::uint64_t> memory_budget) {
  const std::filesystem::path target(path);
  // Both the path and the file behind a link are asked about before the io library is let near the
  // target.
  if (auto ok = writable(target); !ok) return fail(std::move(ok.error()));
  engine::allocation::WorkScope::saving();
  io::ExportCallbacks callbacks;
  callbacks.memory_budget = memory_budget;
  callbacks.memory_facts = engine::allocation::WorkScope::facts();
  auto saved =
      io::save_to_path(document, target, path, options, callbacks, engine::file_access::reader_wait());
  if (saved) return std::move(*saved);
  // Errors about the document get the shown name in front; those of other kinds are passed on with
  // their own message alone.
  if (saved.error().kind() == io::FileError::Kind::Document)
    return fail(EngineError::failed(fmt::format("{}: {}", shown, saved.error().message())));
  return fail(EngineError::failed(saved.error().message()));
}

// ---- Names ----

std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/' || folder.back() == '\\') return fmt::format("{}{}", folder, name);
  return fmt::format("{}/{}", folder, name);
}

// Returns the part after the last dot, with ASCII letters lowered: "a/Photo.JPG" gives "jpg" and
// "x.tar.gz" gives "gz". Names with no dot, with only a leading dot such as ".hidden", or with
// nothing after the dot have no extension.
std::optional<std::string> extension(std::string_view path) {
  const std::string_view name = io::file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string out(name.substr(dot + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name whose only dot leads it is returned whole. A final dot is cut off, so "photo." gives
// "photo" although extension finds nothing there.
std::string stem(std::string_view path) {
  const std::string_view name = io::file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// The result is never empty, which layer_file_name relies on when it puts names together.
std::string sanitize(std::string_view name) {
  std::string cleaned = clean_name(name);
  return cleaned.empty() ? std::string("layer") : cleaned;
}

// Separators become "_", so "a/b" gives "a_b" and cannot lead into another folder. Outer spaces
// are trimmed before outer dots, and " .. " therefore ends up empty; callers must expect an empty
// result or use sanitize.
std::string clean_name(std::string_view name) {
  const std::string kept = keep_characters(name, [](wint_t c, locale_t locale) {
    return iswalnum_l(c, locale) != 0 || c == L' ' || c == L'-' || c == L'.' || c == L'_';
  });
  std::string_view text = kept;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

bool one_component(std::string_view name) {
  // The length 3 is spelled out because the set holds a NUL, at which a view made from the bare
  // literal would end.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The folder comes from "dir" or, when that is absent, empty or no string, from "output". It is
// not checked for access here.
EngineResult<ExportFolder> export_folder(const Value& params, std::string_view id) {
  const auto text = [&](const char* key) -> std::string {
    if (!params.is_object()) return {};
    const Value* it = engine::params::member(params, key);
    return it && it->is_string() ? it->get<std::string>() : std::string();
  };
  ExportFolder out{text("dir"), {}};
  if (out.dir.empty()) out.dir = text("output");
  if (out.dir.empty()) return fail(EngineError::invalid_params(std::string(id), "missing \"output\""));
  const Value* given_format = engine::params::member(params, "format");
  const bool given = given_format && given_format->is_string();
  // Only a missing or non-string format falls back to "png". An empty string counts as given and
  // is refused below, as is one made of dots alone, while ".PNG" becomes "png".
  const std::string format = given ? text("format") : "png";
  std::string_view ext = format;
  while (ext.starts_with('.')) ext.remove_prefix(1);
  out.extension.assign(ext);
  for (char& c : out.extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The extension ends every file name: it may not lead out of the folder.
  if (!one_component(out.extension)) {
    return fail(EngineError::invalid_params(std::string(id),
                                            fmt::format("`format` must be a file extension, not `{}`", format)));
  }
  return out;
}

// Keeps the first error's message and adds the count, so the user knows that some files are
// already on disk. The result is a plain failure whatever kind the first error was.
EngineError partial_export(const EngineError& error, std::size_t written, std::size_t total) {
  return EngineError::failed(fmt::format("{} ({} of {} files were written before this)", error.message(), written, total));
}

namespace {

// The longest start of `text` of at most `bytes` bytes that ends on a character boundary, without
// the spaces and dots a cut may leave at its end.
std::string_view cut_to(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte to be dropped, and it exists because shorter texts have returned.
  // While it is a continuation byte the cut lies inside a character and moves back: "aé" cut to 2
  // bytes steps from 2 to 1 and gives "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text = text.substr(0, end);
  while (!text.empty() && (text.back() == '.' || is_space(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

// Gives names such as "prefix_0007_layer.png" that are meant to stay within the byte limit of one
// file name. The two names are cleaned here, but `extension` is used as it comes and should have
// been checked, as export_folder does.
std::string layer_file_name(std::string_view prefix, std::size_t number, std::string_view layer_name,
                            std::string_view extension) {
  constexpr std::size_t NAME_MAX_BYTES = 255;
  const std::string p = sanitize(prefix), n = sanitize(layer_name);
  // Formatted with the real number, because four digits are only the minimum width. For number 7
  // and "png" it is "_0007_.png", 10 bytes, which leaves a room of 245.
  const std::string fixed = fmt::format("_{:04}_.{}", number, extension);
  const std::size_t room = fixed.size() < NAME_MAX_BYTES ? NAME_MAX_BYTES - fixed.size() : 0;
  // The layer name gives way first; the prefix keeps at most half of the room when both are long.
  const std::size_t prefix_room = std::max(room / 2, room > n.size() ? room - n.size() : 0);
  const std::string_view kept_prefix = cut_to(p, prefix_room);
  // The name gets what the prefix really used up, not what it was allowed, so bytes trimmed from
  // the prefix's end are not lost.
  const std::string_view kept_name = cut_to(n, room - std::min(room, kept_prefix.size()));
  return fmt::format("{}_{:04}_{}.{}", kept_prefix, number, kept_name.empty() ? "layer" : kept_name, extension);
}

// Stricter than clean_name: spaces, dots and other signs become "_", and nothing is trimmed. "Set
// 1.5" gives "Set_1_5", and an empty name stays empty.
std::string data_set_file_part(std::string_view name) {
  return keep_characters(name,
                         [](wint_t c, locale_t locale) { return iswalnum_l(c, locale) != 0 || c == L'-'; });
}

// Only a path ending in "psdt" gets a name. The lowest free number wins: with "Untitled-1" and
// "Untitled-3" open the answer is "Untitled-2". The search ends because the session holds finitely
// many documents.
std::optional<std::string> template_name(const engine::Session& session, std::string_view path) {
  if (extension(path) != "psdt") return std::nullopt;
  for (std::uint64_t n = 1;; ++n) {
    std::string name = fmt::format("Untitled-{}", n);
    bool used = false;
    for (const engine::DocState& state : session.docs) used = used || state.document().name == name;
    if (!used) return name;
  }
}

bool same_file(std::string_view a, std::string_view b) {
  // Equal texts count as the same file even when nothing exists there; different texts need both
  // files to exist.
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  if (::stat(std::string(a).c_str(), &sa) != 0 || ::stat(std::string(b).c_str(), &sb) != 0) return false;
  // stat follows symbolic links, so a link equals its target, and so do two hard links. An inode
  // number is unique only within its device, hence both are compared.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- Documents ----

color::PixelFormat working_format(const doc::Document& document) {
  return doc::layer_format(document);
}

namespace {

// Whether alpha is 1 at every pixel of the area (always without an alpha sample), read in bands.
bool opaque_over(const raster::Surface& surface, const geom::Rect& area) {
  const color::PixelFormat& format = surface.format();
  if (!format.alpha) return true;
  // Bands of 64 rows bound the memory used: an area 100 rows high is read as rows 0 to 63 and then
  // 64 to 99, into the same buffer.
  constexpr std::int32_t ROWS = 64;
  const std::size_t ch = format.channels();
  std::vector<float> band;
  for (std::int32_t y = area.y0; y < area.y1; y += ROWS) {
    surface.read_region_into({area.x0, y, area.x1, std::min(area.y1, y + ROWS)}, band);
    // Alpha is the last sample of each pixel, so with four channels the indexes are 3, 7, 11 and
    // so on. The comparison is exact: the slightest transparency sends the document to the
    // compositor.
    for (std::size_t i = ch - 1; i < band.size(); i += ch)
      if (band[i] != 1.0f) return false;
  }
  return true;
}

// The document's one layer itself when compositing it would give its own pixels back: a visible
// raster layer in the format, drawn plainly (normal, fully opaque, nothing that masks, clips or
// adds to it) and opaque all over the canvas. Its tiles are shared, not rendered afresh, so that
// a flattened photo costs no memory of its own.
std::optional<raster::Surface> plain_single_layer(const doc::Document& document, const geom::Rect& canvas,
                                                  const color::PixelFormat& format) {
  // An empty result means "composite it instead" and is no error. A new layer property that
  // changes how a layer is drawn needs a test here, or flattened would ignore it.
  if (document.layers.size() != 1) return std::nullopt;
  if (document.mode != color::ColorMode::Rgb && document.mode != color::ColorMode::Grayscale) return std::nullopt;
  const doc::Layer& layer = document.layers.front();
  const raster::Surface* surface = layer.content.raster();
  if (!surface || !(surface->format() == format) || !layer.visible || layer.video) return std::nullopt;
  // Outside the canvas the composite is transparent, as such a layer's untouched pixels are.
  if (!std::ranges::all_of(surface->default_bytes(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  if (layer.blend != color::blend::BlendMode::Normal || layer.opacity != 1.0f || layer.fill_opacity != 1.0f ||
      layer.clipped || layer.mask || layer.vector_mask || layer.excluded_channels != 0)
    return std::nullopt;
  if (!(layer.effects == doc::Effects{}) || !(layer.blend_if == doc::BlendIf{}) ||
      !(layer.advanced == doc::AdvancedBlending{}))
    return std::nullopt;
  // Comes last because it may read every pixel of the canvas, while the tests above look only at
  // properties.
  if (!opaque_over(*surface, canvas)) return std::nullopt;
  return surface->translated(0, 0, canvas);
}

}  // namespace

// Tries the shortcut of the single plain layer first and composites otherwise. Both ways give a
// surface in `format` over the canvas.
EngineResult<raster::Surface> flattened(const doc::Document& document, const color::PixelFormat& format) {
  const geom::Rect canvas = doc::canvas_of(document);
  if (auto plain = plain_single_layer(document, canvas, format)) return std::move(*plain);
  auto surface = compose::composite_to_surface(document, canvas, format, std::nullopt);
  if (!surface) return fail(EngineError::failed(surface.error().message()));
  return std::move(*surface);
}

// Expects the extension in lower case and without its dot, as the function extension returns it.
// For "ora" the answer depends on what the document contains; for the others it is fixed.
bool holds(const doc::Document& document, std::string_view extension) {
  if (extension == "ora") return io::ora::losses(document).empty();
  return extension == "ostrel" || extension == "qelpak" || extension == "psd" || extension == "psb";
}

// Only "ora" is examined, so an empty list for another format does not say that nothing is lost:
// "a.png" gives an empty list while holds is false for "png".
std::vector<std::string> losses_at(const doc::Document& document, std::string_view path) {
  if (extension(path) != "ora") return {};
  return io::ora::losses(document);
}

std::string unicode_lower(std::string_view text) {
  // mbrtowc, towlower and wcrtomb all go by the thread's locale, so it must stay switched for the
  // whole loop.
  const locale_t previous = uselocale(unicode_ctype());
  std::string out;
  out.reserve(text.size());
  std::mbstate_t in{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t c = 0;
    const std::size_t n = std::mbrtowc(&c, text.data() + i, text.size() - i, &in);
    if (n == 0 || n > text.size() - i) {
      in = {};
      // Bytes that cannot be decoded, and NUL, are copied as they are; keep_characters replaces
      // them instead.
      out += text[i++];
      continue;
    }
    char buffer[MB_LEN_MAX];
    std::mbstate_t put{};
    // The lower-case form may need a different number of bytes than the original, so it is encoded
    // into its own buffer while `i` moves on by the length read.
    const std::size_t m =
        std::wcrtomb(buffer, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))), &put);
    if (m == static_cast<std::size_t>(-1)) {
      // When the lower-case character cannot be encoded, the original bytes are kept so that no
      // text is lost.
      out.append(text.substr(i, n));
    } else {
      out.append(buffer, m);
    }
    i += n;
  }
  uselocale(previous);
  return out;
}

// ---- Folders ----

namespace {

// Entries are lower case and without a dot, since image_extension lowers a name before looking it
// up. The array size must follow the list: a missing entry would leave an empty string, which a
// name ending in a dot would match.
constexpr std::array<std::string_view, 44> IMAGE_EXTENSIONS = {
    "pdn", "ora",  "kra",  "krz", "psd",  "psb", "ostrel",   "qelpak",  "png",   "jpg",  "jpeg",
    "tif", "tiff", "webp", "gif", "bmp",  "tga", "exr",      "hdr",     "qoi",   "ico",  "pnm",
    "ppm", "pgm",  "fits", "fit", "fts",  "dpx", "heic",     "heif",    "hif",   "avif", "dng",
    "cr2", "nef",  "nrw",  "arw", "pef",  "svg", "svgz",     "af",      "afdesign", "afphoto", "afpub"};

// Expects a bare file name, not a path, because a dot in first place marks a hidden file: ".png"
// is no image.
bool image_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(), ext) != IMAGE_EXTENSIONS.end();
}

}  // namespace

// For names to be shown or sent as text. Where a replacement character was put in, the result no
// longer names the file on disk.
std::string path_text(const std::filesystem::path& path) {
  // Names that are not UTF-8 read with the replacement character.
  const std::string raw = path.native();
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const auto c = static_cast<unsigned char>(raw[i]);
    // The top bits of the first byte tell the length: 0xC3 shifted right by five is 6, so two
    // bytes. A continuation byte or an impossible start gives 0 and counts as broken.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= raw.size();
    // Each following byte must begin with the bits 10. The length test above has to come first, as
    // it keeps these reads inside the string.
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (ok) {
      out.append(raw, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right after a broken one is still read; each
      // bad byte gives its own replacement character.
      ++i;
    }
  }
  return out;
}

// Looks at the folder itself and not at those below it, and judges files by their extension
// without opening them.
EngineResult<std::vector<std::string>> list_images(std::string_view folder) {
  namespace fs = std::filesystem;
  if (auto ok = engine::file_access::check(fs::path(folder), engine::file_access::Access::List); !ok)
    return fail(std::move(ok.error()));
  std::error_code ec;
  fs::directory_iterator it{fs::path(folder), ec};
  if (ec) return fail(EngineError::failed(fmt::format("{}: {}", folder, ec.message())));
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway ends the listing, and the names found so far are still returned; only a
    // folder that cannot be opened is a failure.
    if (ec) break;
    const std::string name = it->path().filename().native();
    std::error_code kind;
    // Has its own error code, so an entry that cannot be examined is passed over without ending
    // the loop. Links to regular files count as files.
    if (!fs::is_regular_file(it->path(), kind)) continue;
    if (!image_extension(name)) continue;
    out.push_back(path_text(fs::path(!folder.empty() && folder.back() == '/' ? fmt::format("{}{}", folder, name) : fmt::format("{}/{}", folder, name))));
  }
  // Directory order is arbitrary, so the paths are sorted by their bytes: "img10.png" comes before
  // "img2.png", and capitals before small letters.
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace ostrel::file_routines
