/*
 * Pins down when the smart object commands are available and what they say when they aren't. Most
 * expectations call a command's predicate directly through `reason`, where an empty string means
 * enabled; `execute` is used where the handler or the full message matters. `open_layers` builds a
 * single document holding a layer for each situation, and `activate` then switches between those
 * layers by name, so the document has to be open first. The last test covers the small checks the
 * command handlers share: layer lookup, error building and the tree walk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"
#include "smart_table.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::Session;

// Only the no-document test loops over this list, so a new command gets that coverage once its id
// is added here. A misspelt or unregistered id fails there too, because `reason` then answers "no
// such command". One id lies outside the two `layer.` prefixes: `filter.convertForSmartFilters`.
const std::vector<std::string> SMART_IDS = {
    "layer.smartObjects.convertToSmartObject", "filter.convertForSmartFilters",
    "layer.smartObjects.newSmartObjectViaCopy", "layer.smartObjects.rasterize",
    "layer.smartObjects.editContents", "layer.smartObjects.saveContents",
    "layer.smartObjects.replaceContents", "layer.smartObjects.exportContents",
    "layer.smartObjects.relinkToFile", "layer.smartObjects.updateModifiedContent",
    "layer.smartObjects.updateChanged", "layer.smartObjects.updateAllModifiedContent",
    "layer.smartObjects.convertToLayers", "layer.smartObjects.convertToEmbedded",
    "layer.smartObjects.convertToLinked", "layer.smartFilter.disableSmartFilters",
    "layer.smartFilter.deleteFilterMask", "layer.smartFilter.disableFilterMask",
    "layer.smartFilter.blendingOptions", "layer.smartFilter.clearSmartFilters",
    "layer.smartFilter.setVisible", "layer.smartFilter.setParams",
    "layer.smartFilter.delete", "layer.smartFilter.move",
    "layer.smartFilter.transfer"};

// The predicate's reason; empty when the command is enabled.
std::string reason(const Session& session, std::string_view id) {
  const engine::CommandSpec* spec = engine::commands::find(id);
  // An unknown id needs a text of its own: an empty string would read as "enabled" and let a
  // missing command pass.
  if (!spec) return "no such command";
  auto r = spec->enabled(session);
  return r ? std::string() : r.error();
}

// Filters and mask are set independently, so a smart object can have a mask with no filters or
// filters with no mask. That lets the tests tell the two refusals apart. The filters are identical
// entries with empty parameters, since their number is what counts here.
doc::SmartObject smart_with(doc::SmartSource source, std::size_t filters, bool mask) {
  doc::SmartObject smart;
  smart.source = std::move(source);
  for (std::size_t k = 0; k < filters; ++k) smart.smart_filters.push_back({"filter.blur.gaussianBlur", {}});
  if (mask) smart.filter_mask = doc::LayerMask{};
  return smart;
}

// One layer of every kind the reasons name, plus smart objects of each shape, all in one document.
void open_layers(Session& session) {
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Pixel"));
  d.layers.push_back(engine::test::group_layer("Group", {}));
  d.layers.push_back(doc::Layer("Adjustment", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Invert{}))));
  d.layers.push_back(doc::Layer("Type", doc::LayerContent(doc::TextLayer{})));
  // No expectation here reads the contents, so a single byte is enough. What the predicates
  // distinguish is embedded against linked.
  const doc::SmartSource embedded = doc::SmartSource::Embedded{"c.ostrel", doc::share_bytes({'x'})};
  d.layers.push_back(doc::Layer("Plain", doc::LayerContent(smart_with(embedded, 0, false))));
  d.layers.push_back(doc::Layer("Linked", doc::LayerContent(smart_with(doc::SmartSource::Linked{"c.png"}, 0, false))));
  d.layers.push_back(doc::Layer("Filtered", doc::LayerContent(smart_with(embedded, 2, false))));
  d.layers.push_back(doc::Layer("Masked", doc::LayerContent(smart_with(embedded, 0, true))));
  session.add_document(std::move(d), std::nullopt);
}

// Writes the session state directly instead of running a command, so nothing but the active id
// changes between cases. A document must already be open, as the result of `active_doc()` is used
// unchecked.
void activate(Session& session, std::string_view name) {
  session.active_doc()->active = engine::test::id_of(session.active_doc()->document(), name);
}

TEST(SmartTable, WithNoDocumentEveryRowSaysSo) {
  Session session;
  // The missing document has to be noticed before anything about layers or filters, whatever else
  // a row requires.
  for (const std::string& id : SMART_IDS) EXPECT_EQ(reason(session, id), "no document open") << id;
  // The parameters are empty, yet the answer is about availability: the predicate is consulted
  // before the handler can complain about them. `execute` puts the command id in front of the
  // predicate's own reason.
  auto r = session.execute("layer.smartFilter.delete", Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "command `layer.smartFilter.delete` is not available right now: no document open");
}

TEST(SmartTable, ReasonsFollowTheActiveLayer) {
  Session session;
  open_layers(session);
  const std::string type = "the active layer is a Type layer, not a smart object";
  struct Case {
    const char* layer;  // active layer; "" for an active id the tree lacks
    const char* id;
    std::string reason;
  };
  // The order of the checks shows in the rows: with "Type" active, `setVisible` names the layer
  // kind and doesn't get as far as the lack of filters. "Plain" separates two similar commands:
  // `convertForSmartFilters` refuses a layer that is already a smart object, while
  // `convertToSmartObject` accepts it and can nest it.
  const Case cases[] = {
      {"Type", "layer.smartObjects.rasterize", type},
      {"Type", "layer.smartFilter.setVisible", type},
      {"Type", "layer.smartObjects.convertToEmbedded", type},
      {"Type", "layer.smartFilter.disableFilterMask", type},
      {"Adjustment", "layer.smartObjects.editContents",
       "the active layer is an Adjustment layer, not a smart object"},
      {"Pixel", "layer.smartObjects.newSmartObjectViaCopy", "the active layer is a Pixel layer, not a smart object"},
      {"Group", "layer.smartObjects.convertToLayers", "the active layer is a Group layer, not a smart object"},
      {"Pixel", "filter.convertForSmartFilters", ""},
      {"Pixel", "layer.smartObjects.convertToSmartObject", ""},
      {"Pixel", "layer.smartFilter.transfer", ""},  // needs only a document
      {"Plain", "filter.convertForSmartFilters", "the layer is already a smart object"},
      {"Plain", "layer.smartObjects.convertToSmartObject", ""},
      {"Plain", "layer.smartObjects.rasterize", ""},
      {"Plain", "layer.smartObjects.updateModifiedContent", "the smart object is embedded"},
      {"Plain", "layer.smartObjects.convertToEmbedded", "the smart object is embedded"},
      {"Linked", "layer.smartObjects.updateModifiedContent", ""},
      {"Linked", "layer.smartObjects.convertToEmbedded", ""},
      {"Plain", "layer.smartFilter.move", "the smart object has no smart filters"},
      {"Plain", "layer.smartFilter.blendingOptions", "the smart object has no smart filters"},
      {"Filtered", "layer.smartFilter.move", ""},
      {"Filtered", "layer.smartFilter.deleteFilterMask", "the smart object has no filter mask"},
      {"Masked", "layer.smartFilter.deleteFilterMask", ""},
      {"Masked", "layer.smartFilter.disableSmartFilters", "the smart object has no smart filters"},
      {"", "layer.smartObjects.convertToSmartObject", "no active layer"},
      {"", "filter.convertForSmartFilters", "no active layer"},
      {"", "layer.smartFilter.setParams", "no active layer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layer) + " " + c.id);
    if (*c.layer) {
      activate(session, c.layer);
    } else {
      // The optional holds a value here but no layer has that id, so a predicate that merely tests
      // whether `active` is set would give the wrong answer.
      session.active_doc()->active = doc::LayerId{987654};
    }
    EXPECT_EQ(reason(session, c.id), c.reason);
  }
  // With the optional itself empty, the reason is the same as for an id the tree lacks.
  // `updateAllModifiedContent` stays enabled, as it depends on no active layer.
  session.active_doc()->active.reset();
  EXPECT_EQ(reason(session, "layer.smartObjects.exportContents"), "no active layer");
  EXPECT_EQ(reason(session, "layer.smartObjects.updateAllModifiedContent"), "");
}

TEST(SmartTable, SaveContentsNeedsAnEditContentsDocument) {
  Session session;
  open_layers(session);
  EXPECT_EQ(reason(session, "layer.smartObjects.saveContents"), "this document isn't smart object contents");
  // Read before the second document is added, because adding it changes which document
  // `active_doc()` returns.
  const std::uint64_t parent = session.active_doc()->document().id;
  session.add_document(doc::Document("Contents", 8, 8, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
  // Being a second open document isn't enough; the command stays disabled until the session lists
  // the document as a child.
  EXPECT_EQ(reason(session, "layer.smartObjects.saveContents"), "this document isn't smart object contents");
  // The pair is the contents document's id, then its parent's. Swapping them would enable the
  // command in the parent instead.
  session.smart_children.push_back({session.active_doc()->document().id, parent});
  EXPECT_EQ(reason(session, "layer.smartObjects.saveContents"), "");
  session.set_active(0);  // the parent is no contents document
  EXPECT_EQ(reason(session, "layer.smartObjects.saveContents"), "this document isn't smart object contents");
}

TEST(SmartTable, TheLinkWatchersRowKeepsItsOwnHandler) {
  Session session;
  open_layers(session);
  auto watched = session.execute("layer.smartObjects.updateChanged", Value::object());
  ASSERT_TRUE(watched) << watched.error().message();
  // The document contains the linked layer "Linked", and still the answer is a plain success with
  // an empty list, not an error.
  EXPECT_EQ(*watched, (Value{{"updated", Value::array()}}));
}

TEST(SmartTable, SharedChecks) {
  Session session;
  open_layers(session);
  const doc::Document& d = session.active_doc()->document();
  auto found = smart(d, engine::test::id_of(d, "Linked"));
  ASSERT_TRUE(found);
  EXPECT_TRUE((*found)->source.linked());
  // The two failures stay distinct: an existing layer of another kind gets a text, while an id
  // without a layer gets the `no_such_layer` error carrying that id.
  EXPECT_EQ(smart(d, engine::test::id_of(d, "Type")).error(), EngineError::failed("the layer is not a smart object"));
  EXPECT_EQ(smart(d, doc::LayerId{987654}).error(), EngineError::no_such_layer(doc::LayerId{987654}));
  EXPECT_EQ(bad("layer.smartFilter.move", "`to` must be 0..2").message(),
            "invalid parameters for `layer.smartFilter.move`: `to` must be 0..2");
  EXPECT_EQ(other("the smart object has no smart filters"), EngineError::failed("the smart object has no smart filters"));

  // The walk goes depth first and stops at the first hit.
  doc::Layer tree = engine::test::group_layer(
      "G", {engine::test::pixel_layer("a"), engine::test::group_layer("H", {engine::test::pixel_layer("b")}),
            engine::test::pixel_layer("c")});
  std::vector<std::string> seen;
  // The callback sees the root first and a group before its children: G, a, H, b. That "c" is
  // absent from `seen` proves the walk ended at "b" and didn't just remember the hit.
  EXPECT_TRUE(any_layer(tree, [&](const doc::Layer& l) {
    seen.push_back(l.name);
    return l.name == "b";
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"G", "a", "H", "b"}));
  // Without a match the whole tree is walked and the result is false.
  EXPECT_FALSE(any_layer(tree, [](const doc::Layer& l) { return l.content.smart() != nullptr; }));
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
