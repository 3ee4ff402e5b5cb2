// Text that must not outlive its use: tokens, passwords and the bodies that carry them.
// Every buffer a Secret owns is overwritten with zeros before it is released.
#pragma once

#include <string>
#include <string_view>

namespace velno {

/// Overwrites every byte of `text` (its whole capacity) with zeros, then empties it.
void wipe(std::string& text);

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : text_{text} {}
  /// Takes the text and wipes what the caller leaves behind in `text`.
  explicit Secret(std::string&& text);
  Secret(const Secret& other) : text_{other.text_} {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { wipe(text_); }

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  /// For builders that append; the buffer stays owned (and wiped) by this Secret.
  std::string& buffer() { return text_; }

  friend bool operator==(const Secret& a, const Secret& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace velno
