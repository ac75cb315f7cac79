#include "ostrel/base/memory_refusal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::base::memory_refusal {
namespace {

constexpr std::uint64_t MB = 1'048'576;

// A tail a refusal's own words may end with, left for the sentence to say once.
constexpr std::string_view TAILS[] = {UNCHANGED, NOTHING_WRITTEN};

// A need said in whole megabytes: rounded up where it is what was asked, so that it is never said to
// be less than it is, and down where it is only known to be more.
std::uint64_t shown_mb(std::uint64_t bytes, bool at_least) { return at_least ? bytes / MB : whole_mb(bytes); }

// The text without the tail it ends with, and that tail (empty when it ends with none).
std::pair<std::string_view, std::string_view> split_tail(std::string_view text) {
  for (const std::string_view tail : TAILS) {
    for (const std::string_view before : {std::string_view("; "), std::string_view(", ")}) {
      if (text.size() >= tail.size() + before.size() && text.ends_with(tail) &&
          text.substr(text.size() - tail.size() - before.size(), before.size()) == before)
        return {text.substr(0, text.size() - tail.size() - before.size()), tail};
    }
  }
  return {text, {}};
}

}  // namespace

std::optional<std::string> preference_words(const Facts& facts, const Need& need) {
  if (facts.preference == 0) return std::nullopt;
  // Held as a document, what it adds is counted with the table entries of its tiles too (at most a
  // thousandth of their bytes); a need known only to be more is taken as it is.
  const std::uint64_t adds = need.at_least ? need.bytes : sat_add(need.bytes, need.bytes / 1024);
  // What stands beside the work within the preference: the open documents, and where the work was
  // given less than they leave (a save of a copy it holds beside them), what it was not given.
  const std::uint64_t standing =
      need.room && *need.room < facts.preference ? std::max(facts.documents, facts.preference - *need.room)
                                                 : facts.documents;
  const std::uint64_t together = sat_add(sat_add(standing, adds), facts.beside);
  if (together > facts.machine)
    return fmt::format("the open documents hold {} MB, and with them it would pass this machine's {} MB of memory",
                       whole_mb(facts.documents), facts.machine / MB);
  return fmt::format("the open documents hold {} MB of the {} MB memory preference, and a preference of {}{} MB "
                     "would admit it",
                     whole_mb(facts.documents), facts.preference / MB, need.at_least ? "more than " : "",
                     shown_mb(together, need.at_least));
}

std::string sentence(std::string_view head, const Need& need, const std::optional<Facts>& facts,
                     std::string_view tail) {
  std::string out =
      fmt::format("{}: it needs {}{} MB", head, need.at_least ? "more than " : "", shown_mb(need.bytes, need.at_least));
  if (need.room && !need.at_least) out += fmt::format(" and the memory budget leaves {} MB", *need.room / MB);
  if (facts)
    if (const std::optional<std::string> words = preference_words(*facts, need)) out += "; " + *words;
  if (!tail.empty()) out += fmt::format("; {}", tail);
  return out;
}

bool has_figures(std::string_view text) { return text.find("it needs ") != std::string_view::npos; }

bool about_memory(std::string_view text) { return text.find("not enough memory") != std::string_view::npos; }

std::string with_figures(std::string_view text, const std::optional<Need>& need,
                         const std::optional<Facts>& facts, std::string_view tail) {
  if (!about_memory(text) || has_figures(text)) return std::string(text);
  // A tail the road's own words end with is theirs to say (a save's "nothing was written" met in a
  // command that saves).
  const auto [head, own] = split_tail(text);
  if (!own.empty()) tail = own;
  if (!need) return tail.empty() ? std::string(head) : fmt::format("{}; {}", head, tail);
  return sentence(head, *need, facts, tail);
}

Mark mark() noexcept { return {memory_account::refusals(), memory_account::held()}; }

std::optional<Need> inside(std::uint64_t room, const Mark& since, const std::optional<Facts>& facts) {
  if (memory_account::refusals() == since.refusals) return std::nullopt;
  // The preference that would have let the refused block through is the one that left the work what
  // it was given and what the account lacked, beside what the rest of the process keeps within it.
  const std::uint64_t beside = facts ? facts->beside : 0;
  const std::uint64_t given = sat_add(room, memory_account::last_short());
  const std::uint64_t wanted = memory_account::last_wanted();
  const std::uint64_t held = wanted - std::min(wanted, since.held);
  return Need{std::max(given - std::min(given, beside), held), room, true};
}

}  // namespace ostrel::base::memory_refusal
