#include "repeated_keys.hpp"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::mcp {
namespace {

// Where a container stands in a request: the arguments and everything in them are checked; a key
// twice there is ambiguous whether a record reads it or a command it is passed on to.
enum class Role { Other, Root, Params, Arguments };

class RepeatFinder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> found;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    open(true);
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open(false);
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (f.role == Role::Arguments && f.object && !f.keys.insert(k).second) {
      found = k;
      return false;  // the first one decides; the rest need not be read
    }
    f.key = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    Role role;
    bool object;
    std::string key;  // the member being read
    std::set<std::string, std::less<>> keys;
  };

  void open(bool object) {
    Role role = Role::Other;
    if (frames_.empty()) {
      role = object ? Role::Root : Role::Other;
    } else {
      const Frame& parent = frames_.back();
      if (parent.role == Role::Arguments) role = Role::Arguments;
      else if (parent.role == Role::Root && parent.key == "params" && object) role = Role::Params;
      else if (parent.role == Role::Params && parent.key == "arguments" && object) role = Role::Arguments;
    }
    frames_.push_back(Frame{role, object, {}, {}});
  }

  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::string> repeated_argument_key(std::string_view request_line) {
  RepeatFinder finder;
  (void)nlohmann::json::sax_parse(request_line.begin(), request_line.end(), &finder);
  return finder.found;
}

}  // namespace ostrel::mcp
