#include "platform/krell/gtk/end_signals.hpp"

#include <glib-unix.h>

#include <csignal>
#include <utility>

namespace corvane::krell::gtk {
namespace {

gboolean on_end_signal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;  // a second signal while the windows close ends nothing twice
}

}  // namespace

EndSignals::EndSignals(std::function<void()> end) : end_(std::move(end)) {
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) sources_[i] = g_unix_signal_add(signals[i], on_end_signal, &end_);
}

EndSignals::~EndSignals() {
  for (unsigned source : sources_) {
    if (source != 0) g_source_remove(source);
  }
}

}  // namespace corvane::krell::gtk
