#include "installation.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrel/base/panic.hpp"
#include "ostrel/engine/command_table.hpp"
#include "default_services.hpp"

namespace ostrel::engine {
namespace {

struct Binding {
  EnabledFn enabled = nullptr;
  Handler handler;
  ValidateFn validate = nullptr;
  RedirectFn redirect = nullptr;
  std::vector<std::string> worded_keys;
  std::vector<std::string> worded_lengths;
  bool worded_unknown = false;
  ParamsReaderFn own_reader = nullptr;
  bool named = false;  // an install mentioned the id
  bool bound = false;  // a predicate and handler were given, not only hooks
};

// A binding of an id the table has no row for.
struct Unlisted {
  std::string id;
  Binding binding;
};

// Lets the ids map be searched by a string_view without making a string of it first.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

// The table's rows are found by the table's own index and their bindings kept by row, so that the
// thousand ids the families bind at every start cost no string and no node of memory each.
struct Installation {
  std::mutex lock;
  bool sealed = false;
  std::vector<Binding> rows;       // by table row; made at the first mention of a row's id
  std::vector<Unlisted> unlisted;  // in the order their ids were first named
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>>
      unlisted_at;  // id → position in unlisted
  // Every id in the order it was first named: a row's position, or the row count plus an extra's.
  std::vector<std::uint32_t> named;
  std::vector<ObserverFn> observers;
  std::unordered_map<std::string, installation::KeyFamily, IdHash, std::equal_to<>> key_families;
  std::vector<JournalKeepFn> journal_keeps;
  std::vector<CommandSpec> extra;  // test records
  Services services = default_services();
};

Installation& the_installation() {
  // Never destroyed: it lives as long as the process, and taking a thousand bindings apart is
  // work every run would do at exit for nothing.
  static Installation& i = *new Installation;
  return i;
}

// The binding of an id, made on first mention. Called with the lock held.
Binding& binding_of(Installation& in, std::string_view id) {
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  const std::size_t count = command_table::row_count();
  if (in.named.empty()) {
    // Nearly every row is bound: room for all of them at once.
    in.rows.resize(count);
    in.named.reserve(count);
  }
  if (const std::optional<std::size_t> row = command_table::row_of(id)) {
    Binding& b = in.rows[*row];
    if (!b.named) {
      b.named = true;
      in.named.push_back(static_cast<std::uint32_t>(*row));
    }
    return b;
  }
  if (const auto it = in.unlisted_at.find(id); it != in.unlisted_at.end())
    return in.unlisted[it->second].binding;
  in.unlisted_at.emplace(std::string(id), in.unlisted.size());
  in.named.push_back(static_cast<std::uint32_t>(count + in.unlisted.size()));
  in.unlisted.push_back(Unlisted{std::string(id), Binding{.named = true}});
  return in.unlisted.back().binding;
}

// Where an install named the id: its row, or the row count plus its place among the unlisted; none
// for an id no install named. Called with the lock held.
std::optional<std::size_t> slot_of(const Installation& in, std::string_view id) {
  if (const std::optional<std::size_t> row = command_table::row_of(id)) {
    if (*row < in.rows.size() && in.rows[*row].named) return row;
    return std::nullopt;
  }
  const auto it = in.unlisted_at.find(id);
  if (it == in.unlisted_at.end()) return std::nullopt;
  return command_table::row_count() + it->second;
}

// Each key not listed yet, in order.
void add_keys(std::vector<std::string>& listed, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (std::ranges::find(listed, key) == listed.end()) listed.emplace_back(key);
  }
}

void apply(const Binding& b, CommandSpec& spec) {
  if (b.bound) {
    spec.enabled = b.enabled;
    spec.handler = b.handler;
  }
  if (b.validate) spec.validate = b.validate;
  if (b.redirect) spec.redirect = b.redirect;
  spec.worded_keys = b.worded_keys;
  spec.worded_lengths = b.worded_lengths;
  spec.worded_unknown = b.worded_unknown;
  spec.own_reader = b.own_reader;
}

}  // namespace

Installer& Installer::bind(std::string_view id, EnabledFn enabled, Handler handler) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  Binding& b = binding_of(in, id);
  // Two families binding one row would leave whichever installed last, silently.
  if (b.bound && !(b.handler == handler && b.enabled == enabled))
    base::panic("two handlers were bound to the command `" + std::string(id) + "`");
  b.enabled = enabled;
  b.handler = handler;
  b.bound = true;
  return *this;
}

Installer& Installer::validate(std::string_view id, ValidateFn validate) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  binding_of(in, id).validate = validate;
  return *this;
}

Installer& Installer::redirect(std::string_view id, RedirectFn redirect) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  binding_of(in, id).redirect = redirect;
  return *this;
}

