/*
 * Reads what this process's windows show by walking the mapped widgets of every toplevel window,
 * parents first; the four public calls build on that walk. when_a_button_shows polls on a GLib
 * timeout. context_menu_at sends a synthetic right-button press and release to the first web view
 * found. It reads the menu from an idle that a one-shot emission hook on the view's "context-menu"
 * signal queues.
 */
#include "krell/widgets.hpp"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace corvane::testing_widgets {

namespace {

using json = nlohmann::json;

// Calls `visit` for every mapped widget of every toplevel window, parents first.
template <class Visit>
void each_shown(Visit&& visit) {
  struct Walk {
    static void widget(GtkWidget* w, gpointer data) {
      // An unmapped widget is skipped together with all its children.
      if (!gtk_widget_get_mapped(w)) return;
      (*static_cast<Visit*>(data))(w);
      // gtk_container_forall also reaches internal children, such as a button's own label.
      if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), widget, data);
    }
  };
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) Walk::widget(GTK_WIDGET(l->data), &visit);
  g_list_free(windows);
}

bool is_web_view(GtkWidget* w) { return std::string_view(G_OBJECT_TYPE_NAME(w)) == "WebKitWebView"; }

// The labels of the shown context menu's items, in order; the menu is closed once read.
json take_menu_items() {
  json items = json::array();
  std::vector<GtkWidget*> menus;
  each_shown([&](GtkWidget* w) {
    if (GTK_IS_MENU(w)) menus.push_back(w);
    // Only labels inside a menu item count, so separators, which hold no label, are left out.
    if (GTK_IS_LABEL(w) && gtk_widget_get_ancestor(w, GTK_TYPE_MENU_ITEM)) items.push_back(gtk_label_get_text(GTK_LABEL(w)));
  });
  for (GtkWidget* menu : menus) gtk_menu_popdown(GTK_MENU(menu));
  return items;
}

}  // namespace

json shown() {
  json out{{"texts", json::array()}, {"buttons", json::array()}, {"page", false}};
  each_shown([&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) out["texts"].push_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_BUTTON(w)) {
      const char* label = gtk_button_get_label(GTK_BUTTON(w));
      // A button with no label gives "", so every shown button has one entry.
      out["buttons"].push_back(label ? label : "");
    }
    if (is_web_view(w)) out["page"] = true;
  });
  return out;
}

void when_a_button_shows(std::function<void(json)> seen) {
  // The callback lives on the heap and belongs to the timeout source. The destroy notify frees it
  // once the source returns G_SOURCE_REMOVE.
  auto* job = new std::function<void(json)>(std::move(seen));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        json now = shown();
        // While no button is shown the source keeps polling every 50 ms, with no limit.
        if (now["buttons"].empty()) return G_SOURCE_CONTINUE;
        (*static_cast<std::function<void(json)>*>(data))(std::move(now));
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void(json)>*>(data); });
}

bool click(std::string_view label) {
  GtkWidget* found = nullptr;
  each_shown([&](GtkWidget* w) {
    if (found || !GTK_IS_BUTTON(w)) return;
    const char* text = gtk_button_get_label(GTK_BUTTON(w));
    // The first match in walk order wins, and later buttons with the same label are ignored.
    if (text && label == text) found = w;
  });
  if (found) gtk_button_clicked(GTK_BUTTON(found));
  return found != nullptr;
}

void context_menu_at(double x, double y, std::function<void(json)> seen) {
  GtkWidget* view = nullptr;
  each_shown([&](GtkWidget* w) {
    if (!view && is_web_view(w)) view = w;
  });
  if (!view) {
    seen(json::array());
    return;
  }
  // The view shows its menu, if any, right after it emits "context-menu": an idle queued from
  // the emission runs once that has happened.
  using Seen = std::function<void(json)>;
  g_signal_add_emission_hook(
      g_signal_lookup("context-menu", G_OBJECT_TYPE(view)), 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer job) -> gboolean {
              (*static_cast<Seen*>(job))(take_menu_items());
              return G_SOURCE_REMOVE;
            },
            new Seen(std::move(*static_cast<Seen*>(data))), [](gpointer job) { delete static_cast<Seen*>(job); });
        // Returning FALSE removes the hook after its first emission, which also frees the hook's
        // data.
        return FALSE;  // once
      },
      new Seen(std::move(seen)), [](gpointer data) { delete static_cast<Seen*>(data); });

  GdkWindow* window = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event holds its own reference to the window, which gdk_event_free drops.
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    // The root coordinates are the window's screen origin plus the view-relative point: an origin
    // of (100, 50) and a point of (10, 20) give (110, 70).
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

}  // namespace corvane::testing_widgets
