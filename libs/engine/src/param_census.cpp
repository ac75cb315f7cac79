#include "param_census.hpp"

#include "ostrel/engine/commands_testing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_set>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/notation.hpp"

namespace ostrel::engine::param_census {
namespace {

using base::json::Value;

#ifdef OSTREL_PARAM_CENSUS
constexpr bool BUILT_IN = true;
#else
constexpr bool BUILT_IN = false;
#endif

thread_local Frame* current = nullptr;
thread_local bool checks_off = false;
thread_local bool probing = false;

// The folder the records go to; empty when the run records nothing.
const std::string& folder() {
  static const std::string name = [] {
    const char* text = BUILT_IN ? std::getenv("OSTREL_PARAM_CENSUS") : nullptr;
    return std::string(text ? text : "");
  }();
  return name;
}

std::string_view type_name(std::uint8_t type) {
  switch (type) {
    case notation::Null: return "null";
    case notation::Boolean: return "boolean";
    case notation::Number: return "number";
    case notation::String: return "string";
    case notation::Array: return "array";
    case notation::Object: return "object";
    default: return "asked";
  }
}

// The process's file, and the lines it already holds: a suite runs the same commands thousands of
// times, and each fact is written once.
class Sink {
 public:
  void write(std::vector<std::string> lines) {
    const std::lock_guard lock(mutex_);
    std::string text;
    for (std::string& line : lines)
      if (written_.insert(line).second) text += line + "\n";
    if (text.empty()) return;
    if (fd_ < 0) {
      std::error_code ignored;
      std::filesystem::create_directories(folder(), ignored);
      const std::string path = folder() + "/" + std::to_string(::getpid()) + ".tsv";
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd_ < 0) return;
    }
    // One write per frame, appended whole: other processes of the suite never share the file, but a
    // process killed half-way leaves whole lines.
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> written_;
  int fd_ = -1;
};

Sink& sink() {
  // Never destroyed: frames of threads that outlive main's return still write.
  static Sink* s = new Sink;
  return *s;
}

// The keys the session itself reads from every command's params, and its own marks: not the
// handler's to read.
bool session_key(std::string_view key) {
  return key == "target" || key == "coalesce" || key.starts_with("__");
}

// The key's value in a frame's own params (the caller's), or null.
const Value* given_in(const std::vector<const Value*>& objects, std::string_view key) {
  const Value& given = *objects.front();
  if (!given.is_object()) return nullptr;
  const auto it = given.find(key);
  return it == given.end() ? nullptr : &*it;
}

// How many elements of one list the census walks: the lists whose records a test gives are short,
// and a handler that reads each record of a long one must not make the walk square.
constexpr std::size_t WALKED_ELEMENTS = 256;

// Whether `value` is `object`, or a copy of it (a handler that reads a copy of its params reads
// copies of their records).
bool same(const Value& value, const Value& object, bool equal) {
  return &value == &object || (equal && value.is_object() && !value.empty() && value == object);
}

// The path of `object` among the members of `root` and the elements of its lists ("red",
// "brush.shapeDynamics", "blendIf[]", "path.subpaths[].knots[]"), when it is one of them.
std::optional<std::string> path_in(const Value& root, const Value& object, bool equal, int depth = 0) {
  if (depth > 8) return std::nullopt;
  if (root.is_array()) {
    for (std::size_t k = 0; k < root.size() && k < WALKED_ELEMENTS; ++k) {
      const Value& element = root[k];
      if (same(element, object, equal)) return "[]";
      if (!element.is_object() && !element.is_array()) continue;
      if (auto inner = path_in(element, object, equal, depth + 1))
        return std::string(element.is_object() ? "[]." : "[]") + *inner;
    }
    return std::nullopt;
  }
  if (!root.is_object()) return std::nullopt;
  for (const auto& [key, value] : root.items()) {
    if (same(value, object, equal)) return key;
    if (!value.is_object() && !value.is_array()) continue;
    if (auto inner = path_in(value, object, equal, depth + 1))
      return key + (value.is_object() ? "." : "") + *inner;
  }
  return std::nullopt;
}

// The members the caller gave inside the records of its params, and inside the records its lists
// hold, as paths.
void member_paths(const Value& value, const std::string& path, std::vector<std::string>& out, int depth = 0) {
  if (depth > 8) return;
  if (value.is_array()) {
    for (std::size_t k = 0; k < value.size() && k < WALKED_ELEMENTS; ++k)
      if (value[k].is_object() || value[k].is_array()) member_paths(value[k], path + "[]", out, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.items()) {
    const std::string inner = path.empty() ? key : path + "." + key;
    if (!path.empty()) out.push_back(inner);
    member_paths(member, inner, out, depth + 1);
  }
}

}  // namespace

Frame::Frame(std::string_view id, const Value& params) {
  if (!BUILT_IN || folder().empty()) return;
  active_ = true;
  // Params read as a record are read by the JSON toolkit, below the accessors.
  static const bool observing = (base::json::observe_keys(&note), true);
  (void)observing;
  id_ = std::string(id);
  objects_.push_back(&params);
  previous_ = current;
  current = this;
}

Frame::Frame(const std::optional<Carried>& carried) {
  if (!BUILT_IN || folder().empty() || !carried) return;
  active_ = true;
  id_ = carried->id;
  carried_ = carried->params;
  objects_.push_back(carried_.get());
  previous_ = current;
  current = this;
}

std::optional<Carried> carry() {
  if (!current) return std::nullopt;
  return Carried{current->id_, std::make_shared<const Value>(*current->objects_.front())};
}

Frame::~Frame() {
  if (!active_) return;
  current = previous_;
  std::vector<std::string> lines;
  std::vector<std::string_view> asked;
  for (const Read& r : reads_) {
    lines.push_back(id_ + "\t" + r.key + "\tasked");
    if (ok_ && r.type != 0) lines.push_back(id_ + "\t" + r.key + "\t" + std::string(type_name(r.type)));
    asked.push_back(r.key);
  }
  for (const std::string& key : given_) {
    if (session_key(key) || std::ranges::find(asked, std::string_view(key)) != asked.end()) continue;
    lines.push_back(id_ + "\t" + key + "\tunread");
  }
  sink().write(std::move(lines));
}

void Frame::succeeded() {
  ok_ = !probing;
  if (!active_ || probing) return;
  const Value& params = *objects_.front();
  if (params.is_object())
    for (const auto& [key, value] : params.items()) given_.push_back(key);
  member_paths(params, {}, given_);
}

// Whether the frame reads this object as its params: one of its objects, or an object equal to the
// params, which is a copy a handler keeps for work it does later (a job's, captured by value).
bool reads(Frame& f, const Value& object) {
  if (std::ranges::find(f.objects_, &object) != f.objects_.end()) return true;
  const Value& params = *f.objects_.front();
  if (!params.is_object() || params.empty() || object != params) return false;
  f.objects_.push_back(&object);
  return true;
}

void Frame::record(std::string name, const Value* value) {
  const std::uint8_t type = value ? notation::type_of(*value) : 0;
  reads_.push_back({std::move(name), type == notation::Null ? std::uint8_t{0} : type});
}

// A member read of a record inside the frame's own params, or of a copy of one: the census names
// it by its path, "red.inBlack". Only the params are walked: the copies a frame knows are known by
// their address alone, and may be gone by now.
bool note_member(Frame& f, const Value& object, std::string_view key, const Value* value) {
  const Value& params = *f.objects_.front();
  if (!params.is_object() || params.empty()) return false;
  std::optional<std::string> path = path_in(params, object, false);
  if (!path && object.is_object() && !object.empty()) path = path_in(params, object, true);
  if (!path) return false;
  f.record(*path + "." + std::string(key), value);
  return true;
}

void note(const Value& object, std::string_view key, const Value* value) {
  if (!current) return;
  for (Frame* f = current; f; f = f->previous_) {
    if (!reads(*f, object)) {
      if (note_member(*f, object, key, value)) return;
      continue;
    }
    // A command that runs another with its own caller's value passes the key on: the outer
    // command takes it too.
    if (value) {
      for (Frame* outer = f->previous_; outer; outer = outer->previous_) {
        const Value* passed = given_in(outer->objects_, key);
        if (passed && *passed == *value && !passed->is_null())
          outer->reads_.push_back({std::string(key), notation::type_of(*passed)});
      }
    }
    // The type the caller gave: a copy may hold the value as the handler turned it (a name made a
    // number, a colour made a list).
    if (&object != f->objects_.front()) {
      for (const auto& [copy, name] : f->dropped_)
        if (copy == &object && name == key) return;
      const Value* given = given_in(f->objects_, key);
      // A key the handler put into its copy, or took out of it, is none of the caller's reading.
      if ((value != nullptr) != (given != nullptr)) return;
      value = given;
    }
    f->record(std::string(key), value);
    return;
  }
}

void note_all(const Value& object) {
  if (!current || !object.is_object()) return;
  for (const auto& [key, value] : object.items()) note(object, key, &value);
}

void track_copy(const Value& copy, const Value& original) {
  for (Frame* f = current; f; f = f->previous_) {
    if (!reads(*f, original)) continue;
    if (std::ranges::find(f->objects_, &copy) == f->objects_.end()) f->objects_.push_back(&copy);
    return;
  }
}

void drop(const Value& copy, std::string_view key) {
  for (Frame* f = current; f; f = f->previous_) {
    if (std::ranges::find(f->objects_, &copy) == f->objects_.end()) continue;
    f->dropped_.emplace_back(&copy, std::string(key));
    return;
  }
}

Aside::Aside() : saved_(current) {
  current = nullptr;
}
Aside::~Aside() {
  current = saved_;
}

bool unchecked() { return checks_off; }

void set_probing(bool on) { probing = on; }

}  // namespace ostrel::engine::param_census

namespace ostrel::engine::commands::testing {

bool census_built_in() { return param_census::BUILT_IN; }

Unchecked::Unchecked() : previous_(param_census::checks_off) { param_census::checks_off = param_census::BUILT_IN; }
Unchecked::~Unchecked() { param_census::checks_off = previous_; }

std::vector<CensusFact> census_facts(const std::string& name) {
  std::vector<CensusFact> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(name, error)) {
    if (entry.path().extension() != ".tsv") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t a = line.find('\t');
      const std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
      if (b == std::string::npos) continue;
      out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
  }
  return out;
}

}  // namespace ostrel::engine::commands::testing
