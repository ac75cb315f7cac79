#pragma once
// Runtime JSON values: parsing text, printing values and building the runtime value of a record.
// For code that builds or inspects values itself (commands, their results, tests); codecs and the
// headers that declare them need only json_codec.hpp.
//
// This header is heavy: include it from .cpp files only.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_codec.hpp"

namespace ostrel::base::json {

// Compact: no white space. Pretty: two spaces per level, ": " after keys, [] and {} when empty.
std::string to_text(const Value& v, Layout layout);
// The value as a refusal of it shows it: short texts and numbers as JSON (cut to 40 bytes at a
// UTF-8 boundary, with "…"), containers by their kind ("an array", "an object").
std::string shown(const Value& v);

// Parses one JSON text (white space around it allowed, nothing else). Errors end in
// " at line {} column {}". With Duplicates::Refuse a key repeated within one object is
// "duplicate field `{}`". `max_depth` counts down by one per array or object entered; reaching 0
// is "recursion limit exceeded" (so 128 admits 127 levels). A format may allow more.
//
// A refused allocation leaves nothing built: it is thrown on (std::bad_alloc) once the partly
// built value has been let go as release() does.
Result<Value> parse(std::string_view text, Duplicates duplicates = Duplicates::LastWins, int max_depth = 128);

// As above, building only what `keys` say is read (json_keys.hpp): the members skipped are read for
// their syntax, their errors reported as any other's, but never built, nor looked at for repeats.
Result<Value> parse(std::string_view text, const Keys& keys, Duplicates duplicates = Duplicates::LastWins,
                    int max_depth = 128);

// Told of each element a parse with keys builds as it builds it, so that a reader can judge a list
// before the text around it is built: a list of millions of elements is refused at the one that
// shows it wrong, not once all of them stand in memory. Answering false ends the building: the rest
// of the text is read for its syntax alone, whose error still comes first, as a whole parse would
// give it; without one the parse fails with an empty error, the watch's to give, and nothing is kept.
class ParseWatch {
 public:
  virtual ~ParseWatch() = default;
  // Element `index` of the array that is member `key` of an object read as `record` (null where
  // everything is kept), once it is read.
  virtual bool element(const Keys* record, std::string_view key, std::size_t index, const Value& element) = 0;
};
Result<Value> parse(std::string_view text, const Keys& keys, ParseWatch& watch,
                    Duplicates duplicates = Duplicates::LastWins, int max_depth = 128);

// A file's text read within what such a file can hold: values past `bytes` of memory (as the JSON
// library lays them out: every element, member, text and container) are not built, and the parse
// fails where they pass it: "more values than {what} holds ({n} MB of them) at line … column …". A
// text of millions of values is refused once the first `bytes` of them stand, not once all do.
// Several parses of one file (the lines of a script) share a bound: `used` counts what they built.
struct Bound {
  std::uint64_t bytes = 0;
  std::string_view what;  // "an actions file"
  std::uint64_t used = 0;
};
Result<Value> parse(std::string_view text, Bound& bound, Duplicates duplicates = Duplicates::LastWins,
                    int max_depth = 128);
// A bound of one parse.
Result<Value> parse(std::string_view text, Bound&& bound, Duplicates duplicates = Duplicates::LastWins,
                    int max_depth = 128);

// Lets go of a value element by element, leaving null. The JSON library's own teardown first moves
// every element of a container into a list as long as it, which is an allocation that may be
// refused where memory is short, inside a destructor, where a refusal ends the process: a value
// that may be large is dropped this way.
void release(Value& v) noexcept;

// Builds a runtime value: object keys sorted (a repeated key keeps its last value), a 32-bit
// float widened to the exact double, a non-finite float as null.
class ValueWriter final : public Writer {
 public:
  void null() override;
  void boolean(bool b) override;
  void i64(std::int64_t x) override;
  void u64(std::uint64_t x) override;
  void f64(double x) override;
  void f32(float x) override;
  void string(std::string_view s) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void value(const Value& v) override;

  Value take() { return std::move(root_); }

 private:
  // Places x where the next value goes; returns it.
  Value& put(Value x);

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

// The runtime value of a record: floats widened, keys sorted.
template <class T>
Value value_of(const T& x) {
  ValueWriter w;
  Codec<T>::write(w, x);
  return w.take();
}

}  // namespace ostrel::base::json
