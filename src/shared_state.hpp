// Shared state by type: the setup hook registers each value once (the first registration
// wins), command handlers and tasks look values up by type from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace velno {

class SharedState {
 public:
  /// Registers `value` under T. A type already registered keeps its first value; answers
  /// whether this value was taken. Any thread.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock{mutex_};
    return values_.try_emplace(std::type_index{typeid(T)}, std::move(value)).second;
  }

  /// The value registered under T, or nullptr. Any thread.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock{mutex_};
    const auto it = values_.find(std::type_index{typeid(T)});
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velno
