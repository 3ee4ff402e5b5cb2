#include "inject/allotment.hpp"

#include <algorithm>
#include <utility>

namespace velno::inject {
namespace {

using namespace std::chrono_literals;

// After a browser's second read, before its content changed in place is owned anew: it may
// still be taking the text in.
constexpr auto kAfterSecondRead = 300ms;

}  // namespace

bool same_application(const platform::ClipboardApplication& a, const platform::ClipboardApplication& b) {
  // The server hands a closed connection's ids on to the next client: a connection alone never
  // outweighs two known processes.
  if (a.pid && b.pid) return *a.pid == *b.pid;
  return a.client != 0 && a.client == b.client;
}

platform::ClipboardApplication application_of(const platform::FocusedWindow& window) {
  return platform::ClipboardApplication{window.pid, window.client};
}

void Allotment::detach_clock() {
  std::lock_guard lock{mutex_};
  clock_ = nullptr;
}

Sleeper::Clock::time_point Allotment::now() const { return clock_ != nullptr ? clock_->now() : Sleeper::Clock::now(); }

Allotment::Id Allotment::owe(const std::optional<platform::FocusedWindow>& window, std::string text,
                             std::chrono::milliseconds after_first_read) {
  std::lock_guard lock{mutex_};
  Entry entry;
  if (window && (window->pid || window->client != 0)) entry.application = application_of(*window);
  entry.text = std::move(text);
  entry.after_first_read = after_first_read;
  entry.takings = takings_;
  const Id id = next_++;
  entries_.emplace(id, std::move(entry));
  return id;
}

Allotment::Id Allotment::leave(std::string text, std::chrono::milliseconds after_first_read) {
  std::lock_guard lock{mutex_};
  Entry entry;
  entry.text = std::move(text);
  entry.after_first_read = after_first_read;
  entry.left = true;
  entry.takings = takings_;
  const Id id = next_++;
  entries_.emplace(id, std::move(entry));
  return id;
}

Allotment::Seen Allotment::seen(Id id) {
  std::lock_guard lock{mutex_};
  const auto found = entries_.find(id);
  if (found == entries_.end()) return Seen{};
  return Seen{found->second.requests, found->second.reads, true};
}

bool Allotment::taken_since(Id id) {
  std::lock_guard lock{mutex_};
  const auto found = entries_.find(id);
  return found == entries_.end() || found->second.takings != takings_;
}

void Allotment::end(Id id) {
  std::lock_guard lock{mutex_};
  entries_.erase(id);
}

bool Allotment::is_owed(const Entry& entry, Sleeper::Clock::time_point now) const {
  if (entry.closed) return false;
  return !entry.first_read || now < *entry.first_read + entry.after_first_read;
}

bool Allotment::reads_for(const Entry& entry, const platform::ClipboardRequest& request) const {
  if (entry.application) return same_application(*entry.application, request.reader);
  return request.focused && same_application(request.reader, *request.focused);
}

std::optional<std::string> Allotment::answer(const platform::ClipboardRequest& request) {
  std::lock_guard lock{mutex_};
  const auto now = this->now();
  for (auto& [id, entry] : entries_) {
    if (!is_owed(entry, now)) continue;
    if (entry.left && !entry.first_read) {
      // Left for the person: the application that has the focus reading it is their paste.
      // Clipboard managers and programs that poll it have no focus.
      if (!request.for_text || !request.focused || !same_application(request.reader, *request.focused)) continue;
      entry.application = request.reader;
    }
    if (!reads_for(entry, request)) continue;
    ++entry.requests;
    if (!request.for_text) return std::nullopt;
    ++entry.reads;
    entry.last_read = now;
    if (!entry.first_read) {
      entry.first_read = now;
      // Whoever read it is the one still owed it.
      if (!entry.application) entry.application = request.reader;
    }
    return entry.text;
  }
  return std::nullopt;
}

void Allotment::key_pressed(const std::optional<platform::ClipboardApplication>& focused) {
  // A key pressed elsewhere ends nothing: a page's paste handler may still be running.
  if (!focused) return;
  std::lock_guard lock{mutex_};
  for (auto& [id, entry] : entries_) {
    if (!entry.first_read || !entry.application) continue;
    if (same_application(*entry.application, *focused)) entry.closed = true;
  }
}

void Allotment::clipboard_taken() {
  std::lock_guard lock{mutex_};
  ++takings_;
  // What was left for the person is no longer there to be pasted.
  for (auto& [id, entry] : entries_) {
    if (entry.left && !entry.first_read) entry.closed = true;
  }
}

std::chrono::milliseconds Allotment::owed_for() {
  std::lock_guard lock{mutex_};
  const auto now = this->now();
  std::chrono::milliseconds longest{0};
  for (const auto& [id, entry] : entries_) {
    if (entry.closed || !entry.first_read) continue;
    auto until = *entry.first_read + entry.after_first_read;
    // A browser reads once before its page's paste handler and once after it: its paste is over
    // then, and the content must be owned anew well before the person's own paste, since a new
    // owner in the middle of that one drops it.
    if (entry.reads >= 2) until = std::min(until, entry.last_read + kAfterSecondRead);
    longest = std::max(longest, std::chrono::ceil<std::chrono::milliseconds>(until - now));
  }
  return longest;
}

}  // namespace velno::inject
