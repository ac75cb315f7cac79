#include <span>

#include "layer_test_support.hpp"

// Clipping chains as the structural commands leave them: every case starts from one stack, runs
// one command and reads the top-level list back as "name" or "name*" (clipped), bottom first.

namespace ostrel::engine {
namespace {

using namespace test;

doc::Layer layer(std::string name, bool clipped) {
  doc::Layer l = test::painted_layer(std::move(name), {0, 0, 8, 8});
  l.clipped = clipped;
  return l;
}

struct Stack {
  // "U", "B", "C1*", "C2*", "X": U under the chain B ← C1, C2, X on top.
  Stack() {
    doc::Document d("D", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(layer("U", false));
    d.layers.push_back(layer("B", false));
    d.layers.push_back(layer("C1", true));
    d.layers.push_back(layer("C2", true));
    d.layers.push_back(layer("X", false));
    session.add_document(std::move(d), std::nullopt);
  }
  const doc::Document& document() { return session.active_doc()->document(); }
  std::uint64_t id(std::string_view name) { return test::id_of(document(), name).value; }
  void choose(const std::vector<std::string>& names) {
    std::vector<LayerId> ids;
    for (const std::string& n : names) ids.push_back(LayerId{id(n)});
    ASSERT_TRUE(cmds::layer_multi_cmds::set_selection(session, ids, std::nullopt, std::nullopt));
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const doc::Layer& l : document().layers) out.push_back(l.name + (l.clipped ? "*" : ""));
    return out;
  }
  Session session;
};

using Rows = std::vector<std::string>;

struct SelectionCase {
  const char* what;
  std::vector<std::string> selected;
  Rows after;
};

// Runs the command on the selected layers of a fresh stack, case by case.
void run_on_selection(std::string_view command, std::span<const SelectionCase> cases) {
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    Stack s;
    s.choose(c.selected);
    ASSERT_EQ(test::error_of(s.session.execute(command, Value::object())), "");
    EXPECT_EQ(s.rows(), c.after);
  }
}

TEST(ClipChainCommands, MovesJoinKeepOrLeaveChains) {
  struct Case {
    const char* what;
    std::vector<std::string> moving;
    std::string target;
    const char* position;
    Rows after;
  };
  const Case cases[] = {
      {"a layer put inside a chain joins it", {"X"}, "C1", "below", {"U", "B", "X*", "C1*", "C2*"}},
      {"a base moved with its chain keeps it", {"B", "C1", "C2"}, "X", "above", {"U", "X", "B", "C1*", "C2*"}},
      {"a clipped layer moved away is released", {"C2"}, "U", "below", {"C2", "U", "B", "C1*", "X"}},
      {"a clipped layer moved onto another member stays", {"C1"}, "C2", "above", {"U", "B", "C2*", "C1*", "X"}},
      {"a base moved away releases its chain", {"B"}, "X", "above", {"U", "C1", "C2", "X", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stack s;
    Value ids = Value::array();
    for (const std::string& n : c.moving) ids.push_back(s.id(n));
    const auto r = s.session.execute(
        "layer.moveTo", Value{{"layers", ids}, {"target", s.id(c.target)}, {"position", c.position}});
    ASSERT_EQ(test::error_of(r), "");
    EXPECT_EQ(s.rows(), c.after);
  }
}

TEST(ClipChainCommands, DeletesReleaseOrphansOnly) {
  const SelectionCase cases[] = {
      {"deleting the base releases its chain", {"B", "X"}, {"U", "C1", "C2"}},
      {"deleting chain members keeps the rest clipped", {"C1", "X"}, {"U", "B", "C2*"}},
      {"deleting the base with its whole chain touches nothing else", {"B", "C1", "C2"}, {"U", "X"}},
  };
  run_on_selection("layer.delete", cases);
}

TEST(ClipChainCommands, MergesExtendOrBreakChains) {
  // The merged layer keeps the topmost member's name.
  const SelectionCase cases[] = {
      {"two members merge into one member", {"C1", "C2"}, {"U", "B", "C2*", "X"}},
      {"a layer merged into the base keeps the chain on it", {"U", "B"}, {"B", "C1*", "C2*", "X"}},
      // The base went up into X: C1 and C2 must not fall onto U.
      {"a base merged into a layer above releases its chain", {"B", "X"}, {"U", "C1", "C2", "X"}},
      {"base and the chain's foot: the rest stays on the merge", {"B", "C1"}, {"U", "C1", "C2*", "X"}},
      {"base and the chain's top: the member between is released", {"B", "C2"}, {"U", "C1", "C2", "X"}},
  };
  run_on_selection("layer.mergeLayers", cases);
}

}  // namespace
}  // namespace ostrel::engine
