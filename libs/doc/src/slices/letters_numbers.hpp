#pragma once
// Unicode classes that slice names keep.

namespace ostrel::doc::slices::detail {

// True for a letter (the Alphabetic property) or a number (general category Nd, Nl or No).
bool is_letter_or_number(char32_t c) noexcept;

}  // namespace ostrel::doc::slices::detail
