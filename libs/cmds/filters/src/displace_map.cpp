/*
 * A displacement map comes from a file path or from a document that is already open, and both ways
 * end in `map_from_document`. The path way checks the access policy, reads the whole file into
 * memory, imports the bytes as a document and goes on from there. The document way picks a
 * rectangle, asks for the memory, renders one layer or the composite and copies the pixels out as
 * floats. Callers must tell three outcomes apart: an error, an empty optional when there is
 * nothing to displace by, and an image.
 */
#include "displace_map.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::cmds::filters::displace_map {
namespace {

using engine::EngineError;
using engine::EngineResult;

// A map file may be as large as a decode may allocate, no larger.
const std::uint64_t MAX_FILE_BYTES = codecs::Limits{}.max_alloc;

EngineError cannot_read(const std::string& path, std::string_view why) {
  return EngineError::failed(fmt::format("cannot read displacement map `{}`: {}", path, why));
}

EngineResult<std::vector<std::uint8_t>> read_regular_file(const std::string& path) {
  if (auto allowed = engine::file_access::check(path, engine::file_access::Access::Read); !allowed)
    return fail(std::move(allowed.error()));
  // Non-blocking so that a FIFO cannot hold the session; the type is checked before any read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // `O_NOFOLLOW` makes the open fail with `ELOOP` when the last component of the path is a
  // symbolic link, so that case is reported here too.
  if (fd < 0) return fail(cannot_read(path, std::strerror(errno)));
  // Closes the descriptor on every way out below, the early error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Type and size are asked of the open descriptor, not of the path, so they describe the same
  // file that is read below even if the path is renamed or replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(cannot_read(path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(cannot_read(path, "not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > MAX_FILE_BYTES)
    return fail(cannot_read(path, fmt::format("the file is larger than {} bytes", MAX_FILE_BYTES)));
  std::vector<std::uint8_t> bytes;
  // A size under the limit can still be more than the process can get; that becomes an ordinary
  // error for this one command instead of an exception.
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail(cannot_read(path, fmt::format("not enough memory to allocate {} bytes", size)));
  }
  std::size_t done = 0;
  // `read` may deliver less than was asked for, so the loop goes on from `done`. A call
  // interrupted by a signal is repeated, and a zero means the file ended early.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(cannot_read(path, std::strerror(errno)));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // If the file shrank after `fstat`, say from 1000 bytes to 600, the loop stops with `done` at
  // 600 and the 400 zero bytes left at the end are cut off here.
  bytes.resize(done);
  return bytes;
}

std::optional<algo::image::Image> image_of(const compose::Buffer& buffer) {
  if (buffer.rect.is_empty()) return std::nullopt;
  algo::image::Image map;
  map.rect = buffer.rect;
  map.channels = 4;
  map.samples.resize(buffer.pixels.size() * 4);
  static_assert(sizeof(buffer.pixels[0]) == 4 * sizeof(float));
  // The copy relies on a pixel being exactly four packed floats, which the assertion above checks.
  // A buffer of 5,000 pixels gives 20,000 samples, or 80,000 bytes.
  std::memcpy(map.samples.data(), buffer.pixels.data(), map.samples.size() * sizeof(float));
  return map;
}

}  // namespace

// `layer` is looked up in the document imported from the file, not in one that is open in the
// session. That document goes away on return, which is fine because the map holds its own copy of
// the samples.
EngineResult<std::optional<algo::image::Image>> map_from_path(const std::string& path,
                                                              std::optional<doc::LayerId> layer) {
  auto bytes = read_regular_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  // The import road, so that every kind of file the program opens (a native bundle included, whose
  // layers `mapLayer` can then pick) is a map.
  auto imported = io::import_with_svg_group_depth_and_interrupt(path, *bytes, io::SVG_GROUP_DEPTH, {});
  if (!imported) {
    return fail(EngineError::failed(
        fmt::format("cannot open displacement map `{}`: {}", path, imported.error().message())));
  }
  return map_from_document(imported->document, layer);
}

EngineResult<std::optional<algo::image::Image>> map_from_document(const doc::Document& document,
                                                                  std::optional<doc::LayerId> layer) {
  const geom::Rect canvas = doc::canvas_of(document);
  // When the lookup gives null, the request is treated as if no layer had been named, and the
  // composite is rendered.
  const doc::Layer* l = layer ? document.layer(*layer) : nullptr;
  const raster::Surface* pixels = l ? l->surface() : nullptr;
  const geom::Rect drawn = pixels ? pixels->content_bounds() : geom::Rect{};
  // A layer is taken over the bounds of what it has drawn, which need not match the canvas. One
  // without a surface, or with nothing drawn on it, is taken over the canvas instead.
  const geom::Rect rect = l && !drawn.is_empty() ? drawn : canvas;
  if (!l && canvas.is_empty()) return std::optional<algo::image::Image>{};
  // The render and the map copied from it.
  if (auto room = engine::allocation::admit_bytes(base::sat_mul(rect.area(), 2 * sizeof(raster::Rgba)),
                                                  "the displacement map");
      !room)
    return fail(std::move(room.error()));
  compose::RenderResult rendered = l ? compose::render_layer(*l, rect, doc::color_intake(document)) : compose::render_tiled(document, rect, 256);
  // A render without a result counts as "no map", not as an error; the memory check above is the
  // only step here that fails.
  if (!rendered) return std::optional<algo::image::Image>{};
  return image_of(*rendered);
}

// Name and path are both tried on one document before the next is looked at, so an earlier
// document that matches by path wins over a later one that matches by name. The pointer refers
// into `session.docs` and must not be kept across changes to that list.
const engine::DocState* resolve(const engine::Session& session, const std::string& text) {
  for (const engine::DocState& state : session.docs) {
    if (state.document().name == text || (state.path && state.path->string() == text)) return &state;
  }
  return nullptr;
}

}  // namespace ostrel::cmds::filters::displace_map
