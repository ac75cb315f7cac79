/*
 * Sets two kinds of view state, both kept in the session under the active document's id: the proof
 * setup in the colour state and the 32-bit preview options. A proof command goes from its id to a
 * ProofKind, then to the profile that kind needs, and only then is the document's proof view
 * changed. The preview command merges the given members into the stored options and answers with
 * the result.
 */
#include "proof_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::proof_cmds {

using namespace engine;

namespace {

using base::json::Value;

constexpr std::string_view PREVIEW_ID = "view.thirtyTwoBitPreviewOptions";

std::string_view method_word(Preview32Options::Method m) {
  return m == Preview32Options::Method::HighlightCompression ? "highlightCompression" : "exposureGamma";
}

// A JSON number as f32, clamped; out-of-range doubles saturate before the narrowing.
float clamped(const Value& v, float lo, float hi) {
  // Converting a double beyond the range of float is undefined, so the value is limited first:
  // 1e300 becomes the largest float and then, for an exposure, 20.
  constexpr double max = std::numeric_limits<float>::max();
  const auto f = static_cast<float>(std::clamp(v.get<double>(), -max, max));
  return std::clamp(f, lo, hi);
}

// The floats are widened for JSON, so a gamma of 0.1 reads back as about 0.1000000015.
Value preview_json(const Preview32Options& o) {
  return Value{{"method", method_word(o.method)},
               {"exposure", static_cast<double>(o.exposure)},
               {"gamma", static_cast<double>(o.gamma)}};
}

// The proof each row of the View > Proof Setup menu sets.
struct ProofRow {
  std::string_view id;
  ProofKind kind;
};
// Each kind is {tag, plate}, where the plate matters only under tag 1. The last part of each id
// equals what kind_word() returns for its kind, as with {1, 2} and "workingYellowPlate", so a new
// row needs a matching case there.
constexpr ProofRow PROOF_ROWS[] = {
    {"view.proofSetup.workingCyanPlate", {1, 0}},         {"view.proofSetup.workingMagentaPlate", {1, 1}},
    {"view.proofSetup.workingYellowPlate", {1, 2}},       {"view.proofSetup.workingBlackPlate", {1, 3}},
    {"view.proofSetup.workingCmyPlate", {2, 0}},          {"view.proofSetup.legacyMacintoshRgb", {3, 0}},
    {"view.proofSetup.colorBlindnessProtanopia", {4, 0}}, {"view.proofSetup.colorBlindnessDeuteranopia", {5, 0}},
};

}  // namespace

std::string kind_word(ProofKind kind) {
  switch (kind.tag) {
    case 1:
      switch (kind.plate) {
        case 0:
          return "workingCyanPlate";
        case 1:
          return "workingMagentaPlate";
        case 2:
          return "workingYellowPlate";
        default:
          return "workingBlackPlate";
      }
    case 2:
      return "workingCmyPlate";
    case 3:
      return "legacyMacintoshRgb";
    case 4:
      return "colorBlindnessProtanopia";
    case 5:
      return "colorBlindnessDeuteranopia";
    // Reached by tags outside 1 to 5, which no row of PROOF_ROWS uses.
    default:
      return "profile";
  }
}

// Expects `working_cmyk` to be set for tags 1 and 2; other kinds ignore it and leave the view's
// profile alone. After a cyan plate proof, choosing protanopia therefore still answers with the
// CMYK profile's description.
Value apply_kind(ColorState& color, std::uint64_t document, ProofKind kind,
                 std::shared_ptr<const cms::Profile> working_cmyk) {
  ProofView& view = color.proof_mut(document);
  if (kind.tag == 1 || kind.tag == 2) {
    view.setup.profile = std::move(working_cmyk);
    view.setup.profile_id = "working-cmyk";
  }
  view.setup.kind = kind;
  // Choosing a proof also switches proofing on; choosing the same one again does not switch it
  // off.
  view.proof_colors = true;
  std::optional<std::string> description;
  if (view.setup.profile) description = profile_description(*view.setup.profile);
  return Value{{"proof", kind_word(kind)},
               {"profile", description ? Value(*description) : Value()},
               {"proofColors", true}};
}

EngineResult<Value> set_kind(Session& session, ProofKind kind) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::shared_ptr<const cms::Profile> working_cmyk;
  // Resolved before the view is touched, so a failure leaves the previous proof in place.
  if (kind.tag == 1 || kind.tag == 2) {
    auto resolved = session.color.resolve("working-cmyk");
    if (!resolved) return fail(std::move(resolved.error()));
    working_cmyk = std::move(*resolved);
  }
  return apply_kind(session.color, state->document().id, kind, std::move(working_cmyk));
}

EngineResult<Value> preview_32(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::uint64_t id = state->document().id;
  const auto held = session.preview32.find(id);
  // Works on a copy of the stored options, or on defaults: members left out keep their values, and
  // an error return changes nothing in the session.
  Preview32Options options = held != session.preview32.end() ? held->second : Preview32Options{};
  if (params.is_object()) {
    if (const Value* m = engine::params::member(params, "method"); m && m->is_string()) {
      const auto& text = m->get_ref<const std::string&>();
      // Both spellings are accepted, but the answer always uses "exposureGamma".
      if (text == "exposureGamma" || text == "exposureAndGamma") {
        options.method = Preview32Options::Method::ExposureGamma;
      } else if (text == "highlightCompression") {
        options.method = Preview32Options::Method::HighlightCompression;
      } else {
        return fail(EngineError::invalid_params(
            std::string(PREVIEW_ID), fmt::format("method `{}` (exposureGamma|highlightCompression)", base::echoed(text))));
      }
    }
    // A value that is not a number is ignored and the old one kept, unlike an unknown method word,
    // which is an error. Out-of-range numbers are clamped: exposure 35 becomes 20 and gamma 0
    // becomes 0.1.
    if (const Value* e = engine::params::member(params, "exposure"); e && e->is_number()) {
      options.exposure = clamped(*e, -20.0f, 20.0f);
    }
    if (const Value* g = engine::params::member(params, "gamma"); g && g->is_number()) {
      options.gamma = clamped(*g, 0.1f, 9.99f);
    }
  }
  // Also reached without params, so an empty call answers with the current options.
  session.preview32[id] = options;
  return preview_json(options);
}

// Serves as the availability check of the preview command; the error text says why it is
// unavailable.
std::expected<void, std::string> is_32(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (state->document().depth != color::SampleType::F32) {
    return std::unexpected(std::string("32-bit Preview Options apply to 32-bit documents"));
  }
  return {};
}

EngineResult<Value> set_proof(Session& session, std::string_view id, const Value&) {
  for (const ProofRow& row : PROOF_ROWS) {
    if (row.id == id) return set_kind(session, row.kind);
  }
  // Reached only when an id is bound to this handler but has no row in the table.
  return fail(EngineError::unknown_command(std::string(id)));
}

}  // namespace ostrel::cmds::proof_cmds
