// Define Pattern, Import Patterns and Export Patterns, and the conversion between pattern file
// records and document patterns.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/psd/pattern_files.hpp"
#include "ostrel/raster/surface.hpp"
#include "pattern_cmds.hpp"
#include "ostrel/io/pattern_map.hpp"

namespace ostrel::cmds::pattern_cmds {

using namespace engine;
using base::json::Value;
using color::ColorMode;
using geom::Rect;

namespace {

// The three command ids serve both to bind the handlers in install_files and as the command passed
// to params::bad, so a parameter error carries the id it was bound under.
constexpr std::string_view DEFINE = "edit.definePattern";
constexpr std::string_view IMPORT = "pattern.import";
constexpr std::string_view EXPORT = "pattern.export";
// Checked per side, after the area is clipped to the canvas: 4000 × 4000 passes, 4001 × 1 is
// refused.
constexpr std::uint32_t MAX_DEFINED_SIDE = 4000;
// A pattern file larger than this is refused before it is read: far beyond any real library.
constexpr std::uint64_t MAX_PAT_FILE_BYTES = std::uint64_t{1} << 30;

// Folds the document's mode into one of the four a defined pattern can have. The first three cases
// need only a single grey channel, and any mode without a case of its own falls through to RGB.
ColorMode pattern_mode(ColorMode mode) {
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return ColorMode::Grayscale;
    case ColorMode::Cmyk:
      return ColorMode::Cmyk;
    case ColorMode::Lab:
      return ColorMode::Lab;
    default:
      return ColorMode::Rgb;
  }
}

// Reads one rect coordinate without ever failing: a non-number counts as 0, halves round away from
// zero (2.5 gives 3, -2.5 gives -3), and values beyond 32 bits saturate instead of overflowing in
// the cast.
std::int32_t edge(const Value& v) {
  if (!v.is_number()) return 0;
  return base::saturating_cast<std::int32_t>(std::round(v.get<double>()));
}

// Renders an area of the active document, stores it as a pattern surface in the document's depth
// and puts it in the session library. The document is only read, and the library is touched last,
// so every failure on the way leaves both as they were.
EngineResult<Value> define(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  Rect r;
  // The area comes from `rect` as [x0, y0, x1, y1], else from the selection's bounds, else from
  // the whole canvas. A `rect` that is not an array of four is not an error; it falls through to
  // the next source.
  if (const Value* v = params::member(params, "rect"); v && v->is_array() && v->size() == 4) {
    r = Rect{edge((*v)[0]), edge((*v)[1]), edge((*v)[2]), edge((*v)[3])};
  } else if (d.selection) {
    r = d.selection->content_bounds();
  } else {
    r = Rect{0, 0, base::clamp_cast<std::int32_t>(d.size.width),
             base::clamp_cast<std::int32_t>(d.size.height)};
  }
  // Clipping comes before the empty and size checks, so both judge only the part on the canvas. On
  // a 30 × 20 document, [-10, 5, 50, 40] becomes [0, 5, 30, 20]. A rect wholly outside ends with
  // x1 <= x0 or y1 <= y0 and is refused below.
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min<std::int64_t>(r.x1, d.size.width);
  r.y1 = std::min<std::int64_t>(r.y1, d.size.height);
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return fail(params::bad(DEFINE, "the area is empty"));
  if (r.width() > static_cast<std::int64_t>(MAX_DEFINED_SIDE) ||
      r.height() > static_cast<std::int64_t>(MAX_DEFINED_SIDE))
    return fail(params::bad(DEFINE, "patterns are limited to 4000 × 4000 px"));
  // Alpha is included at first because whether the area is opaque is known only after rendering.
  const color::PixelFormat with_alpha{pattern_mode(d.mode), d.depth, true};
  // The area's render, its samples and their copy read back, and the pattern's pixels (twice when
  // an opaque pattern drops its alpha).
  if (auto room = engine::allocation::admit_bytes(
          base::sat_mul(r.area(), sizeof(raster::Rgba) + 2 * with_alpha.channels() * sizeof(float) +
                                      2 * with_alpha.bytes_per_pixel()),
          "Define Pattern");
      !room)
    return fail(std::move(room.error()));
  auto rendered = compose::render_tiled(d, r, 256);
  if (!rendered) return fail(EngineError::failed(rendered.error().message()));
  const std::uint32_t w = static_cast<std::uint32_t>(r.width()), h = static_cast<std::uint32_t>(r.height());
  const std::size_t n = with_alpha.channels();
  // Interleaved samples, n per pixel: pixel i starts at i * n, and its alpha is the last of the n.
  std::vector<float> samples(static_cast<std::size_t>(w) * h * n);
  std::array<float, color::MAX_CHANNELS> px{};
  bool opaque = true;
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    raster::from_rgba_into(with_alpha, rendered->pixels[i], px);
    std::copy_n(px.begin(), n, samples.begin() + static_cast<std::ptrdiff_t>(i * n));
  }
  raster::Surface surface(with_alpha);
  const Rect at{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
  surface.write_region(at, samples);
  // Opacity is judged on what the surface stored, not on the float samples written to it, since an
  // integer depth may round an alpha just below 1. A single pixel under 1 keeps the alpha channel
  // for the entire pattern.
  const std::vector<float> back = surface.read_region(at);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h && opaque; ++i)
    opaque = back[i * n + n - 1] >= 1.0f;
  if (opaque) surface = surface.convert({with_alpha.mode, with_alpha.sample, false});
  std::string name;
  // A name that is missing, not a string, empty or only whitespace gets the default. Any other is
  // taken as given, with its outer spaces. The cast matters because std::isspace is undefined for
  // negative char values.
  if (const Value* v = params::member(params, "name");
      v && v->is_string() && std::ranges::any_of(v->get_ref<const std::string&>(), [](char c) {
        return !std::isspace(static_cast<unsigned char>(c));
      }))
    name = v->get<std::string>();
  else
    name = default_name(session);
  doc::Pattern pattern(std::move(name), std::move(surface), w, h);
  // An id already in the library is not added again and the existing entry stays, whereas import
  // replaces it.
  if (std::ranges::none_of(session.patterns(), [&](const doc::Pattern& p) { return p.id == pattern.id; }))
    session.patterns().push_back(pattern);
  return Value{{"info", info(pattern, false, true)}, {"pattern", pattern.id}};
}

