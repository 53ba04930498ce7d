/*
 * Builds the standard menu bar purely as data, from stock items that carry no id or label of their
 * own.
 */
#include "shell/app/menu_model.h"

namespace pelvar {

MenuBarModel default_menu_bar() {
    auto stock = [](StockItem item) {
        MenuEntry entry;
        // The other fields keep their defaults, so the entry is enabled and has an empty id and
        // accelerator.
        entry.stock = item;
        return entry;
    };
    MenuEntry separator;
    separator.separator = true;
    return MenuBarModel{{
        Submenu{"File", {stock(StockItem::close_window), stock(StockItem::quit)}},
        Submenu{"Edit",
                {stock(StockItem::undo), stock(StockItem::redo), separator, stock(StockItem::cut),
                 stock(StockItem::copy), stock(StockItem::paste), stock(StockItem::select_all)}},
        Submenu{"Window",
                {stock(StockItem::minimize), stock(StockItem::maximize),
                 stock(StockItem::close_window)}},
        Submenu{"Help", {stock(StockItem::about)}},
    }};
}

}  // namespace pelvar
