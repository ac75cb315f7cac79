// Reading, writing and walking records through their field tables.

#include <fmt/format.h>

#include "ostrel/base/json.hpp"

namespace ostrel::base::json::detail {
namespace {

// Moves records between JSON and memory through a table of fields, each entry giving a member's
// key, its place in the record and the operations for its type. Reading goes by key for an object
// and by position for an array. The first failure fills `error` and stops, and the members read
// before it keep their new values.
std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }
std::string struct_len_text(std::string_view name, std::size_t n) {
  return fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s");
}

// A key that matches no field is passed over without an error.
bool read_keyed(const Value& v, std::span<const FieldInfo> fields, void* record, Error& error) {
  // Runs before any member is read, so the observer hears of each field, null for an absent one,
  // even when the read then fails.
  if (const KeyObserver observer = key_observer()) {
    for (const FieldInfo& f : fields) {
      const auto it = v.find(f.key);
      observer(v, f.key, it == v.end() ? nullptr : &*it);
    }
  }
  std::vector<bool> seen(fields.size());
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldInfo& f = fields[i];
      if (f.key != key) continue;
      if (seen[i]) {
        error = duplicate_field(f.key);
        return false;
      }
      seen[i] = true;
      if (!f.ops->read(it.value(), f.member(record), error)) return false;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldInfo& f = fields[i];
    // An absent field that passes here leaves its member as the caller set it.
    if (seen[i] || f.presence != Presence::Required || f.optional) continue;
    error = missing_field(f.key);
    return false;
  }
  return true;
}

bool read_positional(const Value& v, std::string_view name, std::size_t array_offset,
                     std::span<const FieldInfo> fields, void* record, Error& error) {
  // Elements before the offset are not fields: 3 elements at offset 1 leave 2. A shorter array
  // counts as 0 rather than wrapping below zero.
  const std::size_t len = v.size() > array_offset ? v.size() - array_offset : 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldInfo& f = fields[i];
    if (i >= len) {
      if (f.presence != Presence::Required) continue;
      error = invalid_length(i, struct_len_text(name, fields.size()));
      return false;
    }
    if (!f.ops->read(v[i + array_offset], f.member(record), error)) return false;
  }
  // Checked last, so a bad element is reported before a surplus one.
  if (len > fields.size()) {
    error = surplus_error(len);
    return false;
  }
  return true;
}

}  // namespace

bool read_record_fields(const Value& v, std::string_view name, std::size_t array_offset,
                        std::span<const FieldInfo> fields, void* record, Error& error) {
  if (v.is_object()) return read_keyed(v, fields, record, error);
  if (v.is_array()) return read_positional(v, name, array_offset, fields, record, error);
  error = invalid_type(v, struct_text(name));
  return false;
}

void write_record_fields(Writer& w, const void* record, std::span<const FieldInfo> fields) {
  void* r = const_cast<void*>(record);
  for (const FieldInfo& f : fields) {
    const void* m = f.member(r);
    // A field without an `empty` test is always written.
    if (f.empty && f.empty(m)) continue;
    w.key(f.key);
    f.ops->write(w, m);
  }
}

void walk_record_fields(FloatWalk& w, const void* record, std::span<const FieldInfo> fields) {
  void* r = const_cast<void*>(record);
  for (const FieldInfo& f : fields) {
    if (w.failed()) return;
    w.push_key(f.key);
    f.ops->walk(w, f.member(r));
    w.pop();
  }
}

}  // namespace ostrel::base::json::detail
