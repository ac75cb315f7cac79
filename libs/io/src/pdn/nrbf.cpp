/*
 * Turns a serialized stream into a Graph: a table of values by object id, plus the id of the root.
 * parse checks the header and then feeds records to Parser, which recurses through members and
 * elements and leaves each definition in the graph, handing its parent just a Ref. Refs may point
 * forward or in circles, so they are followed later, by Graph::resolve, on which the typed
 * accessors are built. Reader is shared with the caller and moves strictly forward, so each field
 * must be consumed even when its value is dropped. Errors travel up as std::expected and end the
 * parse.
 */
#include "pdn/nrbf.hpp"

#include <fmt/format.h>

#include "ostrel/base/utf8.hpp"

namespace ostrel::io::pdn::nrbf {
namespace {

// Budget for the whole stream, not per object: records, class members and array elements all draw
// on it.
constexpr std::uint64_t MAX_ELEMENTS = 1'000'000;
// Also a total for the stream, covering names that are read and then dropped.
constexpr std::uint64_t MAX_STRING_BYTES = 64ull * 1024 * 1024;
constexpr std::uint32_t MAX_DEPTH = 64;
constexpr int MAX_HOPS = 64;

IoError fail(std::string text) {
  return IoError::pdn(std::move(text));
}

// Declares two locals and moves the value out, or returns the error from the enclosing function.
// It expands to several statements, so it cannot be the unbraced body of an if, and a name can be
// used once per scope.
#define TRY(var, expr)                                   \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

// For results whose value is void or not wanted; the bytes behind it are still consumed.
#define CHECK(expr) \
  if (auto check_r = (expr); !check_r) return std::unexpected(check_r.error())

// Holds the state of one parse: class descriptions by id and the two running budgets. Use a fresh
// one per stream, since ids and budgets carry over from record to record.
class Parser {
 public:
  Parser(Reader& reader, const ExportCallbacks& callbacks) : r_(reader), callbacks_(callbacks) {}

  std::expected<Value, IoError> record(std::uint8_t type, std::uint32_t depth);
  Graph graph;

 private:
  // Called before the memory it accounts for is taken. A record costs 1, so an array of 1,000,000
  // elements already fails: its own record brings the total to 1,000,001.
  std::expected<void, IoError> spend(std::uint64_t n) {
    if (n > MAX_ELEMENTS || elements_ + n < elements_) return std::unexpected(fail("object count overflow"));
    elements_ += n;
    if (elements_ > MAX_ELEMENTS) return std::unexpected(fail("too many serialized objects or members"));
    return {};
  }
  // Claims the id with a Null before the contents are read. A nested record that reuses the id is
  // caught, and graph.order lists a parent ahead of the objects defined inside it. Negative ids
  // are accepted.
  std::expected<void, IoError> reserve(std::int32_t id) {
    if (id == 0 || graph.objects.contains(id)) return std::unexpected(fail("duplicate or zero object id"));
    graph.objects.emplace(id, Value{});
    graph.order.push_back(id);
    return {};
  }
  std::expected<std::string, IoError> string();
  std::expected<Value, IoError> primitive(std::uint8_t code);
  std::expected<std::optional<std::uint8_t>, IoError> type_info(std::uint8_t binary_type);
  std::expected<Value, IoError> class_record(std::uint8_t type, std::uint32_t depth);
  std::expected<Value, IoError> object(std::int32_t id, const std::shared_ptr<const Class>& cls,
                                       std::uint32_t depth);
  std::expected<Value, IoError> array(std::int32_t id, std::uint64_t count,
                                      std::optional<std::uint8_t> primitive, std::uint32_t depth);

  Reader& r_;
  const ExportCallbacks& callbacks_;
  std::unordered_map<std::int32_t, std::shared_ptr<const Class>> classes_;
  std::uint64_t elements_ = 0;
  std::uint64_t string_bytes_ = 0;
};

// The length comes in groups of 7 bits, lowest first, with the top bit meaning that more follow:
// 0xAC 0x02 is 44 + 2 * 128 = 300.
std::expected<std::string, IoError> Parser::string() {
  std::uint64_t length = 0;
  for (int i = 0; i < 5; ++i) {
    TRY(b, r_.byte());
    // Four groups give 28 bits, so a fifth byte of at most 7 caps the length at 31 bits. It also
    // has no continuation bit, so the loop cannot end in the middle of a length.
    if (i == 4 && b > 7) return std::unexpected(fail("invalid string length"));
    length |= std::uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) break;
  }
  if (string_bytes_ + length < string_bytes_) return std::unexpected(fail("string length overflow"));
  string_bytes_ += length;
  if (string_bytes_ > MAX_STRING_BYTES) return std::unexpected(fail("serialized strings are too large"));
  TRY(bytes, r_.take(length));
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!base::is_utf8(text)) return std::unexpected(fail("invalid UTF-8 string"));
  return text;
}

