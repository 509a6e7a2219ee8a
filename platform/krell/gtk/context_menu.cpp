/*
 * Trims a context menu to its editing actions. The walk only collects what goes, and the removals
 * wait until it ends, so the list being read is never changed.
 */
#include "platform/krell/gtk/context_menu.hpp"

#include <vector>

namespace corvane::krell::gtk {

namespace {

bool is_editing(WebKitContextMenuItem* item) {
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> gone;
  WebKitContextMenuItem* last_kept = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    // A separator is kept only right after a kept non-separator, so leading ones and repeats go.
    const bool keep = separator ? last_kept && !webkit_context_menu_item_is_separator(last_kept) : is_editing(item);
    if (keep) last_kept = item;
    else gone.push_back(item);
  }
  // A kept separator that ended up last has nothing after it.
  if (last_kept && webkit_context_menu_item_is_separator(last_kept)) gone.push_back(last_kept);
  for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace corvane::krell::gtk
