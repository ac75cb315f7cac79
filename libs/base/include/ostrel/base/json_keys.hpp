#pragma once
// What a reader of JSON text looks for in it, so that the text is parsed without building values
// for members no record knows (base::json::parse with Keys, json.hpp): a file may hold anything
// beside its records, and the parsed value of what nobody reads must not be what runs the process
// out of memory.
//
// The keys are gathered from the codecs themselves: a record read by the record toolkit keeps the
// keys of its fields, an internally tagged enumeration its tag and the fields of every variant,
// optionals and lists what their values keep. Anything read another way (a codec of its own, a
// field read through another codec than its type's) is kept whole.

#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/base/json_tagged.hpp"

namespace ostrel::base::json {

// What is read at one place of a value; a null Keys* anywhere means everything there is kept.
struct Keys {
  struct Member {
    std::string_view key;
    const Keys* keys = nullptr;
  };
  // An object here keeps only the members listed (sorted by key, each key once), each read as its
  // keys say; an array here is kept whole (a record may be given as the array of its values).
  bool record = false;
  std::vector<Member> members;
  // An array here keeps every element, each read as this says.
  const Keys* elements = nullptr;

  // Whether an object here keeps `key`, and what is read beneath it.
  bool member(std::string_view key, const Keys*& below) const;
};

// Whether the codec of a record reads its fields' keys and no other: those made from RecordCodec do.
// A record whose own codec reads it through RecordCodec says so by specialising this.
template <class T>
inline constexpr bool reads_record_keys = std::is_base_of_v<RecordCodec<T>, Codec<T>>;

// The keys read of a T, made once from its codec.
class KeyTree {
 public:
  template <class T>
  static KeyTree of() {
    KeyTree tree;
    tree.root_ = tree.node<T, Codec<T>>();
    return tree;
  }
  KeyTree(KeyTree&&) = default;
  KeyTree& operator=(KeyTree&&) = default;

  // Null when a T keeps everything it is given.
  const Keys* root() const { return root_; }

 private:
  KeyTree() = default;

  template <class T>
  struct Optional : std::false_type {};
  template <class T>
  struct Optional<std::optional<T>> : std::true_type {
    using Value = T;
  };
  template <class T>
  struct List : std::false_type {};
  template <class T>
  struct List<std::vector<T>> : std::true_type {
    using Value = T;
  };
  template <class T>
  struct Shared : std::false_type {};
  template <class T>
  struct Shared<std::shared_ptr<const T>> : std::true_type {
    using Value = T;
  };

  template <class T, class C>
  static inline constexpr char TAG = 0;

  template <class T, class C>
  const Keys* node() {
    if constexpr (!std::is_same_v<C, Codec<T>>) {
      return nullptr;
    } else if constexpr (Optional<T>::value) {
      using V = typename Optional<T>::Value;
      if constexpr (std::is_base_of_v<OptionalCodec<V>, C>) return node<V, Codec<V>>();
      return nullptr;
    } else if constexpr (Shared<T>::value) {
      using V = typename Shared<T>::Value;
      return node<V, Codec<V>>();
    } else if constexpr (List<T>::value) {
      using V = typename List<T>::Value;
      if constexpr (std::is_base_of_v<ListCodec<V>, C>) {
        const Keys* elements = node<V, Codec<V>>();
        if (!elements) return nullptr;
        Keys& keys = fresh();
        keys.elements = elements;
        return &keys;
      }
      return nullptr;
    } else if constexpr (IsRecord<T>) {
      if constexpr (reads_record_keys<T>) {
        if (const Keys* known = made<T, C>()) return known;
        Keys& keys = remember<T, C>();
        add_fields<T>(keys, std::make_index_sequence<field_count<T>>{});
        finish(keys);
        return &keys;
      }
      return nullptr;
    } else if constexpr (IsTaggedEnum<T>) {
      if constexpr (!TaggedEnum<T>::tag_key.empty() && std::is_base_of_v<TaggedCodec<T>, C>) {
        if (const Keys* known = made<T, C>()) return known;
        Keys& keys = remember<T, C>();
        keys.members.push_back({TaggedEnum<T>::tag_key, nullptr});
        using Variant = detail::VariantOf<T>;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (add_fields<std::variant_alternative_t<I, Variant>>(
               keys, std::make_index_sequence<field_count<std::variant_alternative_t<I, Variant>>>{}),
           ...);
        }(std::make_index_sequence<std::variant_size_v<Variant>>{});
        finish(keys);
        return &keys;
      }
      return nullptr;
    } else {
      return nullptr;
    }
  }

  template <class R, std::size_t... I>
  void add_fields(Keys& keys, std::index_sequence<I...>) {
    (add_field(keys, detail::field_at<I>(Record<R>::fields)), ...);
  }
  template <class F>
  void add_field(Keys& keys, const F& field) {
    keys.members.push_back({field.key, node<typename F::Member, typename F::Coder>()});
  }

  template <class T, class C>
  const Keys* made() const {
    for (const auto& [tag, keys] : made_)
      if (tag == &TAG<T, C>) return keys;
    return nullptr;
  }
  template <class T, class C>
  Keys& remember() {
    Keys& keys = fresh();
    keys.record = true;
    made_.emplace_back(&TAG<T, C>, &keys);
    return keys;
  }
  Keys& fresh() { return nodes_.emplace_back(); }
  // Sorts the members; a key two variants read differently is kept whole.
  static void finish(Keys& keys);

  std::deque<Keys> nodes_;
  std::vector<std::pair<const void*, const Keys*>> made_;
  const Keys* root_ = nullptr;
};

}  // namespace ostrel::base::json
