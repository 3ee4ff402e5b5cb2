#include "platform/linux/webkit_bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_context.hpp"
#include "assets.hpp"
#include "log.hpp"
#include "page_bridge.hpp"
#include "platform/linux/launch_environment.hpp"
#include "platform/linux/web_painting.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/main_loop.hpp"
#include "platform/opener.hpp"

namespace velno::platform {

namespace {

constexpr std::string_view kTarget = "velno_lib::window";

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GObjectUnref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A page call's reply: WebKit objects live on the main thread, so the answer and the last
// unref are posted there, whichever thread the command answers from.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply{webkit_script_message_reply_ref(r)}, js{JSC_CONTEXT(g_object_ref(c))} {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& envelope) const {
    GObjectPtr<JSCValue> value{jsc_value_new_string(js, envelope.c_str())};
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

class ReplyResponder final : public commands::Responder {
 public:
  ReplyResponder(std::shared_ptr<PendingReply> pending, MainLoop& loop) : pending_{std::move(pending)}, loop_{loop} {}
  ~ReplyResponder() override {
    // The final unref of an unanswered reply rejects the page's promise: main thread too.
    loop_.post([pending = std::move(pending_)]() mutable { pending.reset(); });
  }
  void resolve(std::string json) override { send(bridge::ok_envelope(json)); }
  void reject(std::string json) override { send(bridge::error_envelope(json)); }

 private:
  void send(std::string envelope) {
    loop_.post([pending = pending_, envelope = std::move(envelope)] { pending->answer(envelope); });
  }
  std::shared_ptr<PendingReply> pending_;
  MainLoop& loop_;
};

std::string json_text(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

constexpr std::string_view kSnapshotHandlerName = "velnoTestSnapshot";

// A call's text as the relay sends it: JSON text, at most kMaxMessageBytes. The length is read
// in the script engine before the text is copied out, so a message that skipped the relay's
// own limit (only a misbehaving web process can send one) is refused without a copy.
// nullopt with the refusal's text otherwise.
std::optional<std::string> message_text(JSCValue* message, std::string& refusal) {
  if (!jsc_value_is_string(message)) {
    refusal = "the message is not JSON text";
    return std::nullopt;
  }
  GObjectPtr<JSCValue> length_of{jsc_context_evaluate(jsc_value_get_context(message), "(s) => s.length", -1)};
  GObjectPtr<JSCValue> units{length_of ? jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, message, G_TYPE_NONE)
                                       : nullptr};
  // Each UTF-16 unit is at least one UTF-8 byte.
  if (!units || !jsc_value_is_number(units.get()) ||
      jsc_value_to_double(units.get()) > static_cast<double>(bridge::kMaxMessageBytes)) {
    refusal = bridge::message_too_large_text();
    return std::nullopt;
  }
  GBytes* raw = jsc_value_to_string_as_bytes(message);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(raw, &size));
  std::string text = size <= bridge::kMaxMessageBytes ? std::string{data, size} : std::string{};
  g_bytes_unref(raw);
  if (size > bridge::kMaxMessageBytes) {
    refusal = bridge::message_too_large_text();
    return std::nullopt;
  }
  return text;
}

// The parsed call, or the refusal answered to the page.
std::optional<bridge::PageCall> read_call(JSCValue* message, const PendingReply& pending, std::string_view prefix) {
  std::string refusal;
  auto text = message_text(message, refusal);
  if (!text) {
    pending.answer(bridge::error_envelope(json_text(std::string{prefix} + refusal)));
    return std::nullopt;
  }
  auto call = bridge::parse_page_call(*text);
  if (!call) {
    pending.answer(bridge::error_envelope(json_text(std::string{prefix} + fmt_app_error(call.error()))));
    return std::nullopt;
  }
  return std::move(*call);
}

constexpr std::string_view kCallRefusal = "invalid command call: ";
constexpr std::string_view kHostCallRefusal = "invalid host command call: ";

// The painting variable is read by each web process when it starts, so it is set before the
// first view; the compositing is each view's setting.
Compositing choose_web_drawing(const std::function<std::optional<std::string>()>& gl_renderer) {
  const std::string variable{kCpuPaintingVariable};
  const bool variable_set = g_getenv(variable.c_str()) != nullptr;
  const auto renderer = gl_renderer ? gl_renderer() : std::nullopt;
  switch (choose_painting(variable_set, renderer)) {
    case Painting::as_set:
      log::info(kTarget, "page painting as the environment sets it",
                {log::text("variable", variable), log::text("value", g_getenv(variable.c_str()))});
      break;
    case Painting::cpu:
      g_setenv(variable.c_str(), "1", TRUE);
      log::info(kTarget, "pages painted on the CPU: the GL renderer is a software one",
                {log::text("renderer", *renderer)});
      break;
    case Painting::gpu:
      log::info(kTarget, "pages painted on the GPU", {log::text("renderer", renderer.value_or("unknown"))});
      break;
  }
  const Compositing compositing = choose_compositing(renderer);
  if (compositing == Compositing::damaged_areas) {
    log::info(kTarget, "pages composited only where they changed: the GL renderer is a software one");
  }
  return compositing;
}

// WebKit's switch for compositing only the damaged areas of a frame; false when this WebKit
// has no such switch (then every frame is composited whole, as by default).
bool composite_damaged_areas_only(WebKitSettings* settings) {
  static constexpr std::string_view kFeature = "UseDamagingInformationForCompositing";
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (const char* id = webkit_feature_get_identifier(feature); id != nullptr && id == kFeature) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
      found = true;
    }
  }
  webkit_feature_list_unref(features);
  return found;
}

}  // namespace

