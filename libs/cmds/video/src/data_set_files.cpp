// Data sets read from CSV text, and one exported image file per data set.

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/io.hpp"
#include "video_cmds.hpp"

namespace ostrel::cmds::video {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;
using namespace doc::variables;

constexpr std::string_view IMPORT = "file.import.variableDataSets";
constexpr std::string_view EXPORT = "file.export.dataSetsAsFiles";

// Covers space and the range from tab to carriage return, independent of locale. Empty text counts
// as blank, which the record filter and the naming of sets rely on.
bool is_blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The result is a view into the argument, so it must not outlive that text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.substr(0, 1))) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.substr(text.size() - 1))) text.remove_suffix(1);
  return text;
}

// Only A to Z change. Bytes of multi-byte UTF-8 characters lie outside that range and pass through
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty, as an empty string is found at every
// position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Turns one CSV field into a value of the kind its column's variable has; a header that names no
// variable gives nothing and its column is ignored. Visibility is trimmed and compared without
// case, so " Yes " is on and an unknown word is off. Text and pixel paths are kept exactly as
// written, spaces included.
std::optional<DataValue> cell_value(const std::vector<VariableDef>& defs, const std::string& header,
                                    const std::string& field) {
  const auto def = std::ranges::find(defs, header, &VariableDef::name);
  if (def == defs.end()) return std::nullopt;
  if (std::holds_alternative<Visibility>(def->kind)) {
    const std::string word = ascii_lower(trimmed(field));
    const bool on = word == "1" || word == "on" || word == "yes" || word == "true" || word == "visible";
    return DataValue{header, VisibilityValue{on}};
  }
  if (std::holds_alternative<TextReplacement>(def->kind)) return DataValue{header, TextValue{field}};
  return DataValue{header, PixelsValue{field}};
}

}  // namespace

// Cuts the text at line breaks outside quotes and drops blank records. The records are views into
// `text`, which must stay alive while they are used. A quote that is never closed joins the rest
// of the text into one record.
std::vector<std::string_view> csv_records(std::string_view text) {
  std::vector<std::string_view> records;
  const auto keep = [&](std::string_view record) {
    if (!is_blank(record)) records.push_back(record);
  };
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      // A doubled quote inside a quoted field flips the flag twice and so leaves it unchanged; no
      // special case is needed here. The quotes themselves stay in the record for `split_csv` to
      // interpret.
      quoted = !quoted;
    } else if (text[i] == '\n' && !quoted) {
      std::string_view record = text.substr(start, i - start);
      if (record.ends_with('\r')) record.remove_suffix(1);
      keep(record);
      start = i + 1;
    }
  }
  // The last record needs no line break after it.
  if (start < text.size()) keep(text.substr(start));
  return records;
}

