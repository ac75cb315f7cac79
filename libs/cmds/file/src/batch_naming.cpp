// Output names from a template of {name}, {serial} and {date}: the template is checked once and
// every output path of the run is planned before any input is processed, so a bad template or a
// name that would replace an input fails the whole run before anything is written.
#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <variant>

#include "batch.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::file_cmds {

namespace batch_naming {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

// Plans the output paths of a run from the "naming" template. parse cuts the template into literal
// pieces and tokens, and plan fills them in for each input, in input order, then appends the
// extension and joins the result under the output folder and the input's subfolder. The finished
// names are checked for length and forbidden characters, and the finished paths are compared with
// the inputs on disk. Any failure returns an error in place of a plan.
constexpr std::uint64_t MAX_SERIAL = 4294967295u;
constexpr std::size_t MAX_BYTES = 255;

enum class Token : std::uint8_t { Name, Serial, Date };
using Segment = std::variant<std::string, Token>;

EngineError bad(std::string message) {
  return EngineError::invalid_params("file.automate.batch", std::move(message));
}

// For "{name}_{serial}" the result is Name, the literal "_", Serial. There is no escape for
// braces, so a literal piece never holds one.
EngineResult<std::vector<Segment>> parse(std::string_view text) {
  std::vector<Segment> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t brace = text.find_first_of("{}", i);
    // Text before the next brace, or up to the end when none is left, becomes one literal piece;
    // past this block, i stands on a brace.
    if (brace != i) {
      const std::size_t end = brace == std::string_view::npos ? text.size() : brace;
      out.emplace_back(std::string(text.substr(i, end - i)));
      i = end;
      continue;
    }
    if (text[i] == '}') return fail(bad("naming: unmatched closing brace"));
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) return fail(bad("naming: unclosed token"));
    const std::string_view token = text.substr(i + 1, close - i - 1);
    if (token == "name") {
      out.emplace_back(Token::Name);
    } else if (token == "serial") {
      out.emplace_back(Token::Serial);
    } else if (token == "date") {
      out.emplace_back(Token::Date);
    } else {
      // The doubled braces print as single ones, so the message shows the token as the user typed
      // it.
      return fail(
          bad(fmt::format("naming: unknown token {{{}}}; use {{name}}, {{serial}} or {{date}}", token)));
    }
    i = close + 1;
  }
  return out;
}

bool holds(const std::vector<Segment>& segments, Token token) {
  for (const Segment& s : segments)
    if (const auto* t = std::get_if<Token>(&s); t && *t == token) return true;
  return false;
}

// A control character (0–31, 127–159) or one of the nine characters no file name may hold.
bool reserved(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c == 127) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto n = static_cast<unsigned char>(name[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
    if (std::string_view("/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return true;
  }
  return false;
}

// Resolves links and dots, which takes an existing path; nothing is returned for one that does not
// exist.
std::optional<std::filesystem::path> canonical(const std::string& path) {
  std::error_code ec;
  auto c = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  return c;
}

}  // namespace

EngineResult<std::optional<std::vector<std::string>>> plan(const std::vector<BatchInput>& inputs,
                                                           std::string_view output, std::string_view format,
                                                           const Value& params) {
  using Plan = std::optional<std::vector<std::string>>;
  std::uint64_t first = 1;
  // Checked before the template is looked at, so a bad startingSerial fails the run even when no
  // naming is given.
  if (const Value* s = engine::params::member(params, "startingSerial")) {
    const bool ok =
        s->is_number_unsigned() && s->get<std::uint64_t>() >= 1 && s->get<std::uint64_t>() <= MAX_SERIAL;
    if (!ok) return fail(bad("startingSerial must be an integer from 1 to 4294967295"));
    first = s->get<std::uint64_t>();
  }
  const Value* n = engine::params::member(params, "naming");
  if (!n) return Plan();
  if (!n->is_string()) return fail(bad("naming must be a string"));
  const std::string& text = n->get_ref<const std::string&>();
  if (text.empty()) return Plan();
  if (text.size() > MAX_BYTES) return fail(bad("naming must be at most 255 bytes"));
  auto segments = parse(text);
  if (!segments) return fail(std::move(segments.error()));
  // Read once for the run, so all names carry the same date even if midnight passes while
  // planning.
  const std::string now = now_iso();
  std::optional<std::string> date;
  // The date is the text's first ten bytes, and only when they end on a character boundary.
  if (now.size() == 10 || (now.size() > 10 && (static_cast<unsigned char>(now[10]) >> 6) != 2))
    date = now.substr(0, 10);
  // A missing date matters only to a template that uses it. This check is also what lets the Date
  // case below dereference date.
  if (!date && holds(*segments, Token::Date)) return fail(bad("naming: the current UTC date is unavailable"));
  std::vector<std::string> out;
  out.reserve(inputs.size());
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    const BatchInput& input = inputs[j];
    std::string stem_text;
    for (const Segment& s : *segments) {
      if (const auto* literal = std::get_if<std::string>(&s)) {
        stem_text += *literal;
        continue;
      }
      switch (std::get<Token>(s)) {
        case Token::Name:
          stem_text += stem(input.path);
          break;
        case Token::Serial: {
          // Counted over the whole run, not per subfolder. The 64-bit sum can pass the limit
          // without wrapping: starting at 4294967295, the second input gets 4294967296 and is
          // refused.
          const std::uint64_t serial = first + j;
          if (serial > MAX_SERIAL) return fail(bad("startingSerial plus the input count exceeds 4294967295"));
          // Three digits are a minimum: 7 becomes 007, 1000 stays 1000.
          stem_text += fmt::format("{:03}", serial);
          break;
        }
        case Token::Date:
          stem_text += *date;
          break;
      }
    }
    // Tested before the extension is added, since afterwards the name would no longer end in the
    // dot or space.
    if (stem_text.empty() || stem_text.back() == ' ' || stem_text.back() == '.')
      return fail(bad("naming must produce a nonempty filename stem without a trailing dot or space"));
    const std::string name = fmt::format("{}.{}", stem_text, output_extension(format, input.path));
    // The limit covers the extension too: a 251-byte stem with ".png" makes 255 and passes, 252
    // does not. A slash that came in through the template is caught here, before the name is
    // joined to a folder.
    if (name.size() > MAX_BYTES || reserved(name))
      return fail(
          bad("naming must produce a filename of at most 255 bytes without path separators or reserved "
              "characters"));
    out.push_back(join(join(output, input.subfolder), name));
  }
  // Canonical paths are compared, so an input reached through a link or another spelling is still
  // recognised.
  std::set<std::filesystem::path> originals;
  for (const BatchInput& input : inputs)
    if (auto c = canonical(input.path)) originals.insert(std::move(*c));
  for (const std::string& planned : out) {
    // A planned path with no file behind it has no canonical form and cannot be an input, so it
    // passes.
    if (auto c = canonical(planned); c && originals.contains(*c))
      return fail(bad(fmt::format(
          "naming would replace an input file: {}; choose a different destination or template", planned)));
  }
  return Plan(std::move(out));
}

}  // namespace batch_naming
}  // namespace ostrel::cmds::file_cmds
