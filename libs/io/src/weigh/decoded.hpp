#pragma once
// What a file being opened will hold once its pixels are decoded, weighed before the first of them
// is: one rule and one refusal for every reader (a Photoshop file's layers, its merged image, a flat
// picture), so that every road that opens a file (an open, a place, a conversion) is refused alike
// and at once rather than part-way through the decode.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io::weigh {

// The bytes of every tile a surface over `width` × `height` pixels can store, at `pixel_bytes` a
// pixel: what a picture that leaves no pixel transparent takes, whatever it shows.
std::uint64_t canvas_tiles(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes);

// What the one-layer document of a flat picture holds for certain: where the picture has no alpha
// (or a Targa's, which moves into a channel of its own) every position of the layer's tile table
// at its bytes a pixel, colours and alpha, half floats held as 32-bit floats. A picture with alpha
// stores only the tiles that hold something, which only its rows tell: nothing is counted for them.
std::uint64_t flat_document_bytes(const codecs::DeclaredImage& image, codecs::Format format);
// The whole decoded picture a reader that does not go by bands holds beside the document.
std::uint64_t decoded_picture_bytes(const codecs::DeclaredImage& image);

// The refusal of pixels that, decoded, would take `needed` bytes past the room callbacks.layers_budget
// gives them (none: what the machine allows): "not enough memory to read {what}: decoded {it} take(s)
// {n} MB and the memory budget leaves {m} MB", and what callbacks.budget_words says after "; ".
// `what` names the pixels ("the layers", "the image"); a plural one takes "they take".
std::optional<IoError> refusal(std::string_view what, bool plural, std::uint64_t needed,
                               const ExportCallbacks& callbacks);

}  // namespace ostrel::io::weigh
