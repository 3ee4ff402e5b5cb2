#include "page_bridge.hpp"

#include <array>
#include <string>

namespace velno::bridge {

namespace {

std::string_view scheme_of(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (const char c : uri.substr(0, colon)) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return {};
  }
  return uri.substr(0, colon);
}

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string page_url(std::string_view page) {
  std::string url{kScheme};
  url += "://";
  url += kHost;
  url += '/';
  url += page;
  return url;
}

std::optional<std::string> app_path(std::string_view uri) {
  const std::string_view scheme = scheme_of(uri);
  if (!equals_ascii_lower(scheme, kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  // A user part or a port makes it another origin, or a spoof of ours ("localhost@evil").
  if (!equals_ascii_lower(authority, kHost)) return std::nullopt;
  if (authority_end == std::string_view::npos) return std::string{"/"};
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::string{"/"};
  return std::string{path};
}

bool is_dev_uri(std::string_view uri, std::string_view dev_url) {
  if (dev_url.empty()) return false;
  std::string_view origin = dev_url;
  if (origin.ends_with('/')) origin.remove_suffix(1);
  if (uri.size() < origin.size() || !equals_ascii_lower(uri.substr(0, origin.size()), origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  // "http://localhost:14200" or "http://localhost:1420@evil" is another origin.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

Navigation decide_navigation(std::string_view uri, bool new_window, std::string_view dev_url) {
  if (!new_window && is_dev_uri(uri, dev_url)) return Navigation::allow;
  const std::string_view scheme = scheme_of(uri);
  static constexpr std::array<std::string_view, 4> kExternal{"http", "https", "mailto", "tel"};
  for (const auto external : kExternal) {
    if (equals_ascii_lower(scheme, external)) return Navigation::open_externally;
  }
  if (!new_window && is_app_uri(uri)) return Navigation::allow;
  return Navigation::refuse;
}

Result<PageCall> parse_page_call(std::string_view envelope_json) {
  auto parsed = json::parse(envelope_json);
  if (!parsed) return fail(parsed.error());
  const json::Value& envelope = *parsed;
  if (envelope.type() != json::Value::Type::object) return fail(json::type_error(envelope, "a command call object"));

  const json::Value* cmd = nullptr;
  const json::Value* args = nullptr;
  const auto& keys = envelope.keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const json::Value** slot = keys[i] == "cmd" ? &cmd : keys[i] == "args" ? &args : nullptr;
    if (slot == nullptr) continue;
    if (*slot != nullptr) return fail(json::error_at("duplicate field `" + keys[i] + "`", envelope.key_ends()[i]));
    *slot = &envelope.children()[i];
  }
  if (cmd == nullptr) return fail(json::error_at("missing field `cmd`", envelope.end()));
  auto name = json::read_string(*cmd);
  if (!name) return fail(name.error());

  PageCall call{std::move(*name), {}};
  if (args != nullptr) {
    call.args = *args;
  } else {
    call.args = *json::parse("{}");
  }
  return call;
}

std::string ok_envelope(std::string_view value_json) {
  std::string out = "{\"ok\":true,\"value\":";
  out += value_json;
  out += '}';
  return out;
}

std::string error_envelope(std::string_view error_json) {
  std::string out = "{\"ok\":false,\"error\":";
  out += error_json;
  out += '}';
  return out;
}

std::string escape_line_separators(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    // U+2028 is E2 80 A8 and U+2029 is E2 80 A9 in UTF-8; in JSON text they can only stand
    // inside a string, where the escape means the same character.
    if (json_text[i] == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
        (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += json_text[i];
  }
  return out;
}

std::string event_script(std::string_view name, std::string_view payload_json) {
  std::string script = "window.__velnoDeliver&&window.__velnoDeliver(";
  std::string quoted;
  json::append_quoted(quoted, name);
  script += escape_line_separators(quoted);
  script += ',';
  script += escape_line_separators(payload_json);
  script += ");";
  return script;
}

std::string_view page_event_script() {
  return R"js((() => {
  const listeners = new Map();
  const listen = (name, callback) => {
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = (payload) => callback(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const deliver = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const callback of [...set]) {
      try { callback(payload); } catch (error) { console.error(error); }
    }
  };
  Object.defineProperty(window, "__velnoEvents", { value: Object.freeze({ listen }) });
  Object.defineProperty(window, "__velnoDeliver", { value: deliver });
})();
)js";
}

namespace {

// The event types between the page world and the relay. The hand-over carries the page
// world's private element as its related target; calls and answers are events on that element,
// which is never in the document: no page script and no frame can see or send them.
constexpr std::string_view kHelloEvent = "velno-bridge-hello";
constexpr std::string_view kCallEvent = "velno-bridge-call";
constexpr std::string_view kAnswerEvent = "velno-bridge-answer";
// From the relay: "I am listening" on the window (the two scripts may run in either order),
// and "linked" on the element.
constexpr std::string_view kReadyEvent = "velno-bridge-ready";
constexpr std::string_view kLinkedEvent = "velno-bridge-linked";

// {"velno":"invalid command call: ",...}: the channels as a script literal.
std::string channels_literal(std::span<const PageChannel> channels) {
  std::string out = "{";
  for (const auto& channel : channels) {
    if (out.size() > 1) out += ',';
    json::append_quoted(out, channel.name);
    out += ':';
    json::append_quoted(out, channel.refusal_prefix);
  }
  out += '}';
  return escape_line_separators(out);
}

std::string quoted_literal(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

std::string replaced(std::string script, std::string_view key, std::string_view value) {
  for (auto at = script.find(key); at != std::string::npos; at = script.find(key, at + value.size())) {
    script.replace(at, key.size(), value);
  }
  return script;
}

}  // namespace

std::string message_too_large_text() {
  return "the message is larger than the " + std::to_string(kMaxMessageBytes >> 20) + " MiB limit (" +
         std::to_string(kMaxMessageBytes) + " bytes)";
}

std::string page_channel_script(std::span<const PageChannel> channels) {
  // Events, not a MessagePort: a port's messages travel through another WebKit process and
  // back, while an event on an element is delivered in place, synchronously.
  static constexpr std::string_view kScript = R"js((() => {
  const channels = @CHANNELS@;
  const link = document.createElement("span");
  const waiting = new Map();
  let next = 0;
  link.addEventListener(@ANSWER@, (event) => {
    const answer = event.detail;
    const entry = answer === null ? undefined : waiting.get(answer.id);
    if (!entry) return;
    waiting.delete(answer.id);
    if (typeof answer.error === "string") entry.reject(new Error(answer.error));
    else entry.resolve(answer.value);
  });
  // Both scripts run at document start, before any page script, in an order WebKit does not
  // promise: the hand-over is sent now, and once more when the relay says it listens, until
  // the relay says it has the element.
  let linked = false;
  link.addEventListener(@LINKED@, () => { linked = true; });
  const hello = () => window.dispatchEvent(new FocusEvent(@HELLO@, { relatedTarget: link }));
  const ready = (event) => {
    event.stopImmediatePropagation();
    window.removeEventListener(@READY@, ready, true);
    if (!linked) hello();
  };
  window.addEventListener(@READY@, ready, true);
  hello();
  if (linked) window.removeEventListener(@READY@, ready, true);
  const handlers = {};
  for (const name of Object.keys(channels)) {
    const postMessage = (message) => new Promise((resolve, reject) => {
      if (!linked) return reject(new Error("the native host is not available"));
      const id = ++next;
      waiting.set(id, { resolve, reject });
      const call = new CustomEvent(@CALL@, { detail: { id, name, message }, cancelable: true });
      // Refused at once when the relay could not read the call (a value that does not clone).
      if (!link.dispatchEvent(call) && waiting.delete(id)) {
        reject(new Error("the message cannot be sent (it holds a value that does not clone)"));
      }
    });
    handlers[name] = Object.freeze({ postMessage });
  }
  Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: Object.freeze(handlers) }) });
})();
)js";
  std::string script = replaced(std::string{kScript}, "@CHANNELS@", channels_literal(channels));
  script = replaced(std::move(script), "@HELLO@", quoted_literal(kHelloEvent));
  script = replaced(std::move(script), "@READY@", quoted_literal(kReadyEvent));
  script = replaced(std::move(script), "@LINKED@", quoted_literal(kLinkedEvent));
  script = replaced(std::move(script), "@CALL@", quoted_literal(kCallEvent));
  return replaced(std::move(script), "@ANSWER@", quoted_literal(kAnswerEvent));
}