// Reads a value stored without a record byte. Integers of each width widen to int64; types that
// are not kept return Null after their bytes are skipped, which keeps the reader aligned.
std::expected<Value, IoError> Parser::primitive(std::uint8_t code) {
  auto fixed = [&](std::size_t n) -> std::expected<std::uint64_t, IoError> {
    TRY(b, r_.take(n));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return v;
  };
  switch (code) {
    case 1: {
      TRY(b, r_.byte());
      if (b > 1) return std::unexpected(fail("invalid boolean"));
      return Value{b == 1};
    }
    case 2: {
      TRY(b, r_.byte());
      return Value{std::int64_t{b}};
    }
    // A character has no length prefix, so its lead byte decides how much to read. Leads 0xC0 and
    // 0xC1 and those of four-byte sequences are refused here; is_utf8 then checks the continuation
    // bytes.
    case 3: {
      TRY(lead, r_.byte());
      std::size_t n = lead < 0x80                    ? 1
                      : lead >= 0xC2 && lead <= 0xDF ? 2
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                                                     : 0;
      if (n == 0) return std::unexpected(fail("invalid character"));
      std::string c(1, static_cast<char>(lead));
      if (n > 1) {
        TRY(rest, r_.take(n - 1));
        c.append(reinterpret_cast<const char*>(rest.data()), rest.size());
      }
      if (!base::is_utf8(c)) return std::unexpected(fail("invalid character"));
      return Value{std::move(c)};
    }
    case 5:
    case 18: {
      TRY(s, string());
      return Value{std::move(s)};
    }
    case 6: {
      TRY(skip, r_.take(8));
      return Value{};
    }
    case 11: {
      TRY(skip, r_.take(4));
      return Value{};
    }
    // The cast through int16 extends the sign: 0xFFFF becomes -1, while code 14 below keeps the
    // same bytes as 65535.
    case 7: {
      TRY(v, fixed(2));
      return Value{std::int64_t{static_cast<std::int16_t>(v)}};
    }
    case 8: {
      TRY(v, fixed(4));
      return Value{std::int64_t{static_cast<std::int32_t>(v)}};
    }
    // The 64 bits are kept as they are, so an unsigned value with its top bit set comes out
    // negative.
    case 9:
    case 12:
    case 13:
    case 16: {
      TRY(v, fixed(8));
      return Value{static_cast<std::int64_t>(v)};
    }
    case 10: {
      TRY(v, fixed(1));
      return Value{std::int64_t{static_cast<std::int8_t>(v)}};
    }
    case 14: {
      TRY(v, fixed(2));
      return Value{static_cast<std::int64_t>(v)};
    }
    case 15: {
      TRY(v, fixed(4));
      return Value{static_cast<std::int64_t>(v)};
    }
    case 17:
      return Value{};
    default:
      return std::unexpected(fail(fmt::format("unsupported primitive type {}", code)));
  }
}

// Reads the extra data that follows a member or element kind. A returned code means the value is
// stored inline as that primitive; nullopt means it arrives as a record of its own. Names and ids
// are dropped but must be read.
std::expected<std::optional<std::uint8_t>, IoError> Parser::type_info(std::uint8_t binary_type) {
  switch (binary_type) {
    case 0: {
      TRY(code, r_.byte());
      return std::optional<std::uint8_t>(code);
    }
    case 1:
    case 2:
    case 5:
    case 6:
      return std::nullopt;
    case 3: {
      TRY(name, string());
      return std::nullopt;
    }
    case 4: {
      TRY(name, string());
      CHECK(r_.le_i32());  // the library's id
      return std::nullopt;
    }
    case 7:
      CHECK(r_.byte());  // the primitive type of the array's elements
      return std::nullopt;
    default:
      return std::unexpected(fail(fmt::format("unsupported binary type {}", binary_type)));
  }
}

