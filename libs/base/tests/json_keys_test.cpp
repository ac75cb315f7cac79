// Parsing with the keys a reader knows: the members it does not know are read for their syntax and
// never built, whatever they hold, and what it knows reads as from the whole value.

#include "ostrel/base/json_keys.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"

namespace ostrel::base::json {
namespace {

struct Knot {
  double x = 0, y = 0;
};
struct Path {
  std::vector<Knot> knots;
  std::optional<Knot> anchor;
  std::string name;
};
// A tree of itself, as layers hold layers.
struct Node {
  std::string name;
  std::vector<Node> children;
};

}  // namespace

template <>
struct Record<Knot> {
  static constexpr std::string_view name = "Knot";
  static constexpr auto fields = field_list(field("x", &Knot::x), field("y", &Knot::y));
};
template <>
struct Record<Path> {
  static constexpr std::string_view name = "Path";
  static constexpr auto fields =
      field_list(field("knots", &Path::knots), field("anchor", &Path::anchor, Presence::Default),
                 field("name", &Path::name, Presence::Default));
};
template <>
struct Record<Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto fields =
      field_list(field("name", &Node::name), field("children", &Node::children, Presence::Default));
};

namespace {

Value parsed(std::string_view text, const Keys* keys, Duplicates duplicates = Duplicates::LastWins) {
  auto v = keys ? parse(text, *keys, duplicates) : parse(text, duplicates);
  EXPECT_TRUE(v) << text << ": " << v.error().message();
  return v ? std::move(*v) : Value();
}

TEST(JsonKeys, UnknownMembersAreNotBuiltAtAnyDepth) {
  const KeyTree tree = KeyTree::of<Path>();
  ASSERT_NE(tree.root(), nullptr);
  // Beside the record, inside its list's records, inside an optional record; whatever they hold.
  const std::string text = R"({"knots": [{"x": 1, "junk": [1, {"deep": [[[{"a": {}}]]]}], "y": 2},
                                          {"x": 3, "y": 4, "s": "a\u00e9\"]"}],
                               "anchor": {"x": 5, "y": 6, "more": {"b": [null, true]}},
                               "extra": {"big": [1, 2, 3], "": ""}, "name": "p"})";
  const Value v = parsed(text, tree.root());
  EXPECT_EQ(to_text(v, Layout::Compact),
            R"({"anchor":{"x":5,"y":6},"knots":[{"x":1,"y":2},{"x":3,"y":4}],"name":"p"})");
  const auto from_part = read<Path>(v);
  const auto from_whole = read<Path>(parsed(text, nullptr));
  ASSERT_TRUE(from_part && from_whole);
  EXPECT_EQ(text_of(*from_part), text_of(*from_whole));

  // A record given as the array of its values keeps them all, for the reader's own count.
  EXPECT_EQ(to_text(parsed(R"({"knots": [[1, 2, {"c": 3}]], "name": [1]})", tree.root()), Layout::Compact),
            R"({"knots":[[1,2,{"c":3}]],"name":[1]})");

  // Through a record that holds itself, at every level.
  const KeyTree nodes = KeyTree::of<Node>();
  EXPECT_EQ(to_text(parsed(R"({"name": "a", "x": 1, "children": [{"name": "b", "children": [{"name": "c",
                                 "y": [2]}], "z": {}}]})",
                           nodes.root()),
                    Layout::Compact),
            R"({"children":[{"children":[{"name":"c"}],"name":"b"}],"name":"a"})");
}

TEST(JsonKeys, SkippedMembersKeepTheTextsErrors) {
  const KeyTree tree = KeyTree::of<Path>();
  const std::string texts[] = {
      R"({"extra": [1,]})",
      R"({"extra": {"a" 1}})",
      R"({"extra": "a\q"})",
      "{\"extra\": \"a\xff\"}",
      R"({"extra": 01})",
      R"({"extra": 1e400})",
      R"({"extra": "\ud800x"})",
      R"({"knots": [{"x": 1, "y": 2, "junk": [tru]}]})",
      R"({"extra": [1, 2)",
      R"({"extra": 1} x)",
      "{\"extra\": " + std::string(200, '[') + "}",
  };
  for (const std::string& text : texts) {
    const auto whole = parse(text);
    const auto part = parse(text, *tree.root());
    ASSERT_FALSE(whole) << text;
    ASSERT_FALSE(part) << text;
    EXPECT_EQ(part.error().message(), whole.error().message()) << text;
  }
  // A known key given twice is refused when asked; an unknown one is not looked at.
  const std::string twice = R"({"name": "a", "name": "b"})";
  const auto repeated = parse(twice, *tree.root(), Duplicates::Refuse);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message(), parse(twice, Duplicates::Refuse).error().message());
  EXPECT_TRUE(repeated.error().message().starts_with("duplicate field `name` at line 1 column "));
  EXPECT_EQ(to_text(parsed(R"({"name": "a", "x": 1, "x": 2})", tree.root(), Duplicates::Refuse), Layout::Compact),
            R"({"name":"a"})");
  // Otherwise the last value of a repeated key wins, as without keys.
  EXPECT_EQ(to_text(parsed(R"({"anchor": {"x": 1, "y": 1}, "anchor": null})", tree.root()), Layout::Compact),
            R"({"anchor":null})");
}

TEST(JsonKeys, ReleaseLeavesNull) {
  Value v = parsed(R"({"a": [1, [2, {"b": [3, {}]}]], "c": {"d": "e"}})", nullptr);
  release(v);
  EXPECT_TRUE(v.is_null());
}

}  // namespace
}  // namespace ostrel::base::json
