/* The floor of the window benchmark: a bare WebKitGTK window of the same size that shows the
 * same document from a custom scheme, with nothing of the wallet's shell around it.
 *   window_bench_bare DOCUMENT.html
 * Prints "READY" once the document's first script has run. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>

static GBytes* document;

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(document);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(document), "text/html");
  g_object_unref(stream);
}

static void on_ready(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer unused) {
  (void)m; (void)r; (void)unused;
  printf("READY\n");
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DOCUMENT.html\n", argv[0]);
    return 2;
  }
  gchar* text = NULL;
  gsize size = 0;
  if (!g_file_get_contents(argv[1], &text, &size, NULL)) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  document = g_bytes_new_take(text, size);
  gtk_init(&argc, &argv);

  gchar* data = g_build_filename(g_get_user_data_dir(), "bench-bare", NULL);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "bench-bare", NULL);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data,
                                                                      "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(on_ready), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "bare");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, NULL));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_free(data);
  g_free(cache);
  return 0;
}