// Reads a class description together with its first object, whose id then names the class for
// later records of type 1. With 10 members this costs 21 of the budget before any nested record: 1
// for the record, 10 for the names and 10 for the values.
std::expected<Value, IoError> Parser::class_record(std::uint8_t type, std::uint32_t depth) {
  TRY(id, r_.le_i32());
  auto cls = std::make_shared<Class>();
  TRY(name, string());
  cls->name = std::move(name);
  TRY(count, r_.count());
  CHECK(spend(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    TRY(member, string());
    cls->member_names.push_back(std::move(member));
  }
  // Types 2 and 3 carry no member types, so their members are all read as records.
  cls->member_types.assign(count, std::nullopt);
  if (type == 4 || type == 5) {
    // The kinds come as one block, followed by the extra data of each in the same order. The span
    // views the input itself, so it stays valid while type_info moves the reader on.
    TRY(kinds, r_.take(count));
    for (std::uint32_t i = 0; i < count; ++i) {
      TRY(code, type_info(kinds[i]));
      cls->member_types[i] = code;
    }
  }
  if (type == 3 || type == 5) {
    CHECK(r_.le_i32());  // the library's id
  }
  // Registered before the members are read, because a member may be another object of this class
  // that refers back to the id.
  if (!classes_.emplace(id, cls).second) return std::unexpected(fail("duplicate class metadata"));
  return object(id, cls, depth);
}

// Reads one value per member in class order, so members[i] belongs to member_names[i];
// optional_field depends on that pairing.
std::expected<Value, IoError> Parser::object(std::int32_t id, const std::shared_ptr<const Class>& cls,
                                             std::uint32_t depth) {
  CHECK(reserve(id));
  CHECK(spend(cls->member_names.size()));
  Object out{cls, {}};
  out.members.reserve(cls->member_names.size());
  for (const auto& code : cls->member_types) {
    if (code) {
      TRY(v, primitive(*code));
      out.members.push_back(std::move(v));
      continue;
    }
    TRY(type, r_.byte());
    // A library record may stand in front of the member's value. It is consumed without taking a
    // member's place.
    while (type == 12) {
      TRY(skipped, record(type, depth + 1));
      TRY(next, r_.byte());
      type = next;
    }
    TRY(v, record(type, depth + 1));
    out.members.push_back(std::move(v));
  }
  // Replaces the Null placed by reserve. The object lives once in the graph and the parent
  // receives its id, so shared and circular objects need no copies.
  graph.objects[id] = Value{std::move(out)};
  return Value{Ref{id}};
}

std::expected<Value, IoError> Parser::array(std::int32_t id, std::uint64_t count,
                                            std::optional<std::uint8_t> code, std::uint32_t depth) {
  CHECK(reserve(id));
  CHECK(spend(count));
  // Byte arrays are stepped over and their slot stays Null, so Graph::array refuses them later.
  if (code == 2) {
    TRY(skipped, r_.take(count));
    return Value{Ref{id}};
  }
  std::vector<Value> elements;
  if (code) {
    for (std::uint64_t i = 0; i < count; ++i) {
      // Inline primitives do not pass through record, so cancellation is polled here.
      if (callbacks_.stop()) return std::unexpected(IoError::cancelled());
      TRY(v, primitive(*code));
      elements.push_back(std::move(v));
    }
  } else {
    // Goes by the elements stored rather than the records read, because a library record adds none
    // and a null run adds several.
    while (elements.size() < count) {
      if (callbacks_.stop()) return std::unexpected(IoError::cancelled());
      TRY(type, r_.byte());
      if (type == 12) {
        TRY(skipped, record(type, depth + 1));
        continue;
      }
      if (type == 13 || type == 14) {
        std::uint64_t run = 0;
        if (type == 13) {
          TRY(n, r_.byte());
          run = n;
        } else {
          TRY(n, r_.count());
          run = n;
        }
        // With 4 of 10 elements present, a run of 6 is the longest accepted. The whole count was
        // charged above, so the nulls cost nothing more.
        if (run == 0 || run > count - elements.size()) return std::unexpected(fail("invalid array null run"));
        elements.resize(elements.size() + run);
        continue;
      }
      TRY(v, record(type, depth + 1));
      elements.push_back(std::move(v));
    }
  }
  graph.objects[id] = Value{std::move(elements)};
  return Value{Ref{id}};
}

// Dispatches on the record type, whose byte the caller has already read. Definitions return a Ref,
// while null and library records return Null. The depth check bounds the recursion: 0 to 64 are
// accepted.
std::expected<Value, IoError> Parser::record(std::uint8_t type, std::uint32_t depth) {
  if (callbacks_.stop()) return std::unexpected(IoError::cancelled());
  CHECK(spend(1));
  if (depth > MAX_DEPTH) return std::unexpected(fail("serialized objects nested too deeply"));
  switch (type) {
    case 1: {
      TRY(id, r_.le_i32());
      TRY(metadata, r_.le_i32());
      const auto found = classes_.find(metadata);
      if (found == classes_.end()) return std::unexpected(fail("missing class metadata"));
      // A shared copy, independent of the map, which can grow while the members are read.
      const std::shared_ptr<const Class> cls = found->second;
      return object(id, cls, depth);
    }
    case 2:
    case 3:
    case 4:
    case 5:
      return class_record(type, depth);
    case 6: {
      TRY(id, r_.le_i32());
      CHECK(reserve(id));
      TRY(s, string());
      graph.objects[id] = Value{std::move(s)};
      return Value{Ref{id}};
    }
    case 7: {
      TRY(id, r_.le_i32());
      TRY(kind, r_.byte());
      TRY(rank, r_.count());
      if (rank < 1 || rank > 32 || kind >= 6) return std::unexpected(fail("invalid array dimensions"));
      std::uint64_t total = 1;
      for (std::uint32_t i = 0; i < rank; ++i) {
        TRY(n, r_.count());
        // Dimensions are flattened into one list, 3 by 4 giving 12 elements. Up to 32 factors of a
        // million each can exceed 64 bits, hence the checked product; the budget in array then
        // limits the total.
        if (__builtin_mul_overflow(total, std::uint64_t{n}, &total))
          return std::unexpected(fail("array size overflow"));
      }
      // These kinds carry one lower bound per dimension, which has to be read before the element
      // type.
      if (kind >= 3) {
        for (std::uint32_t i = 0; i < rank; ++i) {
          TRY(bound, r_.le_i32());
          if (bound != 0) return std::unexpected(fail("nonzero array lower bounds are unsupported"));
        }
      }
      TRY(element_type, r_.byte());
      TRY(code, type_info(element_type));
      return array(id, total, code, depth);
    }
    case 8: {
      TRY(code, r_.byte());
      return primitive(code);
    }
    // The target may be defined later in the stream, so its existence is checked when the
    // reference is resolved.
    case 9: {
      TRY(id, r_.le_i32());
      return Value{Ref{id}};
    }
    case 10:
      return Value{};
    case 12: {
      CHECK(r_.le_i32());  // the library's id
      TRY(name, string());
      return Value{};
    }
    case 15: {
      TRY(id, r_.le_i32());
      TRY(length, r_.count());
      TRY(code, r_.byte());
      return array(id, length, code, depth);
    }
    case 16:
    case 17: {
      TRY(id, r_.le_i32());
      TRY(length, r_.count());
      return array(id, length, std::nullopt, depth);
    }
    default:
      return std::unexpected(fail(fmt::format("unsupported NRBF record {}", type)));
  }
}

}  // namespace

