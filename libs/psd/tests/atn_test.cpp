/*
 * Reads action files, writes them back and compares bytes, then checks that damaged ones fail with
 * an exact message. Stored samples cover real files; Builder assembles small ones field by field
 * for the rest. Its one_action writes a header that promises a number of steps, and the caller
 * appends them with step(). Expected errors carry byte offsets, so a change to what Builder writes
 * shifts those numbers.
 */
#include "ostrel/psd/atn.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/testing/samples.hpp"
#include "tiff_fixtures.hpp"

namespace ostrel::psd::atn {
namespace {

using descriptor::UnicodeString;

Bytes sample(const std::string& name) {
  return ostrel::sample_files::read_sample("presets/atn/" + name);
}

// A hand-built file: the fields in order, big-endian.
struct Builder {
  Bytes b;
  Builder& u8(std::uint8_t v) { put_u8(b, v); return *this; }
  Builder& u16(std::uint16_t v) { put_u16(b, v); return *this; }
  Builder& u32(std::uint32_t v) { put_u32(b, v); return *this; }
  Builder& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // The prefix counts bytes here but UTF-16 units in ustr, where u"Set" gives 00 00 00 03 and then
  // six bytes. Neither adds a terminator.
  Builder& text(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())).raw(s); }
  Builder& ustr(std::u16string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s) u16(c);
    return *this;
  }
  // A header with one action holding `steps` steps (their bytes follow).
  static Builder one_action(std::uint32_t steps) {
    // The header is 36 bytes long: 4 + 10 + 1 + 4 for the set, then 2 + 1 + 1 + 2 + 6 + 1 + 4 for
    // the action. The first step starts at offset 36, which the offsets expected for damaged files
    // rely on.
    Builder f;
    f.u32(16).ustr(u"Set").u8(1).u32(1);
    f.u16(5).u8(0).u8(0).u16(2).ustr(u"A").u8(0).u32(steps);
    return f;
  }
  Builder& step(std::string_view kind, std::string_view event, std::uint32_t flag = 0) {
    u8(0).u8(1).u8(0).u8(0).raw(kind);
    // A TEXT event carries a length; after another kind come the bare bytes, so a well-formed
    // event there has exactly four. The closing flag is 0 for no descriptor and 0xFFFFFFFF when
    // one follows.
    if (kind == "TEXT") text(event); else raw(event);
    return text("Step").u32(flag);
  }
};

TEST(AtnFiles, SamplesReadAsStoredAndWriteBackByteForByte) {
  struct Case {
    const char* file;
    const char* set;
    std::size_t actions;
    std::size_t steps;
  };
  // The set names are compared with what each file stores, so their spelling has to stay as it is.
  const Case cases[] = {{"Transforms.atn", "Transforms", 15, 17},
                        {"Masking_and_Selection.atn", "Masking and Selection", 15, 28},
                        {"General_Utilities.atn", "General Utilites", 17, 104}};
  for (const Case& c : cases) {
    const Bytes bytes = sample(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    auto file = parse(bytes);
    ASSERT_TRUE(file) << c.file << ": " << file.error().message();
    EXPECT_EQ(file->name.to_string_lossy(), c.set) << c.file;
    EXPECT_TRUE(file->warnings.empty()) << c.file;
    EXPECT_EQ(file->actions.size(), c.actions) << c.file;
    std::size_t steps = 0;
    for (const AtnAction& a : file->actions) steps += a.steps.size();
    EXPECT_EQ(steps, c.steps) << c.file;
    auto written = write(*file);
    ASSERT_TRUE(written) << c.file;
    EXPECT_EQ(*written, bytes) << c.file;
  }
  // A textual event, a descriptor with a class name, and a step stored without a descriptor.
  auto file = parse(sample("Masking_and_Selection.atn"));
  ASSERT_TRUE(file);
  const AtnItem& crop = file->actions[0].steps[0];
  EXPECT_EQ(crop.event.id(), "crop");
  EXPECT_EQ(crop.name, "Crop");
  ASSERT_TRUE(crop.descriptor);
  EXPECT_EQ(crop.descriptor->class_id, descriptor::Id::code("Crop"));
  EXPECT_EQ(crop.dialog_options, 2);
  const AtnItem& range = file->actions[4].steps[0];
  EXPECT_EQ(range.event.id(), "colorRange");
  EXPECT_FALSE(range.descriptor);
}

TEST(AtnFiles, EventsAndTrailingBytes) {
  Builder f = Builder::one_action(2).step("long", "Mk  ").step("TEXT", "select");
  auto file = parse(f.b);
  ASSERT_TRUE(file) << file.error().message();
  const AtnAction& a = file->actions.at(0);
  EXPECT_EQ(a.function_key, 5);
  EXPECT_EQ(a.color, 2);
  EXPECT_EQ(a.steps[0].event.kind, AtnEvent::Kind::Code);
  EXPECT_EQ(a.steps[0].event.id(), "Mk  ");
  EXPECT_EQ(a.steps[1].event.kind, AtnEvent::Kind::Text);
  EXPECT_EQ(a.steps[1].event.id(), "select");
  EXPECT_TRUE(file->warnings.empty());
  EXPECT_EQ(*write(*file), f.b);

  // Both promised steps have been read by now, so these four bytes belong to nothing and give a
  // warning, not an error.
  f.u32(0);
  file = parse(f.b);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->warnings, std::vector<std::string>{"4 trailing bytes ignored"});

  // A code that is not UTF-8 reads with a replacement character and is written back as it was.
  Builder odd = Builder::one_action(1).step("long", "\xFF" "ab ");
  file = parse(odd.b);
  ASSERT_TRUE(file);
  // The literal is split because a and b are hex digits and would otherwise be taken into the
  // escape before them.
  EXPECT_EQ(file->actions[0].steps[0].event.id(), "\xEF\xBF\xBD" "ab ");
  EXPECT_EQ(*write(*file), odd.b);
}

