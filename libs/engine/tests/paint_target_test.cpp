/*
 * Checks which layer, mask or channel may take paint, and the exact refusal when it may not. The
 * session predicates answer from the open document: a quick mask or a targeted alpha channel takes
 * the paint first, and otherwise the active layer decides. The document functions take a layer id
 * instead and are tested on a shared fixture of locked layers, where a lock is reported ahead of
 * the layer's kind. Messages are compared word for word.
 */
#include "ostrel/engine/paint_target.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using paint_target::check_pixels_unlocked;
using paint_target::has_paintable;
using paint_target::has_pixel_or_channel;
using paint_target::paint_surface;
using doc::LayerId;

constexpr const char* LOCKED = "Could not complete your request because the layer \"{}\" is locked";

// Builds the expected message by replacing the one {} in LOCKED, so "Inner" gives: the layer
// "Inner" is locked. Without that placeholder find would return npos and replace would throw.
std::string locked(const std::string& name) {
  std::string text = LOCKED;
  return text.replace(text.find("{}"), 2, name);
}

doc::Layer text_layer(std::string name) {
  return doc::Layer(std::move(name), doc::TextLayer{});
}
doc::Layer adjustment_layer(std::string name) {
  return doc::Layer(std::move(name), doc::adjust::Adjustment(doc::adjust::Invert{}));
}

// Opens a document whose top layer is `top`; the predicates look at the active (top) layer.
void open_with(Session& session, doc::Layer top) {
  doc::Document d("Untitled", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::pixel_layer("Bottom"));
  d.layers.push_back(std::move(top));
  session.add_document(std::move(d), std::nullopt);
}

// Folds success into an empty string, so one comparison covers both outcomes in the table below.
std::string reason(const std::expected<void, std::string>& r) {
  return r ? "" : r.error();
}

