// A clipboard in memory, shared with "other applications" the test scripts: it can be held
// open, refuse reads or writes, show our writes late, have them rewritten by a clipboard tool,
// or be replaced at a given instant. By default, as on Windows, nothing tells who reads it; it
// can instead put each read of our text to the server, as the X11 owner does, with applications
// (known by their process) reading, asking for the forms, or the person pressing a key at given
// instants. What a reader is answered is the server's choice alone. Each operation is written to
// the shared journal.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_sleeper.hpp"
#include "platform/clipboard.hpp"

namespace velno::testing {

/// What the clipboard holds; several formats may be there at once.
struct ClipContent {
  std::optional<std::string> text;
  std::optional<platform::RgbaImage> image;
  bool other_data = false;  // a file list or any other format that is neither text nor image
  friend bool operator==(const ClipContent&, const ClipContent&) = default;
  friend void PrintTo(const ClipContent& c, std::ostream* os) {
    *os << "{text: " << (c.text ? "«" + *c.text + "»" : std::string{"none"});
    if (c.image) *os << ", image " << c.image->width << "x" << c.image->height;
    if (c.other_data) *os << ", other data";
    *os << "}";
  }
};

inline ClipContent text_content(std::string text) {
  return ClipContent{.text = std::move(text), .image = std::nullopt, .other_data = false};
}
inline ClipContent image_content(platform::RgbaImage image) {
  return ClipContent{.text = std::nullopt, .image = std::move(image), .other_data = false};
}
inline ClipContent text_and_image(std::string text, platform::RgbaImage image) {
  return ClipContent{.text = std::move(text), .image = std::move(image), .other_data = false};
}
/// Only a format that is neither text nor image, such as a file list.
inline ClipContent file_list() { return ClipContent{.text = std::nullopt, .image = std::nullopt, .other_data = true}; }

class FakeClipboard final : public platform::Clipboard {
 public:
  /// Reads are seen (as on X11) when `reads_seen`, or once count_fetches() was called before
  /// serve_through().
  explicit FakeClipboard(FakeSleeper& timeline, ClipContent content = {}, bool reads_seen = false)
      : timeline_{timeline}, content_{std::move(content)}, reads_seen_{reads_seen} {
    timeline_.on_wake([this] { settle(); });
  }
  FakeClipboard(const FakeClipboard&) = delete;
  FakeClipboard& operator=(const FakeClipboard&) = delete;

  tl::expected<std::unique_ptr<platform::ClipboardAccess>, std::string> open() override {
    ++open_attempts_;
    if (held_opens_ > 0) {
      --held_opens_;
      return tl::unexpected{std::string{"clipboard held open by another application"}};
    }
    if (open_now_) return tl::unexpected{std::string{"clipboard already open"}};
    open_now_ = true;
    return std::make_unique<Access>(*this);
  }

  bool serve_through(std::shared_ptr<platform::ClipboardServer> server) override {
    if (!reads_seen_) return false;
    server_ = std::move(server);
    return true;
  }

  tl::expected<void, std::string> write_primary(std::string_view utf8) override {
    if (primary_failure_) return tl::unexpected{*primary_failure_};
    primary_ = std::string{utf8};
    return {};
  }

