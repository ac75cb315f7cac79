#pragma once
// A document as a band source for the flat export's general route, when every step of that route
// works row by row for the target: the document's composite or its one layer, and the plan of the
// image the whole road would make of it.

#include <memory>
#include <optional>

#include "ostrel/codecs/format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/io.hpp"
#include "stream/bands.hpp"

namespace ostrel::io::stream {

struct Road {
  Plan plan;
  std::unique_ptr<BandSource> source;
};

// None when a step needs the whole image (a colour conversion of the whole picture, a depth or
// colour mode the band road does not handle) or an error is to come from document_to_image_for:
// the whole road then runs as before.
// Canvas rows the composite source has rendered in this process: bands outside what the layers can
// change are written without it (for tests).
std::uint64_t composited_rows();

std::optional<Road> document_road(const doc::Document& document, codecs::Format format, const BandHooks& hooks);
// What document_road's composite of the document holds as it renders each band, beside the band:
// its effects' maps and the workers' scratch (compose::effects_render_bytes); nothing where no
// layer shows effects.
std::uint64_t composite_held_bytes(const doc::Document& document);
// Whether document_road takes the document for the target, as far as its modes and the format tell,
// without reading a pixel: for weighing a save before it starts.
bool has_document_road(const doc::Document& document, codecs::Format format);
// What the rows document_road makes of the document hold (count_content), for weighing a save of
// a writer whose working set follows them; none where the road does not take the document or a
// band cannot be made.
std::optional<codecs::ContentFacts> content_of(const doc::Document& document, codecs::Format format,
                                               const BandHooks& hooks);

}  // namespace ostrel::io::stream
