// The page's context menu: the window is no browser, so it offers editing only.
#pragma once

#include <webkit2/webkit2.h>

namespace corvane::krell::gtk {

// Leaves only cut, copy, paste and select all in `menu`, with no separator at either end or
// two in a row; true when nothing is left (the menu is not shown).
bool keep_editing_items(WebKitContextMenu* menu);

}  // namespace corvane::krell::gtk
