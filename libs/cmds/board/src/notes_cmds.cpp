// Notes pinned to the canvas: add, edit or move, delete, list, and import from another file.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "board_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utc_time.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::cmds::board {
namespace {

using doc::analysis::Note;
using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

// "D:" and the fourteen digits of the current UTC time, then "Z".
std::string pdf_date() {
  // The first 19 characters of an ISO time end at the seconds. Without the cut, the digits of a
  // fraction would be added to the date as well.
  const std::string now = base::now_iso().substr(0, 19);
  std::string digits;
  for (char c : now)
    if (c >= '0' && c <= '9') digits += c;
  return "D:" + digits + "Z";
}

// A note does not know its own place in the list, so the caller passes the index. The colour is
// converted to RGB here, whatever mode it is stored in.
Value note_json(const Note& n, std::size_t index) {
  const auto c = n.color.to_rgb();
  return Value{{"author", n.author},
               {"color", Value::array({double{c[0]}, double{c[1]}, double{c[2]}})},
               {"index", index},
               {"modified", n.modified},
               {"open", n.open},
               {"position", Value::array({n.position.x, n.position.y})},
               {"text", n.text}};
}

Value list_json(const std::vector<Note>& notes) {
  Value list = Value::array();
  // The index is simply the current position, the same number that `notes.set` and `notes.delete`
  // take. It is not a lasting id: after note 1 of three is deleted, the former note 2 is listed as
  // 1.
  for (std::size_t i = 0; i < notes.size(); ++i) list.push_back(note_json(notes[i], i));
  return Value{{"notes", std::move(list)}};
}

// Callers use this only when `color` is present, so leaving it out keeps the colour a note already
// has. The fourth component from `color_param` is not used.
color::Color note_color(const Value& params) {
  const color::Color fallback = Note::default_color();
  const auto c = engine::params::color_param(params, "color", {fallback.c[0], fallback.c[1], fallback.c[2], 1});
  return {color::ColorMode::Rgb, {c[0], c[1], c[2], 0}, 1};
}

// With three notes, 0 to 2 are accepted; a fraction, a text or a negative number gets the same
// error as a missing index. Success also means that a document is open, which `notes_set` relies
// on when it reads the note.
EngineResult<std::size_t> index_of(const Session& session, const Value& params, std::string_view id) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* v = member(params, "index");
  const auto index = v && v->is_number_integer() ? engine::params::non_negative(*v) : std::nullopt;
  if (!index) return fail(bad(id, "pass `index`"));
  const std::size_t count = state->document().notes.size();
  if (*index >= count) return fail(bad(id, fmt::format("no note {} (the document has {})", *index, count)));
  return static_cast<std::size_t>(*index);
}

void shift(Note& n, double dx, double dy) {
  n.position = {n.position.x + dx, n.position.y + dy};
  // The popup holds two corners as x, y, x, y. Adding the same distance to both keeps its size and
  // its offset from the note.
  n.popup = {n.popup[0] + dx, n.popup[1] + dy, n.popup[2] + dx, n.popup[3] + dy};
}

}  // namespace

std::expected<void, std::string> has_notes(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (state->document().notes.empty()) return std::unexpected(std::string("the document has no notes"));
  return {};
}

EngineResult<Value> notes_add(Session& session, const Value& params) {
  constexpr std::string_view ID = "notes.add";
  const Value* x = member(params, "x");
  const Value* y = member(params, "y");
  if (!x || !y || !x->is_number() || !y->is_number()) return fail(bad(ID, "pass `x` and `y`"));
  const double px = x->get<double>(), py = y->get<double>();
  if (!std::isfinite(px) || !std::isfinite(py)) return fail(bad(ID, "coordinates must be finite"));
  Note note;
  if (const Value* a = member(params, "author"); a && a->is_string()) note.author = a->get<std::string>();
  if (const Value* t = member(params, "text"); t && t->is_string()) note.text = t->get<std::string>();
  const Value* open = member(params, "open");
  // A note starts open unless `open` is explicitly false; a missing value or one of another type
  // counts as true.
  note.open = !(open && open->is_boolean()) || open->get<bool>();
  if (member(params, "color")) note.color = note_color(params);
  note.position = {px, py};
  // The popup is 240 by 140 and starts 20 to the right of and below the note. A note at (100, 50)
  // gets (120, 70, 360, 190).
  note.popup = {px + 20, py + 20, px + 260, py + 160};
  note.modified = pdf_date();
  std::size_t index = 0;
  auto done = session.edit("New Note", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    // The size before the append is the new note's index, so it has to be read first.
    index = d.notes.size();
    d.notes.push_back(note);
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"index", index}, {"note", note_json(note, index)}};
}