TEST(Predicates, FollowTheActiveLayer) {
  Session none;
  EXPECT_EQ(reason(has_paintable(none)), "no document open");
  EXPECT_EQ(reason(has_pixel_or_channel(none)), "no document open");

  struct Case {
    const char* what;
    doc::Layer layer;
    const char* paintable;
    const char* pixels;
  };
  doc::Layer masked_text = text_layer("T");
  // The mask makes this text layer paintable while it still has no pixels to offer, so the two
  // predicates part ways on it.
  masked_text.mask = doc::LayerMask::reveal_all();
  Case cases[] = {
      {"pixel", test::pixel_layer("P"), "", ""},
      {"text", text_layer("T"), "active layer is a Type layer without a mask",
       "active layer is a Type layer, not a pixel layer"},
      {"masked text", std::move(masked_text), "", "active layer is a Type layer, not a pixel layer"},
      {"adjustment", adjustment_layer("A"), "active layer is an Adjustment layer without a mask",
       "active layer is an Adjustment layer, not a pixel layer"},
      {"group", test::group_layer("G", {}), "active layer is a Group layer without a mask",
       "active layer is a Group layer, not a pixel layer"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    // Moves the layer out of the table, which is why cases is not const and a row can be used only
    // once.
    open_with(session, std::move(c.layer));
    EXPECT_EQ(reason(has_paintable(session)), c.paintable);
    EXPECT_EQ(reason(has_pixel_or_channel(session)), c.pixels);
  }

  Session no_active;
  open_with(no_active, test::pixel_layer("P"));
  no_active.active_doc()->active.reset();
  EXPECT_EQ(reason(has_paintable(no_active)), "no active layer");
}

TEST(Predicates, ATargetedQuickMaskOrAlphaChannelTakesThePaint) {
  Session session;
  open_with(session, test::group_layer("G", {}));
  DocState& state = *session.active_doc();
  // The state holds a pointer to a const document, so each change edits a copy and then swaps the
  // pointer. The view's channel target lives outside the document and survives the swap.
  auto set_doc = [&](auto change) {
    doc::Document d = state.document();
    change(d);
    state.doc = std::make_shared<const doc::Document>(std::move(d));
  };
  // No quick mask: the group decides.
  EXPECT_FALSE(has_paintable(session));
  set_doc([](doc::Document& d) { d.quick_mask = doc::AlphaChannel{}; });
  EXPECT_TRUE(has_paintable(session));
  EXPECT_TRUE(has_pixel_or_channel(session));

  // Clearing the quick mask in the same step leaves the alpha channel as the only thing that can
  // make the group pass.
  set_doc([](doc::Document& d) {
    d.quick_mask.reset();
    d.channels.push_back(doc::AlphaChannel{});
  });
  state.view.target = {channel_view::ChannelTargetKind::Alpha, 0};
  EXPECT_TRUE(has_paintable(session));
  EXPECT_TRUE(has_pixel_or_channel(session));
  // An index past the channels does not count.
  state.view.target = {channel_view::ChannelTargetKind::Alpha, 1};
  EXPECT_EQ(reason(has_paintable(session)), "active layer is a Group layer without a mask");
  EXPECT_EQ(reason(has_pixel_or_channel(session)), "active layer is a Group layer, not a pixel layer");
}

struct Locked : ::testing::Test {
  doc::Document d{"Untitled", 16, 16, color::ColorMode::Rgb, color::SampleType::U8};
  LayerId inner, plain, text, top;

  void SetUp() override {
    doc::Layer group = test::group_layer("Locked group", {test::pixel_layer("Inner")});
    // The lock is set on the group and not on Inner, so Inner's refusals below test that a
    // parent's lock reaches its children.
    group.locks.pixels = true;
    // Ids are copied out before the layers are moved into the document.
    inner = group.content.group()->children[0].id;
    doc::Layer transparency = test::pixel_layer("Plain");
    // These two locks leave pixels free, so Plain must still be accepted.
    transparency.locks.transparency = true;
    transparency.locks.position = true;
    plain = transparency.id;
    doc::Layer t = text_layer("Words");
    t.locks.pixels = true;
    text = t.id;
    doc::Layer masked = test::pixel_layer("Masked");
    masked.locks.pixels = true;
    masked.mask = doc::LayerMask::hide_all();
    top = masked.id;
    d.layers.push_back(std::move(transparency));
    d.layers.push_back(std::move(group));
    d.layers.push_back(std::move(t));
    d.layers.push_back(std::move(masked));
  }
};

TEST_F(Locked, CheckPixelsUnlocked) {
  EXPECT_TRUE(check_pixels_unlocked(d, plain));
  const auto refused = check_pixels_unlocked(d, inner);
  ASSERT_FALSE(refused);
  // The message names the layer asked for, not the group that holds the lock.
  EXPECT_EQ(refused.error().message(), locked("Inner"));
  EXPECT_EQ(check_pixels_unlocked(d, LayerId{424242}).error(), EngineError::no_such_layer(LayerId{424242}));
  d.layer_mut(plain)->locks.all = true;
  EXPECT_EQ(check_pixels_unlocked(d, plain).error().message(), locked("Plain"));
}

TEST_F(Locked, PaintSurfaceChecksLocksBeforeKinds) {
  const Value mask{{"target", "mask"}};
  const Value pixels = Value::object();
  // The pixels lock does not keep a mask from being painted.
  auto m = paint_surface(d, top, mask);
  ASSERT_TRUE(m);
  // Compares addresses: the caller gets the document's own mask surface, so painting on it changes
  // the document.
  EXPECT_EQ(*m, &d.layer_mut(top)->mask->surface);
  EXPECT_EQ(paint_surface(d, top, pixels).error().message(), locked("Masked"));
  // The exemption for masks does not extend to this target, which meets the pixels lock.
  EXPECT_EQ(paint_surface(d, top, Value{{"target", "quickMask"}}).error().message(), locked("Masked"));
  // A locked text layer reads as locked, not as "not a pixel layer".
  EXPECT_EQ(paint_surface(d, text, pixels).error().message(), locked("Words"));
  EXPECT_EQ(paint_surface(d, inner, pixels).error().message(), locked("Inner"));

  auto p = paint_surface(d, plain, pixels);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, d.layer_mut(plain)->content.raster());
  EXPECT_EQ(paint_surface(d, plain, mask).error().message(), "layer has no mask");

  d.layer_mut(text)->locks.pixels = false;
  EXPECT_EQ(paint_surface(d, text, pixels).error().message(), "not a pixel layer");
  // Locking all covers the mask too, unlike the pixels lock above.
  d.layer_mut(top)->locks.all = true;
  EXPECT_EQ(paint_surface(d, top, mask).error().message(), locked("Masked"));
  EXPECT_EQ(paint_surface(d, LayerId{424242}, mask).error(), EngineError::no_such_layer(LayerId{424242}));
}

}  // namespace
}  // namespace ostrel::engine
