/*
 * Compares print_json and the warning helpers with exact text collected in a StringWriter, then
 * uses a writer whose writes fail: print_json hands the error text back, while warn_all drops it.
 */
#include "output.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"

namespace ostrel::cli {
namespace {

// flush succeeds, so an error a test sees can only have come from write.
class FailingWriter final : public Writer {
 public:
  WriteResult write(std::string_view) override { return std::unexpected(std::string("Broken pipe")); }
  WriteResult flush() override { return {}; }
};

TEST(PrintJson, CompactAndPretty) {
  // Keys go in as b, a, e, f and must come out as a, b, e, f, so the expected texts also pin
  // sorted order; e and f are empty containers, which stay on one line even when indented.
  const auto value = base::json::Value::parse(R"({"b":[1,{"c":null}],"a":"x","e":[],"f":{}})");
  StringWriter compact;
  // The last argument picks the compact form; both forms end in a single newline.
  ASSERT_TRUE(print_json(compact, value, true));
  EXPECT_EQ(compact.text(), "{\"a\":\"x\",\"b\":[1,{\"c\":null}],\"e\":[],\"f\":{}}\n");

  StringWriter pretty;
  ASSERT_TRUE(print_json(pretty, value, false));
  EXPECT_EQ(pretty.text(),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": [],\n"
            "  \"f\": {}\n"
            "}\n");
}

TEST(PrintJson, FailedWriteGivesItsText) {
  FailingWriter w;
  auto r = print_json(w, base::json::Value(1), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Broken pipe");
}

TEST(Warnings, LinesInOrderAndWriteFailuresIgnored) {
  const std::vector<std::string> fonts = {"Helvetica Neue", "Zapfino"};
  const auto warnings = missing_font_warnings(fonts);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "font 'Helvetica Neue' is not installed; text may render using a fallback face");

  StringWriter w;
  warn_all(w, warnings);
  EXPECT_EQ(w.text(),
            "warning: font 'Helvetica Neue' is not installed; text may render using a fallback face\n"
            "warning: font 'Zapfino' is not installed; text may render using a fallback face\n");

  FailingWriter failing;
  warn_all(failing, warnings);  // must not throw or stop early
  EXPECT_TRUE(missing_font_warnings({}).empty());
}

}  // namespace
}  // namespace ostrel::cli
