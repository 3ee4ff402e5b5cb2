// The key records of a paste: Ctrl+V, and the Unicode typing of a text, two records for each
// UTF-16 code unit. Pure functions; the keyboard service inserts what they build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/keyboard.hpp"

namespace velno::inject {

/// Control down, V down, V up, Control up.
platform::KeyPlan ctrl_v_inputs();

/// The typing records of a UTF-8 text, produced lazily in text order: for each UTF-16 code unit
/// a Unicode key-down and a Unicode key-up record. A character outside the Basic Multilingual
/// Plane gives four records, high surrogate first. A byte that is not well-formed UTF-8 is typed
/// as U+FFFD. The text must outlive the range.
class UnicodeTypingInputs {
 public:
  class iterator {
   public:
    using value_type = platform::KeyInput;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;  // records are made on the fly

    iterator() = default;
    platform::KeyInput operator*() const;
    iterator& operator++();
    iterator operator++(int);
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.offset_ == b.offset_ && a.record_ == b.record_;
    }

   private:
    friend class UnicodeTypingInputs;
    iterator(std::string_view text, std::size_t offset);
    void decode();

    std::string_view text_;
    std::size_t offset_ = 0;  // start of the current character
    std::size_t length_ = 0;  // its bytes
    std::uint16_t units_[2] = {0, 0};
    std::uint8_t unit_count_ = 0;
    std::uint8_t record_ = 0;  // 0 .. 2 * unit_count_ - 1
  };

  explicit UnicodeTypingInputs(std::string_view text) : text_{text} {}
  iterator begin() const { return iterator{text_, 0}; }
  iterator end() const { return iterator{text_, text_.size()}; }

 private:
  std::string_view text_;
};

inline UnicodeTypingInputs unicode_typing_inputs(std::string_view text) { return UnicodeTypingInputs{text}; }

}  // namespace velno::inject
