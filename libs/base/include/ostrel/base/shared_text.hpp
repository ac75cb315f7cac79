#pragma once
// An immutable text whose copies share one buffer. Records that are copied on every edit (a layer's
// name lives in each undo snapshot) keep a long text once however many copies hold it; changing the
// text replaces the buffer, so a copy never sees another's change.

#include <fmt/core.h>

#include <compare>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::base {

class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string text)  // NOLINT: implicit, it stands in for a std::string field
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}      // NOLINT

  const std::string& str() const noexcept { return text_ ? *text_ : empty_text(); }
  operator const std::string&() const noexcept { return str(); }  // NOLINT
  operator std::string_view() const noexcept { return str(); }    // NOLINT

  bool empty() const noexcept { return !text_; }
  std::size_t size() const noexcept { return str().size(); }
  std::size_t length() const noexcept { return str().size(); }
  const char* data() const noexcept { return str().data(); }
  const char* c_str() const noexcept { return str().c_str(); }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }
  char operator[](std::size_t i) const noexcept { return str()[i]; }
  char front() const noexcept { return str().front(); }
  char back() const noexcept { return str().back(); }
  bool starts_with(std::string_view s) const noexcept { return std::string_view(str()).starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return std::string_view(str()).ends_with(s); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept { return str().find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return str().find(c, pos); }
  std::size_t rfind(std::string_view s, std::size_t pos = std::string::npos) const noexcept {
    return str().rfind(s, pos);
  }
  std::size_t rfind(char c, std::size_t pos = std::string::npos) const noexcept { return str().rfind(c, pos); }
  std::string substr(std::size_t pos = 0, std::size_t count = std::string::npos) const {
    return str().substr(pos, count);
  }
  int compare(std::string_view s) const noexcept { return std::string_view(str()).compare(s); }

  // A new buffer with the text appended; copies keep the old one.
  SharedText& operator+=(std::string_view more) {
    std::string text = str();
    text += more;
    return *this = SharedText(std::move(text));
  }

  // Whether both hold the very same buffer (an empty text has none).
  bool shares_with(const SharedText& other) const noexcept { return text_ && text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.str() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.str() <=> b.str();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return std::string_view(a.str()) <=> b;
  }
  // Printing to any stream that prints a string_view, without this header including <ostream>.
  template <class Stream>
  friend auto operator<<(Stream& out, const SharedText& text) -> decltype(out << std::string_view()) {
    return out << std::string_view(text.str());
  }

 private:
  static const std::string& empty_text() noexcept {
    static const std::string empty;
    return empty;
  }

  std::shared_ptr<const std::string> text_;
};

inline std::string operator+(const SharedText& a, std::string_view b) {
  std::string out(a.str());
  out += b;
  return out;
}
inline std::string operator+(std::string_view a, const SharedText& b) {
  std::string out(a);
  out += b.str();
  return out;
}

}  // namespace ostrel::base

template <>
struct fmt::formatter<ostrel::base::SharedText> : fmt::formatter<fmt::string_view> {
  template <class Context>
  auto format(const ostrel::base::SharedText& text, Context& ctx) const {
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.data(), text.size()), ctx);
  }
};
