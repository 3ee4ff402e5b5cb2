#include "host/host_services.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "log.hpp"
#include "platform/clipboard.hpp"
#include "platform/host_windows.hpp"
#include "platform/opener.hpp"

namespace velno::host {

namespace {

constexpr std::string_view kTarget = "velno_lib::host";

// The text argument `key`, or the refusal already answered.
std::optional<std::string> text_arg(const HostRequest& request, std::string_view cmd, std::string_view key) {
  const json::Value* value = request.args.type() == json::Value::Type::object ? request.args.find(key) : nullptr;
  if (value == nullptr || value->type() != json::Value::Type::string) {
    request.reply.fail("host command " + std::string{cmd} + " needs a text argument `" + std::string{key} + "`");
    return std::nullopt;
  }
  return value->text();
}

void answer(const HostReply& reply, const Result<void>& outcome) {
  if (outcome) return reply.ok_null();
  reply.fail(fmt_app_error(outcome.error()));
}

void add_window_commands(HostCommandTable& table, platform::HostWindows& windows) {
  table.add("window:minimize", [&windows](HostRequest r) { answer(r.reply, windows.minimize(r.window)); });
  table.add("window:toggle_maximize",
            [&windows](HostRequest r) { answer(r.reply, windows.toggle_maximize(r.window)); });
  table.add("window:close", [&windows](HostRequest r) { answer(r.reply, windows.request_close(r.window)); });
  table.add("window:start_dragging", [&windows](HostRequest r) { answer(r.reply, windows.start_dragging(r.window)); });
  table.add("window:start_resize_dragging", [&windows](HostRequest r) {
    constexpr std::string_view kCmd = "window:start_resize_dragging";
    const auto name = text_arg(r, kCmd, "direction");
    if (!name) return;
    const auto direction = platform::parse_resize_direction(*name);
    if (!direction) {
      return r.reply.fail(
          "host command window:start_resize_dragging: unknown direction (expected North, South, "
          "East, West, NorthEast, NorthWest, SouthEast or SouthWest)");
    }
    answer(r.reply, windows.start_resize_dragging(r.window, *direction));
  });
  table.add("window:is_maximized", [&windows](HostRequest r) {
    const auto maximized = windows.is_maximized(r.window);
    if (!maximized) return r.reply.fail(fmt_app_error(maximized.error()));
    r.reply.ok_bool(*maximized);
  });
}

// One attempt: the clipboard is held open only while a paste runs, and the page tells the
// user when its copy failed.
Result<void> write_clipboard_text(platform::Clipboard& clipboard, const std::string& text) {
  auto access = clipboard.open();
  if (!access) return fail(AppError::unexpected("clipboard open: " + access.error()));
  if (auto written = (*access)->write_text(text); !written) {
    return fail(AppError::unexpected("clipboard write: " + written.error()));
  }
  return {};
}

}  // namespace

void register_host_services(HostCommandTable& table, const HostServices& services) {
  add_window_commands(table, *services.windows);

  table.add("os:platform", [name = std::string{services.platform_name}](HostRequest r) { r.reply.ok_text(name); });

  const auto* s = &services;
  table.add("opener:open_path", [s](HostRequest r) {
    auto path = text_arg(r, "opener:open_path", "path");
    if (!path) return;
    if (!std::filesystem::path{*path}.is_absolute()) {
      return r.reply.fail("host command opener:open_path needs an absolute path");
    }
    s->run_blocking(
        [s, path = std::move(*path), reply = std::move(r.reply)] { answer(reply, s->opener->open_folder(path)); });
  });
  table.add("opener:open_url", [s](HostRequest r) {
    auto url = text_arg(r, "opener:open_url", "url");
    if (!url) return;
    s->run_blocking(
        [s, url = std::move(*url), reply = std::move(r.reply)] { answer(reply, s->opener->open_url(url)); });
  });
  // WebKit's own clipboard API wants a user gesture, and the pages copy after an await.
  table.add(std::string{kClipboardWriteText}, [s](HostRequest r) {
    auto text = text_arg(r, kClipboardWriteText, "text");
    if (!text) return;
    s->run_blocking([s, text = std::move(*text), reply = std::move(r.reply)] {
      const auto written = write_clipboard_text(*s->clipboard, text);
      if (!written) log::warn(kTarget, "page clipboard write failed", {log::error(written.error())});
      answer(reply, written);
    });
  });

  table.set_event_sink([s](std::string_view window, std::string_view name, std::string_view payload) {
    if (auto sent = s->windows->emit_to_window(window, name, payload); !sent) {
      log::debug(kTarget, "host event not delivered", {log::text("event", name), log::error(sent.error())});
    }
  });
  s->windows->set_resize_hook([&table](const std::string& label, int width, int height) {
    table.emit_to(label, kWindowResized,
                  "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
  });
}

}  // namespace velno::host
