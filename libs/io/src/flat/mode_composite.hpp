#pragma once
// A CMYK or Lab document's composite in its own channel values (ink amounts; stored L, a, b), for
// a file that holds the document's mode. Layers the native stack can composite keep their values
// exactly, as Flatten Image keeps them; any other stack is composited in RGB and separated (or
// taken to Lab) pixel by pixel, again as Flatten Image does. Either way a pixel no layer covers is
// all zero, colour and alpha.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/color/convert.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/native.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/io/io_error.hpp"

namespace ostrel::io::flat {

class ModeComposite {
 public:
  // None for a document of another mode. `tiles_later`: the document's tiles arrive band by band,
  // so what its layers cover is read again for every band.
  static std::unique_ptr<ModeComposite> for_document(const doc::Document& document, bool tiles_later);

  // 4 for CMYK, 3 for Lab.
  std::size_t colours() const noexcept { return colours_; }
  // The channel values and alpha of rect, colours() + 1 floats a pixel, row-major, straight alpha.
  std::expected<void, IoError> composite(const geom::Rect& rect, std::vector<float>& values);

  ModeComposite(const doc::Document& document, bool tiles_later);

 private:
  const doc::Document& document_;
  const std::size_t colours_;
  const bool tiles_later_;
  std::unique_ptr<compose::pattern::PreparedPatterns> patterns_;
  compose::Ctx ctx_;
  std::shared_ptr<const color::convert::CmykSpace> space_;
  std::optional<compose::native::InkStack> inks_;
  std::optional<compose::native_lab::LabStack> lab_;
  bool collected_ = false;
  compose::Buffer rgba_;
};

}  // namespace ostrel::io::flat
