#include "host/host_commands.hpp"

#include <algorithm>
#include <atomic>

#include "app_context.hpp"
#include "log.hpp"

namespace velno::host {

namespace {

constexpr std::string_view kTarget = "velno_lib::host";

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// Names in refusal texts come from the page: bounded, so a long name cannot fill a log.
std::string shown_name(std::string_view cmd) {
  constexpr std::size_t kMax = 80;
  return cmd.size() > kMax ? std::string{cmd.substr(0, kMax)} + "..." : std::string{cmd};
}

}  // namespace

struct HostReply::State {
  std::shared_ptr<commands::Responder> responder;
  std::atomic<bool> answered{false};
  bool claim() { return !answered.exchange(true); }
};

HostReply::HostReply(std::shared_ptr<commands::Responder> responder) : state_{std::make_shared<State>()} {
  state_->responder = std::move(responder);
}

void HostReply::ok_json(std::string value_json) const {
  if (state_->claim()) state_->responder->resolve(std::move(value_json));
}

void HostReply::ok_text(std::string_view text) const { ok_json(quoted(text)); }

void HostReply::fail(std::string_view text) const {
  if (state_->claim()) state_->responder->reject(quoted(text));
}

bool HostReply::answered() const { return state_->answered.load(); }

std::string not_allowed_text(std::string_view cmd) {
  return "host command " + shown_name(cmd) + " is not allowed in this window";
}
std::string unknown_text(std::string_view cmd) { return "unknown host command " + shown_name(cmd); }
std::string not_available_text(std::string_view cmd) { return "host command " + shown_name(cmd) + " is not available"; }

GrantVerdict check_grant(const WindowCapability& capability, std::string_view window, bool own_document,
                         std::string_view cmd) {
  const auto& granted = capability.permissions;
  const bool in_grant = std::find(granted.begin(), granted.end(), cmd) != granted.end();
  const bool ours = cmd == kClipboardWriteText;
  if (!in_grant && !ours) return GrantVerdict::unknown;
  if (!own_document && capability.local_pages_only) return GrantVerdict::not_allowed;
  if (ours) return window == "main" ? GrantVerdict::allowed : GrantVerdict::not_allowed;
  const auto& windows = capability.windows;
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) return GrantVerdict::not_allowed;
  return GrantVerdict::allowed;
}

void HostCommandTable::add(std::string name, HostHandler handler) { handlers_[std::move(name)] = std::move(handler); }

std::vector<std::string> HostCommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& entry : handlers_) out.push_back(entry.first);
  return out;
}

void HostCommandTable::dispatch(HostCall call) const {
  HostReply reply{std::move(call.responder)};
  switch (check_grant(capability_, call.window, call.own_document, call.cmd)) {
    case GrantVerdict::unknown:
      log::warn(kTarget, "unknown host command refused",
                {log::text("window", call.window), log::text("command", shown_name(call.cmd))});
      return reply.fail(unknown_text(call.cmd));
    case GrantVerdict::not_allowed:
      log::warn(kTarget, "host command refused by the window grant",
                {log::text("window", call.window), log::text("command", shown_name(call.cmd)),
                 log::value("own_document", call.own_document)});
      return reply.fail(not_allowed_text(call.cmd));
    case GrantVerdict::allowed: break;
  }
  const auto it = handlers_.find(call.cmd);
  if (it == handlers_.end()) {
    log::debug(kTarget, "granted host command without a handler", {log::text("command", call.cmd)});
    return reply.fail(not_available_text(call.cmd));
  }
  it->second(HostRequest{std::move(call.window), std::move(call.args), std::move(reply)});
}

bool HostCommandTable::emit_to(std::string_view window, std::string_view name, std::string_view payload_json) const {
  if (!name.starts_with(kEventPrefix) || !sink_) return false;
  sink_(window, name, payload_json);
  return true;
}

}  // namespace velno::host
