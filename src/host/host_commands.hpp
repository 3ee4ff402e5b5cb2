// The host's own commands, beside the application's and never mixed with them: the table of
// "<area>:<command>" handlers, the per-window grant checked before any handler runs, and host
// events ("host:" names) sent to one window.
//
// Registering a command (any module; before the pages run, on the main thread):
//
//   table.add("updater:check", [](host::HostRequest request) {
//     // request.window: the calling window's label ("main"), taken from the web view.
//     // request.args: the JSON args of the call (an object; absent args read as {}).
//     request.reply.ok_json("null");            // or .ok_text / .ok_bool, from any thread, once
//     // request.reply.fail("no update");       // an English text; the page's promise rejects
//   });
//   table.emit_to("main", "host:updater-download", R"({"event":"Finished"})");  // any thread
//
// A handler runs on the main thread and only for a call the grant admits; it may keep the
// reply and answer later from any thread. A reply never answered rejects the page's call
// when the last copy goes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_call.hpp"
#include "common/json.hpp"

namespace velno {
struct WindowCapability;
}

namespace velno::host {

/// The answer of one host call: the first answer counts, later ones are ignored. Copies
/// share the answer. Any thread.
class HostReply {
 public:
  explicit HostReply(std::shared_ptr<commands::Responder> responder);
  void ok_json(std::string value_json) const;
  void ok_null() const { ok_json("null"); }
  void ok_bool(bool value) const { ok_json(value ? "true" : "false"); }
  void ok_text(std::string_view text) const;
  /// A refusal or failure, as the plain text the page's promise rejects with.
  void fail(std::string_view text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// A host call as the web-view layer hands it over: the label comes from the view that sent
/// the message, `own_document` from the URI of the document it shows, never from the message.
struct HostCall {
  std::string window;
  bool own_document = false;
  std::string cmd;
  json::Value args;
  std::shared_ptr<commands::Responder> responder;
};

struct HostRequest {
  std::string window;
  json::Value args;
  HostReply reply;
};

using HostHandler = std::function<void(HostRequest request)>;
/// Hands a host event to the page of one window; the composition root supplies it.
using HostEventSink = std::function<void(std::string_view window, std::string_view name, std::string_view payload)>;

/// Ours beside the grant's: the pages' text clipboard write, for "main" only.
inline constexpr std::string_view kClipboardWriteText = "clipboard:write_text";
inline constexpr std::string_view kEventPrefix = "host:";

enum class GrantVerdict : std::uint8_t { allowed, not_allowed, unknown };

/// The grant check alone: `unknown` for a name that is neither one of the capability's
/// commands nor ours; `not_allowed` for a window the capability does not name (ours: only
/// "main") or a document not of our origin; `allowed` otherwise.
GrantVerdict check_grant(const WindowCapability& capability, std::string_view window, bool own_document,
                         std::string_view cmd);

/// The texts the page sees for a refused call.
std::string not_allowed_text(std::string_view cmd);
std::string unknown_text(std::string_view cmd);
std::string not_available_text(std::string_view cmd);

class HostCommandTable {
 public:
  /// `capability` must outlive the table.
  explicit HostCommandTable(const WindowCapability& capability) : capability_{capability} {}

  /// Registers `handler` under `name`; a second registration of a name replaces the first.
  /// Main thread, before the pages run.
  void add(std::string name, HostHandler handler);
  bool has(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }
  /// The registered names, in order.
  std::vector<std::string> names() const;

  /// Checks the grant, then runs the handler; refusals and "not available" are answered here
  /// and logged. Main thread.
  void dispatch(HostCall call) const;

  /// Where emit_to sends events; set once by the composition root before the pages run.
  void set_event_sink(HostEventSink sink) { sink_ = std::move(sink); }
  /// Sends a "host:" event to `window` only; a name without the prefix is refused (false).
  /// Any thread once the sink is set.
  bool emit_to(std::string_view window, std::string_view name, std::string_view payload_json) const;

 private:
  const WindowCapability& capability_;
  std::map<std::string, HostHandler, std::less<>> handlers_;
  HostEventSink sink_;
};

}  // namespace velno::host
