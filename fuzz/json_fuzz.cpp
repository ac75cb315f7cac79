// The JSON text reader and the record readers on arbitrary bytes: never crash, and whatever parses
// is written back to text that parses to the same value. Parsed with a record's keys, the text
// fails as the whole parse does, and what the record reads of it is what it reads of the whole.

#include <cstdint>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/base/json_keys.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/geom/json.hpp"

using namespace ostrel::base;

namespace {
// A record that holds itself, as layers do.
struct Tree {
  double x = 0;
  std::vector<Tree> children;
  std::optional<std::string> name;
};
}  // namespace

template <>
struct ostrel::base::json::Record<Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields =
      field_list(field("x", &Tree::x), field("children", &Tree::children, Presence::Default),
                 field("name", &Tree::name, Presence::Default));
};

namespace {
void check_keyed(std::string_view text, const json::Result<json::Value>& whole) {
  static const json::KeyTree keys = json::KeyTree::of<Tree>();
  const auto keyed = json::parse(text, *keys.root());
  if (keyed.has_value() != whole.has_value() || (!keyed && keyed.error() != whole.error()))
    throw Panic("a parse with keys failed otherwise than the whole parse");
  if (!keyed) return;
  const auto from_keyed = json::read<Tree>(*keyed);
  const auto from_whole = json::read<Tree>(*whole);
  if (from_keyed.has_value() != from_whole.has_value() ||
      (from_keyed ? json::text_of(*from_keyed) != json::text_of(*from_whole) : from_keyed.error() != from_whole.error()))
    throw Panic("a record read otherwise from a parse with keys");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)json::parse(text, json::Duplicates::Refuse);
  auto v = json::parse(text);
  check_keyed(text, v);
  if (!v) return 0;
  for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
    auto again = json::parse(json::to_text(*v, layout));
    if (!again || *again != *v) {
      // NaN never appears (the reader refuses it), so equality must hold.
      throw Panic("JSON text did not round-trip");
    }
  }
  (void)json::read<ostrel::geom::Rect>(*v);
  (void)json::read<ostrel::geom::Affine>(*v);
  (void)json::read<ostrel::geom::Point>(*v);
  (void)json::read<std::vector<std::pair<float, std::string>>>(*v);
  return 0;
}
