#pragma once
// The words of every refusal for memory, at a door or inside a work, whatever refuses it (an open, a
// place, a save, a filter, a type layer, any command): what it needs, what the open documents hold of
// the memory preference and the preference that would admit it, and that the document or the target
// is as it was. A road names what it was doing and its figure; the sentence is made here alone.
//
// "{head}: it needs {n} MB and the memory budget leaves {m} MB; the open documents hold {h} MB of the
// {p} MB memory preference, and a preference of {a} MB would admit it; {tail}", where the parts the
// road does not know are left out. A refusal met inside a work, once its door admitted it, knows only
// that the work needed more than it was given: "it needs more than {n} MB", "a preference of more
// than {a} MB".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::base::memory_refusal {

inline constexpr std::string_view UNCHANGED = "the document was not changed";
inline constexpr std::string_view NOTHING_WRITTEN = "nothing was written";

// What the session's door measures of the memory beside a work, taken on the thread that holds the
// session (a work on another thread is told them when it starts).
struct Facts {
  // The memory preference in bytes; 0 where none bounds the documents (none is set, or the machine's
  // memory or an address-space limit binds before it).
  std::uint64_t preference = 0;
  // What the open documents hold.
  std::uint64_t documents = 0;
  // The machine's memory.
  std::uint64_t machine = 0;
  // What the process needs beside the documents and the work for a preference to admit the work.
  std::uint64_t beside = 0;
};

// What a road knows of what it was refused.
struct Need {
  std::uint64_t bytes = 0;
  // What the budget left it, where it was weighed against that (said where the need is known).
  std::optional<std::uint64_t> room;
  // Met inside a work its door had admitted: it needed more than `bytes`.
  bool at_least = false;
};

// "the open documents hold {h} MB of the {p} MB memory preference, and a preference of {a} MB would
// admit it", or where that passes the machine's memory "the open documents hold {h} MB, and with them
// it would pass this machine's {m} MB of memory"; nothing where no preference bounds the documents.
std::optional<std::string> preference_words(const Facts& facts, const Need& need);

// The sentence: `head` ("not enough memory to save `a.psd`"), the need, what `facts` say of it (none:
// nothing), `tail` (UNCHANGED or NOTHING_WRITTEN).
std::string sentence(std::string_view head, const Need& need, const std::optional<Facts>& facts,
                     std::string_view tail);

// Whether a refusal's text already says what was needed, as the sentence does.
bool has_figures(std::string_view text);

// A refusal another road worded without figures ("not enough memory to write the file", a Part's
// "not enough memory while blending a pixel tile (…); the document was not changed"), given them: its
// own words lead, the figures follow, and its own tail ends it, else `tail`. A text that
// already has figures, or that says nothing of memory, is kept as it is; without a need only the tail
// is made sure of.
std::string with_figures(std::string_view text, const std::optional<Need>& need,
                         const std::optional<Facts>& facts, std::string_view tail);
// Whether a text is a refusal for memory.
bool about_memory(std::string_view text);

// The memory account as a work begins.
struct Mark {
  std::uint64_t refusals = 0;
  std::uint64_t held = 0;
};
Mark mark() noexcept;
// What the memory account refused since `since`: the need of a work that was given `room` and was
// refused a block inside it. It needed more than what it held by then with the block, and more than
// the room by what the account lacked (less what `facts` keep beside the work). Nothing when the
// account refused nothing since.
std::optional<Need> inside(std::uint64_t room, const Mark& since, const std::optional<Facts>& facts);

}  // namespace ostrel::base::memory_refusal