Installer& Installer::own_words(std::string_view id, std::initializer_list<std::string_view> keys) {
  return own_words(id, std::span(keys.begin(), keys.size()));
}

Installer& Installer::own_words(std::string_view id, std::span<const std::string_view> keys) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  add_keys(binding_of(in, id).worded_keys, keys);
  return *this;
}

Installer& Installer::own_lengths(std::string_view id, std::initializer_list<std::string_view> keys) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  add_keys(binding_of(in, id).worded_lengths, std::span(keys.begin(), keys.size()));
  return *this;
}

Installer& Installer::own_unknown_words(std::string_view id) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  binding_of(in, id).worded_unknown = true;
  return *this;
}

Installer& Installer::observe(ObserverFn observer) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  in.observers.push_back(observer);
  return *this;
}

Installer& Installer::own_reader(std::string_view id, ParamsReaderFn reader) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  binding_of(in, id).own_reader = reader;
  return *this;
}

Installer& Installer::key_family(std::string_view name, std::string notation, notation::RecordReader reader) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  if (!in.key_families.try_emplace(std::string(name), installation::KeyFamily{std::move(notation), reader})
           .second)
    base::panic("two families installed the keys `" + std::string(name) + "`");
  return *this;
}

Installer& Installer::keep_in_journal(JournalKeepFn wanted) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  in.journal_keeps.push_back(wanted);
  return *this;
}

Services& Installer::services() {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("a command family was installed after the command table was built");
  return in.services;
}

Installer& installer() {
  static Installer i;
  return i;
}

const Services& services() noexcept {
  return the_installation().services;
}

namespace installation {

std::vector<CommandSpec> seal() {
  return seal_with(command_table::rows());
}

std::vector<CommandSpec> seal_with(std::span<const command_table::Row> rows) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  in.sealed = true;
  const std::size_t count = command_table::row_count();
  // By the order ids were first named: whether the rows below placed it.
  std::vector<bool> placed(in.named.size(), false);
  std::vector<std::size_t> order(count + in.unlisted.size(), 0);
  for (std::size_t k = 0; k < in.named.size(); ++k) order[in.named[k]] = k;
  const auto binding = [&](std::size_t slot) -> const Binding& {
    return slot < count ? in.rows[slot] : in.unlisted[slot - count].binding;
  };
  std::vector<std::string_view> unbound;
  std::vector<CommandSpec> out;
  out.reserve(rows.size() + in.unlisted.size() + in.extra.size());
  for (const command_table::Row& row : rows) {
    const std::optional<std::size_t> slot = slot_of(in, row.id);
    if (!slot || !binding(*slot).bound) {
      unbound.push_back(row.id);
      if (slot) placed[order[*slot]] = true;
      continue;
    }
    placed[order[*slot]] = true;
    out.push_back(command_table::spec_of(row));
    apply(binding(*slot), out.back());
  }
  for (std::size_t k = 0; k < in.named.size(); ++k) {
    if (placed[k]) continue;
    const std::size_t slot = in.named[k];
    const std::string_view id =
        slot < count ? command_table::id_of(slot) : std::string_view(in.unlisted[slot - count].id);
    if (!binding(slot).bound) {
      unbound.push_back(id);
      continue;
    }
    CommandSpec spec;
    spec.id = std::string(id);
    apply(binding(slot), spec);
    out.push_back(std::move(spec));
  }
  // A command nobody can run would be listed and then fail in a way no user can act on: every id
  // the table or a hook names needs the family that handles it installed.
  if (!unbound.empty()) {
    std::string ids;
    for (std::string_view id : unbound) ids += (ids.empty() ? "`" : ", `") + std::string(id) + "`";
    base::panic("no command family bound a predicate and handler to " + ids);
  }
  for (CommandSpec& spec : in.extra) out.push_back(std::move(spec));
  in.extra.clear();
  return out;
}

const KeyFamily* key_family(std::string_view name) {
  // Read after the table is sealed, when nothing installs any more.
  const Installation& in = the_installation();
  const auto it = in.key_families.find(name);
  return it == in.key_families.end() ? nullptr : &it->second;
}

const std::vector<ObserverFn>& observers() noexcept {
  return the_installation().observers;
}

const std::vector<JournalKeepFn>& journal_keeps() noexcept {
  return the_installation().journal_keeps;
}

void add_spec(CommandSpec spec) {
  Installation& in = the_installation();
  std::lock_guard lock(in.lock);
  if (in.sealed) base::panic("test commands registered after the command table was built");
  in.extra.push_back(std::move(spec));
}

}  // namespace installation
}  // namespace ostrel::engine
