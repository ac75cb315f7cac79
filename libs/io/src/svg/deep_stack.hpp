#pragma once
// The SVG library recurses once for every element on a chain of references (a <use> of a <use>, a
// mask whose content is masked …), so how deep it goes depends on the drawing, not on the XML
// nesting alone, and a chain a few hundred links long overflows an ordinary thread's stack. Its
// calls run on a thread of their own whose stack is sized for the drawing; the pages are taken
// only as the recursion touches them.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ostrel::io::svg::detail {

// Every element of a drawing may be one link of a chain: this much stack each is several times
// what the deepest-reaching links (masks, patterns, markers) take.
inline constexpr std::size_t STACK_PER_ELEMENT = 16 * 1024;
inline constexpr std::size_t STACK_BASE = 16 * 1024 * 1024;
inline constexpr std::size_t STACK_MAX = std::size_t{1} << 30;

// The stack a drawing needs; without references, nesting alone bounds the recursion.
constexpr std::size_t stack_for(std::uint64_t elements, bool references) noexcept {
  if (!references) return STACK_BASE;
  return elements > (STACK_MAX - STACK_BASE) / STACK_PER_ELEMENT ? STACK_MAX + 1
                                                                 : STACK_BASE + elements * STACK_PER_ELEMENT;
}

// Runs `work` on a new thread with a stack of `bytes` and waits for it; false when no such
// thread could be started. An exception of `work` is thrown again here.
bool run_with_stack(std::size_t bytes, const std::function<void()>& work);

}  // namespace ostrel::io::svg::detail
