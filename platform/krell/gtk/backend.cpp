#include "platform/krell/gtk/backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/secret.hpp"
#include "platform/krell/bridge.hpp"
#include "platform/krell/gtk/context_menu.hpp"
#include "platform/krell/gtk/end_signals.hpp"
#include "platform/krell/page_restart.hpp"

namespace corvane::krell::gtk {

namespace {

struct WindowRecord {
  App* app = nullptr;
  const WindowConfig* config = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* stack = nullptr;          // shows the web view, or the notice when the page keeps ending
  GtkWidget* notice_reason = nullptr;  // the notice's reason line
  ReloadGuard reloads;
  std::vector<std::weak_ptr<PendingReply>> pending;  // replies due to the page now loaded
};

// The two faces of a window.
constexpr const char* kPageFace = "page";
constexpr const char* kNoticeFace = "notice";

struct Shell {
  App* app = nullptr;
  std::vector<std::unique_ptr<WindowRecord>> windows;
};

Shell* g_shell = nullptr;  // main thread only, while run_app runs

template <class T>
struct GUnref {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

std::string reason_of(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// ---- the local origin ----

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!g_shell || !g_shell->app) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the shell is shutting down");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  HttpResponse r = g_shell->app->context.assets(uri ? uri : "", kOrigin);
  auto* body = new std::vector<std::uint8_t>(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the window and its web view ----

WindowSnapshot snapshot_of(const WindowRecord& w) {
  WindowSnapshot s;
  s.label = w.config->label;
  s.webview_label = w.config->label;
  GtkWindow* win = GTK_WINDOW(w.window);
  const char* title = gtk_window_get_title(win);
  s.title = title ? title : "";
  s.scale_factor = gtk_widget_get_scale_factor(w.window);
  const int scale = gtk_widget_get_scale_factor(w.window);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(win, &x, &y);
  gtk_window_get_size(win, &width, &height);
  s.x = x * scale;
  s.y = y * scale;
  s.inner_x = s.x;
  s.inner_y = s.y;
  s.inner_width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view)) * scale;
  s.inner_height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view)) * scale;
  s.outer_width = width * scale;
  s.outer_height = height * scale;
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.maximized = gtk_window_is_maximized(win);
  s.focused = gtk_window_is_active(win);
  s.decorated = gtk_window_get_decorated(win);
  s.resizable = gtk_window_get_resizable(win);
  s.maximizable = w.config->maximizable;
  s.minimizable = w.config->minimizable;
  s.closable = gtk_window_get_deletable(win);
  s.visible = gtk_widget_get_visible(w.window);
  s.enabled = gtk_widget_get_sensitive(w.window);
  s.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  s.dark_theme = dark;
  return s;
}

// Only the bridge's own world has the handler, and only the main frame has that world's
// script: the sender is the main frame, whose document the gate judges.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!jsc_value_is_string(value)) return FALSE;  // not from the bridge: the automatic empty reply

  // The answer goes back as text alone, on the reply's error path, which takes no script
  // value: the message's script context belongs to WebKit, which may drop it before a late
  // answer comes, and a context kept past that ends its engine under WebKit's feet.
  webkit_script_message_reply_ref(reply);
  auto pending = std::make_shared<PendingReply>(
      main_loop_poster(),
      [reply](const CommandAnswer& answer) {
        std::string envelope = reply_envelope(answer);
        webkit_script_message_reply_return_error_message(reply, envelope.c_str());
        secure_wipe(envelope);  // WebKit holds its own copy from here on
      },
      [reply] { webkit_script_message_reply_unref(reply); });
  std::erase_if(w->pending, [](const std::weak_ptr<PendingReply>& p) { return p.expired(); });
  w->pending.push_back(pending);

  // The whole text as UTF-8, NULs and what follows them included; the bytes are this call's
  // own copy, wiped before they go.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* text = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  const char* uri = webkit_web_view_get_uri(w->view);
  handle_page_text(*w->app, text ? std::string_view(text, size) : std::string_view(), uri ? uri : "", snapshot_of(*w),
                   make_responder(pending));
  if (text) secure_wipe(const_cast<char*>(text), size);
  if (bytes) g_bytes_unref(bytes);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // Only the shell's own page may be a document of the window.
    if (!uri || !classify_origin(uri, w->app->origin).local) {
      std::fprintf(stderr, "krell: refused to show %s in the window\n", scheme_and_host(uri ? uri : "").c_str());
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// No Back, Forward, Stop or Reload: the page is loaded again only by the shell's own rule.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return keep_editing_items(menu);
}

