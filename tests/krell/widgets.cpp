#include "krell/widgets.hpp"

#include <gtk/gtk.h>

#include <string>

namespace corvane::testing_widgets {

namespace {

using json = nlohmann::json;

// Calls `visit` for every mapped widget of every toplevel window, parents first.
template <class Visit>
void each_shown(Visit&& visit) {
  struct Walk {
    static void widget(GtkWidget* w, gpointer data) {
      if (!gtk_widget_get_mapped(w)) return;
      (*static_cast<Visit*>(data))(w);
      if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), widget, data);
    }
  };
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) Walk::widget(GTK_WIDGET(l->data), &visit);
  g_list_free(windows);
}

}  // namespace

json shown() {
  json out{{"texts", json::array()}, {"buttons", json::array()}, {"page", false}};
  each_shown([&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) out["texts"].push_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_BUTTON(w)) {
      const char* label = gtk_button_get_label(GTK_BUTTON(w));
      out["buttons"].push_back(label ? label : "");
    }
    if (std::string_view(G_OBJECT_TYPE_NAME(w)) == "WebKitWebView") out["page"] = true;
  });
  return out;
}

void when_a_button_shows(std::function<void(json)> seen) {
  auto* job = new std::function<void(json)>(std::move(seen));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        json now = shown();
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
    if (text && label == text) found = w;
  });
  if (found) gtk_button_clicked(GTK_BUTTON(found));
  return found != nullptr;
}

}  // namespace corvane::testing_widgets
