// The GTK 3 / WebKitGTK 4.1 backend of the window shell. No GTK type appears here.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/krell/app.hpp"
#include "platform/krell/handoff.hpp"

namespace corvane::krell::gtk {

// Sets the application up (the windows and their web views) and runs the event loop on the
// calling thread until the last window closes. An error is a set-up failure; nothing ran.
// When the application already runs in this user session (its identifier is taken on the
// session bus), that instance shows its window in front and this call returns at once.
std::expected<void, std::string> run_app(App& app);

// Runs closures on the main loop; safe from any thread, also after the windows are gone.
Poster main_loop_poster();

// Main thread, while run_app runs: close every window, which ends the loop.
void close_all_windows();

// Main thread: writes a PNG of what the window "main" shows to `path`.
void snapshot_main_window(std::string path, std::function<void(std::expected<void, std::string>)> done);

}  // namespace corvane::krell::gtk
