// What we put on the clipboard and the primary selection, and how it is served: each text
// request gets the server's answer, else the content.
#include <utility>

#include "platform/linux/gtk_clipboard_parts.hpp"

namespace velno::platform::gtk_clipboard {

bool reading_for_paste = false;

namespace {

// The text we own the clipboard with, while we do.
std::string* owned_text = nullptr;
// It was changed in place while an application was owed a text: to be owned anew after that.
bool changed_in_place = false;
// Set while we replace our own content: GTK clears the old one then, and nobody took it.
bool replacing = false;
// The timer that owns anew what was changed in place, and when it is due.
guint renewal_source = 0;
gint64 renewal_due = 0;

std::chrono::milliseconds owed_for();
void schedule_renewal(std::chrono::milliseconds after);

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* content = static_cast<const std::string*>(data);
  const std::string text = answer_text_request(selection, *content, reading_for_paste);
  gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
  // A read may end the time the content must stay in place sooner: owned anew then, once this
  // request is served.
  if (owned_text != nullptr && changed_in_place) schedule_renewal(owed_for());
}

void drop_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

void drop_owned_text(GtkClipboard* clipboard, gpointer data) {
  if (data == owned_text) {
    owned_text = nullptr;
    changed_in_place = false;
    if (!replacing) {
      if (const auto to = server(); to) to->clipboard_taken();
    }
  }
  drop_text(clipboard, data);
}

/// Takes `selection` with `text` in every text form, served by `serve`; the text is owned by the
/// selection until `clear` runs. nullptr when GTK refused the ownership.
std::string* offer_text(GtkClipboard* selection, std::string text, GtkClipboardGetFunc serve,
                        GtkClipboardClearFunc clear) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* data = new std::string{std::move(text)};
  replacing = true;
  const gboolean owned = gtk_clipboard_set_with_data(selection, targets, static_cast<guint>(count), serve, clear, data);
  replacing = false;
  gtk_target_table_free(targets, count);
  if (!owned) {
    delete data;
    return nullptr;
  }
  return data;
}

std::chrono::milliseconds owed_for() {
  const auto to = server();
  return to ? to->owed_for() : std::chrono::milliseconds{0};
}

ServiceResult<void> take_with_text(std::string text) {
  GtkClipboard* clipboard = system_clipboard();
  std::string* data = offer_text(clipboard, std::move(text), serve_text, drop_owned_text);
  if (data == nullptr) return tl::unexpected{std::string{"could not take ownership of the clipboard"}};
  owned_text = data;
  changed_in_place = false;
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

/// Owns anew what was changed in place after `after`, or earlier where already due earlier.
void schedule_renewal(std::chrono::milliseconds after) {
  const gint64 due = g_get_monotonic_time() + std::chrono::microseconds{after}.count();
  if (renewal_source != 0) {
    if (renewal_due <= due) return;
    g_source_remove(renewal_source);
  }
  renewal_due = due;
  renewal_source = g_timeout_add(
      static_cast<guint>(after.count()) + 1,
      [](gpointer) -> gboolean {
        renewal_source = 0;
        renew_when_owed_no_more();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

ServiceResult<void> own_text(std::string text) {
  watch_requests();
  // While an application is still owed a paste's text, the clipboard changes in place: a new
  // owner tells every application the clipboard changed, and Chromium drops a paste whose
  // clipboard changed while the page's paste handler ran.
  if (owned_text != nullptr) {
    if (const auto owed = owed_for(); owed.count() > 0) {
      *owned_text = std::move(text);
      changed_in_place = true;
      schedule_renewal(owed);
      return {};
    }
  }
  return take_with_text(std::move(text));
}

void renew_when_owed_no_more() {
  if (owned_text == nullptr || !changed_in_place) return;
  if (const auto owed = owed_for(); owed.count() > 0) {
    schedule_renewal(owed);
    return;
  }
  (void)take_with_text(*owned_text);
}

namespace {

void serve_primary(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void serve_image(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* image = static_cast<const EncodedImage*>(data);
  const std::vector<std::uint8_t>& bytes = info == 0 ? image->png : image->bmp;
  gtk_selection_data_set(selection, gdk_atom_intern_static_string(info == 0 ? kPngTarget : kBmpTarget), 8, bytes.data(),
                         static_cast<gint>(bytes.size()));
}

void drop_image(GtkClipboard*, gpointer data) { delete static_cast<EncodedImage*>(data); }

}  // namespace

ServiceResult<void> own_primary(std::string text) {
  if (offer_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), std::move(text), serve_primary, drop_text) == nullptr) {
    return tl::unexpected{std::string{"could not take ownership of the primary selection"}};
  }
  return {};
}

ServiceResult<void> own_image(EncodedImage encoded) {
  GtkTargetEntry targets[] = {
      {const_cast<gchar*>(kPngTarget), 0, 0},
      {const_cast<gchar*>(kBmpTarget), 0, 1},
  };
  auto* data = new EncodedImage{std::move(encoded)};
  GtkClipboard* clipboard = system_clipboard();
  replacing = true;
  const gboolean owned =
      gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), serve_image, drop_image, data);
  replacing = false;
  if (!owned) {
    delete data;
    return tl::unexpected{std::string{"could not take ownership of the clipboard"}};
  }
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace velno::platform::gtk_clipboard
