// A headless StatusNotifier host for the tray's end-to-end test: it owns
// org.kde.StatusNotifierWatcher on the session bus, takes the item that registers, and answers
// one command per line on standard input, on standard output:
//   props          → "prop <Name>=<value>" for the item's text properties, then "end"
//   menu           → "item <id> <label>" for each entry of the item's dbusmenu, then "end"
//   click <label>  → sends the dbusmenu "clicked" event to the entry with that label: "clicked <id>"
//                    or "no such item"
//   refuse-next    → the next registration is answered with an error: "ok"
// It prints "ready" once it owns the name and "registered" when the item has registered.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Introspection data that main parses. Only interfaces[0] is registered, so the watcher interface
// must stay first in the node. Its read-only properties are answered by on_get_property.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// State shared by main, the D-Bus callbacks and the stdin handler, which receive it as user data.
// All of them run on the one main-loop thread, so nothing here is locked.
struct Host {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  // Set, or replaced, by each accepted registration. Until then every stdin command except
  // refuse-next answers "error no item registered".
  std::optional<std::pair<std::string, std::string>> item;  // bus name, object path
  // Armed by refuse-next and cleared by the very next RegisterStatusNotifierItem, which is then
  // refused.
  bool refuse_next = false;
};

// Flushing after every line lets the test reading the pipe see each answer at once instead of when
// the buffer fills.
void say(const std::string& line) { std::cout << line << '\n' << std::flush; }

// A synchronous call to the item; nullptr (and a line saying why) on failure.
GVariant* call_item(Host& host, const char* path, const char* interface, const char* method, GVariant* args,
                    const char* reply_type) {
  // Callers must have host.item set. A reply of a type other than reply_type counts as a failure.
  // The 5000 ms timeout bounds each call, and the caller owns the returned reply.
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(host.bus, host.item->first.c_str(), path, interface, method, args,
                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    say(std::string{"error "} + method + ": " + (error != nullptr ? error->message : "?"));
    if (error != nullptr) g_error_free(error);
  }
  return reply;
}

// Accepts both "s" and "o", because Menu is an object path. Values of any other type give nullopt,
// and callers skip them.
std::optional<std::string> text_of(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("s")) || g_variant_is_of_type(value, G_VARIANT_TYPE("o"))) {
    return std::string{g_variant_get_string(value, nullptr)};
  }
  return std::nullopt;
}