  // --- scripting -------------------------------------------------------------------------
  /// The next `attempts` opens fail, as while another application holds the clipboard.
  void hold_open(int attempts) { held_opens_ = attempts; }
  /// Text read number `n` (1-based, counting every text read) fails with `error`.
  void fail_text_read(int n, std::string error) { text_read_failures_[n] = std::move(error); }
  /// Every image read fails with `error`.
  void fail_image_reads(std::string error) { image_read_failure_ = std::move(error); }
  /// Text write number `n` (1-based) fails with `error`.
  void fail_text_write(int n, std::string error) { text_write_failures_[n] = std::move(error); }
  /// Every image write fails with `error`.
  void fail_image_writes(std::string error) { image_write_failure_ = std::move(error); }
  /// Our writes show up for readers only `delay` after they were made (or never, nullopt).
  void show_writes_after(std::optional<std::chrono::milliseconds> delay) { write_delay_ = delay; }
  /// A clipboard tool replaces every text we write with `text` at once.
  void rewrite_writes_with(std::string text) { rewrite_ = std::move(text); }
  /// Another application puts `content` on the clipboard at `at` (elapsed virtual time).
  void replace_at(std::chrono::milliseconds at, ClipContent content) {
    pending_.push_back({at, std::move(content), false, kFocused, true});
  }
  /// Another application puts `content` on the clipboard now.
  void replace_now(ClipContent content) {
    settle();
    if (ours_ && server_) server_->clipboard_taken();
    content_ = std::move(content);
    ours_ = false;
  }
  /// Reads are seen from now on, as an X11 clipboard owner sees them (not the paste's own).
  void count_fetches() { reads_seen_ = true; }
  /// The application that has the focus at `at` reads the clipboard's text; it is served while
  /// the text there is ours (else another owner answers).
  void fetch_at(std::chrono::milliseconds at) { pending_.push_back({at, std::nullopt, false, kFocused, true}); }
  /// The application of process `reader` reads the clipboard's text at `at`.
  void fetch_at(std::chrono::milliseconds at, std::int64_t reader) {
    pending_.push_back({at, std::nullopt, false, reader, true});
  }
  /// The focused application asks at `at` which forms the clipboard offers, and reads nothing yet.
  void ask_targets_at(std::chrono::milliseconds at) { pending_.push_back({at, std::nullopt, false, kFocused, false}); }
  /// The person presses a key at `at` in the application that has the focus then.
  void press_key_at(std::chrono::milliseconds at) { keys_.push_back(at); }
  /// The application (its process) that has the focus from now on; 1 at first.
  void focus_application(std::optional<std::int64_t> pid) {
    settle();
    focused_ = pid;
  }

  /// Every write to the primary selection fails with `error`.
  void fail_primary_writes(std::string error) { primary_failure_ = std::move(error); }

  // --- inspection ------------------------------------------------------------------------
  const ClipContent& content() {
    settle();
    return content_;
  }
  int open_attempts() const { return open_attempts_; }
  /// The texts the readers received, in order: the server's answer, else the clipboard's.
  const std::vector<std::string>& fetched_texts() {
    settle();
    return fetched_texts_;
  }
  const std::optional<std::string>& primary() const { return primary_; }
  bool is_open() const { return open_now_; }

 private:
  struct Pending {
    std::chrono::milliseconds at;
    std::optional<ClipContent> content;  // none: a request
    bool ours = false;                   // the content is our write
    std::int64_t reader = kFocused;      // who asks
    bool for_text = true;                // else the list of forms
  };

  class Access final : public platform::ClipboardAccess {
   public:
    explicit Access(FakeClipboard& owner) : owner_{owner} {}
    ~Access() override { owner_.open_now_ = false; }
    tl::expected<std::string, std::string> read_text() override { return owner_.read_text(); }
    tl::expected<platform::RgbaImage, std::string> read_image() override { return owner_.read_image(); }
    tl::expected<void, std::string> write_text(std::string_view utf8) override { return owner_.write_text(utf8); }
    tl::expected<void, std::string> write_image(const platform::RgbaImage& image) override {
      return owner_.write_image(image);
    }

   private:
    FakeClipboard& owner_;
  };

