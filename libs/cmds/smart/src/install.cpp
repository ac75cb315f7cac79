#include "ostrel/cmds/smart.hpp"

#include "caches.hpp"
#include "contents.hpp"
#include "edit_contents.hpp"
#include "filter_stack.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/metadata.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/io/psd_linked.hpp"
#include "ostrel/io/svg.hpp"
#include "placement.hpp"
#include "render.hpp"
#include "smart_table.hpp"

namespace ostrel::cmds::smart {
namespace {

// The core's layer move reaches smart objects through this slot.
void shift_smart_layer(doc::Layer& layer, std::int32_t dx, std::int32_t dy) {
  if (doc::SmartObject* smart = layer.content.smart()) smart_cmds::shift_smart(*smart, dx, dy);
}

// The canvas-change machinery carries placements through this slot.
void transform_smart_layer(doc::Layer& layer, const geom::Affine& affine) {
  if (doc::SmartObject* smart = layer.content.smart()) smart_cmds::transform_placement(*smart, affine.m);
}

// The session writes a modified Edit Contents child back through this slot when it closes.
engine::EngineResult<void> commit_child_slot(engine::Session& session, std::size_t index) {
  auto written = smart_cmds::commit_child(session, index);
  if (!written) return engine::fail(std::move(written.error()));
  return {};
}

// The warp commands read the extent of a smart object's decoded contents through this slot, to
// re-base a mesh whose knots span the contents.
std::optional<geom::Rect> source_frame(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  const doc::SmartObject* smart = layer ? layer->content.smart() : nullptr;
  if (!smart) return std::nullopt;
  const auto contents = smart_cmds::source_bytes(document.metadata, smart->source);
  if (!contents) return std::nullopt;
  const std::span<const std::uint8_t> bytes(*contents->bytes);
  const color::PixelFormat format = smart_cmds::target_format(document);
  const color::SampleSpace host = doc::sample_space(document);
  auto image = smart->stack_mode
                   ? smart_cmds::stack_image(contents->file_name, bytes, format, host, *smart->stack_mode)
               : io::svg::is_svg(bytes) ? smart_cmds::svg_source_image(bytes, format, host, 1.0)
                                        : smart_cmds::source_image(contents->file_name, bytes, format, host);
  if (!image) return std::nullopt;
  return image->rect;
}

}  // namespace

void install(engine::Installer& in) {
  in.services().shift_smart = shift_smart_layer;
  in.services().transform_smart = transform_smart_layer;
  in.services().refresh_smart = smart_cmds::refresh;
  in.services().embedded_file_name = [](const doc::Metadata& metadata, std::string_view id) {
    return io::linked::embedded_file_name(metadata.psd_global_blocks, id);
  };
  in.services().add_smart_filter = smart_cmds::add_smart_filter;
  in.services().smart_source_frame = source_frame;
  in.services().commit_child = commit_child_slot;
  in.services().smart_stage_cache = [](bool purge) { return purge ? smart_cmds::purge_stack_cache() : smart_cmds::stack_cache_bytes(); };
  smart_cmds::install_table(in);
}

}  // namespace ostrel::cmds::smart