std::expected<std::uint8_t, IoError> Reader::byte() {
  if (at_ >= bytes_.size()) return std::unexpected(fail("truncated document"));
  return bytes_[at_++];
}

std::expected<std::int32_t, IoError> Reader::le_i32() {
  TRY(b, take(4));
  return static_cast<std::int32_t>(b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                   std::uint32_t{b[3]} << 24);
}

// The pixel chunks after the graph use big-endian numbers, unlike the graph itself.
std::expected<std::uint32_t, IoError> Reader::be_u32() {
  TRY(b, take(4));
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// Returns a view into the caller's bytes, not a copy. A refused call leaves the position where it
// was. The second subtraction relies on at_ not lying beyond the end of the input.
std::expected<std::span<const std::uint8_t>, IoError> Reader::take(std::uint64_t n) {
  if (n > std::numeric_limits<std::size_t>::max() - at_) return std::unexpected(fail("length overflow"));
  if (n > bytes_.size() - at_) return std::unexpected(fail("truncated document"));
  const auto out = bytes_.subspan(at_, n);
  at_ += n;
  return out;
}

std::expected<std::uint32_t, IoError> Reader::count() {
  TRY(v, le_i32());
  if (v < 0) return std::unexpected(fail("negative count"));
  if (v > 1'000'000) return std::unexpected(fail("serialized array or class is too large"));
  return static_cast<std::uint32_t>(v);
}

// Follows references until it meets another kind of value; 63 in a row are accepted, and the limit
// also stops circles. A Null is a valid result. The pointer leads into the graph, or to the
// argument itself if that is no reference, and lasts no longer than either.
std::expected<const Value*, IoError> Graph::resolve(const Value& value) const {
  const Value* v = &value;
  for (int hops = 0; const auto* ref = std::get_if<Ref>(&v->v); ++hops) {
    if (hops + 1 >= MAX_HOPS) return std::unexpected(fail("cyclic or excessively deep object reference"));
    const auto found = objects.find(ref->id);
    if (found == objects.end()) return std::unexpected(fail("missing object reference"));
    v = &found->second;
  }
  return v;
}

std::expected<std::string_view, IoError> Graph::class_name(const Value& value) const {
  TRY(v, resolve(value));
  const auto* o = std::get_if<Object>(&v->v);
  if (!o) return std::unexpected(fail("expected a serialized object"));
  return std::string_view(o->cls->name);
}

// nullptr means the class has no such member; a member that is null still gives a pointer. The
// value is returned unresolved, which lets a caller read the id in a Ref.
std::expected<const Value*, IoError> Graph::optional_field(const Value& value,
                                                           std::string_view member) const {
  TRY(v, resolve(value));
  const auto* o = std::get_if<Object>(&v->v);
  if (!o) return std::unexpected(fail("expected a serialized object"));
  for (std::size_t i = 0; i < o->cls->member_names.size(); ++i)
    if (o->cls->member_names[i] == member) return &o->members[i];
  return nullptr;
}

std::expected<const Value*, IoError> Graph::field(const Value& value, std::string_view member) const {
  TRY(f, optional_field(value, member));
  if (!f) return std::unexpected(fail(fmt::format("missing field {}", member)));
  return f;
}

std::expected<const std::vector<Value>*, IoError> Graph::array(const Value& value) const {
  TRY(v, resolve(value));
  const auto* a = std::get_if<std::vector<Value>>(&v->v);
  if (!a) return std::unexpected(fail("expected an array"));
  return a;
}

// The view points at text held in the graph, so the graph must outlive it.
std::expected<std::string_view, IoError> Graph::string(const Value& value) const {
  TRY(v, resolve(value));
  const auto* s = std::get_if<std::string>(&v->v);
  if (!s) return std::unexpected(fail("expected a string"));
  return std::string_view(*s);
}

std::expected<bool, IoError> Graph::boolean(const Value& value) const {
  TRY(v, resolve(value));
  const auto* b = std::get_if<bool>(&v->v);
  if (!b) return std::unexpected(fail("expected a boolean"));
  return *b;
}

std::expected<std::int64_t, IoError> Graph::integer(const Value& value) const {
  TRY(v, resolve(value));
  const auto* i = std::get_if<std::int64_t>(&v->v);
  if (!i) return std::unexpected(fail("expected an integer"));
  return *i;
}

// Walks the order list because the map has no order of its own. The importer matches pixel data to
// memory blocks by this sequence.
std::vector<std::pair<std::int32_t, const Value*>> Graph::objects_of_class(std::string_view name) const {
  std::vector<std::pair<std::int32_t, const Value*>> out;
  for (const std::int32_t id : order) {
    const auto found = objects.find(id);
    if (found == objects.end()) continue;
    const auto* o = std::get_if<Object>(&found->second.v);
    if (o && o->cls->name == name) out.emplace_back(id, &found->second);
  }
  return out;
}

std::expected<Graph, IoError> parse(Reader& reader, const ExportCallbacks& callbacks) {
  TRY(header, reader.byte());
  if (header != 0) return std::unexpected(fail("missing NRBF stream header"));
  TRY(root, reader.le_i32());
  CHECK(reader.le_i32());  // the header's id
  TRY(major, reader.le_i32());
  TRY(minor, reader.le_i32());
  if (root == 0 || major != 1 || minor != 0) return std::unexpected(fail("unsupported NRBF stream version"));
  Parser parser(reader, callbacks);
  parser.graph.root = Value{Ref{root}};
  for (;;) {
    TRY(type, reader.byte());
    if (type == 11) break;
    // The returned value can be dropped, since definitions have already entered themselves in the
    // graph.
    TRY(discarded, parser.record(type, 0));
  }
  // The root id was announced before any object was read, so this is the first point at which it
  // can be checked.
  CHECK(parser.graph.resolve(parser.graph.root));
  return std::move(parser.graph);
}

}  // namespace ostrel::io::pdn::nrbf
