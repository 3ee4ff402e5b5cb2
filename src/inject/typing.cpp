#include "inject/typing.hpp"

#include "common/utf8.hpp"

namespace velno::inject {
namespace {

using platform::KeyInput;
namespace key_flags = platform::key_flags;

constexpr char32_t kReplacement = 0xFFFD;

/// The scalar value of the well-formed sequence of `length` bytes at text[offset].
char32_t decode_scalar(std::string_view text, std::size_t offset, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[offset + i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

}  // namespace

platform::KeyPlan ctrl_v_inputs() {
  using platform::virtual_keys::control;
  using platform::virtual_keys::v;
  return {
      KeyInput{.virtual_key = control, .scan = 0, .flags = 0},
      KeyInput{.virtual_key = v, .scan = 0, .flags = 0},
      KeyInput{.virtual_key = v, .scan = 0, .flags = key_flags::key_up},
      KeyInput{.virtual_key = control, .scan = 0, .flags = key_flags::key_up},
  };
}

UnicodeTypingInputs::iterator::iterator(std::string_view text, std::size_t offset) : text_{text}, offset_{offset} {
  decode();
}

void UnicodeTypingInputs::iterator::decode() {
  record_ = 0;
  if (offset_ >= text_.size()) {
    offset_ = text_.size();
    length_ = 0;
    unit_count_ = 0;
    return;
  }
  length_ = utf8::sequence_length(text_, offset_);
  char32_t scalar = kReplacement;
  if (length_ == 0) {
    length_ = 1;
  } else {
    scalar = decode_scalar(text_, offset_, length_);
  }
  if (scalar < 0x10000) {
    units_[0] = static_cast<std::uint16_t>(scalar);
    unit_count_ = 1;
  } else {
    const char32_t above = scalar - 0x10000;
    units_[0] = static_cast<std::uint16_t>(0xD800 + (above >> 10));
    units_[1] = static_cast<std::uint16_t>(0xDC00 + (above & 0x3FF));
    unit_count_ = 2;
  }
}

platform::KeyInput UnicodeTypingInputs::iterator::operator*() const {
  const bool up = (record_ % 2) == 1;
  return KeyInput{.virtual_key = 0,
                  .scan = units_[record_ / 2],
                  .flags = up ? (key_flags::unicode | key_flags::key_up) : key_flags::unicode};
}

UnicodeTypingInputs::iterator& UnicodeTypingInputs::iterator::operator++() {
  ++record_;
  if (record_ >= 2 * unit_count_) {
    offset_ += length_;
    decode();
  }
  return *this;
}

UnicodeTypingInputs::iterator UnicodeTypingInputs::iterator::operator++(int) {
  iterator before = *this;
  ++*this;
  return before;
}

}  // namespace velno::inject