struct WebkitBridge::Impl {
  const AppContext& context;
  MainLoop& main_loop;
  Opener* opener;
  CallHandler on_call;
  BridgeOptions options;
  HostCallHandler on_host_call{};
  Compositing compositing = Compositing::whole_frames;
  WebKitWebContext* web = nullptr;  // shared by every view, never freed
  GtkWidget* automation_view = nullptr;
  WebKitWebView* first_view = nullptr;  // the later views share its web process

  // The later views (the popup) load their pages once the first view's page (main) has begun
  // to run: the pages share one web process, and the main window's first screen comes first.
  // Held views, each with its address; the first page's first call (or the end of its load,
  // or of its process) lets them go.
  bool first_page_starting = false;
  std::vector<std::pair<WebKitWebView*, std::string>> held{};
  guint held_timer = 0;

  void load_held() {
    first_page_starting = false;
    if (held_timer != 0) g_source_remove(std::exchange(held_timer, 0));
    for (auto& [view, url] : std::exchange(held, {})) {
      webkit_web_view_load_uri(view, url.c_str());
      g_object_unref(view);
    }
  }

  // A page that loaded but never calls still lets the others go, a moment after its load.
  static void on_first_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !impl->first_page_starting || impl->held_timer != 0) return;
    constexpr guint kAfterLoadMs = 1000;
    impl->held_timer = g_timeout_add(
        kAfterLoadMs,
        +[](gpointer d) -> gboolean {
          auto* self = static_cast<Impl*>(d);
          self->held_timer = 0;
          self->load_held();
          return G_SOURCE_REMOVE;
        },
        impl);
  }

  // One per view, freed with the view.
  struct ViewData {
    Impl* impl;
    std::string label;
    WebKitWebView* view = nullptr;
    std::optional<ButtonPress> last_press{};
    std::chrono::steady_clock::time_point last_reload{};
    int quick_reloads = 0;
  };

  bool is_own_document(const char* uri) const {
    return uri != nullptr && (bridge::is_app_uri(uri) || bridge::is_dev_uri(uri, options.dev_url));
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve_request(request);
  }

  void serve_request(WebKitURISchemeRequest* request) {
    const auto path = bridge::app_path(webkit_uri_scheme_request_get_uri(request));
    const assets::EmbeddedAsset* asset = path ? context.assets->find(*path) : nullptr;
    if (asset == nullptr) return finish(request, 404, "Not Found", "text/plain", "not found", {});
    auto bytes = assets::decompress(*asset);
    if (!bytes) {
      log::warn(kTarget, "embedded page file unreadable", {log::text("path", asset->path), log::error(bytes.error())});
      return finish(request, 500, "Internal Server Error", "text/plain", "unreadable", {});
    }
    finish(request, 200, "OK", assets::mime_type(asset->path), std::move(*bytes),
           content_security_policy(context.assets->hashes, asset->path));
  }

  static void finish(WebKitURISchemeRequest* request, unsigned status, const char* reason, std::string_view mime,
                     std::string body, const std::string& policy) {
    const auto size = static_cast<gint64>(body.size());
    auto* heap = new std::string{std::move(body)};
    GBytes* bytes = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes)};
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response{webkit_uri_scheme_response_new(stream.get(), size)};
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    // Headers replace what set_content_type gave, so the type goes into them as well.
    const std::string content_type{mime};
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* view_data = static_cast<ViewData*>(data);
    view_data->impl->handle_call(*view_data, message, reply);
    return TRUE;
  }

  void handle_call(const ViewData& view_data, JSCValue* message, WebKitScriptMessageReply* reply) {
    // Calls are taken only from our own documents; navigation elsewhere is refused anyway,
    // this also covers a document that got there some other way.
    const char* uri = webkit_web_view_get_uri(view_data.view);
    if (!is_own_document(uri)) {
      log::warn(kTarget, "refused a page call from a foreign document", {log::text("window", view_data.label)});
      webkit_script_message_reply_return_error_message(reply, "refused: not an application page");
      return;
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    auto call = read_call(message, *pending, kCallRefusal);
    if (!call) return;
    on_call(commands::Call{std::move(call->cmd), std::move(call->args),
                           std::make_shared<ReplyResponder>(std::move(pending), main_loop)});
    if (first_page_starting && view_data.view == first_view) load_held();
  }

  static gboolean on_host_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* view_data = static_cast<ViewData*>(data);
    view_data->impl->handle_host_call(*view_data, message, reply);
    return TRUE;
  }

  // Automation only (test builds): the calling view's picture with its alpha channel, as a
  // base64 PNG. A WebDriver screenshot has no alpha, and the popup's transparency is the point.
  static gboolean on_snapshot_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer data) {
    auto* view_data = static_cast<ViewData*>(data);
    auto* waiting = new PendingReply(reply, jsc_value_get_context(message));
    webkit_web_view_get_snapshot(
        view_data->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
          std::unique_ptr<PendingReply> pending{static_cast<PendingReply*>(user)};
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            const std::string text = error != nullptr ? error->message : "no snapshot";
            if (error != nullptr) g_error_free(error);
            webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
            return;
          }
          std::string png;
          cairo_surface_write_to_png_stream(
              surface,
              [](void* closure, const unsigned char* bytes, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
                return CAIRO_STATUS_SUCCESS;
              },
              &png);
          cairo_surface_destroy(surface);
          GCharPtr encoded{g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size())};
          pending->answer(encoded.get());
        },
        waiting);
    return TRUE;
  }

  void handle_host_call(const ViewData& view_data, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    auto call = read_call(message, *pending, kHostCallRefusal);
    if (!call) return;
    if (!on_host_call) {
      pending->answer(bridge::error_envelope(json_text(host::not_available_text(call->cmd))));
      return;
    }
    // The window is the view's, and whether the document is ours is read from the view:
    // nothing in the message can name another window or origin.
    on_host_call(host::HostCall{view_data.label, is_own_document(webkit_web_view_get_uri(view_data.view)),
                                std::move(call->cmd), std::move(call->args),
                                std::make_shared<ReplyResponder>(std::move(pending), main_loop)});
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    // Only single presses: a double click's second press would restart a drag the first began.
    if (event->type == GDK_BUTTON_PRESS) {
      static_cast<ViewData*>(data)->last_press =
          ButtonPress{event->button, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
    }
    return FALSE;  // the page gets the press as before
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the default
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    auto* impl = static_cast<ViewData*>(data)->impl;
    const auto verdict = bridge::decide_navigation(uri != nullptr ? uri : "", new_window, impl->options.dev_url);
    if (verdict == bridge::Navigation::allow) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    auto* view_data = static_cast<ViewData*>(data);
    // Only a link the user followed goes out; a page script cannot open sites on its own.
    const bool by_user = webkit_navigation_action_is_user_gesture(action) != FALSE;
    if (verdict == bridge::Navigation::open_externally && by_user && view_data->impl->opener != nullptr) {
      if (auto opened = view_data->impl->opener->open_url(uri); !opened) {
        log::warn(kTarget, "could not open a link", {log::error(opened.error())});
      }
      return TRUE;
    }
    log::debug(kTarget, "navigation refused",
               {log::text("window", view_data->label),
                log::value("external", verdict == bridge::Navigation::open_externally)});
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // A page whose process ended (a crash, or the memory limit) would leave a blank window:
  // load it again. A page that keeps ending right after loading is left, not reloaded forever.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* view_data = static_cast<ViewData*>(data);
    constexpr auto kQuick = std::chrono::seconds{30};
    constexpr int kMaxQuickReloads = 3;
    const auto now = std::chrono::steady_clock::now();
    view_data->quick_reloads = now - view_data->last_reload < kQuick ? view_data->quick_reloads + 1 : 0;
    view_data->last_reload = now;
    const bool reload = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && view_data->quick_reloads < kMaxQuickReloads;
    log::warn(kTarget, "web content process ended",
              {log::text("window", view_data->label), log::value("reason", static_cast<std::int64_t>(reason)),
               log::value("reload", reload)});
    if (reload) webkit_web_view_reload(view);
    if (view_data->impl->first_page_starting && view == view_data->impl->first_view) view_data->impl->load_held();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Velno");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    return impl->automation_view != nullptr ? WEBKIT_WEB_VIEW(impl->automation_view) : nullptr;
  }
};

