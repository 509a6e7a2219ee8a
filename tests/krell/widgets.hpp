// What the windows of this process show, read from their mapped GTK widgets. Main thread only.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::testing_widgets {

// {"texts": [every shown label's text], "buttons": [every shown button's label],
//  "page": whether a web view is shown}
nlohmann::json shown();

// Calls `seen` with shown() once a button is shown; checks again every 50 ms until then.
void when_a_button_shows(std::function<void(nlohmann::json)> seen);

// Clicks the shown button labelled `label`; false when none is shown.
bool click(std::string_view label);

// Right-clicks the shown web view at (x, y), in its own coordinates, and once the view has
// decided on its context menu calls `seen` with the labels of the menu's items as shown
// (separators apart; an empty list when it shows no menu), then closes the menu.
void context_menu_at(double x, double y, std::function<void(nlohmann::json)> seen);

}  // namespace corvane::testing_widgets
