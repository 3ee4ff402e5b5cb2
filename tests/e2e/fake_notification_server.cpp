// fake-notification-server: owns org.freedesktop.Notifications on the session bus and records
// every notification it is sent, for the end-to-end tests of the notification port.
//
//   fake-notification-server RECORD_FILE [--refuse TEXT]
//
// Each Notify call appends one compact JSON line to RECORD_FILE:
//   {"app_name":...,"replaces_id":N,"app_icon":...,"summary":...,"body":...,"expire_timeout":N}
// With --refuse, every Notify is answered with the D-Bus error
// org.freedesktop.Notifications.Error.Refused and TEXT (a desktop with notifications off),
// and nothing is recorded. Prints "ready" once the name is owned; exits on SIGTERM or SIGINT,
// and with status 1 when the name cannot be owned.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "common/json.hpp"

namespace {

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>)";

struct Server {
  std::string record_path;
  std::optional<std::string> refusal;
  guint32 next_id = 1;
  GMainLoop* loop = nullptr;
  int status = 0;
};

bool append_record(const std::string& path, const std::string& line) {
  FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fputc('\n', file) != EOF;
  return std::fclose(file) == 0 && written;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
  auto* server = static_cast<Server*>(user_data);
  if (std::strcmp(method, "Notify") == 0) {
    if (server->refusal) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                 server->refusal->c_str());
      return;
    }
    const gchar* app_name = nullptr;
    guint32 replaces_id = 0;
    const gchar* app_icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    gint32 expire_timeout = 0;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, nullptr,
                  nullptr, &expire_timeout);
    std::string line;
    velno::json::Writer w{line};
    w.begin_object();
    w.key("app_name").string(app_name);
    w.key("replaces_id").number(std::uint64_t{replaces_id});
    w.key("app_icon").string(app_icon);
    w.key("summary").string(summary);
    w.key("body").string(body);
    w.key("expire_timeout").number(std::int64_t{expire_timeout});
    w.end_object();
    if (!append_record(server->record_path, line)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Failed",
                                                 "cannot write the record file");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", server->next_id++));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake-notification-server", "velno", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const gchar* name, gpointer user_data) {
  auto* server = static_cast<Server*>(user_data);
  std::fprintf(stderr, "fake-notification-server: could not own %s\n", name);
  server->status = 1;
  g_main_loop_quit(server->loop);
}

gboolean on_signal(gpointer user_data) {
  g_main_loop_quit(static_cast<Server*>(user_data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Server server;
  if (argc == 2 || (argc == 4 && std::strcmp(argv[2], "--refuse") == 0)) {
    server.record_path = argv[1];
    if (argc == 4) server.refusal = argv[3];
  } else {
    std::fprintf(stderr, "usage: fake-notification-server RECORD_FILE [--refuse TEXT]\n");
    return 2;
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "fake-notification-server: no session bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node == nullptr) {
    std::fprintf(stderr, "fake-notification-server: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
  const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                         &vtable, &server, nullptr, &error);
  if (object == 0) {
    std::fprintf(stderr, "fake-notification-server: %s\n", error->message);
    g_error_free(error);
    return 1;
  }

  server.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_signal, &server);
  g_unix_signal_add(SIGINT, on_signal, &server);
  const guint owner =
      g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                   on_name_acquired, on_name_lost, &server, nullptr);
  g_main_loop_run(server.loop);

  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  g_main_loop_unref(server.loop);
  g_object_unref(bus);
  return server.status;
}
