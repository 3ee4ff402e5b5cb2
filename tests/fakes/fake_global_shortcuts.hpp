// A global-shortcut service in memory: records every change asked of it, keeps the set of
// registered chords, and can be told to refuse a chord or the unregistering.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shortcuts.hpp"

namespace velno::testing {

class FakeGlobalShortcuts final : public platform::GlobalShortcuts {
 public:
  /// `journal`, when given, receives the same entries as calls(), to check order across fakes.
  explicit FakeGlobalShortcuts(std::vector<std::string>* journal = nullptr) : journal_{journal} {}

  void set_handler(Handler handler) override { handler_ = std::move(handler); }

  tl::expected<void, std::string> register_chord(const hotkey::Chord& chord) override {
    const std::string text = hotkey::format_chord(chord);
    record("register " + text);
    if (auto refusal = refusals_.find(text); refusal != refusals_.end()) return tl::unexpected{refusal->second};
    for (const auto& held : registered_) {
      if (held == chord) return tl::unexpected{"HotKey already registered: " + text};
    }
    registered_.push_back(chord);
    return {};
  }

  bool is_registered(const hotkey::Chord& chord) override {
    for (const auto& held : registered_) {
      if (held == chord) return true;
    }
    return false;
  }

  tl::expected<void, std::string> unregister_all() override {
    record("unregister_all");
    registered_.clear();
    if (unregister_failure_) return tl::unexpected{*unregister_failure_};
    return {};
  }

  /// Every later registration of the chord `text` (canonical form) fails with `error`.
  void refuse(const std::string& text, std::string error) { refusals_[text] = std::move(error); }
  /// unregister_all still clears the chords but answers `error`.
  void fail_unregister_all(std::string error) { unregister_failure_ = std::move(error); }

  /// Registers without recording, as if an earlier run of the code under test had.
  void preload(const hotkey::Chord& chord) { registered_.push_back(chord); }

  /// Delivers a key event to the handler, as the desktop would.
  void deliver(const hotkey::Chord& chord, platform::KeyState state) {
    if (handler_) handler_(chord, state);
  }

  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<hotkey::Chord>& registered() const { return registered_; }
  std::vector<std::string> registered_texts() const {
    std::vector<std::string> texts;
    for (const auto& chord : registered_) texts.push_back(hotkey::format_chord(chord));
    return texts;
  }

 private:
  void record(std::string entry) {
    if (journal_ != nullptr) journal_->push_back(entry);
    calls_.push_back(std::move(entry));
  }

  std::vector<std::string>* journal_;
  Handler handler_;
  std::vector<hotkey::Chord> registered_;
  std::map<std::string, std::string> refusals_;
  std::optional<std::string> unregister_failure_;
  std::vector<std::string> calls_;
};

}  // namespace velno::testing
