// A clipboard in memory, shared with "other applications" the test scripts: it can be held
// open, refuse reads or writes, show our writes late, have them rewritten by a clipboard tool,
// or be replaced at a given instant. By default, as on Windows, nothing tells who reads it; it
// can instead count the reads of our text, as an X11 owner serves them, with the focused
// window fetching at a given instant. Each operation is written to the shared journal.
#pragma once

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
  explicit FakeClipboard(FakeSleeper& timeline, ClipContent content = {})
      : timeline_{timeline}, content_{std::move(content)} {}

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

  std::optional<std::uint64_t> text_fetches() override {
    settle();
    return fetches_;
  }
  std::optional<std::uint64_t> focused_requests() override {
    settle();
    if (!fetches_) return std::nullopt;
    return *fetches_ + targets_asked_;
  }

  /// Serving is seen only where reads are counted (count_fetches()); it is not journaled.
  tl::expected<void, std::string> serve_focused_application(std::string_view text,
                                                            std::chrono::milliseconds duration) override {
    settle();
    served_.reset();
    if (duration.count() > 0) served_ = Served{std::string{text}, timeline_.elapsed() + duration, focused_};
    return {};
  }

  /// Only where reads are counted (count_fetches()), for the application focus_application()
  /// named; journaled.
  std::optional<std::uint64_t> reserve_for_focused_application(std::string_view text,
                                                               std::chrono::milliseconds after_first_read) override {
    settle();
    if (!fetches_) return std::nullopt;
    const std::uint64_t id = next_reservation_++;
    reservations_[id] = Reservation{std::string{text}, focused_, after_first_read, 0, std::nullopt};
    timeline_.note("clipboard reserve «" + std::string{text} + "» for " + focused_);
    return id;
  }
  std::optional<std::uint64_t> reservation_reads(std::uint64_t id) override {
    settle();
    const auto found = reservations_.find(id);
    if (found == reservations_.end()) return std::nullopt;
    return found->second.reads;
  }
  void release_reservation(std::uint64_t id) override {
    settle();
    if (reservations_.erase(id) > 0) timeline_.note("clipboard release reservation " + std::to_string(id));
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
    pending_.push_back({at, std::move(content), false, std::nullopt});
  }
  /// Another application puts `content` on the clipboard now.
  void replace_now(ClipContent content) {
    content_ = std::move(content);
    ours_ = false;
  }
  /// The focused window's reads of our text are counted, as an X11 clipboard owner serves them
  /// (not the paste's own reads).
  void count_fetches() { fetches_ = 0; }
  /// The focused window asks for the clipboard's text at `at` (elapsed virtual time); it counts
  /// only while the text there is ours.
  void fetch_at(std::chrono::milliseconds at) { pending_.push_back({at, std::nullopt, false, std::nullopt}); }
  /// The application named `reader` asks for the clipboard's text at `at`: a reservation for it
  /// answers it its text; it counts as the focused window's fetch when it has the focus then.
  void fetch_at(std::chrono::milliseconds at, std::string reader) {
    pending_.push_back({at, std::nullopt, false, std::move(reader)});
  }
  /// The focused window asks at `at` which forms the clipboard offers, and reads nothing yet.
  void ask_targets_at(std::chrono::milliseconds at) {
    pending_.push_back({at, std::nullopt, false, std::string{kTargetsOnly}});
  }
  /// The application that has the focus from now on (a name; "" at first).
  void focus_application(std::string name) {
    settle();
    focused_ = std::move(name);
  }
  /// Reservations not released yet.
  std::size_t reservations() {
    settle();
    return reservations_.size();
  }

  /// Every write to the primary selection fails with `error`.
  void fail_primary_writes(std::string error) { primary_failure_ = std::move(error); }

  // --- inspection ------------------------------------------------------------------------
  const ClipContent& content() {
    settle();
    return content_;
  }
  int open_attempts() const { return open_attempts_; }
  /// The texts the focused window received at its fetches, in order: the text served to it
  /// while that lasts, else the clipboard's.
  const std::vector<std::string>& fetched_texts() {
    settle();
    return fetched_texts_;
  }
  const std::optional<std::string>& primary() const { return primary_; }
  bool is_open() const { return open_now_; }

 private:
  struct Pending {
    std::chrono::milliseconds at;
    std::optional<ClipContent> content;  // none: the focused window fetching the text
    bool ours = false;                   // the content is our write
    std::optional<std::string> reader;   // who fetches; none: whoever has the focus then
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

  /// Applies the changes whose time has come, in time order.
  void settle() {
    for (;;) {
      auto due = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->at <= timeline_.elapsed() && (due == pending_.end() || it->at < due->at)) due = it;
      }
      if (due == pending_.end()) return;
      Pending change = std::move(*due);
      pending_.erase(due);
      if (change.content) {
        content_ = std::move(*change.content);
        ours_ = change.ours;
      } else if (fetches_ && change.reader == kTargetsOnly) {
        if (ours_) ++targets_asked_;
      } else if (fetches_) {
        fetch(change.at, change.reader.value_or(focused_));
      }
    }
  }

  /// Only while our text is there: else another owner answers.
  void fetch(std::chrono::milliseconds at, const std::string& reader) {
    if (!ours_ || !content_.text) return;
    const bool focused = reader == focused_;
    for (auto& [id, reservation] : reservations_) {
      if (reservation.application != reader) continue;
      if (reservation.first_read && at >= *reservation.first_read + reservation.after_first_read) continue;
      if (++reservation.reads == 1) reservation.first_read = at;
      if (focused) ++*fetches_;
      fetched_texts_.push_back(reservation.text);
      timeline_.note((reader.empty() ? std::string{"focused window"} : reader) + " fetched «" + reservation.text +
                     "» kept for it");
      return;
    }
    if (focused) ++*fetches_;
    const bool serving = served_ && at < served_->until && served_->application == reader;
    fetched_texts_.push_back(serving ? served_->text : *content_.text);
    timeline_.note((reader.empty() ? std::string{"focused window"} : reader) + " fetched «" + fetched_texts_.back() +
                   "»");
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
      pending_.push_back({timeline_.elapsed() + *write_delay_, std::move(content), ours, std::nullopt});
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
  struct Served {
    std::string text;
    std::chrono::milliseconds until;
    std::string application;
  };
  std::optional<Served> served_;
  struct Reservation {
    std::string text;
    std::string application;
    std::chrono::milliseconds after_first_read;
    std::uint64_t reads = 0;
    std::optional<std::chrono::milliseconds> first_read;
  };
  static constexpr std::string_view kTargetsOnly = "\x01targets";
  std::uint64_t targets_asked_ = 0;
  std::map<std::uint64_t, Reservation> reservations_;
  std::uint64_t next_reservation_ = 1;
  std::string focused_;
  std::vector<std::string> fetched_texts_;
  std::optional<std::string> primary_;
  std::optional<std::string> primary_failure_;
  bool ours_ = false;                     // the content is our text write
  std::optional<std::uint64_t> fetches_;  // counted only when count_fetches() was called
};

}  // namespace velno::testing