TEST(AtnFiles, DamagedFilesAreRefusedWithTheirFault) {
  // The least action is 15 bytes, so 20,000 need 300,000. With that much padding the size check
  // passes and the count limit answers; with 100 bytes the size check comes first and asks for
  // 299,900 more.
  Builder many_big;
  many_big.u32(16).ustr(u"S").u8(0).u32(20'000);
  many_big.b.resize(many_big.b.size() + 300'000);
  Builder many_small;
  many_small.u32(16).ustr(u"S").u8(0).u32(20'000);
  many_small.b.resize(many_small.b.size() + 100);
  // The least step is 20 bytes, with empty event text and name. Padding for 100,001 of them lets
  // the count limit fail instead of the length.
  Builder steps = Builder::one_action(100'001);
  steps.b.resize(steps.b.size() + 100'001 * 20);
  // In the cut text, the header, four single bytes, the kind and the length end at 48, and 1000 -
  // 10 bytes are wanting. In the last case the step ends at 60 and the item count at 76, where a
  // million items of at least 10 bytes each are expected and nothing is left.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes{0, 0, 0}, "unexpected end of data at offset 0 (needed 1 more bytes)"},
      {Builder().u32(12).b, "unsupported: actions file version 12 (only version 16, Photoshop 6 and later, is supported)"},
      {many_big.b, "limit exceeded: too many actions in one set"},
      {many_small.b, "unexpected end of data at offset 15 (needed 299900 more bytes)"},
      {steps.b, "limit exceeded: too many steps in one action"},
      {Builder::one_action(1).step("TEXT", "make", 1).b, "invalid data: bad descriptor flag 1"},
      {Builder::one_action(1).step("enum", "Mk  ").b, "invalid data: unknown event kind \"enum\""},
      {Builder(Builder::one_action(1)).u8(0).u8(1).u8(0).u8(0).raw("TEXT").u32(1000).raw("0123456789").b,
       "unexpected end of data at offset 48 (needed 990 more bytes)"},
      // A descriptor whose item count promises more than the file holds.
      {Builder::one_action(1).step("long", "Mk  ", 0xFFFFFFFF).u32(0).u32(0).raw("null").u32(1'000'000).b,
       "unexpected end of data at offset 76 (needed 10000000 more bytes)"},
  };
  for (const auto& [bytes, message] : cases) {
    auto file = parse(bytes);
    ASSERT_FALSE(file) << message;
    EXPECT_EQ(file.error().message(), message);
  }
}

TEST(AtnFiles, WrittenFilesReadBack) {
  AtnFile f;
  f.name = UnicodeString::new_nul("My set");
  f.expanded = true;
  AtnAction a;
  a.name = UnicodeString::new_nul("Resize");
  a.function_key = 3;
  AtnItem step;
  step.event = AtnEvent::of_text("imageSize");
  step.name = "Image Size";
  step.dialog = true;
  step.dialog_options = 2;
  step.descriptor = descriptor::Descriptor{UnicodeString::new_nul(""), descriptor::Id::make("null"), {}}.with(
      "Wdth", descriptor::val::UnitFloat{code("#Pxl"), 640});
  a.steps.push_back(step);
  // The same object is changed and pushed again, so the file holds a text event with a descriptor
  // and a code event without one.
  step.event = AtnEvent::of_code(code("Invr"));
  step.descriptor.reset();
  a.steps.push_back(step);
  f.actions.push_back(a);
  auto bytes = write(f);
  ASSERT_TRUE(bytes);
  auto back = parse(*bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, f);
}

}  // namespace
}  // namespace ostrel::psd::atn