// The bytes of a regular file no larger than the cap, read through the session's file-access
// policy; a link, a FIFO or a device is refused rather than followed or waited on.
EngineResult<std::vector<std::uint8_t>> read_pat(const std::string& given) {
  const std::filesystem::path path(given);
  // The session's policy is asked before the path is opened, so a refused path is never touched.
  if (auto allowed = file_access::check(path, file_access::Access::Read); !allowed)
    return fail(std::move(allowed.error()));
  auto failure = [&](std::string_view why) { return EngineError::failed(fmt::format("{}: {}", given, why)); };
  // O_NOFOLLOW makes open fail with ELOOP when the last path component is a link. O_NONBLOCK keeps
  // opening a FIFO from waiting for a writer, so the regular-file test below gets its chance to
  // refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(failure(errno == ELOOP ? "a symbolic link is not followed" : std::strerror(errno)));
  // Closes the descriptor on every return below, including the early failures.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The open descriptor is examined rather than the path, so the type and size belong to the very
  // file that is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(failure(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(failure("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > MAX_PAT_FILE_BYTES)
    return fail(
        failure(fmt::format("file too large ({} bytes; at most {})", st.st_size, MAX_PAT_FILE_BYTES)));
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return fail(failure("not enough memory to read the file"));
  }
  std::size_t got = 0;
  // read may return fewer bytes than asked, so the loop goes on from `got`. An interrupted call is
  // retried and end of file stops it early.
  while (got < bytes.size()) {
    const ssize_t k = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return fail(failure(std::strerror(errno)));
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  // If the file shrank after fstat, the unread tail is cut off instead of being handed on as
  // zeros. Bytes added beyond the measured size are not read.
  bytes.resize(got);
  return bytes;
}

