// An in-memory credential store that records what it was asked and can be scripted to
// fail (with the store's error text) or to throw, as a store task that never completes.
#pragma once

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.hpp"

namespace velno::testing {

class FakeCredentials final : public platform::CredentialStore {
 public:
  enum class Op { write, read, remove };

  Result<void> write(platform::CredentialKey key, std::string_view secret) override {
    std::lock_guard lock{mutex_};
    ops_.push_back(Op::write);
    if (auto failure = take_failure(Op::write)) return fail(*failure);
    entries_[name(key)] = std::string{secret};
    return {};
  }
  Result<std::optional<Secret>> read(platform::CredentialKey key) override {
    std::lock_guard lock{mutex_};
    ops_.push_back(Op::read);
    if (auto failure = take_failure(Op::read)) return fail(*failure);
    auto it = entries_.find(name(key));
    if (it == entries_.end()) return std::optional<Secret>{};
    return std::optional<Secret>{Secret{it->second}};
  }
  Result<Removal> remove(platform::CredentialKey key) override {
    std::lock_guard lock{mutex_};
    ops_.push_back(Op::remove);
    if (auto failure = take_failure(Op::remove)) return fail(*failure);
    return entries_.erase(name(key)) > 0 ? Removal::deleted : Removal::not_found;
  }

  /// The next call of `op` fails with `Unexpected` holding `text`.
  void fail_next(Op op, std::string text) {
    std::lock_guard lock{mutex_};
    failures_.emplace_back(op, std::move(text));
  }
  /// The next call of `op` throws, as a store task that does not complete.
  void throw_next(Op op) { fail_next(op, kThrow); }

  /// The stored refresh token, or nullopt.
  std::optional<std::string> refresh_token() const {
    std::lock_guard lock{mutex_};
    auto it = entries_.find("Velno/session_refresh_token");
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void set_refresh_token(std::string token) {
    std::lock_guard lock{mutex_};
    entries_["Velno/session_refresh_token"] = std::move(token);
  }
  std::vector<Op> ops() const {
    std::lock_guard lock{mutex_};
    return ops_;
  }

 private:
  static constexpr const char* kThrow = "\x01throw";

  static std::string name(platform::CredentialKey key) {
    return std::string{key.service} + "/" + std::string{key.account};
  }
  std::optional<AppError> take_failure(Op op) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
      if (it->first != op) continue;
      std::string text = it->second;
      failures_.erase(it);
      if (text == kThrow) throw std::runtime_error{"credential task panicked"};
      return AppError::unexpected(text);
    }
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::vector<std::pair<Op, std::string>> failures_;
  std::vector<Op> ops_;
};

}  // namespace velno::testing