  /// Applies the changes whose time has come, in time order, each at its own time.
  void settle() {
    for (;;) {
      auto due = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->at <= timeline_.elapsed() && (due == pending_.end() || it->at < due->at)) due = it;
      }
      auto key = std::min_element(keys_.begin(), keys_.end());
      const bool key_first =
          key != keys_.end() && *key <= timeline_.elapsed() && (due == pending_.end() || *key < due->at);
      if (key_first) {
        const auto at = *key;
        keys_.erase(key);
        if (server_) {
          const auto focused = application(focused_);
          timeline_.as_at(at, [&] { server_->key_pressed(focused); });
        }
        continue;
      }
      if (due == pending_.end()) return;
      Pending change = std::move(*due);
      pending_.erase(due);
      if (change.content) {
        if (!change.ours && ours_ && server_) timeline_.as_at(change.at, [&] { server_->clipboard_taken(); });
        content_ = std::move(*change.content);
        ours_ = change.ours;
      } else {
        timeline_.as_at(change.at,
                        [&] { request(change.reader == kFocused ? focused_ : change.reader, change.for_text); });
      }
    }
  }

  static std::optional<platform::ClipboardApplication> application(std::optional<std::int64_t> pid) {
    if (!pid) return std::nullopt;
    return platform::ClipboardApplication{*pid, 0};
  }

  /// Only while our text is there: else another owner answers.
  void request(std::optional<std::int64_t> reader, bool for_text) {
    if (!server_ || !ours_ || !content_.text || !reader) return;
    platform::ClipboardRequest asked;
    asked.reader = *application(reader);
    asked.focused = application(focused_);
    asked.for_text = for_text;
    const auto answer = server_->answer(asked);
    if (!for_text) return;
    fetched_texts_.push_back(answer ? *answer : *content_.text);
    timeline_.note("application " + std::to_string(*reader) + " fetched «" + fetched_texts_.back() + "»");
  }

  tl::expected<std::string, std::string> read_text() {
    settle();
    ++text_reads_;
    if (auto it = text_read_failures_.find(text_reads_); it != text_read_failures_.end()) {
      timeline_.note("clipboard read_text failed");
      return tl::unexpected{it->second};
    }
    timeline_.note("clipboard read_text");
    if (!content_.text) return tl::unexpected{std::string{"no text on the clipboard"}};
    return *content_.text;
  }

  tl::expected<platform::RgbaImage, std::string> read_image() {
    settle();
    timeline_.note("clipboard read_image");
    if (image_read_failure_) return tl::unexpected{*image_read_failure_};
    if (!content_.image) return tl::unexpected{std::string{"no image on the clipboard"}};
    return *content_.image;
  }

  tl::expected<void, std::string> write_text(std::string_view utf8) {
    settle();
    ++text_writes_;
    timeline_.note("clipboard write_text «" + std::string{utf8} + "»");
    if (auto it = text_write_failures_.find(text_writes_); it != text_write_failures_.end()) {
      return tl::unexpected{it->second};
    }
    // A clipboard tool that rewrites the text owns what it wrote.
    publish(text_content(rewrite_ ? *rewrite_ : std::string{utf8}), !rewrite_);
    return {};
  }

  tl::expected<void, std::string> write_image(const platform::RgbaImage& image) {
    settle();
    timeline_.note("clipboard write_image " + std::to_string(image.width) + "x" + std::to_string(image.height));
    if (image_write_failure_) return tl::unexpected{*image_write_failure_};
    publish(image_content(image), false);
    return {};
  }

  void publish(ClipContent content, bool ours) {
    if (!write_delay_) return;  // never shows
    if (write_delay_->count() == 0) {
      content_ = std::move(content);
      ours_ = ours;
    } else {
      pending_.push_back({timeline_.elapsed() + *write_delay_, std::move(content), ours, kFocused, true});
    }
  }

  FakeSleeper& timeline_;
  ClipContent content_;
  std::vector<Pending> pending_;
  int held_opens_ = 0;
  int open_attempts_ = 0;
  bool open_now_ = false;
  int text_reads_ = 0;
  int text_writes_ = 0;
  std::map<int, std::string> text_read_failures_;
  std::map<int, std::string> text_write_failures_;
  std::optional<std::string> image_read_failure_;
  std::optional<std::string> image_write_failure_;
  std::optional<std::chrono::milliseconds> write_delay_ = std::chrono::milliseconds{0};
  std::optional<std::string> rewrite_;
  static constexpr std::int64_t kFocused = -1;
  std::shared_ptr<platform::ClipboardServer> server_;
  bool reads_seen_ = false;
  std::vector<std::chrono::milliseconds> keys_;
  std::optional<std::int64_t> focused_ = 1;
  std::vector<std::string> fetched_texts_;
  std::optional<std::string> primary_;
  std::optional<std::string> primary_failure_;
  bool ours_ = false;  // the content is our text write
};

}  // namespace velno::testing
