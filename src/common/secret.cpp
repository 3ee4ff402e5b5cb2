#include "common/secret.hpp"

#include "common/system.hpp"

namespace velno {

void wipe(std::string& text) {
  // The whole capacity: a shorter value may have left older bytes behind its end.
  text.resize(text.capacity());
  sys::wipe_bytes(text.data(), text.size());
  text.clear();
}

Secret::Secret(std::string&& text) : text_{text} { wipe(text); }

// A moved-from short string keeps its bytes in place, so copy and wipe instead of stealing.
Secret::Secret(Secret&& other) noexcept : text_{other.text_} { wipe(other.text_); }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    wipe(text_);
    text_ = other.text_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_ = other.text_;
    wipe(other.text_);
  }
  return *this;
}

}  // namespace velno
