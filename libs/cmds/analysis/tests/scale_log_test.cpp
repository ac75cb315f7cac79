/*
 * Runs the measurement scale, data point and Measurement Log commands by name with JSON parameters
 * and compares whole replies and error texts. The tests that need a document share a fixture whose
 * helpers run a command and hand back either its result or its error. The calls within a test
 * build on one another: scale, chosen data points and log rows carry over from line to line, so
 * reordering them changes the expected values. The CSV writer is also called directly on hand-made
 * rows.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "analysis_cmds.hpp"
#include "analysis_test_support.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::parse;

class Scale : public test::AnalysisSession {};

TEST_F(Scale, QueriesChangeNothingAndEachChangeIsOneStep) {
  const Value plain = parse(R"({"default":true,"factor":1.0,"logicalLength":1.0,"pixelLength":1.0,"text":"1 pixels = 1.0000 pixels","units":"pixels"})");
  for (const char* params : {"null", "{}", R"({"preset":"query"})", R"({"preset":"default"})"})
    EXPECT_EQ(ok("image.analysis.setMeasurementScale", params), plain) << params;
  // The count is 1 after these four calls. The two equal mm calls below bring it to 2 together,
  // since the second sets what is already set and records nothing.
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(ok("image.analysis.setMeasurementScale", R"({"units":"mm"})")["text"], "1 pixels = 1.0000 mm");
  ok("image.analysis.setMeasurementScale", R"({"units":"mm"})");
  EXPECT_EQ(steps(), 2u);
  // The factor is logicalLength / pixelLength, here 2.54 / 100 = 0.0254, while the text shows the
  // logical length with four decimals.
  const Value cm = ok("image.analysis.setMeasurementScale", R"({"pixelLength":100,"logicalLength":2.54,"units":"cm"})");
  EXPECT_EQ(cm["factor"].get<double>(), 0.0254);
  EXPECT_EQ(cm["text"], "100 pixels = 2.5400 cm");
  EXPECT_EQ(ok("image.analysis.setMeasurementScale", R"({"logicalUnits":"in"})")["units"], "in");
  // Units keep their outer blanks, yet a text of blanks alone is refused further down.
  EXPECT_EQ(ok("image.analysis.setMeasurementScale", R"({"units":" mm "})")["units"], " mm ");
  const std::string prefix = "invalid parameters for `image.analysis.setMeasurementScale`: ";
  EXPECT_EQ(error("image.analysis.setMeasurementScale", R"({"pixelLength":0})"), prefix + "pixelLength and logicalLength must be positive");
  EXPECT_EQ(error("image.analysis.setMeasurementScale", R"({"logicalLength":-1})"), prefix + "pixelLength and logicalLength must be positive");
  EXPECT_EQ(error("image.analysis.setMeasurementScale", R"({"units":"   "})"), prefix + "units must not be empty");
  EXPECT_EQ(error("image.analysis.setMeasurementScale", R"({"preset":"metric"})"), prefix + "unknown preset `metric` (default|custom)");
  EXPECT_EQ(session.active_doc()->history.current_label(), "Set Measurement Scale");
}

TEST_F(Scale, DataPointsArePickedPerSource) {
  // This session has no document, so choosing data points must work without one.
  Session bare;
  const auto select = [&](std::string_view params) { return bare.execute("image.analysis.selectDataPoints", parse(params)); };
  // The reply lists the keys in the command's own order, not in the order asked for.
  EXPECT_EQ((*select(R"({"ruler":["angle","label"]})"))["dataPoints"]["ruler"], parse(R"(["label","angle"])"));
  EXPECT_EQ(test::error_of(select(R"({"ruler":["area"]})")),
            "invalid parameters for `image.analysis.selectDataPoints`: `area` is not a ruler data point "
            "(label|dateTime|document|source|scale|scaleUnits|scaleFactor|length|angle)");
  EXPECT_EQ(test::error_of(select(R"({"count":"all"})")),
            "invalid parameters for `image.analysis.selectDataPoints`: `count` must be a list of keys or an object of bools");
  EXPECT_EQ(test::error_of(select(R"({"count":{"count":1}})")),
            "invalid parameters for `image.analysis.selectDataPoints`: `count.count` must be a bool");
  // The object form switches single keys, so dropping histogram leaves 18 others, while the list
  // form gives the whole set and [] leaves none. Ruler is not named here and keeps the pick from
  // the first call, which the refused calls did not disturb.
  const Value chosen = *select(R"({"selection":{"histogram":false},"count":[]})");
  EXPECT_EQ(chosen["dataPoints"]["selection"].size(), 18u);
  EXPECT_EQ(chosen["dataPoints"]["count"], Value::array());
  EXPECT_EQ(chosen["dataPoints"]["ruler"], parse(R"(["label","angle"])"));
  EXPECT_EQ(chosen["columns"].size(), 21u);
  EXPECT_EQ(chosen["columns"][15], parse(R"j({"key":"grayMean","name":"Gray Value (Mean)"})j"));
  EXPECT_EQ((*select(R"({"reset":true})"))["dataPoints"], chosen["available"]);
}

TEST(LogCsv, FieldsAreQuotedAndFormulasDefused) {
  // The j delimiter is needed because the text holds a parenthesis followed by a quote, which
  // would end a plain raw string.
  std::vector<LogRow> rows = {
      {1, JsonBox(parse(R"j({"document":"a, \"b\".psd","label":"=cmd()","length":-2.5,"count":2,"area":2.0})j"))},
      {2, JsonBox(parse(R"({"label":"+1","histogram":[1,2,3],"source":"@x","scaleUnits":"\tmm","dateTime":null})"))}};
  const std::vector<const LogRow*> both = {&rows[0], &rows[1]};
  // Columns are the union of the keys in all rows, and a null dateTime still earns one. Text
  // starting with =, +, @ or a tab gets an apostrophe in front, but the number -2.5 does not.
  // Inner quotes are doubled and histogram bins are joined by blanks.
  EXPECT_EQ(cmds::analysis::log_csv(both),
            "Label,Date and Time,Document,Source,Scale Units,Count,Area,Histogram,Length\n"
            "'=cmd(),,\"a, \"\"b\"\".psd\",,,2,2.0,,-2.5\n"
            "'+1,,,'@x,'\tmm,,,1 2 3,\n");
  EXPECT_EQ(cmds::analysis::log_csv({}), "\n");
}

TEST_F(Scale, TheLogListsDeletesAndExportsRows) {
  // A level ruler from x = 0 to x = 10 gives the length 10.0 and angle 0.0 seen in the export.
  change([](doc::Document& d) { d.measurement.ruler = doc::analysis::Ruler{{0, 0}, {10, 0}, std::nullopt}; });
  for (int k = 0; k < 3; ++k) ok("image.analysis.recordMeasurements", R"({"source":"ruler","dateTime":"then"})");
  const Value listed = ok("measurementLog.list");
  EXPECT_EQ(listed["columns"], parse(R"(["label","dateTime","document","source","scale","scaleUnits","scaleFactor","length","angle"])"));
  EXPECT_EQ(listed["rows"][1]["values"]["label"], "Measurement 2");
  EXPECT_EQ(error("measurementLog.export", R"({"rows":[2,"x",-1]})"),
            "invalid parameters for `measurementLog.export`: `rows[1]` must be a number, not \"x\"");
  // Here -1 is a valid number that matches no row, so it is passed over and only row 2 is written.
  EXPECT_EQ(ok("measurementLog.export", R"({"rows":[2,-1]})")["csv"],
            "Label,Date and Time,Document,Source,Scale,Scale Units,Scale Factor,Length,Angle\n"
            "Measurement 2,then,cells.png,Ruler Tool,1 pixels = 1.0000 pixels,pixels,1.0,10.0,0.0\n");
  EXPECT_EQ(error("measurementLog.export", R"({"rows":"2"})"),
            "invalid parameters for `measurementLog.export`: `rows` must be an array, not \"2\"");
  EXPECT_EQ(ok("measurementLog.export")["rows"], 3);
  const std::string path = at("log.csv");
  EXPECT_EQ(ok("measurementLog.export", fmt::format(R"({{"path":"{}"}})", path)), parse(fmt::format(R"({{"path":"{}","rows":3}})", path)));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}).substr(0, 6), "Label,");
  EXPECT_EQ(ok("measurementLog.delete", R"({"rows":[999]})"), parse(R"({"deleted":0,"remaining":3})"));
  // The numbers are row ids, not positions: deleting 1 and 3 leaves the row with id 2.
  EXPECT_EQ(ok("measurementLog.delete", R"({"rows":[1,3]})"), parse(R"({"deleted":2,"remaining":1})"));
  EXPECT_EQ(error("measurementLog.delete", R"({"all":1})"),
            "invalid parameters for `measurementLog.delete`: `all` must be a boolean, not 1");
  EXPECT_EQ(error("measurementLog.delete", R"({"all":false})"),
            "invalid parameters for `measurementLog.delete`: pass `rows`: [ids] or `all`: true");
  // A malformed rows is refused even when all is true, so the row survives for the next call.
  EXPECT_EQ(error("measurementLog.delete", R"({"rows":"2","all":true})"),
            "invalid parameters for `measurementLog.delete`: `rows` must be an array, not \"2\"");
  EXPECT_EQ(ok("measurementLog.delete", R"({"all":true})"), parse(R"({"deleted":1,"remaining":0})"));
  EXPECT_EQ(error("measurementLog.delete", R"({"all":true})"),
            "command `measurementLog.delete` is not available right now: the Measurement Log is empty");
  // Ids go on where they stopped.
  EXPECT_EQ(ok("image.analysis.recordMeasurements", R"({"source":"count"})")["rows"][0]["id"], 4);
  // Four recordings and the deletions have not raised the count, so log work adds no steps of its
  // own.
  EXPECT_EQ(steps(), 1u);
}

}  // namespace
}  // namespace ostrel::engine
