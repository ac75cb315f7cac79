/*
 * Checks how a locale string becomes an order of CJK scripts, and how that order then steers the
 * fallback family list and the script tag picked for a character. Tests that need an order pass it
 * in as a value, so the machine's own locale can't affect them. Locale detection is the exception:
 * its fixture points HOME at a temporary folder and clears the locale variables before each test.
 * The remaining tests cover damaged preference files, character classes, the Japanese families and
 * requests made while no served fonts are registered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "env_guard.hpp"
#include "fixtures.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/text/cjk.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/served.hpp"
#include "ostrel/text/wendle_fonts.hpp"

namespace ostrel::text {
namespace {

using cjk::ScriptOrder;
using testing::EnvGuard;

// Each order is a permutation of 0 to 3 with a different number in front, so each one puts a
// different group of families first. In the candidate list kJapanese leads with "BIZ UDMincho" and
// kKorean with "Apple SD Gothic Neo".
constexpr ScriptOrder kJapanese{0, 1, 2, 3}, kSimplified{1, 2, 0, 3}, kTraditional{2, 1, 0, 3},
    kKorean{3, 2, 1, 0};

TEST(ScriptOrder, FollowsTheLocale) {
  // An explicit script beats the region: "zh-Hans-HK" is simplified although "zh_HK.Big5" is
  // traditional. Bare "yue" is traditional while bare "zh" is simplified. Letter case and suffixes
  // such as ".UTF-8" or "@euro" change nothing, and a missing, empty or non-CJK locale gives the
  // simplified order.
  struct Case {
    std::optional<std::string_view> locale;
    ScriptOrder order;
  } cases[] = {
      {"zh_TW", kTraditional}, {"zh-Hant-HK", kTraditional}, {"zh-Hans-HK", kSimplified},
      {"yue", kTraditional},   {"yue-CN", kSimplified},      {"zh", kSimplified},
      {"ko", kKorean},         {"ko_KR.UTF-8", kKorean},     {"ja_JP.UTF-8", kJapanese},
      {"JA@euro", kJapanese},  {"en_US", kSimplified},       {std::nullopt, kSimplified},
      {"", kSimplified},       {"zh_HK.Big5", kTraditional},
  };
  for (const auto& c : cases) EXPECT_EQ(cjk::script_order(c.locale), c.order) << c.locale.value_or("(none)");
}

class DetectLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = folder_.path();
    std::filesystem::create_directories(home_ / "Library/Preferences");
    env_.set("HOME", home_.string());
    // Cleared through env_, so the developer's own settings can't answer in a test and are put
    // back afterwards.
    for (const char* v : {"OSTREL_LOCALE", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) env_.unset(v);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  // Overwriting is needed because one test installs the XML list first and then the binary one
  // under the same name; without it the second copy would throw.
  void preferences(const char* fixture) {
    std::filesystem::copy_file(testing::fixture_path(fixture),
                               home_ / "Library/Preferences/.GlobalPreferences.plist",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Members are destroyed in reverse order, so the variables get their old values back after
  // folder_ is gone.
  EnvGuard env_;
  ostrel::test_support::TempFolder folder_{"ostrel-locale"};
  std::filesystem::path home_;
};

// Sources are added from weakest to strongest without removing the earlier ones, so each new
// answer proves precedence: LANGUAGE, then LANG, then the preferences file, then OSTREL_LOCALE.
// Reordering the steps would hide which source won.
TEST_F(DetectLocale, TakesTheFirstSourceThatAnswers) {
  EXPECT_EQ(cjk::detect_locale_now(), std::nullopt);
  // LANGUAGE holds a colon-separated list, and its first entry is the answer.
  env_.set("LANGUAGE", "ja:en");
  EXPECT_EQ(cjk::detect_locale_now(), "ja");
  // Surrounding spaces are trimmed, but the codeset suffix stays in the result.
  env_.set("LANG", "  ko_KR.UTF-8 ");
  EXPECT_EQ(cjk::detect_locale_now(), "ko_KR.UTF-8");
  env_.set("LC_ALL", "C.UTF-8");  // the C locale says nothing: the next source decides
  EXPECT_EQ(cjk::detect_locale_now(), "ko_KR.UTF-8");
  preferences("preferences_ja_xml.plist");  // XML is not read
  EXPECT_EQ(cjk::detect_locale_now(), "ko_KR.UTF-8");
  preferences("preferences_ja.plist");
  EXPECT_EQ(cjk::detect_locale_now(), "ja-JP");
  // A blank value or a C or POSIX locale in the strongest variable counts as no answer, so the
  // preferences file still decides.
  for (const char* ignored : {"C.UTF-8", "POSIX", "   ", "C"}) {
    env_.set("OSTREL_LOCALE", ignored);
    EXPECT_EQ(cjk::detect_locale_now(), "ja-JP") << ignored;
  }
  env_.set("OSTREL_LOCALE", "zh_TW");
  EXPECT_EQ(cjk::detect_locale_now(), "zh_TW");
}

TEST(PropertyList, FirstLanguageAndDamagedLists) {
  auto good = testing::fixture_bytes("preferences_ja.plist");
  EXPECT_EQ(cjk::bplist_first_language(good), "ja-JP");
  EXPECT_EQ(cjk::bplist_first_language(testing::fixture_bytes("preferences_ja_xml.plist")), std::nullopt);
  // Every prefix and every single-byte change reads safely; the sanitizer build checks the reads.
  for (std::size_t n = 0; n < good.size(); ++n)
    (void)cjk::bplist_first_language(std::span<const std::uint8_t>(good.data(), n));
  for (std::size_t at = 0; at < good.size(); ++at)
    for (std::uint8_t v : {0x00, 0x0F, 0x7F, 0xFF}) {
      // A fresh copy for each change keeps the damage to one byte. Results are dropped because
      // some changes may still leave a readable list.
      auto spoiled = good;
      spoiled[at] = v;
      (void)cjk::bplist_first_language(spoiled);
    }
}

TEST(Classify, CjkClasses) {
  using C = cjk::CharClass;
  // The ideographic space U+3000 counts as han, and the halfwidth forms U+FF65 and U+FFA0 go with
  // kana and hangul. Latin and Thai characters have no CJK class.
  struct Case {
    char32_t ch;
    std::optional<C> cls;
  } cases[] = {
      {U'漢', C::han},      {U'\u3000', C::han},       {U'\U00020000', C::han}, {U'か', C::kana},
      {U'\uFF65', C::kana}, {U'한', C::hangul},        {U'\uFFA0', C::hangul},  {U'ㄅ', C::bopomofo},
      {U'A', std::nullopt}, {U'\u0E01', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cjk::classify(c.ch), c.cls) << std::hex << unsigned(c.ch);
}

TEST(FallbackCandidates, SectionsInOrder) {
  auto list = fonts::fallback_candidates(kJapanese);
  ASSERT_GE(list.size(), 28u);
  EXPECT_EQ(list[0], "Noto Sans");
  EXPECT_EQ(list[27], "Noto Sans Myanmar");
  EXPECT_EQ(std::count(list.begin(), list.end(), "Nirmala UI"), 1);
  EXPECT_EQ(list[28], "Nirmala UI");
  // The script-dependent part starts right after this entry: the ten Japanese families fill at + 1
  // to at + 10, and the next group starts at at + 11.
  auto at = std::find(list.begin(), list.end(), "Noto Sans Sinhala UI") - list.begin();
  std::vector<std::string> japanese(list.begin() + at + 1, list.begin() + at + 11);
  EXPECT_EQ(japanese,
            (std::vector<std::string>{"BIZ UDMincho", "BIZ UDPGothic", "Shippori Mincho", "Hiragino Sans",
                                      "Hiragino Kaku Gothic ProN", "Yu Gothic", "Meiryo", "Noto Sans CJK JP",
                                      "Noto Sans JP", "IPAexGothic"}));
  EXPECT_EQ(list[at + 11], "PingFang SC");
  std::vector<std::string> last(list.end() - 4, list.end());
  EXPECT_EQ(last, (std::vector<std::string>{"Arial Unicode MS", "Apple Color Emoji", "Segoe UI Emoji",
                                            "Noto Color Emoji"}));
  auto korean = fonts::fallback_candidates(kKorean);
  // Reusing the index from the Japanese list works because the part before the script groups has
  // the same length for both orders. The equal sizes below show that the order rearranges families
  // without dropping them.
  EXPECT_EQ(korean[at + 1], "Apple SD Gothic Neo");
  EXPECT_EQ(korean.size(), list.size());
}

TEST(JapaneseFaces, OrderAndSerifTest) {
  std::vector<std::string> ui;
  for (const auto* row : wendle_fonts::japanese_for_ui())
    ui.push_back(std::string(row->family) + " " + std::string(row->style));
  EXPECT_EQ(ui, (std::vector<std::string>{"BIZ UDPGothic Regular", "BIZ UDPGothic Bold",
                                          "Shippori Mincho Regular", "BIZ UDMincho Regular"}));
  EXPECT_EQ(wendle_fonts::japanese_families(),
            (std::vector<std::string>{"BIZ UDMincho", "BIZ UDPGothic", "Shippori Mincho"}));
  std::vector<std::string> in{"Inter", "BIZ UDPGothic", "Hiragino Sans", "BIZ UDMincho", "Shippori Mincho"};
  // Only the slots held by the three Japanese families are refilled, mincho first: slots 1, 3 and
  // 4 change while "Inter" and "Hiragino Sans" keep their places.
  EXPECT_EQ(wendle_fonts::mincho_first(in),
            (std::vector<std::string>{"Inter", "BIZ UDMincho", "Hiragino Sans", "Shippori Mincho",
                                      "BIZ UDPGothic"}));
  struct Case {
    const char* family;
    bool serif;
  } cases[] = {{"Noto Sans CJK JP", false}, {"MS Gothic", false},      {"Hiragino Mincho ProN", true},
               {"Times New Roman", true},   {"Songti SC", true},       {"Helvetica", false},
               {"Noto Serif", true},        {"Shippori Minchō", true}, {"Sans Serif", false}};
  for (const auto& c : cases) EXPECT_EQ(wendle_fonts::is_serif_family(c.family), c.serif) << c.family;
}

TEST(Served, EmptyRegistryAndScripts) {
  EXPECT_TRUE(served::script_fallback_families().empty());
  // Requests made against an empty registry must be harmless and leave the family list empty.
  served::request("Inter");
  served::request_for_text("日本語 and עברית");
  EXPECT_TRUE(served::script_fallback_families().empty());
  // The order matters just for han, which takes the tag of the preferred script. Kana stays "Jpan"
  // under the Korean order, and hangul and bopomofo keep "Kore" and "Hant" under the Japanese one.
  struct Case {
    char32_t ch;
    ScriptOrder order;
    std::optional<std::string_view> tag;
  } cases[] = {
      {U'漢', kKorean, "Kore"},     {U'漢', kJapanese, "Jpan"},         {U'漢', kTraditional, "Hant"},
      {U'漢', kSimplified, "Hans"}, {U'か', kKorean, "Jpan"},           {U'한', kJapanese, "Kore"},
      {U'ㄅ', kJapanese, "Hant"},   {U'א', kJapanese, "Hebr"},          {U'\uFB1D', kJapanese, "Hebr"},
      {U'ب', kJapanese, "Arab"},    {U'\U0001EE00', kJapanese, "Arab"}, {U'क', kJapanese, "Deva"},
      {U'ก', kJapanese, "Thai"},    {U'ក', kJapanese, "Khmr"},          {U'ກ', kJapanese, "Laoo"},
      {U'က', kJapanese, "Mymr"},    {U'A', kJapanese, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(served::script_of(c.ch, c.order), c.tag) << std::hex << unsigned(c.ch);
}

}  // namespace
}  // namespace ostrel::text
