#pragma once

#include <functional>
#include <string>

#include "shell/app/app.h"
#include "shell/app/menu_model.h"
#include "shell/base/result.h"

namespace pelvar {

// What the View menu needs from other parts of the program, wired in by the library root
// so that the menu includes neither the update cycle nor the main window.
struct MenuActions {
    // Installs the downloaded update and restarts, or calls back with a failure text: at
    // once, or from a later turn of the event loop when a system installer has run.
    std::function<void(App, std::function<void(const std::string&)>)> install_downloaded_update;
    // Sets the update record's status to "error" with this error text, and publishes it.
    std::function<void(App, const std::string&)> set_error_status;
    // The web app's base address, without a trailing "/".
    std::function<std::string()> base_url;
};

// The standard menus followed by "Exibir". Stores the restart item's id in RestartItem.
Result<MenuBarModel> build_menu_bar(App app);

// The one handler of every menu activation, on the event-loop thread.
void handle_menu_event(App app, const std::string& id, const MenuActions& actions);

// The page's zoom changed without the menu: the stored factor becomes the page's, brought
// into the menu's range, and one out of range is applied again within it.
void take_page_zoom(App app, double page_factor);

// Builds and installs the menu bar, then registers handle_menu_event with `actions` and
// take_page_zoom for the main window's kPageZoomEvent.
Status install_view_menu(App app, MenuActions actions);

}  // namespace pelvar