// One GetAll fetches every property. Only the listed names that are present and textual are
// printed. On failure, call_item has already printed an error line and "end" still follows, so the
// reader always gets its terminator.
void print_props(Host& host) {
  GVariant* reply = call_item(host, host.item->second.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                              g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  if (reply == nullptr) return say("end");
  // The reply is a one-element tuple; child 0 is the a{sv} dictionary.
  GVariant* all = g_variant_get_child_value(reply, 0);
  for (const char* name : {"Id", "Title", "Status", "Category", "IconName", "IconThemePath", "Menu"}) {
    GVariant* value = g_variant_lookup_value(all, name, nullptr);
    if (value == nullptr) continue;
    if (auto text = text_of(value)) say(std::string{"prop "} + name + "=" + *text);
    g_variant_unref(value);
  }
  g_variant_unref(all);
  g_variant_unref(reply);
  say("end");
}

struct Entry {
  int id;
  std::string label;
};

// Makes two calls: first Get Menu to learn the dbusmenu object path, then GetLayout from root 0
// with depth -1. Only top-level children are read, and those without a string "label" are skipped.
// If either call fails, the result is empty after call_item's error line.
std::vector<Entry> menu_entries(Host& host) {
  std::vector<Entry> entries;
  GVariant* menu_path = nullptr;
  GVariant* reply = call_item(host, host.item->second.c_str(), "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (reply == nullptr) return entries;
  g_variant_get(reply, "(v)", &menu_path);
  // menu_path holds an "o" value, which g_variant_get_string also reads. It is copied into a
  // std::string before the unref.
  const std::string path = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  g_variant_unref(reply);

  // Left empty, so GetLayout returns every property of each entry.
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  GVariant* layout_reply = call_item(host, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                     g_variant_new("(iias)", 0, -1, &names), "(u(ia{sv}av))");
  if (layout_reply == nullptr) return entries;
  // The reply has the shape (u(ia{sv}av)). Child 1 is the root node, and its child 2 is the array
  // of children, each a variant boxing another (ia{sv}av).
  GVariant* root = g_variant_get_child_value(layout_reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
    const gchar* label = nullptr;
    // "&s" borrows the string from props. Entry copies it before props is released.
    if (g_variant_lookup(props, "label", "&s", &label)) entries.push_back(Entry{id, label});
    g_variant_unref(props);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout_reply);
  return entries;
}

// Only the first entry with the label is clicked; later duplicates are ignored. The Menu path is
// fetched again here. The Event call sends the entry id, "clicked", int32 0 as data and timestamp
// 0.
void click(Host& host, const std::string& label) {
  for (const Entry& entry : menu_entries(host)) {
    if (entry.label != label) continue;
    GVariant* path_reply = call_item(host, host.item->second.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (path_reply == nullptr) return;
    GVariant* menu_path = nullptr;
    g_variant_get(path_reply, "(v)", &menu_path);
    GVariant* reply = call_item(host, g_variant_get_string(menu_path, nullptr), "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0U), "()");
    g_variant_unref(menu_path);
    g_variant_unref(path_reply);
    if (reply != nullptr) {
      g_variant_unref(reply);
      say("clicked " + std::to_string(entry.id));
    }
    // Returns after the first match even when Event failed; call_item's error line is then the
    // only output.
    return;
  }
  // Reached only when no top-level label equals the requested one.
  say("no such item");
}

// Only RegisterStatusNotifierItem changes anything. RegisterStatusNotifierHost and any other
// method get an empty success reply.
void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  // std::exchange reads and clears the flag together, so exactly one registration is refused, and
  // the previously registered item stays.
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 && std::exchange(host.refuse_next, false)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
    return;
  }
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(args, "(&s)", &service);
    // An item gives its object path (then it lives on the sender) or its bus name.
    if (service[0] == '/') {
      // For example, service "/org/x/Item" sent from ":1.42" gives (":1.42", "/org/x/Item"), while
      // service "org.x.Item" gives ("org.x.Item", "/StatusNotifierItem").
      host.item.emplace(sender, service);
    } else {
      host.item.emplace(service, "/StatusNotifierItem");
    }
    // The item's call is answered first. Then the signal is broadcast with no destination,
    // carrying the service string as received, and only then is the test told.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    say("registered");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// IsStatusNotifierHostRegistered is always true. Any other name, in practice
// RegisteredStatusNotifierItems, gets an empty list or one string that joins bus name and path,
// e.g. ":1.42/org/x/Item".
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
  auto& host = *static_cast<Host*>(data);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (host.item) g_variant_builder_add(&items, "s", (host.item->first + host.item->second).c_str());
  return g_variant_builder_end(&items);
}

// Hang-up, error or end of input quits the loop, so the process ends when the test closes stdin.
// Returning FALSE removes the watch. Each call handles one line.
gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  gchar* raw = nullptr;
  gsize length = 0;
  if ((condition & G_IO_IN) == 0 ||
      g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(host.loop);
    return FALSE;
  }
  std::string line{raw, length};
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Checked before the item test, so a refusal can be armed before any item registers.
  if (line == "refuse-next") {
    host.refuse_next = true;
    say("ok");
  } else if (!host.item) {
    say("error no item registered");
  } else if (line == "props") {
    print_props(host);
  } else if (line == "menu") {
    for (const Entry& entry : menu_entries(host)) say("item " + std::to_string(entry.id) + " " + entry.label);
    say("end");
  } else if (line.rfind("click ", 0) == 0) {
    // Everything after "click ", spaces included, is the label.
    click(host, line.substr(6));
  } else {
    say("error unknown command");
  }
  return TRUE;
}

// SIGTERM ends the loop instead of killing the process, so main's cleanup after g_main_loop_run
// still runs.
gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<Host*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

// The object is registered before the name is requested, so an item that reacts to the name
// appearing finds the watcher methods. "ready" is printed only after the name is owned.
int main() {
  Host host;
  GError* error = nullptr;
  host.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (host.bus == nullptr) {
    std::fprintf(stderr, "fake-sni-host: no session bus: %s\n", error != nullptr ? error->message : "?");
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // There is no set_property handler; every property is read-only.
  const GDBusInterfaceVTable vtable{&on_method_call, &on_get_property, nullptr, {}};
  if (g_dbus_connection_register_object(host.bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, &host,
                                        nullptr, &error) == 0) {
    std::fprintf(stderr, "fake-sni-host: register_object: %s\n", error != nullptr ? error->message : "?");
    return 1;
  }
  GVariant* owned = g_dbus_connection_call_sync(
      host.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4U /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  // If the call failed, result stays 0 and the check below exits with status 1. With the
  // do-not-queue flag, an existing owner also makes the request return at once instead of waiting
  // in line.
  if (owned != nullptr) g_variant_get(owned, "(u)", &result);
  if (result != 1 /* primary owner */) {
    std::fprintf(stderr, "fake-sni-host: could not own org.kde.StatusNotifierWatcher\n");
    return 1;
  }
  g_variant_unref(owned);

  host.loop = g_main_loop_new(nullptr, FALSE);
  // File descriptor 0 is standard input.
  GIOChannel* in = g_io_channel_unix_new(0);
  // HUP and ERR are watched as well, so on_stdin learns that the writer has closed and can quit
  // the loop.
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_stdin, &host);
  g_unix_signal_add(SIGTERM, &on_signal, &host);
  say("ready");
  g_main_loop_run(host.loop);
  g_io_channel_unref(in);
  g_dbus_node_info_unref(node);
  g_object_unref(host.bus);
  return 0;
}