// The page that asked is gone: every answer still due to it is dropped when it comes, and the
// command that makes it runs to its end as it would have.
void drop_pending(WindowRecord& w) {
  for (auto& weak : w.pending) {
    if (auto p = weak.lock()) p->close();
  }
  w.pending.clear();
}

// A new document starts loading in the view (a reload or any other navigation): what the
// document before it asked is answered to no one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) drop_pending(*static_cast<WindowRecord*>(data));
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  drop_pending(*w);
  w->view = nullptr;
  w->window = nullptr;
}

// The page from the local origin, as at launch.
void load_page(WindowRecord& w) {
  gtk_stack_set_visible_child_name(GTK_STACK(w.stack), kPageFace);
  webkit_web_view_load_uri(w.view, start_url(*w.config).c_str());
}

PageEnd page_end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return PageEnd::crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return PageEnd::memory_limit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return PageEnd::ended_by_shell;
  }
  return PageEnd::crashed;
}

// The page's web process ended (a crash, or over its memory limit); the shell's state, the
// keystore's among it, stays as it is.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!w->view) return;
  drop_pending(*w);
  const PageEnd end = page_end_of(reason);
  const bool reload = w->reloads.allow(ReloadGuard::Clock::now());
  std::fputs(page_end_line(end, reload).c_str(), stderr);
  if (reload) {
    load_page(*w);
    return;
  }
  gtk_label_set_text(GTK_LABEL(w->notice_reason), notice_reason(end).c_str());
  gtk_stack_set_visible_child_name(GTK_STACK(w->stack), kNoticeFace);
}

void on_try_again(GtkButton*, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!w->view) return;
  w->reloads.reset();
  load_page(*w);
}

// A plain native notice in place of the page: what happened, why, and a button to load it again.
GtkWidget* make_notice(WindowRecord& rec) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* title = gtk_label_new(nullptr);
  char* markup = g_markup_printf_escaped("<span size=\"x-large\" weight=\"bold\">%s</span>", std::string(kNoticeTitle).c_str());
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  rec.notice_reason = gtk_label_new("");
  GtkWidget* kept = gtk_label_new(std::string(kNoticeKept).c_str());
  GtkWidget* button = gtk_button_new_with_label(std::string(kTryAgain).c_str());
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_signal_connect(button, "clicked", G_CALLBACK(on_try_again), &rec);
  for (GtkWidget* part : {title, rec.notice_reason, kept, button}) gtk_box_pack_start(GTK_BOX(box), part, FALSE, FALSE, 0);
  return box;
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

std::expected<void, std::string> data_dirs(const App& app, std::string& data, std::string& cache) {
  const std::string name = app.context.package.package_name;
  data = std::string(g_get_user_data_dir()) + "/" + name;
  cache = std::string(g_get_user_cache_dir()) + "/" + name;
  for (const std::string& dir : {data, cache}) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      return std::unexpected("cannot create the web view's data folder " + dir + ": " + g_strerror(errno));
    }
  }
  return {};
}

