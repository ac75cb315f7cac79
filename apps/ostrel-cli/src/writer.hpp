#pragma once
// The byte sinks that the front end and the subcommand handlers write through: the process's
// standard streams, or a string in tests.

#include <fmt/core.h>

#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::cli {

// Success, or the operating system's text of a failed write.
using WriteResult = std::expected<void, std::string>;

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult write(std::string_view bytes) = 0;
  virtual WriteResult flush() = 0;
  // Whether a write failed because the reading end had gone (a pipe whose reader exited).
  virtual bool reader_gone() const { return false; }

  template <class... T>
  WriteResult print(fmt::format_string<T...> format, T&&... args) {
    return write(fmt::format(format, std::forward<T>(args)...));
  }
};

// Writes to a C stream and flushes at every line feed, so that each output line reaches a pipe as soon
// as it is complete and a failed write shows on the write that caused it, not later at exit.
class FileWriter final : public Writer {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  WriteResult write(std::string_view bytes) override;
  WriteResult flush() override;
  bool reader_gone() const override { return reader_gone_; }

 private:
  WriteResult failed();

  std::FILE* file_;
  bool reader_gone_ = false;
};

class StringWriter final : public Writer {
 public:
  WriteResult write(std::string_view bytes) override {
    text_.append(bytes);
    return {};
  }
  WriteResult flush() override { return {}; }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace ostrel::cli