// Splits one record and removes its quoting: `a,"b,""c""",` gives the three fields `a`, `b,"c"`
// and an empty one. The result has at least one field even for an empty record, so callers may use
// `front()` without a check.
std::vector<std::string> split_csv(std::string_view record, char delimiter) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < record.size() && record[i + 1] == '"') {
        field += '"';
        // Steps over the second quote of the pair, which would otherwise be taken as the closing
        // one.
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      fields.push_back(std::move(field));
      // A moved-from string has unspecified content, so it is emptied before the next field is
      // gathered.
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

// Reads the first record as the header and the others as one data set each. The document is
// replaced only after the whole text has been read, so an error leaves its old sets in place.
EngineResult<Value> import_data_sets_text(Session& session, std::string_view text, const Value& params) {
  const std::string* delimiter_text = text_at(params, "delimiter");
  // Only the first byte of the given text is used; an absent or empty one means a comma.
  const char delimiter = delimiter_text && !delimiter_text->empty() ? delimiter_text->front() : ',';
  // A byte order mark would otherwise become part of the first header, which would then match
  // neither `dataset` nor a variable's name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // This refers into the live document and stays valid because the document is not replaced until
  // the sets are complete.
  const std::vector<VariableDef>& defs = state->document().variables.defs;
  const std::vector<std::string_view> records = csv_records(text);
  if (records.empty()) return fail(bad(IMPORT, "empty CSV"));
  const std::vector<std::string> header = split_csv(records.front(), delimiter);
  // The first column holds set names when its header is blank or `dataset` in any case. Otherwise
  // it is an ordinary variable column and the names are generated.
  const bool named = is_blank(header.front()) || ascii_lower(header.front()) == "dataset";
  std::vector<DataSet> sets;
  for (std::size_t n = 1; n < records.size(); ++n) {
    const std::vector<std::string> fields = split_csv(records[n], delimiter);
    DataSet set;
    // The number counts non-blank records after the header, so the second one without a name
    // becomes "Data Set 2", whether or not the first had one.
    set.name = named && !is_blank(fields.front()) ? fields.front() : fmt::format("Data Set {}", n);
    // Stops at the shorter of the two rows: fields beyond the header are dropped, and a short row
    // gives its set no value for the missing columns.
    for (std::size_t k = named ? 1 : 0; k < header.size() && k < fields.size(); ++k) {
      if (auto value = cell_value(defs, header[k], fields[k])) set.values.push_back(std::move(*value));
    }
    sets.push_back(std::move(set));
  }
  doc::Document changed = state->document();
  changed.variables.data_sets = std::move(sets);
  const std::size_t imported = changed.variables.data_sets.size();
  replace_document(*state, std::move(changed));
  return Value{{"imported", imported}};
}

// Reads the file and hands its text on with the same `params`, so `delimiter` works here too. The
// bytes are checked as UTF-8 first, since names and text values are taken from them unchanged.
EngineResult<Value> import_data_sets(Session& session, const Value& params) {
  const std::string* path = text_at(params, "path");
  if (!path) return fail(bad(IMPORT, "need `path`"));
  auto bytes = file_routines::read_file_as(*path, *path);
  if (!bytes) return fail(std::move(bytes.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::is_utf8(text))
    return fail(EngineError::failed(fmt::format("read `{}`: stream did not contain valid UTF-8", *path)));
  return import_data_sets_text(session, text, params);
}

// Writes one file per chosen data set, each from its own copy of the document. Sets, file names,
// name clashes and hook permission are all settled before the first write, so those refusals leave
// nothing on disk.
EngineResult<Value> export_data_sets(Session& session, const Value& params) {
  const std::string* dir = text_at(params, "dir");
  if (!dir) return fail(bad(EXPORT, "need `dir`"));
  const std::string* format_text = text_at(params, "format");
  const std::string format = format_text ? *format_text : "png";
  // The format ends the file name: it may not lead out of the folder.
  if (!file_routines::one_component(format))
    return fail(bad(EXPORT, fmt::format("`format` must be a file extension, not `{}`", format)));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const Variables variables = document.variables;
  std::vector<const DataSet*> chosen;
  const Value* wanted = member(params, "dataSets");
  // Without a `dataSets` array every set is exported. With one, the sets it names are taken in the
  // document's order, names that match nothing are passed over, and an empty array ends in the
  // error below.
  for (const DataSet& set : variables.data_sets) {
    const bool named = wanted && wanted->is_array() &&
                       std::ranges::any_of(*wanted, [&](const Value& v) { return v.is_string() && v == set.name; });
    if (!wanted || !wanted->is_array() || named) chosen.push_back(&set);
  }
  if (chosen.empty()) return fail(bad(EXPORT, "no data sets to export"));
  const std::string* naming_text = text_at(params, "naming");
  const std::string naming = naming_text ? *naming_text : "{name}";
  const std::string_view full = document.name;
  // "poster.psd" gives "poster". Without a dot `rfind` returns the largest possible value, and
  // `min` turns that into the full length.
  const std::string_view stem = full.substr(0, std::min(full.rfind('.'), full.size()));

  std::vector<std::string> names, lowered;
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    std::string name = replace_all(naming, "{name}", file_routines::data_set_file_part(chosen[k]->name));
    // The index counts the chosen sets from 1 and is padded to three digits: "{document}-{index}"
    // for "poster.psd" starts with "poster-001.png".
    name = replace_all(std::move(name), "{index}", fmt::format("{:03}", k + 1));
    name = replace_all(std::move(name), "{document}", stem);
    name += "." + format;
    // Tested on the finished name, because the naming pattern and the document's name can bring in
    // path separators as well.
    if (!file_routines::one_component(name)) {
      return fail(bad(EXPORT, fmt::format("data set `{}` would be written as `{}`, which is not a file name inside `dir`",
                                          chosen[k]->name, name)));
    }
    // Names are compared in lower case because some file systems do not tell "Red.png" from
    // "red.png", and the later file would overwrite the earlier.
    std::string low = engine::commands::lower_case(name);
    if (const auto same = std::ranges::find(lowered, low); same != lowered.end()) {
      return fail(bad(EXPORT, fmt::format("data sets `{}` and `{}` resolve to the same output `{}`; include {{index}} "
                                          "in `naming` to use distinct filenames",
                                          chosen[static_cast<std::size_t>(same - lowered.begin())]->name,
                                          chosen[k]->name, name)));
    }
    names.push_back(std::move(name));
    lowered.push_back(std::move(low));
  }
  if (auto allowed = authorize_pixel_files(session, EXPORT, chosen); !allowed) return fail(std::move(allowed.error()));

  // Each file is written as it is made, weighed first against what the open documents leave.
  const std::uint64_t room = engine::allocation::documents_room(session);
  if (session.run_in_background) {
    // For a job, every data set's copy is made first, here (reading its pictures is the session's
    // business): the job only writes them.
    std::vector<doc::Document> copies;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      doc::Document& copy = copies.emplace_back(document);
      // Nothing has been written at this stage, so the error reports 0 files done.
      if (auto applied = apply_to_doc(session, copy, variables, *chosen[k]); !applied)
        return fail(file_routines::partial_export(applied.error(), 0, chosen.size()));
    }
    std::vector<std::string> shown;
    for (const DataSet* set : chosen) shown.push_back(fmt::format("export `{}`", set->name));
    return session.save_job(
        "Data Sets as Files",
        [copies = std::move(copies), names = std::move(names), shown = std::move(shown), dir = *dir,
         room](const engine::JobCtx&) -> EngineResult<Value> {
          Value files = Value::array();
          for (std::size_t k = 0; k < copies.size(); ++k) {
            // Gives each file an equal slice of the progress: with four files the second covers
            // 0.25 to 0.5.
            const base::ProgressShare share(static_cast<float>(k) / static_cast<float>(copies.size()),
                                            static_cast<float>(k + 1) / static_cast<float>(copies.size()));
            if (k == 0) {
              std::error_code error;
              std::filesystem::create_directories(dir, error);
              if (error)
                return fail(file_routines::partial_export(
                    EngineError::failed(fmt::format("mkdir `{}`: {}", dir, error.message())), 0,
                    copies.size()));
            }
            const std::string path = dir + "/" + names[k];
            if (auto saved =
                    file_routines::save_doc_with(copies[k], path, shown[k], io::ExportOptions{}, room);
                !saved)
              return fail(file_routines::partial_export(saved.error(), files.size(), copies.size()));
            files.push_back(path);
          }
          // The count is taken before the array is moved into the result.
          const std::size_t count = files.size();
          return Value{{"count", count}, {"files", std::move(files)}};
        },
        [](Session&, Value written) -> EngineResult<Value> { return written; });
  }
  Value files = Value::array();
  // Captures `files` by reference, so the error tells how many files were finished when the export
  // stopped.
  const auto stop = [&](const EngineError& error) {
    return fail(file_routines::partial_export(error, files.size(), chosen.size()));
  };
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    // A fresh copy for each set keeps one set's values from showing in the next, and only one copy
    // is held at a time here.
    doc::Document copy = document;
    if (auto applied = apply_to_doc(session, copy, variables, *chosen[k]); !applied)
      return stop(applied.error());
    // The folder is made once the first set has been applied, so a failure there creates no
    // folder. One that already exists is not an error.
    if (k == 0) {
      std::error_code error;
      std::filesystem::create_directories(*dir, error);
      if (error) return stop(EngineError::failed(fmt::format("mkdir `{}`: {}", *dir, error.message())));
    }
    const std::string path = *dir + "/" + names[k];
    if (auto saved = file_routines::save_doc_with(copy, path, fmt::format("export `{}`", chosen[k]->name),
                                                  io::ExportOptions{}, room);
        !saved)
      return stop(saved.error());
    files.push_back(path);
  }
  const std::size_t count = files.size();
  return Value{{"count", count}, {"files", std::move(files)}};
}

}  // namespace ostrel::cmds::video
