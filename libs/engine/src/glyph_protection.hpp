#pragma once
// Missing-glyph protection of the shared text engine: whether text set in a font that lacks a
// glyph falls back to another font. The session switches it when preferences are applied; it lives
// here until the text engine, which owns and applies it, is built.

namespace ostrel::engine {

void set_shared_missing_glyph_protection(bool on);
bool shared_missing_glyph_protection();

}  // namespace ostrel::engine
