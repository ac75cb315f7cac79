// The document-stream parser: one forward pass, every read checked against the end of the bytes,
// array counts checked against the bytes left before anything is reserved, and the value, object and
// nesting limits bounding the whole graph. The first fault ends the parse.

#include "ostrel/affinity/stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "ostrel/base/utf8.hpp"

namespace ostrel::affinity::stream {
namespace {

// Parsing recurses once per nested object, so this also bounds the use of the call stack.
constexpr std::uint32_t MAX_DEPTH = 384;
// Counts fields and array elements together, over the whole document.
constexpr std::uint64_t MAX_VALUES = 16'777'216;
constexpr std::size_t MAX_OBJECTS = 8'000'000;
constexpr std::size_t MAX_CHAIN = 64;

// Unwinds the parser to `parse`, which returns it as the error.
struct Fault {
  Error error;
};

[[noreturn]] void damaged(const char* m) { throw Fault{Error::damaged(m)}; }
[[noreturn]] void limit(const char* m) { throw Fault{Error::limit(m)}; }

// The size of one element of an array of `code`, for the check against the bytes left.
std::uint64_t element_size(unsigned code) {
  // Indexed by code; entry 0 is there only to keep the positions aligned.
  static constexpr std::uint8_t small[] = {0, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
  if (code >= 1 && code <= 10) return small[code];
  if (code == 47 || code == 52) return 4;
  // The count of numbers is part of the code: 21 means two 32-bit integers, 8 bytes, and 25 means
  // six. The two float ranges below work alike, and codes 53 to 116 hold 1 to 64 raw bytes.
  if (code >= 21 && code <= 25) return 4 * (code - 19);
  if (code >= 31 && code <= 35) return 4 * (code - 29);
  if (code >= 36 && code <= 40) return 8 * (code - 34);
  if (code >= 53 && code <= 116) return code - 52;
  // A lower bound for elements of varying size, not their true size: an object takes at least its
  // marker or its terminator.
  return 1;
}

// Good for one parse: `run` moves the finished stream out. Every read goes through `need` or a
// helper that calls it, and a fault leaves by exception, so no method has to undo its state.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> b) : b_(b) {}

  Stream run() {
    if (b_.size() < 4) damaged("truncated data");
    if (!(b_[0] == 0x00 && b_[1] == 0xFF && b_[2] == 0x4B && b_[3] == 0x53)) damaged("document stream signature");
    if (b_.size() < 6) damaged("truncated data");
    const std::uint16_t version = static_cast<std::uint16_t>(b_[4] | b_[5] << 8);
    if (version >= 3) throw Fault{Error::unsupported("document stream version")};
    if (b_.size() < 12) damaged("truncated data");
    if (version == 2 && b_.size() < 16) damaged("truncated data");
    pos_ = 6;
    const Tag root_class = u32();
    // The header is 12 bytes long, or 16 in version 2, whose four extra bytes are skipped.
    pos_ = version == 2 ? 16 : 12;
    // Appended before any field is read, so the root takes index 0.
    const std::uint32_t root = append({});
    Object& r = out_.objects[root];
    r.classes = {root_class};
    r.cls = root_class;
    r.origin = Origin::Root;
    // Read into a local first: nested objects grow the vector and may move its elements, after
    // which `r` would dangle. That is why the next line looks the root up again by index.
    auto fields = field_list(true, root_class);
    out_.objects[root].fields = std::move(fields);
    out_.root = root;
    return std::move(out_);
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  Stream out_;
  std::unordered_map<std::uint32_t, std::uint32_t> ids_;
  std::uint32_t depth_ = 0;
  std::uint64_t values_ = 0;

  void need(std::uint64_t n) const {
    std::uint64_t end = 0;
    // A length near the 64-bit maximum would wrap to a small end and pass the next check.
    if (__builtin_add_overflow(std::uint64_t{pos_}, n, &end)) damaged("length overflow");
    if (end > b_.size()) damaged("truncated data");
  }
  std::uint64_t left() const { return b_.size() - pos_; }
  std::uint8_t u8() {
    need(1);
    return b_[pos_++];
  }
  std::uint16_t u16() {
    need(2);
    const auto v = static_cast<std::uint16_t>(b_[pos_] | b_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  std::uint32_t u32() {
    need(4);
    const std::uint32_t v = b_[pos_] | std::uint32_t{b_[pos_ + 1]} << 8 | std::uint32_t{b_[pos_ + 2]} << 16 |
                            std::uint32_t{b_[pos_ + 3]} << 24;
    pos_ += 4;
    return v;
  }
  std::uint64_t u64() {
    // The low half is read in a statement of its own, because the operands of `|` have no fixed
    // order of evaluation and the halves could be swapped.
    const std::uint64_t lo = u32();
    return lo | std::uint64_t{u32()} << 32;
  }
  std::vector<std::uint8_t> take(std::uint64_t n) {
    need(n);
    std::vector<std::uint8_t> out(b_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                  b_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return out;
  }
  std::string text(std::uint64_t n) {
    need(n);
    std::string out = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b_.data() + pos_), n));
    pos_ += n;
    return out;
  }

  // Returns an index, not a reference, because a later append may move every object. The object
  // limit also keeps the index within 32 bits.
  std::uint32_t append(Object o) {
    if (out_.objects.size() >= MAX_OBJECTS) limit("too many objects");
    out_.objects.push_back(std::move(o));
    return static_cast<std::uint32_t>(out_.objects.size() - 1);
  }

  // Reads fields up to the terminator. `cls` is handed down for nested objects that carry no class
  // of their own. The depth is lowered only on a normal return, which is enough as a fault ends
  // the whole parse.
  std::vector<std::pair<Tag, Value>> field_list(bool tagged, Tag cls) {
    if (++depth_ > MAX_DEPTH) limit("objects nested too deeply");
    std::vector<std::pair<Tag, Value>> fields;
    for (;;) {
      const std::uint8_t type = u8();
      // The low seven bits are the type code and the top bit marks an array. Code 0 ends the list
      // and has no tag or value after it.
      const unsigned code = type & 0x7F;
      if (code == 0) break;
      if (values_ == MAX_VALUES) limit("too many values in the document stream");
      ++values_;
      // Fields of an untagged list all get tag 0 and are told apart by position only.
      const Tag t = tagged ? u32() : 0;
      Value v = type & 0x80 ? array(code, cls) : single(code, tagged, cls);
      fields.emplace_back(t, std::move(v));
    }
    --depth_;
    return fields;
  }

  Value single(unsigned code, bool tagged, Tag cls) {
    switch (code) {
      case 1: return {std::uint64_t{u8()}};
      case 2: return {std::uint64_t{u16()}};
      case 3:
      case 47:
      case 52: return {std::uint64_t{u32()}};
      case 4: return {u64()};
      case 5: return {std::int64_t{static_cast<std::int8_t>(u8())}};
      case 6: return {std::int64_t{static_cast<std::int16_t>(u16())}};
      case 7: return {std::int64_t{static_cast<std::int32_t>(u32())}};
      case 8: return {static_cast<std::int64_t>(u64())};
      case 9: return {double{std::bit_cast<float>(u32())}};
      case 10: return {std::bit_cast<double>(u64())};
      case 41: return {u8() != 0};
      case 42: {
        const std::uint16_t a = u16();
        return {Pair{a, u16()}};
      }
      case 43:
      case 46: {
        const std::uint32_t n = u32();
        return {Str{text(n)}};
      }
      case 44: return {Bytes{take(u16())}};
      case 45: return {Blob{take(u32())}};
      // Carries no class of its own and takes that of the enclosing list.
      case 48: return {Obj{untagged_object(cls)}};
      case 49:
        if (!tagged) damaged("object without a field tag");
        return {Obj{defined_or_referenced()}};
      case 50:
        if (!tagged) damaged("object without a field tag");
        return {Obj{inline_with_class()}};
      case 51: {
        u32();
        const std::uint32_t n = u32();
        return {EntryName{text(n)}};
      }
      case 117: {
        u16();
        const std::uint8_t n = u8();
        if (n > 8) damaged("flags wider than 64 bits");
        // The loop below indexes the bytes directly, without the check that `u8` makes.
        need(n);
        std::uint64_t bits = 0;
        // Lowest byte first: the bytes 05 01 give 0x0105, or 261. The limit of eight bytes keeps
        // the shift below 64.
        for (unsigned i = 0; i < n; ++i) bits |= std::uint64_t{b_[pos_ + i]} << (8 * i);
        pos_ += n;
        return {Flags{bits}};
      }
      default: break;
    }
    if (code >= 21 && code <= 25) {
      Ints v;
      for (unsigned i = 0; i < code - 19; ++i) v.values.push_back(static_cast<std::int32_t>(u32()));
      return {std::move(v)};
    }
    if (code >= 31 && code <= 40) {
      Floats v;
      // Codes 31 to 35 hold two to six 32-bit floats, widened to double; 36 to 40 hold as many
      // doubles. Non-finite values are kept here and left for the accessors to reject.
      if (code <= 35) {
        for (unsigned i = 0; i < code - 29; ++i) v.values.push_back(std::bit_cast<float>(u32()));
      } else {
        for (unsigned i = 0; i < code - 34; ++i) v.values.push_back(std::bit_cast<double>(u64()));
      }
      return {std::move(v)};
    }
    if (code >= 53 && code <= 116) return {Bytes{take(code - 52)}};
    throw Fault{Error::unsupported("unknown field type in document stream")};
  }

  // Appended after its fields are read, so objects nested inside it have lower indices than it
  // does.
  std::uint32_t untagged_object(Tag cls) {
    auto fields = field_list(false, cls);
    Object o;
    o.fields = std::move(fields);
    o.cls = cls;
    o.origin = Origin::InlineWithoutTags;
    return append(std::move(o));
  }

  // Marker 0 is a null object, 2 refers to an id met earlier, and 1 defines a new one. An id can
  // be referenced only once its definition has begun, so forward references are faults.
  std::optional<std::uint32_t> defined_or_referenced() {
    const std::uint8_t marker = u8();
    if (marker == 0) return std::nullopt;
    if (marker == 2) {
      const auto it = ids_.find(u32());
      if (it == ids_.end()) damaged("reference to an undefined object");
      return it->second;
    }
    if (marker != 1) damaged("object marker");
    const std::uint32_t id = u32();
    if (ids_.contains(id)) damaged("object defined twice");
    // The placeholder takes its index now, so that fields inside it can refer to it.
    const std::uint32_t index = append({});
    ids_.emplace(id, index);
    Object o;
    o.origin = Origin::Defined;
    // An object's fields come in segments, one per class of its chain. Segment 0 names a class and
    // lets another follow, 1 names the last class, and 2 closes the chain without naming one. All
    // fields land in one list in stream order, so when a tag repeats across classes, `field` finds
    // the earliest and `last_field` the latest.
    for (;;) {
      const std::uint8_t segment = u8();
      if (segment == 0) {
        const Tag cls = u32();
        u16();
        o.classes.push_back(cls);
        auto fields = field_list(true, cls);
        for (auto& f : fields) o.fields.push_back(std::move(f));
        // Checked after the segment is read, so the 65th one of this kind stops the parse.
        if (o.classes.size() > MAX_CHAIN) limit("object class chain too long");
        continue;
      }
      if (segment == 1) {
        o.classes.push_back(u32());
      } else if (segment != 2) {
        damaged("object class chain");
      }
      // The closing segment's list is read under the object's first class, which is also the one
      // the object ends up with, not under the class just read.
      const Tag first = o.classes.empty() ? 0 : o.classes.front();
      auto fields = field_list(true, first);
      for (auto& f : fields) o.fields.push_back(std::move(f));
      break;
    }
    o.cls = o.classes.empty() ? 0 : o.classes.front();
    // Replaces the placeholder by index, since objects nested in the fields may have moved the
    // vector. Until this point a reference to the id yields a valid index to an empty object.
    out_.objects[index] = std::move(o);
    return index;
  }

  // The marker and body of an inline object of class `cls` (the class read by the caller).
  std::optional<std::uint32_t> inline_body(Tag cls) {
    auto fields = field_list(true, cls);
    Object o;
    o.classes = {cls};
    o.cls = cls;
    o.fields = std::move(fields);
    o.origin = Origin::InlineWithClass;
    return append(std::move(o));
  }

  std::optional<std::uint32_t> inline_with_class() {
    const std::uint8_t marker = u8();
    if (marker == 0) return std::nullopt;
    if (marker != 1) damaged("object marker");
    const Tag cls = u32();
    u16();
    return inline_body(cls);
  }

  void count_elements(std::uint64_t n, Array& a) {
    // Subtracting from the limit can't wrap, as `values_` stays at or below it; adding n first
    // would rely on the sum fitting. Callers compare n with the bytes left before coming here, so
    // the reservation is backed by data.
    if (n > MAX_VALUES - values_) limit("too many values in the document stream");
    values_ += n;
    try {
      a.items.reserve(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      limit("not enough memory for the document stream");
    }
  }

  Value array(unsigned code, Tag cls) {
    if (code == 45 || code == 51 || code == 117) damaged("array of an unarrayable type");
    Array a;
    if (code == 41) {
      const std::uint32_t n = u32();
      // Booleans are packed eight to a byte, lowest bit first: ten of them take two bytes, and
      // element 9 is bit 1 of the second byte.
      const std::uint64_t nbytes = (std::uint64_t{n} + 7) / 8;
      need(nbytes);
      count_elements(n, a);
      for (std::uint32_t i = 0; i < n; ++i) a.items.push_back({((b_[pos_ + i / 8] >> (i % 8)) & 1) != 0});
      pos_ += nbytes;
      return {std::move(a)};
    }
    if (code == 42) {
      const std::uint32_t n = u32();
      if (left() < 2 * std::uint64_t{n}) damaged("array longer than its data");
      count_elements(n, a);
      // The second half of each pair is stored once, ahead of the elements, and copied into all of
      // them.
      const std::uint16_t shared = u16();
      for (std::uint32_t i = 0; i < n; ++i) a.items.push_back({Pair{u16(), shared}});
      return {std::move(a)};
    }
    if (code == 43 || code == 46) {
      u32();
      const std::uint32_t n = u32();
      // Each string has at least its 4-byte length, so this bounds the count before the memory is
      // reserved; the text itself is checked as it is read.
      if (left() < 4 * std::uint64_t{n}) damaged("array longer than its data");
      count_elements(n, a);
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t len = u32();
        a.items.push_back({Str{text(len)}});
      }
      return {std::move(a)};
    }
    if (code == 44) {
      const std::uint32_t n = u32();
      const std::uint16_t s = u16();
      // Empty strings are held against a byte each, so that a count no data stands behind cannot
      // reserve millions of values.
      if (left() < std::uint64_t{n} * std::max<std::uint16_t>(s, 1)) damaged("array longer than its data");
      count_elements(n, a);
      for (std::uint32_t i = 0; i < n; ++i) a.items.push_back({Bytes{take(s)}});
      return {std::move(a)};
    }
    if (code == 50) {
      const std::uint32_t n = u32();
      if (left() < n) damaged("array longer than its data");
      // Stored once for the whole array, so elements carry only a marker and their fields.
      const Tag element_class = u32();
      u16();
      count_elements(n, a);
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t marker = u8();
        if (marker == 0) {
          // A null element keeps its place as an empty reference, so positions in the array still
          // match the stream.
          a.items.push_back({Obj{}});
        } else if (marker == 1) {
          a.items.push_back({Obj{inline_body(element_class)}});
        } else {
          damaged("object marker");
        }
      }
      return {std::move(a)};
    }
    const std::uint32_t n = u32();
    if (left() < std::uint64_t{n} * element_size(code)) damaged("array longer than its data");
    count_elements(n, a);
    // Elements of codes 48 and 49 read as in a tagged list, whatever list the array stands in.
    for (std::uint32_t i = 0; i < n; ++i) a.items.push_back(single(code, true, cls));
    return {std::move(a)};
  }
};

}  // namespace

std::optional<std::int64_t> Value::integer() const noexcept {
  if (const auto* i = as<std::int64_t>()) return *i;
  // An unsigned value of 2^63 or more has no signed counterpart and counts as absent.
  if (const auto* u = as<std::uint64_t>(); u && *u < (std::uint64_t{1} << 63)) return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

// Integers aren't converted: a field stored as one gives nothing.
std::optional<double> Value::finite() const noexcept {
  if (const auto* d = as<double>(); d && std::isfinite(*d)) return *d;
  return std::nullopt;
}

// Empty both for a value of another type and for a null object.
std::optional<std::uint32_t> Value::object() const noexcept {
  if (const auto* o = as<Obj>()) return o->index;
  return std::nullopt;
}

// The pointer leads into the field list and holds only while that list is unchanged. When a tag
// repeats, the first one counts.
const Value* Object::field(Tag t) const noexcept {
  for (const auto& [tag, value] : fields)
    if (tag == t) return &value;
  return nullptr;
}

const Value* Object::last_field(Tag t) const noexcept {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
    if (it->first == t) return &it->second;
  return nullptr;
}

const Object* Stream::at(std::uint32_t index) const noexcept {
  return index < objects.size() ? &objects[index] : nullptr;
}

const Value* Stream::field(std::uint32_t index, Tag t) const noexcept {
  const Object* o = at(index);
  return o ? o->field(t) : nullptr;
}

std::optional<double> Stream::f64(std::uint32_t index, Tag t) const noexcept {
  const Value* v = field(index, t);
  return v ? v->finite() : std::nullopt;
}

std::optional<std::uint32_t> Stream::obj(std::uint32_t index, Tag t) const noexcept {
  const Value* v = field(index, t);
  return v ? v->object() : std::nullopt;
}

std::optional<bool> Stream::boolean(std::uint32_t index, Tag t) const noexcept {
  const Value* v = field(index, t);
  if (const bool* b = v ? v->as<bool>() : nullptr) return *b;
  return std::nullopt;
}

// Null objects and other values are dropped, so a position in the result may differ from that in
// the stored array.
std::vector<std::uint32_t> Stream::objs(std::uint32_t index, Tag t) const {
  std::vector<std::uint32_t> out;
  const Value* v = field(index, t);
  const Array* a = v ? v->as<Array>() : nullptr;
  if (!a) return out;
  for (const Value& item : a->items)
    if (const auto i = item.object()) out.push_back(*i);
  return out;
}

std::optional<std::int64_t> Stream::integer(std::uint32_t index, Tag t) const noexcept {
  const Value* v = field(index, t);
  return v ? v->integer() : std::nullopt;
}

// All or nothing: a wrong count or a single non-finite number rejects the whole field, so callers
// can index the n values unchecked.
std::optional<std::vector<double>> Stream::floats(std::uint32_t index, Tag t, std::size_t n) const {
  const Value* v = field(index, t);
  const Floats* f = v ? v->as<Floats>() : nullptr;
  if (!f || f->values.size() != n) return std::nullopt;
  for (double d : f->values)
    if (!std::isfinite(d)) return std::nullopt;
  return f->values;
}

// The view points into the stream's own text and is valid only as long as the stream is alive and
// unchanged.
std::optional<std::string_view> Stream::str(std::uint32_t index, Tag t) const noexcept {
  const Value* v = field(index, t);
  if (const Str* s = v ? v->as<Str>() : nullptr) return s->text;
  return std::nullopt;
}

// Both kinds of exception become the returned error here, and whatever was built up to then is
// dropped with the parser, so a caller gets a whole stream or none.
std::expected<Stream, Error> parse(std::span<const std::uint8_t> bytes) {
  try {
    return Parser(bytes).run();
  } catch (const Fault& f) {
    return std::unexpected(f.error);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::limit("not enough memory for the document stream"));
  }
}

}  // namespace ostrel::affinity::stream
