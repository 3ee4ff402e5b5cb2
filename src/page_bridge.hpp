// The protocol between the pages and the native side, free of any web-view library: the
// pages' origin and which navigations stay inside it, the call envelope {cmd, args} and its
// answer {ok, value} / {ok: false, error}, and events as script text for the page.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "error.hpp"

namespace velno::bridge {

/// Both windows load their pages from this one origin, so they share the page storage.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "localhost";
/// window.webkit.messageHandlers.<name> in the pages.
inline constexpr std::string_view kHandlerName = "velno";
/// window.webkit.messageHandlers.<name> for the host's own commands, a separate channel.
inline constexpr std::string_view kHostHandlerName = "velnoHost";

/// The script world that alone holds the native message handlers. Only our relay runs in it,
/// and only in a view's top-level document, so no frame's page code can reach a handler.
inline constexpr std::string_view kBridgeWorld = "velno-bridge";

/// The most one page message may carry, as the UTF-8 bytes of its JSON text.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{4} << 20;
/// The refusal of a larger message, naming the limit.
std::string message_too_large_text();

/// One channel of the pages: its name under window.webkit.messageHandlers and the prefix of
/// the refusals the bridge answers itself ("invalid command call: ").
struct PageChannel {
  std::string_view name;
  std::string_view refusal_prefix;
};

/// Injected at document start into the top-level document's page world, after the relay:
/// defines window.webkit.messageHandlers.<name>.postMessage for each channel, which hands the
/// message to the relay as an event on a private element that is never in the document, and
/// resolves with the relay's answer. Frames get nothing.
std::string page_channel_script(std::span<const PageChannel> channels);

/// Injected at document start into the top-level document's bridge world, before the page
/// world's script: the relay. It takes the private element from the first hand-over only,
/// refuses a message larger than kMaxMessageBytes before it is written as JSON, and sends the
/// rest to the native handler as JSON text.
std::string bridge_relay_script(std::span<const PageChannel> channels);

/// "app://localhost/" + `page` ("index.html").
std::string page_url(std::string_view page);

/// The URL path ("/index.html") when `uri` is a document of our origin: scheme "app", host
/// "localhost", no user, no port. Query and fragment are dropped. nullopt otherwise.
std::optional<std::string> app_path(std::string_view uri);
inline bool is_app_uri(std::string_view uri) { return app_path(uri).has_value(); }

/// Whether `uri` is a document of the development pages' origin `dev_url`
/// ("http://localhost:1420/"): the same scheme, host and port, then a path, query, fragment or
/// nothing. Always false for an empty `dev_url` (every build but a development-pages one).
bool is_dev_uri(std::string_view uri, std::string_view dev_url);

enum class Navigation : std::uint8_t {
  allow,            // stays on our origin
  open_externally,  // http, https, mailto, tel: belongs to the user's default handler
  refuse,
};
/// Where a web view may go: our own pages in place (and the development origin, when
/// `dev_url` names one); nothing in a new window.
Navigation decide_navigation(std::string_view uri, bool new_window, std::string_view dev_url = {});

/// A page's command call as the bridge receives it.
struct PageCall {
  std::string cmd;
  json::Value args;  // any JSON value; the command's argument readers judge it
};

/// Reads the envelope strictly: a JSON object with a text "cmd" and an optional "args"
/// (absent: an empty object). `Serialization` for anything else; texts never quote values.
Result<PageCall> parse_page_call(std::string_view envelope_json);

/// The answers the page's bridge module unwraps: {"ok":true,"value":…}, {"ok":false,"error":…}.
std::string ok_envelope(std::string_view value_json);
std::string error_envelope(std::string_view error_json);

/// U+2028 and U+2029 written as \u2028 and \u2029, so that JSON text is also valid script
/// source for every JavaScript engine. Other bytes pass unchanged.
std::string escape_line_separators(std::string_view json_text);

/// A script statement that hands the event to the page's listeners.
std::string event_script(std::string_view name, std::string_view payload_json);

/// Injected at document start into every page: the listener registry that event_script
/// feeds (window.__velnoEvents.listen(name, callback) → unlisten function).
std::string_view page_event_script();

}  // namespace velno::bridge
