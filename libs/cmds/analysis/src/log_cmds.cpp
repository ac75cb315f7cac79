// The Measurement Log: its rows, its columns and its CSV form; list, delete and export.

#include <algorithm>
#include <unordered_set>

#include "analysis_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"

namespace ostrel::cmds::analysis {
namespace {

using engine::EngineError;
using engine::fail;
using engine::LogRow;
using engine::params::bad;
using engine::params::member;

// The ids a "rows" array names: its whole non-negative numbers; other elements are skipped.
std::optional<std::unordered_set<std::uint64_t>> id_list(const Value& params) {
  // A missing or non-array `rows` gives nullopt, while an empty array gives an empty set:
  // log_export writes every row in the first case and none in the second.
  const Value* rows = member(params, "rows");
  if (!rows || !rows->is_array()) return std::nullopt;
  std::unordered_set<std::uint64_t> ids;
  for (const Value& e : *rows) {
    if (e.is_number_integer()) {
      if (const auto id = engine::params::non_negative(e)) ids.insert(*id);
    }
  }
  return ids;
}

// Makes the plain text of one cell, before CSV quoting. Arrays are joined with spaces, so [0, 3,
// 1] becomes 0 3 1 and stays in one column. Only strings go through the formula test, so the
// number -5 keeps its bare minus sign.
std::string field_text(const Value* v) {
  if (!v || v->is_null()) return "";
  if (v->is_string()) {
    std::string text = v->get<std::string>();
    // A spreadsheet reads a field that starts like this as a formula: it is shown as text instead.
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                          text[0] == '\r'))
      text.insert(0, "'");
    return text;
  }
  if (v->is_array()) {
    std::string out;
    for (const Value& e : *v) out += (out.empty() ? "" : " ") + base::json::to_text(e, base::json::Layout::Compact);
    return out;
  }
  return base::json::to_text(*v, base::json::Layout::Compact);
}

// Quotes only a field that holds a comma, a quote or a line break. Inner quotes are doubled, so
// a"b becomes "a""b".
std::string quoted(std::string text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// The pointers refer into the session's own log and hold only until it changes. log_export filters
// this list of pointers and so leaves the log itself intact.
std::vector<const LogRow*> all_rows(const Session& session) {
  std::vector<const LogRow*> rows;
  for (const LogRow& row : session.analysis.log) rows.push_back(&row);
  return rows;
}

}  // namespace

Value row_json(const LogRow& row) { return Value{{"id", row.id}, {"values", row.values.get()}}; }

// Columns follow the order of CATALOGUE, not that of the rows, and a column appears only if at
// least one row has its key. No rows means no columns.
std::vector<std::string> log_columns(const std::vector<const LogRow*>& rows) {
  std::vector<std::string> columns;
  for (const DataPoint& p : CATALOGUE) {
    const std::string key(p.key);
    if (std::ranges::any_of(rows, [&](const LogRow* row) { return row->values.get().contains(key); }))
      columns.push_back(key);
  }
  return columns;
}

std::string log_csv(const std::vector<const LogRow*>& rows) {
  const std::vector<std::string> columns = log_columns(rows);
  std::string out;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    out += c ? "," : "";
    // The search cannot miss, because log_columns took each key from CATALOGUE, so the iterator
    // may be dereferenced without a check.
    out += std::ranges::find(CATALOGUE, columns[c], &DataPoint::key)->name;
  }
  out += '\n';
  for (const LogRow* row : rows) {
    const Value& values = row->values.get();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const auto it = values.find(columns[c]);
      out += c ? "," : "";
      // A row that lacks the key still writes an empty field, which keeps later values under their
      // own headings.
      out += quoted(field_text(it == values.end() ? nullptr : &*it));
    }
    out += '\n';
  }
  return out;
}

std::expected<void, std::string> has_log(const Session& session) {
  if (session.analysis.log.empty()) return std::unexpected(std::string("the Measurement Log is empty"));
  return {};
}

EngineResult<Value> log_list(Session& session, const Value&) {
  const std::vector<const LogRow*> rows = all_rows(session);
  Value list = Value::array();
  for (const LogRow* row : rows) list.push_back(row_json(*row));
  return Value{{"columns", log_columns(rows)}, {"rows", std::move(list)}};
}

EngineResult<Value> log_delete(Session& session, const Value& params) {
  std::vector<LogRow>& log = session.analysis.log;
  const std::size_t before = log.size();
  if (const auto ids = id_list(params)) {
    // Ids that match nothing are ignored: deleting 2 and 9 from rows 1, 2, 3 reports one deleted
    // and two remaining. A `rows` array takes precedence over `all`.
    std::erase_if(log, [&](const LogRow& row) { return ids->contains(row.id); });
  } else if (const Value* all = member(params, "all"); all && all->is_boolean() && all->get<bool>()) {
    log.clear();
  } else {
    return fail(bad("measurementLog.delete", "pass `rows`: [ids] or `all`: true"));
  }
  return Value{{"deleted", before - log.size()}, {"remaining", log.size()}};
}

EngineResult<Value> log_export(Session& session, const Value& params) {
  std::vector<const LogRow*> rows = all_rows(session);
  if (const auto ids = id_list(params)) std::erase_if(rows, [&](const LogRow* row) { return !ids->contains(row->id); });
  const std::string csv = log_csv(rows);
  // A string `path` sends the CSV to a file, and the reply then carries only the path and the row
  // count; without one the text itself is returned.
  if (const Value* path = member(params, "path"); path && path->is_string()) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(csv.data());
    if (auto written = file_routines::write_file(path->get<std::string>(), {bytes, csv.size()}); !written)
      return fail(std::move(written.error()));
    return Value{{"path", *path}, {"rows", rows.size()}};
  }
  return Value{{"csv", csv}, {"rows", rows.size()}};
}

}  // namespace ostrel::cmds::analysis
