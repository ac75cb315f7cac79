// Artboards exported as one file each, or as the pages of one PDF.

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "board_cmds.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/pdf.hpp"
#include "ostrel/vector/vector_transform.hpp"

namespace ostrel::cmds::board {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

// One artboard as a document of its own, its rectangle moved to the origin.
EngineResult<doc::Document> artboard_document(const doc::Document& source, doc::LayerId id) {
  // The id must name an artboard layer of `source`, since the layer, its group and its artboard
  // data are used without a check. Both exports keep to this by taking their ids from `chosen`,
  // which starts from `artboards()`.
  const doc::Layer* board = source.layer(id);
  const geom::Rect r = board->content.group()->artboard->rect;
  // The shift below negates x0 and y0, and the lowest 32-bit value has no positive counterpart, so
  // such a corner is refused before the negation can overflow.
  if (r.x0 == std::numeric_limits<std::int32_t>::min() || r.y0 == std::numeric_limits<std::int32_t>::min()) {
    return fail(EngineError::failed(
        fmt::format("artboard `{}` at ({}, {}) is too far from the origin to export", std::string_view(board->name), r.x0, r.y0)));
  }
  // The shift works on a copy, so the source board stays where it is. The copy is made visible so
  // that a hidden board still exports with its content.
  doc::Layer moved = *board;
  moved.visible = true;
  // The shift is the negated corner: a board whose corner is at (300, -50) moves by (-300, 50).
  // Vector data is moved by the same amount in a call of its own, so the two calls must stay in
  // step.
  if (auto shifted = canvas_change::translate_layer(source, moved, -r.x0, -r.y0); !shifted) return fail(std::move(shifted.error()));
  vector::translate_vectors(source, moved, -static_cast<double>(r.x0), -static_cast<double>(r.y0));
  doc::Document out = source;
  out.name = board->name;
  // The sides are subtracted in 64 bits, because x0 = -2000000000 and x1 = 2000000000 give
  // 4000000000, which overflows a signed 32-bit integer but fits the unsigned size. A reversed
  // rectangle gives 0 instead of wrapping to a huge side.
  out.size = {static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{r.x1} - r.x0, 0)),
              static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{r.y1} - r.y0, 0))};
  // The board replaces the whole layer list. Fields not reset here, such as the resolution, carry
  // over from the source.
  out.layers = {std::move(moved)};
  out.channels.clear();
  out.quick_mask.reset();
  out.selection.reset();
  out.layer_comps.clear();
  out.last_applied_comp.reset();
  out.last_document_state.reset();
  // Guides strictly between the two edges are kept and measured from the board's own edge. For a
  // board from 100 to 500, a guide at 300 becomes 200, while guides at 100 and 500 are dropped.
  const auto keep = [](std::vector<double>& guides, double lo, double hi) {
    std::vector<double> kept;
    for (double p : guides)
      if (lo < p && p < hi) kept.push_back(p - lo);
    guides = std::move(kept);
  };
  keep(out.guides.vertical, r.x0, r.x1);
  keep(out.guides.horizontal, r.y0, r.y1);
  return out;
}

// The boards to export, from the top of the layer list down.
std::vector<doc::LayerId> chosen(const doc::Document& d, const Value& params) {
  std::vector<doc::LayerId> boards;
  // Inserting at the front reverses the order of `artboards()`, so A, B, C becomes C, B, A. File
  // numbers and PDF page order both follow from this.
  for (const doc::ArtboardEntry& e : d.artboards()) boards.insert(boards.begin(), e.id);
  const Value* wanted = member(params, "artboards");
  // Without an array every board is exported. An empty array is different: it matches nothing, so
  // the list ends up empty and the exports report that no artboard matches.
  if (!wanted || !wanted->is_array()) return boards;
  // The request only filters, so its order and duplicates have no effect, and unknown ids are
  // passed over in silence. With boards 7, 5, 3 and a request of [3, 7, 7, 99], the result is 7,
  // 3.
  std::erase_if(boards, [&](doc::LayerId id) {
    return std::ranges::none_of(*wanted, [&](const Value& v) {
      return v.is_number_integer() && engine::params::non_negative(v) == id.value;
    });
  });
  return boards;
}

// The pages of Artboards to PDF made from the boards and written at `path`.
EngineResult<Value> pdf_of_boards(const doc::Document& d, const std::vector<doc::LayerId>& boards,
                                  double quality, const std::string& path);

}  // namespace

// This asks only whether the document has an artboard at all. Whether the requested ones exist is
// settled later, once `chosen` has filtered the list.
std::expected<void, std::string> export_artboards(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (state->document().artboards().empty()) return std::unexpected(std::string("the document has no artboards"));
  return {};
}

