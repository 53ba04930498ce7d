#pragma once

#include <string>
#include <vector>

namespace pelvar {

// Menu items are described as data; the platform builds the native menu from it.
enum class StockItem {
    none,
    close_window,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    maximize,
    about,
};

struct MenuEntry {
    bool separator = false;
    StockItem stock = StockItem::none;
    std::string id;           // the id handed to the menu handler (own items)
    std::string label;
    std::string accelerator;  // "CmdOrCtrl+R"; one the platform cannot parse is left out
    bool enabled = true;
};

struct Submenu {
    std::string label;
    std::vector<MenuEntry> entries;
    bool enabled = true;
};

struct MenuBarModel {
    std::vector<Submenu> submenus;
};

// The platform's standard "File", "Edit", "Window" and "Help" menus.
MenuBarModel default_menu_bar();

}  // namespace pelvar
