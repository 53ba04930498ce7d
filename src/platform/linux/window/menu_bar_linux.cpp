/*
 * Turns the backend's menu model into a wx menu bar and carries the user's choice from that bar
 * back to where it takes effect. Building gives each entry a wx id: a stock entry gets wx's
 * standard one, an own entry one kept in a process-wide map from name to id. When an item is
 * chosen, the handler deals with stock ids itself and looks any other id up in that map to find
 * the name the backend expects. The map is what joins the two halves, so ids for own entries have
 * to come from it.
 */
#include "platform/linux/window/menu_bar_linux.h"

#include <webkit2/webkit2.h>
#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include <map>
#include <optional>
#include <string>

#include "platform/linux/window/backend_linux.h"
#include "platform/linux/window/web_window_linux.h"
#include "shell/app/settings.h"
#include "shell/window/accelerator.h"

namespace pelvar {

namespace {

// Own item ids keep one wx id for the life of the process, across rebuilt menu bars.
std::map<std::string, int>& ids_by_name() {
    // Shared by the bars of all windows and not locked, so it belongs to the event-loop thread.
    static std::map<std::string, int> ids;
    return ids;
}

int wx_id_for(const std::string& name) {
    auto& ids = ids_by_name();
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    // New control ids lie outside wx's stock range, so an own item can't land in a stock case of
    // handle_menu_command.
    int id = wxWindow::NewControlId();
    ids.emplace(name, id);
    return id;
}

// A linear search from id back to name; an id the map never gave out yields nothing, and the
// command is then dropped.
std::optional<std::string> name_for(int wx_id) {
    for (auto& [name, id] : ids_by_name())
        if (id == wx_id) return name;
    return std::nullopt;
}

int stock_id(StockItem item) {
    switch (item) {
        case StockItem::close_window: return wxID_CLOSE;
        case StockItem::quit: return wxID_EXIT;
        case StockItem::undo: return wxID_UNDO;
        case StockItem::redo: return wxID_REDO;
        case StockItem::cut: return wxID_CUT;
        case StockItem::copy: return wxID_COPY;
        case StockItem::paste: return wxID_PASTE;
        case StockItem::select_all: return wxID_SELECTALL;
        case StockItem::minimize: return wxID_ICONIZE_FRAME;
        case StockItem::maximize: return wxID_MAXIMIZE_FRAME;
        case StockItem::about: return wxID_ABOUT;
        case StockItem::none: break;
    }
    return wxID_ANY;
}

// A character wins over a function key, and that over a named key. Zero means no key, which
// attach_accelerator takes as no shortcut.
int wx_key_code(const Accelerator& accel) {
    if (accel.character != 0) return accel.character;
    // Function keys count from 1 and wx's codes are consecutive: 5 gives WXK_F1 + 4, which is
    // WXK_F5.
    if (accel.function_key > 0) return WXK_F1 + accel.function_key - 1;
    switch (accel.named) {
        case NamedKey::space: return WXK_SPACE;
        case NamedKey::tab: return WXK_TAB;
        case NamedKey::enter: return WXK_RETURN;
        case NamedKey::escape: return WXK_ESCAPE;
        case NamedKey::backspace: return WXK_BACK;
        case NamedKey::delete_key: return WXK_DELETE;
        case NamedKey::insert: return WXK_INSERT;
        case NamedKey::home: return WXK_HOME;
        case NamedKey::end: return WXK_END;
        case NamedKey::page_up: return WXK_PAGEUP;
        case NamedKey::page_down: return WXK_PAGEDOWN;
        case NamedKey::up: return WXK_UP;
        case NamedKey::down: return WXK_DOWN;
        case NamedKey::left: return WXK_LEFT;
        case NamedKey::right: return WXK_RIGHT;
        case NamedKey::none: break;
    }
    return 0;
}

// Built as an entry rather than label text, so no key text can confuse wx's own parser.
void attach_accelerator(wxMenuItem* item, const std::string& text) {
    auto accel = parse_accelerator(text);
    // Text that doesn't parse leaves the item in the menu, just without a shortcut.
    if (!accel) return;
    int code = wx_key_code(*accel);
    if (code == 0) return;
    int flags = (accel->ctrl ? wxACCEL_CTRL : 0) | (accel->shift ? wxACCEL_SHIFT : 0) |
                (accel->alt ? wxACCEL_ALT : 0);
    wxAcceleratorEntry entry(flags, code, item->GetId());
    // wx doesn't keep the pointer, so a local entry is enough.
    item->SetAccel(&entry);
}

}  // namespace

// The caller takes over the returned bar, which owns the menus appended to it.
wxMenuBar* build_wx_menu_bar(const WxBackend& backend) {
    auto* bar = new wxMenuBar();
    for (const auto& submenu : backend.menu_model().submenus) {
        auto* menu = new wxMenu();
        for (const auto& entry : submenu.entries) {
            if (entry.separator) {
                menu->AppendSeparator();
            } else if (entry.stock != StockItem::none) {
                int id = stock_id(entry.stock);
                // Minimize and maximize have no stock label in wx.
                if (entry.stock == StockItem::minimize) menu->Append(id, "Minimize\tCtrl+M");
                else if (entry.stock == StockItem::maximize) menu->Append(id, "Maximize");
                else menu->Append(id);
            } else {
                int id = wx_id_for(entry.id);
                auto* item = menu->Append(id, wxString::FromUTF8(entry.label));
                attach_accelerator(item, entry.accelerator);
                // The state is asked of the backend at build time, so a rebuilt bar shows items as
                // they are then.
                menu->Enable(id, backend.menu_item_enabled(entry.id));
            }
        }
        bar->Append(menu, wxString::FromUTF8(submenu.label));
        // EnableTop takes a position, and the menu just appended is the last: with three menus in
        // the bar, its index is 2.
        bar->EnableTop(bar->GetMenuCount() - 1, submenu.enabled);
    }
    return bar;
}

void handle_menu_command(WxWebWindow* window, wxCommandEvent& event) {
    // The window clears its frame and view pointers when the frame is destroyed, so this check
    // precedes their use.
    if (!window->alive()) return;
    wxFrame* frame = window->frame();
    WebKitWebView* view = window->native_view();
    switch (event.GetId()) {
        case wxID_CLOSE: frame->Close(); return;
        case wxID_EXIT: frame->Close(); return;
        case wxID_UNDO: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); return;
        case wxID_REDO: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); return;
        case wxID_CUT: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); return;
        case wxID_COPY: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); return;
        case wxID_PASTE: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); return;
        case wxID_SELECTALL: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
        case wxID_ICONIZE_FRAME: frame->Iconize(true); return;
        // A toggle: choosing it on a maximized frame restores the earlier size.
        case wxID_MAXIMIZE_FRAME: frame->Maximize(!frame->IsMaximized()); return;
        case wxID_ABOUT: {
            wxAboutDialogInfo info;
            info.SetName(wxString::FromUTF8(embedded_settings().product_name));
            info.SetVersion(wxString::FromUTF8(embedded_settings().version));
            info.SetDescription(wxString::FromUTF8(embedded_settings().description));
            wxAboutBox(info, frame);
            return;
        }
        default: break;
    }
    if (auto name = name_for(event.GetId())) window->backend().deliver_menu_event(*name);
}

}  // namespace pelvar