// Everything needed from the session is read up front, and the job then works on documents it
// owns.
EngineResult<Value> artboards_to_files(Session& session, const Value& params) {
  constexpr std::string_view ID = "file.export.artboardsToFiles";
  auto folder = file_routines::export_folder(params, ID);
  if (!folder) return fail(std::move(folder.error()));
  auto opts = file_routines::SaveOpts::from_params(session, params, ID);
  if (!opts) return fail(std::move(opts.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  // Any text given as `prefix`, even an empty one, takes precedence; the document's name is used
  // only when there is no such text.
  const std::string* given_prefix = text_at(params, "prefix");
  const std::string prefix = file_routines::clean_name(given_prefix ? *given_prefix : file_routines::stem(d.name));
  const std::vector<doc::LayerId> boards = chosen(d, params);
  std::vector<doc::Document> documents;
  // All boards are split off before the job starts, so one that cannot be moved to the origin ends
  // the export before a single file is written.
  for (doc::LayerId id : boards) {
    auto made = artboard_document(d, id);
    if (!made) return fail(std::move(made.error()));
    documents.push_back(std::move(*made));
  }
  if (documents.empty()) return fail(bad(ID, "no matching artboards"));
  // Written by a job when the caller does not wait.
  return session.save_job(
      "Artboards to Files",
      [documents = std::move(documents), prefix, folder = *folder,
       opts = *opts](const engine::JobCtx&) -> EngineResult<Value> {
        Value files = Value::array();
        for (std::size_t i = 0; i < documents.size(); ++i) {
          // Each board gets an equal slice of the progress: with four boards, the second covers
          // 0.25 to 0.5. The list was checked for emptiness above, so the divisor is at least 1.
          const base::ProgressShare share(static_cast<float>(i) / static_cast<float>(documents.size()),
                                          static_cast<float>(i + 1) / static_cast<float>(documents.size()));
          const std::string board = file_routines::clean_name(documents[i].name);
          // The number counts from 0 and is padded to four digits, as in `poster_0000_Cover`. It
          // also keeps two boards of the same name from writing to the same file.
          const std::string name = prefix.empty() ? fmt::format("{:04}_{}", i, board)
                                                  : fmt::format("{}_{:04}_{}", prefix, i, board);
          const std::string path =
              file_routines::join(folder.dir, fmt::format("{}.{}", name, folder.extension));
          // The first failure ends the export. Files written before it are not removed here;
          // `files` holds one entry for each, so its size tells the error how many were finished.
          if (auto saved = file_routines::save_doc(documents[i], path, opts); !saved)
            return fail(file_routines::partial_export(saved.error(), files.size(), documents.size()));
          files.push_back(path);
        }
        return Value{{"files", std::move(files)}};
      },
      [](Session&, Value written) -> EngineResult<Value> { return written; });
}

// Unlike the export to files, this one leaves splitting off the boards to the job, so an
// unsuitable or empty choice is reported from there.
EngineResult<Value> artboards_to_pdf(Session& session, const Value& params) {
  constexpr std::string_view ID = "file.export.artboardsToPdf";
  auto path = file_routines::str_param(params, "path", ID);
  if (!path) return fail(std::move(path.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  double quality = 10;
  // A quality that is missing, not a number or not finite falls back to 10 without an error.
  if (const Value* q = member(params, "quality"); q && q->is_number() && std::isfinite(q->get<double>())) quality = q->get<double>();
  const std::vector<doc::LayerId> boards = chosen(state->document(), params);
  // Its pages made and written by a job when the caller does not wait.
  return session.save_job(
      "Artboards to PDF",
      [snapshot = state->doc, boards, quality, path = *path](const engine::JobCtx&) {
        return pdf_of_boards(*snapshot, boards, quality, path);
      },
      [](Session&, Value written) -> EngineResult<Value> { return written; });
}

namespace {

EngineResult<Value> pdf_of_boards(const doc::Document& d, const std::vector<doc::LayerId>& boards,
                                  double quality, const std::string& path) {
  constexpr std::string_view ID = "file.export.artboardsToPdf";
  std::vector<io::pdf::RasterPage> pages;
  for (doc::LayerId id : boards) {
    // Each pass adds one page or returns, so the page count is also the number of finished boards.
    // For the third of five boards the slice runs from 0.4 to 0.6.
    const base::ProgressShare share(static_cast<float>(pages.size()) / static_cast<float>(boards.size()),
                                    static_cast<float>(pages.size() + 1) / static_cast<float>(boards.size()));
    // A stop is looked for before each board. The PDF is written only after the loop, so
    // cancelling here leaves nothing half written at `path`.
    if (base::stop_requested()) return fail(EngineError::cancelled());
    auto board = artboard_document(d, id);
    if (!board) return fail(std::move(board.error()));
    const geom::Rect canvas = doc::canvas_of(*board);
    // One page at a time: of earlier pages only their JPEG files are kept. The page's render, its
    // tiles on white and its JPEG file are weighed first.
    const std::uint64_t page_bytes = sizeof(raster::Rgba) + 3 * sizeof(float) + 2 * 3;
    // The product saturates, so an enormous board is weighed as the largest possible number
    // instead of wrapping round to a small one that would be admitted.
    if (auto room = engine::allocation::admit_bytes(base::sat_mul(canvas.area(), page_bytes), "Artboards to PDF"); !room)
      return fail(std::move(room.error()));
    const color::PixelFormat rgb8{color::ColorMode::Rgb, color::SampleType::U8, false};
    auto flat = compose::composite_to_surface(*board, canvas, rgb8, std::array<float, 3>{1, 1, 1});
    if (!flat) return fail(EngineError::failed(flat.error().message()));
    // The encoder takes a document, so the flattened pixels are wrapped in one with a single
    // layer. That layer is created in the same format as the composite that replaces its raster.
    doc::Document page(board->name.str(), board->size.width, board->size.height, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer background = doc::Layer::raster("Background", rgb8);
    *background.content.raster() = std::move(*flat);
    page.layers.push_back(std::move(background));
    auto jpeg = file_routines::encode(page, "page.jpg", file_routines::SaveOpts::with_quality(quality));
    if (!jpeg) return fail(std::move(jpeg.error()));
    pages.push_back({board->size.width, board->size.height, d.resolution_dpi, std::move(jpeg->bytes)});
  }
  // An empty choice skips the loop and ends here, before a PDF without pages could be written.
  if (pages.empty()) return fail(bad(ID, "no matching artboards"));
  const std::vector<std::uint8_t> pdf = io::pdf::raster_pdf(pages);
  if (auto written = file_routines::write_file(path, pdf); !written) return fail(std::move(written.error()));
  return Value{{"pages", pages.size()}, {"path", path}};
}

}  // namespace

}  // namespace ostrel::cmds::board
