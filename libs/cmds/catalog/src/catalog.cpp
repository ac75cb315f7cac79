// The families in the order they install; the table's own order decides every listing, so this order
// only matters where two families fill the same service slot (the later one wins).
//
// A new family adds its header here and one line to install_all.
#include "ostrel/cmds/catalog.hpp"

#include <mutex>

#include "ostrel/cmds/actions.hpp"
#include "ostrel/cmds/adjust.hpp"
#include "ostrel/cmds/align.hpp"
#include "ostrel/cmds/analysis.hpp"
#include "ostrel/cmds/board.hpp"
#include "ostrel/cmds/canvas.hpp"
#include "ostrel/cmds/channels.hpp"
#include "ostrel/cmds/color.hpp"
#include "ostrel/cmds/comps.hpp"
#include "ostrel/cmds/document.hpp"
#include "ostrel/cmds/edit.hpp"
#include "ostrel/cmds/extra.hpp"
#include "ostrel/cmds/file.hpp"
#include "ostrel/cmds/fill.hpp"
#include "ostrel/cmds/filters.hpp"
#include "ostrel/cmds/history.hpp"
#include "ostrel/cmds/layer.hpp"
#include "ostrel/cmds/modes.hpp"
#include "ostrel/cmds/paint.hpp"
#include "ostrel/cmds/photo.hpp"
#include "ostrel/cmds/prefs.hpp"
#include "ostrel/cmds/presets.hpp"
#include "ostrel/cmds/print.hpp"
#include "ostrel/cmds/retouch.hpp"
#include "ostrel/cmds/selection.hpp"
#include "ostrel/cmds/session.hpp"
#include "ostrel/cmds/slices.hpp"
#include "ostrel/cmds/smart.hpp"
#include "ostrel/cmds/stamp.hpp"
#include "ostrel/cmds/style.hpp"
#include "ostrel/cmds/transform.hpp"
#include "ostrel/cmds/type.hpp"
#include "ostrel/cmds/vector.hpp"
#include "ostrel/cmds/warp.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/cmds/web.hpp"
#include "ostrel/compose/effects/install.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/io/linked_reads.hpp"

namespace ostrel::cmds::catalog {
namespace {

void install_all(engine::Installer& in) {
  actions::install(in);
  adjust::install(in);
  align::install(in);
  analysis::install(in);
  board::install(in);
  canvas::install(in);
  channels::install(in);
  color::install(in);
  comps::install(in);
  document::install(in);
  edit::install(in);
  extra::install(in);
  file::install(in);
  fill::install(in);
  filters::install(in);
  history::install(in);
  layer::install(in);
  modes::install(in);
  photo::install(in);
  prefs::install(in);
  print::install(in);
  presets::install(in);
  selection::install(in);
  session::install(in);
  slices::install(in);
  smart::install(in);
  stamp::install(in);
  style::install(in);
  transform::install(in);
  type::install(in);
  vector::install(in);
  warp::install(in);
  web::install(in);
  video::install(in);
  paint::install(in);
  retouch::install(in);
}

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The compositor draws layer styles through the renderer the engine is started with.
    compose::effects::install();
    // A file a document links to is read only where the calling thread's file-access policy allows,
    // from the descriptor the policy opened.
    io::linked_reads::set_reader([](const std::filesystem::path& path, std::uint64_t max_bytes)
                                     -> std::expected<std::vector<std::uint8_t>, io::linked_reads::Failure> {
      auto bytes = engine::file_access::read_file(path, max_bytes);
      if (!bytes) return std::unexpected(io::linked_reads::Failure{bytes.error().refused, bytes.error().error.message()});
      return std::move(*bytes);
    });
    install_all(engine::installer());
  });
}

}  // namespace ostrel::cmds::catalog