EngineResult<Value> notes_set(Session& session, const Value& params) {
  constexpr std::string_view ID = "notes.set";
  auto index = index_of(session, params, ID);
  if (!index) return fail(std::move(index.error()));
  // This is a copy, not a reference, because the edit replaces the stored note and the old values
  // are still needed for comparison.
  const Note old = session.active_doc()->document().notes[*index];
  Note note = old;
  if (const Value* t = member(params, "text"); t && t->is_string()) note.text = t->get<std::string>();
  if (const Value* a = member(params, "author"); a && a->is_string()) note.author = a->get<std::string>();
  if (member(params, "color")) note.color = note_color(params);
  if (const Value* o = member(params, "open"); o && o->is_boolean()) note.open = o->get<bool>();
  const Value* x = member(params, "x");
  const Value* y = member(params, "y");
  // Either coordinate can be given alone; the other then keeps its old value.
  const bool take_x = x && x->is_number(), take_y = y && y->is_number();
  if (take_x || take_y) {
    const double nx = take_x ? x->get<double>() : old.position.x, ny = take_y ? y->get<double>() : old.position.y;
    if (!std::isfinite(nx) || !std::isfinite(ny)) return fail(bad(ID, "coordinates must be finite"));
    shift(note, nx - old.position.x, ny - old.position.y);
    // Adding the difference back can miss the requested value by a rounding error, so the position
    // is set to it exactly.
    note.position = {nx, ny};
    // Finite positions do not guarantee a finite result: a move from -1.5e308 to 1.5e308 overflows
    // to infinity, which would end up in the popup.
    if (!std::ranges::all_of(note.popup, [](double v) { return std::isfinite(v); }))
      return fail(bad(ID, "the move is too far: the note popup would leave the representable range"));
  }
  // Only a new text or author renews the date; moving, recolouring or opening a note does not.
  // Renewing it every time would also defeat the comparison below, which avoids a history step
  // when nothing changed.
  if (note.text != old.text || note.author != old.author) note.modified = pdf_date();
  if (note == old) return Value{{"changed", false}, {"index", *index}, {"note", note_json(old, *index)}};
  // A move decides the step's name, even if the text changes in the same call.
  const bool moved = note.position != old.position;
  auto done = session.edit(moved ? "Move Note" : "Edit Note", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    d.notes[*index] = note;
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"changed", true}, {"index", *index}, {"note", note_json(note, *index)}};
}

EngineResult<Value> notes_delete(Session& session, const Value& params) {
  // Only a real boolean true deletes everything; any other `all` is ignored and an index is
  // required.
  if (const Value* all = member(params, "all"); all && all->is_boolean() && all->get<bool>()) {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    // The count is taken before the edit, as the list is empty afterwards.
    const std::size_t count = state->document().notes.size();
    auto done = session.edit("Delete All Notes", [&](doc::Document& d, std::optional<doc::LayerId>&) {
      d.notes.clear();
      return EngineResult<void>{};
    });
    if (!done) return fail(std::move(done.error()));
    return Value{{"deleted", count}, {"remaining", 0}};
  }
  auto index = index_of(session, params, "notes.delete");
  if (!index) return fail(std::move(index.error()));
  std::size_t remaining = 0;
  auto done = session.edit("Delete Note", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    d.notes.erase(d.notes.begin() + static_cast<std::ptrdiff_t>(*index));
    remaining = d.notes.size();
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"deleted", 1}, {"remaining", remaining}};
}

EngineResult<Value> notes_list(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  return list_json(state->document().notes);
}

// The other file is read and opened in full, but only its notes are used. They are moved onto this
// canvas and appended in a single step.
EngineResult<Value> notes_import(Session& session, const Value& params) {
  const Value* path_v = member(params, "path");
  if (!path_v || !path_v->is_string()) return fail(bad("file.import.notes", "pass `path` (.psd, .psb or .ostrel)"));
  const std::string path = path_v->get<std::string>();
  auto bytes = file_routines::read_file(path);
  if (!bytes) return fail(std::move(bytes.error()));
  std::string name = base::utf8_lossy(io::file_name(path));
  // A path that ends without a file name falls back to the whole path, so messages still have
  // something to show.
  if (name.empty()) name = path;
  auto opened = file_routines::import(session, name, *bytes);
  if (!opened) return fail(std::move(opened.error()));
  std::vector<Note> notes = std::move(opened->document.notes);
  if (notes.empty()) return fail(EngineError::failed(fmt::format("{} has no notes", name)));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const double w = state->document().size.width, h = state->document().size.height;
  for (Note& n : notes) {
    // Notes are pulled back to at least 16 from the right edge and 20 from the bottom. On an 800
    // by 600 canvas, (900, -5) becomes (784, 0) and the popup moves by (-116, 5). The inner
    // maximum keeps the upper bound from going below 0 on a tiny canvas, because `std::clamp`
    // needs ordered bounds.
    const double x = std::clamp(n.position.x, 0.0, std::max(w - 16, 0.0));
    const double y = std::clamp(n.position.y, 0.0, std::max(h - 20, 0.0));
    shift(n, x - n.position.x, y - n.position.y);
    n.position = {x, y};
  }
  const std::size_t imported = notes.size();
  auto done = session.edit("Import Notes", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    // Appending leaves the indexes of the existing notes unchanged.
    d.notes.insert(d.notes.end(), notes.begin(), notes.end());
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  // The list is read again after the edit and covers all the document's notes; the last `imported`
  // entries are the new ones.
  Value out = list_json(session.active_doc()->document().notes);
  out["imported"] = imported;
  return out;
}

}  // namespace ostrel::cmds::board
