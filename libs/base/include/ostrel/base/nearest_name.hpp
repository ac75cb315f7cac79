#pragma once
// The names a misspelt word most likely meant: for the "did you mean" of unknown parameters,
// command ids, subcommands and flags.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::base {

// Edits between two words: a letter put in, left out or changed, or two neighbours swapped, each one
// edit; A–Z and a–z count as the same letter.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidates closest to `word`, best first (ties in the candidates' order), at most `at_most` of
// them, and only those near enough to be taken for a slip: no more than a third of the longer word's
// letters apart (at least one), or a candidate that starts with the word or that the word starts with
// when both are at least four letters long. Empty when nothing is that close.
std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string>& candidates,
                                       std::size_t at_most = 3);

// "did you mean `a`?", "did you mean `a` or `b`?", "did you mean `a`, `b` or `c`?"; empty for none.
std::string did_you_mean(const std::vector<std::string>& names);

}  // namespace ostrel::base