std::string bridge_relay_script(std::span<const PageChannel> channels) {
  // The size is walked before anything is copied into one text: a message over the limit
  // never becomes JSON, nor reaches the native side. Strings count their UTF-8 bytes.
  static constexpr std::string_view kScript = R"js((() => {
  const channels = @CHANNELS@;
  const limit = @LIMIT@;
  const tooLarge = @TOO_LARGE@;
  const handlers = window.webkit.messageHandlers;
  const keysOf = Object.keys;
  const stringify = JSON.stringify;
  const utf8Over = (text, budget) => {
    let bytes = text.length;
    if (bytes > budget) return true;
    for (let i = 0; i < text.length; i += 1) {
      const unit = text.charCodeAt(i);
      if (unit >= 0x80) bytes += unit >= 0x800 && (unit < 0xd800 || unit > 0xdfff) ? 2 : 1;
      if (bytes > budget) return true;
    }
    return false;
  };
  const overLimit = (value) => {
    let total = 0;
    const pending = [value];
    while (pending.length > 0) {
      const item = pending.pop();
      if (typeof item === "string") {
        total += 2;
        if (total > limit || utf8Over(item, limit - total)) return true;
        total += item.length;
      } else if (item !== null && typeof item === "object") {
        total += 2;
        for (const key of keysOf(item)) {
          total += 2;
          pending.push(key);
          pending.push(item[key]);
          if (total > limit) return true;
        }
      } else {
        total += 24;
      }
      if (total > limit) return true;
    }
    return false;
  };
  const relay = (link, call) => {
    const { id, name, message } = call;
    const answer = (detail) => link.dispatchEvent(new CustomEvent(@ANSWER@, { detail }));
    const refuse = (text) => answer({ id, value: stringify({ ok: false, error: channels[name] + text }) });
    if (typeof channels[name] !== "string" || !handlers[name]) return answer({ id, error: "no such message handler" });
    if (overLimit(message)) return refuse(tooLarge);
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      text = undefined;
    }
    if (typeof text !== "string") return refuse("the message is not JSON");
    if (utf8Over(text, limit)) return refuse(tooLarge);
    handlers[name].postMessage(text).then(
      (value) => answer({ id, value }),
      (error) => answer({ id, error: String(error && error.message !== undefined ? error.message : error) }));
  };
  let link = null;
  const hello = (event) => {
    if (link !== null || !(event.relatedTarget instanceof Element)) return;
    event.stopImmediatePropagation();
    window.removeEventListener(@HELLO@, hello, true);
    link = event.relatedTarget;
    link.addEventListener(@CALL@, (event) => {
      // The detail is a copy made for this world; null when the message does not clone.
      if (event.detail === null) return event.preventDefault();
      relay(link, event.detail);
    });
    link.dispatchEvent(new Event(@LINKED@));
  };
  window.addEventListener(@HELLO@, hello, true);
  window.dispatchEvent(new Event(@READY@));
})();
)js";
  std::string script = replaced(std::string{kScript}, "@CHANNELS@", channels_literal(channels));
  script = replaced(std::move(script), "@LIMIT@", std::to_string(kMaxMessageBytes));
  script = replaced(std::move(script), "@TOO_LARGE@", quoted_literal(message_too_large_text()));
  script = replaced(std::move(script), "@HELLO@", quoted_literal(kHelloEvent));
  script = replaced(std::move(script), "@READY@", quoted_literal(kReadyEvent));
  script = replaced(std::move(script), "@LINKED@", quoted_literal(kLinkedEvent));
  script = replaced(std::move(script), "@CALL@", quoted_literal(kCallEvent));
  return replaced(std::move(script), "@ANSWER@", quoted_literal(kAnswerEvent));
}

}  // namespace velno::bridge