void prefer_spanish_built_in_texts() {
  set_own_environment("LANGUAGE", "es");
  auto is_c = [](int category) {
    const char* name = std::setlocale(category, nullptr);
    return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
  };
  const char* all = g_getenv("LC_ALL");
  const bool all_set = all != nullptr && all[0] != '\0';
  if (std::setlocale(LC_ALL, "") == nullptr) {
    // A locale that is not installed: the process would run in C anyway.
    set_own_environment("LC_ALL", "C.UTF-8");
  } else if (is_c(LC_MESSAGES)) {
    if (all_set) {
      set_own_environment("LC_ALL", "C.UTF-8");  // LC_ALL=C or POSIX: every category was C
    } else {
      set_own_environment("LC_MESSAGES", "C.UTF-8");
      // The Spanish texts hold accents: a C character type would turn them into "?".
      if (is_c(LC_CTYPE)) set_own_environment("LC_CTYPE", "C.UTF-8");
    }
  }
  std::setlocale(LC_ALL, "C");
}

WebkitBridge::WebkitBridge(const AppContext& context, MainLoop& main_loop, Opener* opener, CallHandler on_call,
                           BridgeOptions options)
    : impl_{std::make_unique<Impl>(Impl{context, main_loop, opener, std::move(on_call), options})} {
  // WebKit opens a remote inspector for any process started with these variables, automation or
  // not: only a run that asked for automation (test builds) keeps them. Read when the first
  // context is made, so they go before it.
  if (!options.automation) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // WebKit's watch over the system's free memory polls /proc/meminfo from a thread of this
  // process every few seconds, byte by byte, for as long as the application runs, and no setting
  // reaches it. Without it each web process still bounds its own memory (the context's
  // memory-pressure settings, checked every 30 s). Read when the first context is made.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  impl_->compositing = choose_web_drawing(options.gl_renderer);
  if (options.data_folder.empty()) {
    impl_->web = webkit_web_context_get_default();
  } else {
    // Both windows' pages share one origin and so one storage: kept in our own private
    // folder, so "main"'s choices (the theme) reach "popup" and outlive a restart.
    const std::string data = (options.data_folder / "data").string();
    const std::string cache = (options.data_folder / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    impl_->web = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);  // the context holds it
  }
  // The extension that puts WebKitGTK's plural texts in the interface's language, beside the
  // executable (velno-web-texts); without it only those stay English.
  std::error_code no_folder;
  const auto executable = executable_from_proc_link(std::filesystem::read_symlink("/proc/self/exe", no_folder));
  const auto extensions = executable.parent_path() / VELNO_WEB_EXTENSIONS;
  if (!no_folder && std::filesystem::is_directory(extensions, no_folder)) {
    webkit_web_context_set_web_extensions_directory(impl_->web, extensions.c_str());
  } else {
    log::warn(kTarget, "web extension folder missing; the web view's plural texts stay English",
              {log::text("folder", extensions.string())});
  }
  // navigator.language, the pages' Intl default and Accept-Language follow the interface's language.
  const char* const languages[] = {"es", nullptr};
  webkit_web_context_set_preferred_languages(impl_->web, languages);
  const std::string scheme{bridge::kScheme};
  webkit_web_context_register_uri_scheme(impl_->web, scheme.c_str(), &Impl::serve, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(impl_->web, TRUE);
    g_signal_connect(impl_->web, "automation-started", G_CALLBACK(&Impl::on_automation_started), impl_.get());
  }
}

