#pragma once
// The names a misspelt word most likely meant: for the "did you mean" of unknown parameters,
// command ids, subcommands, flags, methods and tools. The word comes from outside and may be a
// megabyte long, so what is computed for it is bounded by the names, never by the word.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::base {

// Edits between two words: a letter put in, left out or changed, or two neighbours swapped, each one
// edit; A–Z and a–z count as the same letter.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The same when it is at most `limit`, else `limit + 1`; costs a band of `limit` cells either side
// of the diagonal, and stops as soon as every path is past the limit.
std::size_t edit_distance_within(std::string_view a, std::string_view b, std::size_t limit);

// The candidates closest to `word`, best first (ties in the candidates' order), at most `at_most` of
// them, and only those near enough to be taken for a slip: no more than a third of the longer word's
// letters apart (at least one), or a candidate that starts with the word or that the word starts with
// when both are at least four letters long. Empty when nothing is that close, and at once for a word
// more than twice as long as the longest candidate.
std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string>& candidates,
                                       std::size_t at_most = 3);

// "did you mean `a`?", "did you mean `a` or `b`?", "did you mean `a`, `b` or `c`?"; empty for none.
std::string did_you_mean(const std::vector<std::string>& names);

// The longest word a message repeats whole, in bytes.
inline constexpr std::size_t ECHO_BYTES = 256;

// A word from outside as a message repeats it: whole when it has at most ECHO_BYTES bytes, else
// its start, cut at a UTF-8 boundary, and "…".
std::string echoed(std::string_view word);

// The longest text that can name a file (Linux's PATH_MAX, its terminating NUL included).
inline constexpr std::size_t PATH_BYTES = 4096;

// A path from outside as a message repeats it: whole when it could name a file, so that a long real
// path keeps its file name; a longer text names none and is cut as `echoed` cuts a word.
std::string echoed_path(std::string_view path);

}  // namespace ostrel::base
