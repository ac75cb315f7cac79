/*
 * Checks the 32-bit preview options and the proof simulations of a document, and the JSON of a
 * monitor's status. Most tests run commands through the session and compare the complete JSON or
 * error text, then look at the records kept in `session.preview32` and `session.color.proofs`. Two
 * handlers are also called directly, to test what they do without the checks of the dispatch.
 * Options and proofs belong to single documents, so several tests depend on which one is open or
 * active.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/session.hpp"
#include "proof_cmds.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;

constexpr const char* PREVIEW = "view.thirtyTwoBitPreviewOptions";

std::size_t open(Session& session, color::SampleType depth) {
  return session.add_document(doc::Document("Doc", 8, 8, color::ColorMode::Rgb, depth), std::nullopt);
}

// The result and the error message share one string type, so a test can expect either. The
// parameters must be valid JSON because the parse result is dereferenced unchecked.
std::string run(Session& session, const char* id, const char* params) {
  auto r = session.execute(id, *base::json::parse(params));
  return r ? r->dump() : r.error().message();
}

// Exposure is held within -20 to 20 and gamma within 0.1 to 9.99. The values are kept in single
// precision, so 0.1 is printed as 0.10000000149011612.
TEST(Preview32, StoresClampedOptionsPerDocument) {
  Session session;
  open(session, color::SampleType::F32);
  EXPECT_EQ(run(session, PREVIEW, "null"), R"({"exposure":0.0,"gamma":1.0,"method":"exposureGamma"})");
  // Even a call without parameters creates the record of the document, filled with defaults.
  EXPECT_EQ(session.preview32.size(), 1u);
  EXPECT_EQ(run(session, PREVIEW, R"({"exposure": 25, "gamma": 0})"),
            R"({"exposure":20.0,"gamma":0.10000000149011612,"method":"exposureGamma"})");
  EXPECT_EQ(
      run(session, PREVIEW, R"({"method": "highlightCompression", "exposure": -1e300, "gamma": 1e300})"),
      R"({"exposure":-20.0,"gamma":9.989999771118164,"method":"highlightCompression"})");
  // A value of the wrong type and an unknown word store nothing.
  const Preview32Options before = session.preview32.begin()->second;
  // Both values are wrong here, and exposure is the one reported. The next call shows the message
  // for the method alone.
  EXPECT_EQ(run(session, PREVIEW, R"({"method": 3, "exposure": "2"})"),
            "invalid parameters for `view.thirtyTwoBitPreviewOptions`: `exposure` must be a number, not \"2\"");
  EXPECT_EQ(run(session, PREVIEW, R"({"method": 3})"),
            "invalid parameters for `view.thirtyTwoBitPreviewOptions`: `method` must be a string, not 3");
  EXPECT_EQ(session.preview32.begin()->second, before);
  // The exposure of 1 is valid, but the unknown method refuses the whole call, so the stored
  // options stay as they were.
  EXPECT_EQ(run(session, PREVIEW, R"({"method": "Exposure", "exposure": 1})"),
            "invalid parameters for `view.thirtyTwoBitPreviewOptions`: method `Exposure` "
            "(exposureGamma|highlightCompression)");
  EXPECT_EQ(session.preview32.begin()->second, before);
  // "exposureAndGamma" is accepted as a second spelling and is returned as "exposureGamma". Gamma
  // was not given and keeps its value of 9.99 from the earlier call.
  EXPECT_EQ(run(session, PREVIEW, R"({"method": "exposureAndGamma", "exposure": 1.5})"),
            R"({"exposure":1.5,"gamma":9.989999771118164,"method":"exposureGamma"})");

  // Another 32-bit document starts from the defaults and leaves the first one alone.
  open(session, color::SampleType::F32);
  EXPECT_EQ(run(session, PREVIEW, R"({"gamma": 2.2})"),
            R"({"exposure":0.0,"gamma":2.200000047683716,"method":"exposureGamma"})");
  // Back on the first document, an empty object changes nothing and so reads the stored options.
  ASSERT_TRUE(session.set_active(0));
  EXPECT_EQ(run(session, PREVIEW, "{}"),
            R"({"exposure":1.5,"gamma":9.989999771118164,"method":"exposureGamma"})");

  // A closed document's options go with it.
  ASSERT_EQ(session.preview32.size(), 2u);
  session.close(0);
  EXPECT_EQ(session.preview32.size(), 1u);
}

TEST(Preview32, OnlyFor32BitDocuments) {
  Session session;
  EXPECT_EQ(run(session, PREVIEW, "{}"),
            "command `view.thirtyTwoBitPreviewOptions` is not available right now: no document open");
  // Called directly, the handler is not covered by the availability check of the dispatch; it
  // finds the missing document itself and returns the plain error.
  EXPECT_EQ(proof_cmds::preview_32(session, Value()).error(), EngineError::no_document());
  for (color::SampleType depth : {color::SampleType::U8, color::SampleType::U16}) {
    open(session, depth);
    EXPECT_EQ(run(session, PREVIEW, "{}"),
              "command `view.thirtyTwoBitPreviewOptions` is not available right now: 32-bit Preview Options "
              "apply to "
              "32-bit documents");
  }
  // The refused calls must not leave a record behind, not even one of defaults.
  EXPECT_TRUE(session.preview32.empty());
}

TEST(ProofSetup, SimulationsSwitchProofColorsOn) {
  Session session;
  EXPECT_EQ(
      run(session, "view.proofSetup.colorBlindnessProtanopia", "{}"),
      "command `view.proofSetup.colorBlindnessProtanopia` is not available right now: no document open");
  open(session, color::SampleType::U8);
  const std::uint64_t id = session.active_doc()->document().id;
  // A new proof record starts with the built-in coated CMYK profile.
  EXPECT_EQ(run(session, "view.proofSetup.colorBlindnessProtanopia", "{}"),
            R"j({"profile":"Zelvora Ostrel Coated CMYK (synthetic, 300% TAC, medium GCR)",)j"
            R"("proof":"colorBlindnessProtanopia","proofColors":true})");
  // The record is filed under the document's id; `at` throws if the command has not created it.
  const ProofView& view = session.color.proofs.at(id);
  // Kind 4 is the protanopia simulation. It does not replace the profile, so the identifier
  // checked below is the one a new record starts with.
  EXPECT_EQ(view.setup.kind, (ProofKind{4, 0}));
  EXPECT_TRUE(view.proof_colors);
  EXPECT_EQ(view.setup.profile_id, "working-cmyk");
  EXPECT_TRUE(view.setup.bpc);
  EXPECT_FALSE(view.setup.simulate_paper);
}

TEST(ProofSetup, PlateProofsTakeTheWorkingCmykProfileOfTheSettings) {
  Session session;
  open(session, color::SampleType::U8);
  const std::string press = ostrel::sample_files::sample_path("icc/lcms_test1_cmyk_v2.icc").string();
  session.color.settings.working_cmyk = press;
  const Value plate = *session.execute("view.proofSetup.workingBlackPlate", Value::object());
  // Only one document is open, so the first record is its own.
  const ProofView& view = session.color.proofs.begin()->second;
  ASSERT_TRUE(view.setup.profile);
  EXPECT_EQ(plate["profile"], view.setup.profile->description);
  // Two profiles could share a description, so the contents are compared with a fresh reading of
  // the same file.
  EXPECT_EQ(view.setup.profile->content_hash(), (*resolve_profile(press))->content_hash());
  // A working CMYK setting that names no CMYK profile falls back to the built-in one.
  for (const char* setting : {"srgb", "no-such-profile", "/no/such/file.icc"}) {
    // One setting names an RGB profile, one is an unknown word and one a path without a file. In
    // each case the command succeeds with the built-in profile.
    session.color.settings.working_cmyk = setting;
    // The expected text has a bracket followed by a quotation mark, which would end a plain raw
    // string; the j in the delimiter prevents that.
    EXPECT_EQ(run(session, "view.proofSetup.workingCmyPlate", "{}"),
              R"j({"profile":"Zelvora Ostrel Coated CMYK (synthetic, 300% TAC, medium GCR)",)j"
              R"("proof":"workingCmyPlate","proofColors":true})")
        << setting;
  }
}

TEST(ProofSetup, PlateKindsTakeTheWorkingProfileAndTheOthersKeepTheirs) {
  ColorState color;
  cms::Profile press;
  press.color_space = cms::ColorSpace::Cmyk;
  press.description = "press";
  // The profile is copied into the shared object, so changing the description of `press`
  // afterwards gives a second, different profile.
  auto working = std::make_shared<const cms::Profile>(press);
  press.description = "custom";
  auto custom = std::make_shared<const cms::Profile>(press);
  // No session is needed: this makes the record for document 7, and the reference shows what
  // `apply_kind` changes in it.
  ProofView& view = color.proof_mut(7);
  view.setup.profile = custom;
  view.setup.profile_id = "/profiles/press.icc";
  view.setup.intent = cms::Intent::Perceptual;

  // A null working profile is fine for this kind, since only plate kinds take it. The custom
  // profile and its identifier stay.
  EXPECT_EQ(proof_cmds::apply_kind(color, 7, {4, 0}, nullptr)["proof"], "colorBlindnessProtanopia");
  EXPECT_EQ(view.setup.profile, custom);
  EXPECT_EQ(view.setup.profile_id, "/profiles/press.icc");

  // Kind 1 with plate 3 is the black plate. It replaces profile and identifier together.
  EXPECT_EQ(proof_cmds::apply_kind(color, 7, {1, 3}, working)["proof"], "workingBlackPlate");
  EXPECT_EQ(view.setup.profile, working);
  EXPECT_EQ(view.setup.profile_id, "working-cmyk");
  EXPECT_EQ(view.setup.kind, (ProofKind{1, 3}));
  EXPECT_EQ(view.setup.intent, cms::Intent::Perceptual);  // left as it was
  EXPECT_TRUE(view.proof_colors);

  // The second number selects the plate for kind 1, from 0 for cyan. A number past the last plate,
  // such as 9, also reads as black.
  const std::pair<ProofKind, const char*> words[] = {
      {{0, 0}, "profile"},
      {{1, 0}, "workingCyanPlate"},
      {{1, 1}, "workingMagentaPlate"},
      {{1, 2}, "workingYellowPlate"},
      {{1, 9}, "workingBlackPlate"},
      {{2, 0}, "workingCmyPlate"},
      {{3, 0}, "legacyMacintoshRgb"},
      {{5, 0}, "colorBlindnessDeuteranopia"},
  };
  for (const auto& [kind, word] : words) EXPECT_EQ(proof_cmds::kind_word(kind), word);
}

TEST(MonitorStatusJson, DetectionAndAbsentFields) {
  // The fields are set by position, so their order must match the struct. Empty optional fields
  // are written as null and not left out.
  MonitorStatus status{"auto",
                       "fallback",
                       std::nullopt,
                       "sRGB IEC61966-2.1",
                       std::nullopt,
                       "00ff00ff00ff00ff",
                       MonitorDetection::failed("no display"),
                       "this platform doesn't report display profiles"};
  EXPECT_EQ(
      to_json(status).dump(),
      R"({"detection":{"reason":"no display","state":"failed"},"display":null,"fingerprint":"00ff00ff00ff00ff",)"
      R"("profile":"sRGB IEC61966-2.1","profileName":null,"reason":"this platform doesn't report display profiles",)"
      R"("requested":"auto","source":"fallback"})");
  // A reason is written for the failed and retained states. For a found display it is dropped even
  // when one is set, and the key is absent instead of null.
  EXPECT_EQ(to_json(MonitorDetection{MonitorDetection::State::Found, "ignored"}).dump(),
            R"({"state":"found"})");
  EXPECT_EQ(to_json(MonitorDetection::retained("stale")).dump(), R"({"reason":"stale","state":"retained"})");
  // A default detection counts as unsupported.
  EXPECT_EQ(to_json(MonitorDetection{}).dump(), R"({"state":"unsupported"})");
}

}  // namespace
}  // namespace ostrel::engine
