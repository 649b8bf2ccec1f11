// Length-prefixed strings with a fixed capacity, as the door's records use
// them. Storing a longer text keeps its first N characters: that one rule
// replaces every hand-written truncation in the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

template <std::size_t N>
class PString {
  static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");

 public:
  PString() = default;
  PString(std::string_view text) { assign(text); }  // NOLINT: implicit by design
  PString(const char* text) : PString(std::string_view(text)) {}  // NOLINT
  PString(const std::string& text) : PString(std::string_view(text)) {}  // NOLINT
  template <std::size_t M>
  PString(const PString<M>& other) : PString(other.view()) {}  // NOLINT

  PString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  PString& operator=(const char* text) { return *this = std::string_view(text); }
  PString& operator=(const std::string& text) { return *this = std::string_view(text); }
  template <std::size_t M>
  PString& operator=(const PString<M>& other) {
    return *this = other.view();
  }

  void assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(text.size() < N ? text.size() : N);
    for (std::size_t i = 0; i < length_; ++i) data_[i] = text[i];
  }

  // Appends as much of text as fits.
  PString& operator+=(std::string_view text) {
    for (char c : text) {
      if (length_ >= N) break;
      data_[length_++] = c;
    }
    return *this;
  }
  PString& operator+=(char c) {
    if (length_ < N) data_[length_++] = c;
    return *this;
  }

  // Inserts at the front, keeping the first N characters of the result.
  void prepend(char c) {
    std::size_t keep = length_ < N ? length_ : N - 1;
    for (std::size_t i = keep; i > 0; --i) data_[i] = data_[i - 1];
    data_[0] = c;
    length_ = static_cast<std::uint8_t>(keep + 1);
  }

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return length_; }
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  char operator[](std::size_t i) const { return data_[i]; }
  char& operator[](std::size_t i) { return data_[i]; }
  // The character as a CP437 code, 0-255.
  std::uint8_t code(std::size_t i) const { return static_cast<std::uint8_t>(data_[i]); }

  std::string_view view() const { return std::string_view(data_.data(), length_); }
  operator std::string_view() const { return view(); }  // NOLINT: implicit by design
  std::string str() const { return std::string(view()); }

  friend bool operator==(const PString& a, std::string_view b) { return a.view() == b; }
  template <std::size_t M>
  bool operator==(const PString<M>& other) const {
    return view() == other.view();
  }

 private:
  std::uint8_t length_ = 0;
  std::array<char, N> data_{};
};

// The common text type: a string of at most 255 characters.
using Text = PString<255>;