std::expected<void, std::string> create_window(Shell& shell, WebKitWebContext* web, const WindowConfig& cfg) {
  auto rec = std::make_unique<WindowRecord>();
  rec->app = shell.app;
  rec->config = &cfg;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string allowed = std::string(kOrigin) + "/*";
  const char* allow[] = {allowed.c_str(), nullptr};
  const std::string world(kBridgeWorld);
  auto add_script = [&](const std::string& source, const char* world_name) {  // null: the page's world
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* us = world_name ? webkit_user_script_new_for_world(source.c_str(), frames, when, world_name, allow, nullptr)
                                      : webkit_user_script_new(source.c_str(), frames, when, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  };
  add_script(shell.app->bridge_world_script, world.c_str());
  for (const std::string& script : shell.app->context.global_scripts) add_script(script, nullptr);
  const std::string handler(kMessageHandler);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(), world.c_str())) {
    g_object_unref(ucm);
    return std::unexpected("cannot register the bridge's message handler");
  }
  g_signal_connect(ucm, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message), rec.get());

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                                   ucm, nullptr));
  g_object_unref(ucm);
  if (!view_widget) return std::unexpected("cannot create the web view of window " + cfg.label);
  rec->view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(rec->view);
  webkit_settings_set_enable_javascript(settings, !cfg.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools.value_or(false));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (cfg.user_agent) webkit_settings_set_user_agent(settings, cfg.user_agent->c_str());
  g_signal_connect(rec->view, "decide-policy", G_CALLBACK(on_decide_policy), rec.get());
  g_signal_connect(rec->view, "create", G_CALLBACK(on_create), rec.get());
  g_signal_connect(rec->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(rec->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), rec.get());
  g_signal_connect(rec->view, "load-changed", G_CALLBACK(on_load_changed), rec.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  rec->window = window;
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  gtk_window_set_resizable(win, cfg.resizable);
  gtk_window_set_decorated(win, cfg.decorations);
  gtk_window_set_deletable(win, cfg.closable);
  gtk_window_set_keep_above(win, cfg.always_on_top);
  gtk_window_set_keep_below(win, cfg.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar);
  gtk_window_set_accept_focus(win, cfg.focusable);
  gtk_window_set_focus_on_map(win, cfg.focus);
  if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (cfg.x && cfg.y) gtk_window_move(win, static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
  GdkGeometry hints{};
  int mask = 0;
  if (cfg.min_width || cfg.min_height) {
    hints.min_width = static_cast<int>(cfg.min_width.value_or(0));
    hints.min_height = static_cast<int>(cfg.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (cfg.max_width || cfg.max_height) {
    hints.max_width = static_cast<int>(cfg.max_width.value_or(G_MAXINT));
    hints.max_height = static_cast<int>(cfg.max_height.value_or(G_MAXINT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  if (GdkPixbuf* icon = icon_pixbuf(shell.app->context.icon)) {
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  rec->stack = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(rec->stack), view_widget, kPageFace);
  gtk_stack_add_named(GTK_STACK(rec->stack), make_notice(*rec), kNoticeFace);
  gtk_container_add(GTK_CONTAINER(window), rec->stack);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), rec.get());
  if (cfg.maximized) gtk_window_maximize(win);
  if (cfg.fullscreen) gtk_window_fullscreen(win);

  gtk_widget_show_all(rec->stack);
  load_page(*rec);
  if (cfg.visible) gtk_widget_show_all(window);
  shell.windows.push_back(std::move(rec));
  return {};
}

// The application as one run of the event loop sees it. Everything the windows use lives here.
struct Launch {
  bool set_up = false;
  std::expected<void, std::string> result;
  GPtr<WebKitWebsiteDataManager> manager;
  GPtr<WebKitWebContext> web;
  Shell shell;
};

// The application identifier as a bus name: a label may not begin with a digit, and "-"
// becomes "_".
std::string bus_application_id(std::string_view identifier) {
  std::string id;
  bool label_start = true;
  for (char c : identifier) {
    if (label_start && c >= '0' && c <= '9') id += '_';
    id += c == '-' ? '_' : c;
    label_start = c == '.';
  }
  return id;
}

std::expected<void, std::string> set_up_windows(Launch& launch, GtkApplication* gtk_app) {
  App& app = *launch.shell.app;
  std::string data, cache;
  if (auto dirs = data_dirs(app, data, cache); !dirs) return dirs;

  if (std::ranges::any_of(app.context.config.windows, [](const WindowConfig& w) { return w.incognito; })) {
    launch.manager.reset(webkit_website_data_manager_new_ephemeral());
  } else {
    launch.manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                                  data.c_str(), "base-cache-directory", cache.c_str(), nullptr)));
  }
  launch.web.reset(webkit_web_context_new_with_website_data_manager(launch.manager.get()));
  if (!launch.web) return std::unexpected(std::string("cannot create the web context"));
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(launch.web.get(), scheme.c_str(), serve_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(launch.web.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  for (const WindowConfig& cfg : app.context.config.windows) {
    if (!cfg.create) continue;
    if (auto made = create_window(launch.shell, launch.web.get(), cfg); !made) {
      for (auto& w : launch.shell.windows) {
        if (w->window) gtk_widget_destroy(w->window);
      }
      return made;
    }
  }
  // The application runs while one of its windows is open.
  for (auto& w : launch.shell.windows) gtk_application_add_window(gtk_app, GTK_WINDOW(w->window));
  return {};
}

// The first activation sets the windows up; a later one is a second start of the program,
// which shows the window "main" (or the first window still open) in front instead.
void on_activate(GtkApplication* gtk_app, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  if (!launch->set_up) {
    launch->set_up = true;
    launch->result = set_up_windows(*launch, gtk_app);
    return;
  }
  WindowRecord* front = nullptr;
  for (auto& w : launch->shell.windows) {
    if (w->window && (!front || w->config->label == "main")) front = w.get();
  }
  if (front) gtk_window_present(GTK_WINDOW(front->window));
}

}  // namespace

Poster main_loop_poster() {
  return [](std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  };
}

std::expected<void, std::string> run_app(App& app) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open a display") + (display ? std::string(" (DISPLAY=") + display + ")" : " (DISPLAY is not set)"));
  }
  // One instance per user session: the application owns its identifier on the session bus,
  // and a second start hands its activation to the first and ends. Without a session bus the
  // application runs on its own.
  const std::string id = bus_application_id(app.context.config.identifier);
  GPtr<GtkApplication> gtk_app(gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                                                   G_APPLICATION_DEFAULT_FLAGS));
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk_app.get()), nullptr, &error)) {
    return std::unexpected("cannot register the application on the session bus: " + reason_of(error));
  }
  Launch launch;
  launch.shell.app = &app;
  g_shell = &launch.shell;
  g_signal_connect(gtk_app.get(), "activate", G_CALLBACK(on_activate), &launch);
  {
    // A session that ends (a logout, a shutdown, a terminal closed) closes the windows as the
    // user would, so that the web view's data is written out as at a close.
    EndSignals ending([application = G_APPLICATION(gtk_app.get())] {
      const bool open = std::ranges::any_of(g_shell->windows, [](const auto& w) { return w->window != nullptr; });
      if (open) close_all_windows();
      else g_application_quit(application);
    });
    g_application_run(G_APPLICATION(gtk_app.get()), 0, nullptr);
  }
  g_shell = nullptr;
  return launch.result;
}

void close_all_windows() {
  if (!g_shell) return;
  for (auto& w : g_shell->windows) {
    if (w->window) gtk_widget_destroy(w->window);
  }
}

void snapshot_main_window(std::string path, std::function<void(std::expected<void, std::string>)> done) {
  WindowRecord* main = nullptr;
  if (g_shell) {
    for (auto& w : g_shell->windows) {
      if (w->view && w->config->label == "main") main = w.get();
    }
  }
  if (!main) {
    done(std::unexpected(std::string("no window main")));
    return;
  }
  struct Job {
    std::string path;
    std::function<void(std::expected<void, std::string>)> done;
  };
  auto* job = new Job{std::move(path), std::move(done)};
  webkit_web_view_get_snapshot(
      main->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> j(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          j->done(std::unexpected(reason_of(error)));
          return;
        }
        cairo_status_t st = cairo_surface_write_to_png(surface, j->path.c_str());
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) j->done(std::unexpected(std::string(cairo_status_to_string(st))));
        else j->done({});
      },
      job);
}

}  // namespace corvane::krell::gtk
