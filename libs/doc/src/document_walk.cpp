/*
 * Shows a visitor the surfaces and the stored byte blobs of a document, those of the layers first
 * and the document-wide ones after. The visitor gets references into the document, and repeats are
 * not filtered out: a blob shared by two smart objects is visited twice.
 */
#include "ostrel/doc/document_walk.hpp"

#include "tree_walk.hpp"

namespace ostrel::doc {

// A new member that holds a surface has to be added here, or callers will not see it.
void for_each_surface(const Document& document, base::FunctionRef<void(const raster::Surface&)> visit) {
  detail::walk_tree(document.layers, [&](const IndexPath&, const Layer& layer) {
    if (const raster::Surface* pixels = layer.surface()) visit(*pixels);
    if (layer.mask) visit(layer.mask->surface);
    if (layer.fill_cache) visit(layer.fill_cache->surface);
    // Separate tests rather than alternatives, since one layer may have several of these surfaces.
    if (const SmartObject* smart = layer.content.smart(); smart && smart->filter_mask) {
      visit(smart->filter_mask->surface);
    }
    if (layer.video) {
      for (const raster::Surface& frame : layer.video->frames) visit(frame);
      if (layer.video->original_frames) {
        for (const raster::Surface& frame : *layer.video->original_frames) visit(frame);
      }
    }
    return true;
  });
  for (const AlphaChannel& channel : document.channels) visit(channel.surface);
  if (document.quick_mask) visit(document.quick_mask->surface);
  for (const Pattern& pattern : document.patterns) visit(pattern.surface);
  if (document.selection) visit(*document.selection);
}

void for_each_kept_file(const Document& document, base::FunctionRef<void(const SharedBytes&)> visit) {
  detail::walk_tree(document.layers, [&](const IndexPath&, const Layer& layer) {
    if (const SmartObject* smart = layer.content.smart())
      if (const SmartSource::Embedded* embedded = smart->source.embedded(); embedded && embedded->blob)
        visit(embedded->blob);
    return true;
  });
  // Blocks without data are skipped, as are empty blobs above, so the visitor needs no null case.
  for (const PsdBlock& block : document.metadata.psd_global_blocks)
    if (block.data) visit(block.data);
}

}  // namespace ostrel::doc
