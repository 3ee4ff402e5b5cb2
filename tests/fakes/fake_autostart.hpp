// An autostart service in memory: one flag, every call recorded, each call able to fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace velno::testing {

class FakeAutostart final : public platform::Autostart {
 public:
  /// `journal`, when given, receives the same entries as calls(), to check order across fakes.
  explicit FakeAutostart(bool enabled = false, std::vector<std::string>* journal = nullptr)
      : enabled_{enabled}, journal_{journal} {}

  tl::expected<bool, std::string> is_enabled() override {
    record("autostart is_enabled");
    if (read_failure_) return tl::unexpected{*read_failure_};
    return enabled_;
  }
  tl::expected<void, std::string> enable() override { return change(true, "autostart enable"); }
  tl::expected<void, std::string> disable() override { return change(false, "autostart disable"); }
  // Kept apart from calls(): the start-up asks it whatever the settings say.
  tl::expected<std::size_t, std::string> remove_leftovers(SystemTime before) override {
    leftovers_before_.push_back(before);
    return 0;
  }

  void fail_read(std::string error) { read_failure_ = std::move(error); }
  void fail_change(std::string error) { change_failure_ = std::move(error); }

  bool enabled() const { return enabled_; }
  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<SystemTime>& leftovers_before() const { return leftovers_before_; }

 private:
  tl::expected<void, std::string> change(bool to, std::string entry) {
    record(std::move(entry));
    if (change_failure_) return tl::unexpected{*change_failure_};
    enabled_ = to;
    return {};
  }
  void record(std::string entry) {
    if (journal_ != nullptr) journal_->push_back(entry);
    calls_.push_back(std::move(entry));
  }

  bool enabled_;
  std::vector<std::string>* journal_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> change_failure_;
  std::vector<std::string> calls_;
  std::vector<SystemTime> leftovers_before_;
};

}  // namespace velno::testing