WebkitBridge::~WebkitBridge() = default;

void WebkitBridge::set_host_call_handler(HostCallHandler handler) { impl_->on_host_call = std::move(handler); }

std::optional<ButtonPress> WebkitBridge::last_button_press(GtkWidget* view) {
  auto* data = static_cast<Impl::ViewData*>(g_object_get_data(G_OBJECT(view), "velno-view"));
  return data != nullptr ? data->last_press : std::nullopt;
}

GtkWidget* WebkitBridge::create_view(std::string_view label, std::string_view page,
                                     std::optional<RgbColour> background) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handlers live in the bridge world alone, which only the relay uses, and the relay and
  // the page world's channels are injected into the top-level document only: a frame of any
  // origin finds no channel at all. The relay goes first, so that its listener is in place
  // when the page world's channel script hands over its link.
  std::vector<bridge::PageChannel> channels{{bridge::kHandlerName, kCallRefusal},
                                            {bridge::kHostHandlerName, kHostCallRefusal}};
  if (impl_->options.automation) channels.push_back({kSnapshotHandlerName, kCallRefusal});
  const std::string bridge_world{bridge::kBridgeWorld};
  const struct {
    std::string source;
    const char* world;  // nullptr: the page world
  } scripts[] = {{bridge::bridge_relay_script(channels), bridge_world.c_str()},
                 {std::string{bridge::page_event_script()}, nullptr},
                 {bridge::page_channel_script(channels), nullptr}};
  for (const auto& [source, world] : scripts) {
    constexpr auto kFrames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto kWhen = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world != nullptr ? webkit_user_script_new_for_world(source.c_str(), kFrames, kWhen, world, nullptr, nullptr)
                         : webkit_user_script_new(source.c_str(), kFrames, kWhen, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // A related view shares the first view's web process (and its context): one page process
  // for both windows instead of one each. It follows the first view's automation too.
  auto* view = impl_->first_view != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", impl_->first_view,
                                                  "user-content-manager", content, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->web,
                                                  "user-content-manager", content, "is-controlled-by-automation",
                                                  impl_->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);  // the view holds it
  if (impl_->first_view == nullptr) impl_->first_view = WEBKIT_WEB_VIEW(g_object_ref(view));

  auto* data = new Impl::ViewData{impl_.get(), std::string{label}, view};
  g_object_set_data_full(G_OBJECT(view), "velno-view", data,
                         [](gpointer p) { delete static_cast<Impl::ViewData*>(p); });

  // Registered on every view: the grant decides, not the registration.
  for (const auto& channel : channels) {
    const std::string name{channel.name};
    const std::string signal = "script-message-with-reply-received::" + name;
    const GCallback handler = channel.name == bridge::kHandlerName       ? G_CALLBACK(&Impl::on_message)
                              : channel.name == bridge::kHostHandlerName ? G_CALLBACK(&Impl::on_host_message)
                                                                         : G_CALLBACK(&Impl::on_snapshot_message);
    g_signal_connect(content, signal.c_str(), handler, data);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), bridge_world.c_str());
  }
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&Impl::on_button_press), data);

  g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), data);
  g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), data);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), data);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Under automation (test builds) the pages' console, policy reports included, goes to stdout.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, impl_->options.automation ? TRUE : FALSE);
  // On a software renderer each composited frame is drawn on the CPU: a frame that changes a
  // dot or a number recomposites only that area instead of the whole window. (WebKit's
  // non-composited path is no way out there: it keeps on screen what a transparent page stops
  // painting, and it blends and blurs some layers otherwise.)
  if (impl_->compositing == Compositing::damaged_areas && !composite_damaged_areas_only(settings)) {
    log::warn(kTarget, "this WebKit cannot composite only the damaged areas; whole frames are composited",
              {log::text("window", std::string{label})});
  }
  if (background) {
    const GdkRGBA colour{background->red / 255.0, background->green / 255.0, background->blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &colour);
  }

  const std::string url =
      impl_->options.dev_url.empty() ? bridge::page_url(page) : impl_->options.dev_url + std::string{page};
  if (view == impl_->first_view) {
    impl_->first_page_starting = true;
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_first_load_changed), impl_.get());
    webkit_web_view_load_uri(view, url.c_str());
  } else if (impl_->first_page_starting) {
    impl_->held.emplace_back(WEBKIT_WEB_VIEW(g_object_ref(view)), url);
  } else {
    webkit_web_view_load_uri(view, url.c_str());
  }
  return GTK_WIDGET(view);
}

void WebkitBridge::run_script(GtkWidget* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebkitBridge::set_automation_view(GtkWidget* view) { impl_->automation_view = view; }

}  // namespace velno::platform
