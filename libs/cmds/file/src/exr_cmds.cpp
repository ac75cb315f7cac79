// OpenEXR parts as layers: what a multi-part file offers, and opening the chosen parts and channel
// groups as one document; the colour-space tag OpenEXR documents get on open; and the scanner
// import, which this platform does not have.
#include <fmt/format.h>

#include <algorithm>

#include "file_cmds.hpp"
#include "open_bytes.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/write.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/exr_parts.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// The rest of every key that starts with the prefix and holds true, in key order.
std::vector<std::string> selected(const Value& params, std::string_view prefix) {
  // With the prefix "part/", the entry "part/beauty": true yields "beauty". Entries that are false
  // or not boolean are left out, and params that are not an object yield an empty list.
  std::vector<std::string> out;
  if (!params.is_object()) return out;
  for (const auto& [key, value] : params.items()) {
    if (!key.starts_with(prefix)) continue;
    const Value* v = engine::params::member(params, key);
    if (v->is_boolean() && v->get<bool>()) out.push_back(key.substr(prefix.size()));
  }
  return out;
}

// Gives the word that callers see for an entry's kind, so changing one changes the command's
// answer.
std::string_view kind_name(io::exr_parts::Entry::Kind kind) {
  switch (kind) {
    case io::exr_parts::Entry::Kind::Part:
      return "part";
    case io::exr_parts::Entry::Kind::Group:
      return "group";
    case io::exr_parts::Entry::Kind::Cryptomatte:
      return "cryptomatte";
  }
  // Reached only by a value outside the enumeration; the switch covers each named kind.
  return "part";
}

// Reads the file and lists its entries without opening a document or touching the session.
EngineResult<Value> exr_parts(Session&, const Value& params) {
  auto path = str_param(params, "path", "file.exrParts");
  if (!path) return fail(std::move(path.error()));
  auto bytes = read_file(*path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto entries = io::exr_parts::entries(*bytes);
  // The path goes in front of the reader's message so that the user can tell which file failed.
  if (!entries) return fail(EngineError::failed(fmt::format("{}: {}", *path, entries.error().message())));
  Value out = Value::array();
  for (const io::exr_parts::Entry& e : *entries) {
    // Entries without objects or a view get null there, so the same seven keys are present in
    // every answer.
    out.push_back(Value{{"channels", e.channels},
                        {"height", e.height},
                        {"kind", kind_name(e.kind)},
                        {"name", e.name},
                        {"objects", e.objects ? Value(*e.objects) : Value(nullptr)},
                        {"view", e.view ? Value(*e.view) : Value(nullptr)},
                        {"width", e.width}});
  }
  return out;
}

// Builds a selection from params, imports the chosen parts into a document, tags its colour space
// and hands it to the session. The selection is checked before the file is read, so a wrong view
// fails without file access.
EngineResult<Value> open_exr_parts(Session& session, const Value& params) {
  constexpr std::string_view ID = "file.openExrParts";
  auto path = str_param(params, "path", ID);
  if (!path) return fail(std::move(path.error()));
  io::exr_parts::Selection selection;
  // A view that is missing or not a string leaves the selection's own default; a string must be
  // one of the three words exactly, in lower case.
  if (const Value* v = engine::params::member(params, "view"); v && v->is_string()) {
    const std::string& view = v->get_ref<const std::string&>();
    if (view != "both" && view != "left" && view != "right")
      return fail(EngineError::invalid_params(
          std::string(ID), fmt::format("view is \"{}\"; it is \"both\", \"left\" or \"right\"", view)));
    selection.view = view;
  }
  // Choices arrive as flat keys, such as "part/name": true, rather than as lists.
  selection.parts = selected(params, "part/");
  selection.groups = selected(params, "group/");
  const Value* precomp = engine::params::member(params, "precomp");
  selection.precomp = precomp && precomp->is_boolean() && precomp->get<bool>();
  auto bytes = read_file(*path);
  if (!bytes) return fail(std::move(bytes.error()));
  auto imported = io::exr_parts::import(stem(*path), *bytes, selection);
  if (!imported) return fail(EngineError::failed(fmt::format("{}: {}", *path, imported.error().message())));
  const Value* aces = engine::prefs::get_path(session.prefs_view(), "fileHandling.exrAcesCg");
  // Tagging has to come before open_document, because the document is moved into the session
  // there.
  tag_exr_colorspace(aces && aces->is_boolean() && aces->get<bool>(), *path, imported->document);
  auto [index, color] = session.open_document(std::move(imported->document), std::filesystem::path(*path));
  // Only the document was moved out of the import result, so its warnings can still be taken here.
  return Value{{"color", std::move(color)}, {"document", index}, {"warnings", std::move(imported->warnings)}};
}

// Answers with a success that says the feature is unavailable, so a caller can show the note
// instead of handling an error.
EngineResult<Value> wia_support(Session&, const Value&) {
  return Value{{"available", false},
               {"devices", Value::array()},
               {"note", "WIA scanner/camera import is available on Windows only"}};
}

// Gives the encoded profile for one of two built-in spaces. The reference stays valid until the
// program ends, since the vectors are function statics.
const std::vector<std::uint8_t>& builtin_bytes(cms::Builtin id) {
  // Encoded once: the comparison runs on every EXR open.
  static const std::vector<std::uint8_t> linear =
      cms::write::encode(*cms::Builtin(cms::Builtin::LinearSrgb).profile());
  static const std::vector<std::uint8_t> aces =
      cms::write::encode(*cms::Builtin(cms::Builtin::AcesCg).profile());
  // Any ID other than LinearSrgb gets the AcesCg bytes, so another space needs a static and a case
  // of its own.
  return id == cms::Builtin::LinearSrgb ? linear : aces;
}

}  // namespace

// Swaps a linear sRGB profile for ACEScg on an OpenEXR document when the preference asks for it. A
// document with no profile, or with one of other bytes, keeps what it has.
void tag_exr_colorspace(bool aces_cg, std::string_view path, doc::Document& document) {
  // A shorter path cannot end in .exr, and the subtraction below would wrap around and make substr
  // throw.
  if (path.size() < 4) return;
  std::string tail(path.substr(path.size() - 4));
  // Lowers ASCII letters only, whatever the locale, so .EXR and .exr are treated alike.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (tail != ".exr" || !aces_cg) return;
  // The profiles are compared byte for byte, so only the exact built-in encoding counts as linear
  // sRGB. The cheap tests above come first, so profiles are not encoded for files that cannot
  // match.
  if (!document.icc_profile || *document.icc_profile != builtin_bytes(cms::Builtin::LinearSrgb)) return;
  // The pointer is replaced rather than the bytes it leads to, so anything else sharing the old
  // profile is unaffected.
  document.icc_profile =
      std::make_shared<const std::vector<std::uint8_t>>(builtin_bytes(cms::Builtin::AcesCg));
}

void install_exr(engine::Installer& in) {
  using engine::commands::always;
  // These commands need no open document: they start from a path, or in the last case from
  // nothing.
  in.bind("file.exrParts", always, exr_parts).own_words("file.exrParts", {"path"});
  in.bind("file.openExrParts", always, open_exr_parts).own_words("file.openExrParts", {"path"});
  in.bind("file.import.wiaSupport", always, wia_support);
}

}  // namespace ostrel::cmds::file_cmds