// Takes a file by `path` or base64 text in `data`; when both are strings, `path` wins and `data`
// is ignored. All decoding ends before the library changes, so an unreadable file imports nothing.
EngineResult<Value> import(Session& session, const Value& params) {
  std::vector<std::uint8_t> bytes;
  if (const Value* p = params::member(params, "path"); p && p->is_string()) {
    auto read = read_pat(p->get<std::string>());
    if (!read) return fail(std::move(read.error()));
    bytes = std::move(*read);
  } else if (const Value* d = params::member(params, "data"); d && d->is_string()) {
    auto decoded = brush::tile::b64_decode(d->get_ref<const std::string&>());
    if (!decoded) return fail(params::bad(IMPORT, "`data` is not base64"));
    bytes = std::move(*decoded);
  } else {
    return fail(params::bad(IMPORT, "missing `path` (.pat file) or `data`"));
  }
  auto patterns = io::pattern_map::read_pat(bytes);
  if (!patterns) return fail(EngineError::failed(patterns.error()));
  Value ids = Value::array();
  for (doc::Pattern& p : *patterns) {
    // The id is recorded before p is moved from. An id repeated within the file is listed each
    // time, so A, B, A reports a count of 3 while the library holds two entries, with the later A
    // in place.
    ids.push_back(p.id);
    // A known id is overwritten where it stands, which keeps the library order; a new one goes to
    // the end.
    auto at = std::ranges::find_if(session.patterns(), [&](const doc::Pattern& q) { return q.id == p.id; });
    if (at != session.patterns().end())
      *at = std::move(p);
    else
      session.patterns().push_back(std::move(p));
  }
  const std::size_t count = ids.size();
  return Value{{"count", count}, {"imported", std::move(ids)}};
}

// Encodes the chosen patterns fully in memory before the target is written, so an unknown pattern
// or a failed encoding leaves an existing file alone.
EngineResult<Value> export_(Session& session, const Value& params) {
  const Value* path = params::member(params, "path");
  if (!path || !path->is_string()) return fail(params::bad(EXPORT, "missing `path`"));
  std::vector<doc::Pattern> chosen;
  // Entries that are not strings are skipped, but a string that finds no pattern stops the export.
  // Without an array in `patterns` the whole library is taken; an empty array chooses nothing and
  // does not mean all.
  if (const Value* list = params::member(params, "patterns"); list && list->is_array()) {
    for (const Value& e : *list) {
      if (!e.is_string()) continue;
      auto found = engine::params::find_pattern(session, e.get_ref<const std::string&>());
      if (!found)
        return fail(params::bad(EXPORT, fmt::format("no pattern \"{}\"", base::echoed(e.get_ref<const std::string&>()))));
      chosen.push_back(std::move(*found));
    }
  } else {
    chosen = session.patterns();
  }
  auto bytes = io::pattern_map::write_pat(chosen);
  if (!bytes) return fail(EngineError::failed(bytes.error()));
  const std::string given = path->get<std::string>();
  const std::filesystem::path target(given);
  if (auto allowed = file_access::check(target, file_access::Access::Write); !allowed)
    return fail(std::move(allowed.error()));
  format::atomic::RealFs fs;
  if (auto written = format::atomic::atomic_write_with(fs, 0, 0, target, *bytes, file_access::reader_wait()); !written)
    return fail(EngineError::failed(written.error().message()));
  return Value{{"bytes", bytes->size()}, {"count", chosen.size()}, {"path", given}};
}

}  // namespace

// Importing needs neither a document nor an existing pattern, hence `always`. Define still tests
// for an active document itself, because it dereferences it.
void install_files(Installer& in) {
  in.bind(DEFINE, commands::has_doc, define);
  in.bind(IMPORT, commands::always, import);
  in.bind(EXPORT, has_pattern, export_).own_words(EXPORT, {"path"});
}

}  // namespace ostrel::cmds::pattern_cmds
