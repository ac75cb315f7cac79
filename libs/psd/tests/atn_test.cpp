#include "ostrel/psd/atn.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "print_error.hpp"

namespace ostrel::psd::atn {
namespace {

Bytes sample(const std::string& name) {
  std::ifstream in(std::string(OSTREL_TESTDATA) + "/presets/atn/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_str(Bytes& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  put(out, ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// A set holding one action "A" with the given step bytes.
Bytes one_action(std::uint32_t steps, const Bytes& step_bytes) {
  Bytes out;
  put_u32(out, 16);
  put_u32(out, 1);
  put_u16(out, 'S');
  put_u8(out, 1);
  put_u32(out, 1);
  put_u16(out, 3);  // F3
  put_u8(out, 1);
  put_u8(out, 0);
  put_u16(out, 2);
  put_u32(out, 1);
  put_u16(out, 'A');
  put_u8(out, 0);
  put_u32(out, steps);
  put(out, step_bytes);
  return out;
}

Bytes step(std::string_view kind, std::string_view event, std::int32_t descriptor_flag = 0) {
  Bytes out{1, 1, 0, 7};
  put(out, ByteView(reinterpret_cast<const std::uint8_t*>(kind.data()), 4));
  if (kind == "TEXT") {
    put_str(out, event);
  } else {
    put(out, ByteView(reinterpret_cast<const std::uint8_t*>(event.data()), 4));
  }
  put_str(out, "Step");
  put_i32(out, descriptor_flag);
  return out;
}

TEST(AtnFiles, ShippedSetsReadAndWriteBackByteForByte) {
  struct Case {
    const char* file;
    std::size_t actions;
  };
  for (const Case& c : {Case{"General_Utilities.atn", 17}, Case{"Masking_and_Selection.atn", 15},
                        Case{"Transforms.atn", 15}}) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = sample(c.file);
    ASSERT_FALSE(bytes.empty());
    auto file = parse(bytes);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE(file->warnings.empty());
    EXPECT_EQ(file->actions.size(), c.actions);
    auto again = write(*file);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, bytes);
  }
}

TEST(AtnFiles, ShippedStepsKeepTheirEventsNamesAndParameters) {
  auto file = parse(sample("General_Utilities.atn"));
  ASSERT_TRUE(file);
  // The set's name is kept with its terminating unit, as stored.
  EXPECT_EQ(file->name, utf8_to_utf16(std::string_view("General Utilites\0", 17)));
  EXPECT_TRUE(file->expanded);
  const AtnAction& first = file->actions.front();
  EXPECT_EQ(utf16_to_utf8(first.name), std::string("1x1 Guide Grid\0", 15));
  EXPECT_EQ(first.color, 6);
  ASSERT_EQ(first.steps.size(), 4u);
  const AtnItem& make = first.steps.front();
  EXPECT_TRUE(make.expanded);
  EXPECT_TRUE(make.enabled);
  EXPECT_FALSE(make.dialog);
  EXPECT_EQ(make.event.id(), "make");
  EXPECT_EQ(make.name, "Make");
  ASSERT_TRUE(make.descriptor);
  EXPECT_TRUE(make.descriptor->class_id.matches("Mk  "));
  EXPECT_NE(make.descriptor->get("Nw  "), nullptr);
}

TEST(AtnFiles, EventsOfBothKindsGiveTheirIds) {
  Bytes steps = step("long", "Mk  ");
  const Bytes text = step("TEXT", "select");
  steps.insert(steps.end(), text.begin(), text.end());
  auto file = parse(one_action(2, steps));
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(file->actions.size(), 1u);
  const AtnAction& a = file->actions[0];
  EXPECT_EQ(a.function_key, 3);
  EXPECT_TRUE(a.shift);
  EXPECT_FALSE(a.command);
  EXPECT_EQ(a.color, 2);
  ASSERT_EQ(a.steps.size(), 2u);
  EXPECT_EQ(a.steps[0].event.id(), "Mk  ");
  EXPECT_EQ(a.steps[1].event.id(), "select");
  EXPECT_EQ(a.steps[0].dialog_options, 7);
  EXPECT_FALSE(a.steps[0].descriptor);
  EXPECT_EQ(write(*file).value(), one_action(2, steps));
}

TEST(AtnFiles, TrailingBytesAreAWarningNotAnError) {
  Bytes bytes = one_action(1, step("long", "Mk  "));
  EXPECT_TRUE(parse(bytes).value().warnings.empty());
  bytes.insert(bytes.end(), 4, 0);
  EXPECT_EQ(parse(bytes).value().warnings, std::vector<std::string>{"4 trailing bytes ignored"});
}

TEST(AtnFiles, DamagedFilesFailWithTheirReason) {
  Bytes v12;
  put_u32(v12, 12);
  put_u32(v12, 0);
  put_u8(v12, 0);
  put_u32(v12, 0);

  auto set_of = [](std::uint32_t actions, std::size_t body) {
    Bytes out;
    put_u32(out, 16);
    put_u32(out, 0);
    put_u8(out, 0);
    put_u32(out, actions);
    out.resize(out.size() + body);
    return out;
  };

  struct Case {
    const char* what;
    Bytes bytes;
    PsdError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"too short", {0, 0}, PsdError::Kind::UnexpectedEnd,
       "unexpected end of data at offset 0 (needed 2 more bytes)"},
      {"old version", v12, PsdError::Kind::Unsupported,
       "actions file version 12 (only version 16, Photoshop 6 and later, is supported)"},
      {"many actions, data enough", set_of(20'000, 300'000), PsdError::Kind::Limit, "too many actions in one set"},
      {"many actions, data short", set_of(20'000, 100), PsdError::Kind::UnexpectedEnd,
       "unexpected end of data at offset 13 (needed 299900 more bytes)"},
      {"many steps", one_action(200'000, Bytes(4'000'000)), PsdError::Kind::Limit, "too many steps in one action"},
      {"unknown kind", one_action(1, step("enum", "Mk  ")), PsdError::Kind::Invalid, "unknown event kind \"enum\""},
      {"bad flag", one_action(1, step("long", "Mk  ", 1)), PsdError::Kind::Invalid, "bad descriptor flag 1"},
      {"missing descriptor", one_action(1, step("long", "Mk  ", -1)), PsdError::Kind::UnexpectedEnd, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = parse(c.bytes);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), c.kind);
    const std::string message = file.error().message();
    EXPECT_TRUE(message.ends_with(c.message)) << message;
  }
}

}  // namespace
}  // namespace ostrel::psd::atn
