/*
 * Builds the native menu bar and its keyboard shortcuts from a menu model, and translates between
 * menu entries and Win32 command numbers in both directions. Stock entries have fixed commands
 * from one table; the program's own entries get a number the first time their id is seen and keep
 * it for the life of the process. Building a bar fills the popups, collects key bindings along the
 * way and turns them into one accelerator table at the end. The bar owns both handles and keeps
 * the bindings, so a key press can also be looked up without the system's table.
 */
#include "platform/windows/window/menu_bar_windows.h"

#include <map>
#include <utility>

#include "platform/windows/base/text_windows.h"

namespace pelvar {

namespace {

// Shared by every bar, so an id keeps its command when the menu is rebuilt. Entries are added but
// never removed, which command_for_item() relies on for unique numbers. There is no lock: callers
// must stay on one thread.
std::map<std::string, UINT>& own_commands() {
    static std::map<std::string, UINT> commands;
    return commands;
}

// A null label means the text depends on the product and is put together in build().
struct StockEntry {
    StockItem item;
    UINT command;
    const wchar_t* label;
};

// Windows' own wording and shortcuts. The edit shortcuts are shown but not bound: the web
// view handles those keys itself.
constexpr StockEntry kStock[] = {
    {StockItem::close_window, kCommandCloseWindow, L"&Close Window"},
    {StockItem::quit, kCommandQuit, L"E&xit\tAlt+F4"},
    {StockItem::undo, kCommandUndo, L"&Undo\tCtrl+Z"},
    {StockItem::redo, kCommandRedo, L"&Redo\tCtrl+Y"},
    {StockItem::cut, kCommandCut, L"Cu&t\tCtrl+X"},
    {StockItem::copy, kCommandCopy, L"&Copy\tCtrl+C"},
    {StockItem::paste, kCommandPaste, L"&Paste\tCtrl+V"},
    {StockItem::select_all, kCommandSelectAll, L"Select &All\tCtrl+A"},
    {StockItem::minimize, kCommandMinimize, L"Mi&nimize"},
    {StockItem::maximize, kCommandMaximize, L"Ma&ximize"},
    {StockItem::about, kCommandAbout, nullptr},
};

// A label from the model is text, not menu markup.
std::wstring escape_ampersands(const std::wstring& text) {
    // A single "&" would underline the next letter as a mnemonic; a doubled one shows as itself,
    // so "R&D" becomes "R&&D" and reads "R&D" in the menu.
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'&') out += L'&';
        out += c;
    }
    return out;
}

// Finds the virtual key that types a character. needs_shift is set only when the current keyboard
// layout has to be asked and reports Shift; the fixed cases leave it false, so "+" is bound to its
// key without Shift.
std::optional<WORD> character_key(char c, bool& needs_shift) {
    needs_shift = false;
    // The virtual-key codes of these letters and digits equal their ASCII codes.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<WORD>(c);
    // The keys that carry these characters on a US layout, as browsers bind them: "=" and
    // "+" share the key right of "0".
    switch (c) {
        case '=': case '+': return VK_OEM_PLUS;
        case '-': return VK_OEM_MINUS;
        case ',': return VK_OEM_COMMA;
        case '.': return VK_OEM_PERIOD;
        case ';': return VK_OEM_1;
        case '/': return VK_OEM_2;
        case '`': return VK_OEM_3;
        case '[': return VK_OEM_4;
        case '\\': return VK_OEM_5;
        case ']': return VK_OEM_6;
        case '\'': return VK_OEM_7;
        default: break;
    }
    // Through unsigned char, because a plain char may be signed and a byte above 0x7F would be
    // widened to a different character.
    const SHORT scanned = VkKeyScanW(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    // The high byte holds the modifiers: 1 is Shift, 2 Ctrl, 4 Alt. A character that needs Ctrl or
    // Alt, as with AltGr, is refused since those would mix with the shortcut's own modifiers. On a
    // US layout "!" scans as 0x0131: key 0x31, the "1" key, with Shift.
    if (scanned == -1 || (HIBYTE(scanned) & ~1) != 0) return std::nullopt;
    needs_shift = (HIBYTE(scanned) & 1) != 0;
    return static_cast<WORD>(LOBYTE(scanned));
}

std::optional<WORD> named_key(NamedKey key) {
    switch (key) {
        case NamedKey::space: return VK_SPACE;
        case NamedKey::tab: return VK_TAB;
        case NamedKey::enter: return VK_RETURN;
        case NamedKey::escape: return VK_ESCAPE;
        case NamedKey::backspace: return VK_BACK;
        case NamedKey::delete_key: return VK_DELETE;
        case NamedKey::insert: return VK_INSERT;
        case NamedKey::home: return VK_HOME;
        case NamedKey::end: return VK_END;
        case NamedKey::page_up: return VK_PRIOR;
        case NamedKey::page_down: return VK_NEXT;
        case NamedKey::up: return VK_UP;
        case NamedKey::down: return VK_DOWN;
        case NamedKey::left: return VK_LEFT;
        case NamedKey::right: return VK_RIGHT;
        case NamedKey::none: break;
    }
    return std::nullopt;
}

const wchar_t* named_key_label(NamedKey key) {
    switch (key) {
        case NamedKey::space: return L"Space";
        case NamedKey::tab: return L"Tab";
        case NamedKey::enter: return L"Enter";
        case NamedKey::escape: return L"Esc";
        case NamedKey::backspace: return L"Backspace";
        case NamedKey::delete_key: return L"Del";
        case NamedKey::insert: return L"Ins";
        case NamedKey::home: return L"Home";
        case NamedKey::end: return L"End";
        case NamedKey::page_up: return L"PgUp";
        case NamedKey::page_down: return L"PgDn";
        case NamedKey::up: return L"Up";
        case NamedKey::down: return L"Down";
        case NamedKey::left: return L"Left";
        case NamedKey::right: return L"Right";
        case NamedKey::none: break;
    }
    return L"";
}

}  // namespace

UINT command_for_stock(StockItem item) {
    for (const auto& entry : kStock)
        if (entry.item == item) return entry.command;
    return 0;
}

std::optional<StockItem> stock_for_command(UINT command) {
    for (const auto& entry : kStock)
        if (entry.command == command) return entry.item;
    return std::nullopt;
}

// Numbers are handed out in order of first use: the third id seen gets kFirstOwnCommand + 2. Even
// a mere lookup of an unknown id reserves a number for it.
UINT command_for_item(const std::string& id) {
    auto& commands = own_commands();
    auto it = commands.find(id);
    if (it != commands.end()) return it->second;
    const UINT command = kFirstOwnCommand + static_cast<UINT>(commands.size());
    commands.emplace(id, command);
    return command;
}

// Stock commands are not in this map; those are resolved by stock_for_command().
std::optional<std::string> item_for_command(UINT command) {
    for (const auto& [id, own] : own_commands())
        if (own == command) return id;
    return std::nullopt;
}

// Empty when the shortcut cannot be bound; build() then leaves it out of the label too, so no
// shortcut is shown that does nothing.
std::optional<ACCEL> win32_accelerator(const Accelerator& accelerator, WORD command) {
    // An ACCEL has flags for Ctrl, Shift and Alt only, none for the Windows key.
    if (accelerator.super) return std::nullopt;
    std::optional<WORD> key;
    bool shift = accelerator.shift;
    if (accelerator.character != 0) {
        bool needs_shift = false;
        key = character_key(accelerator.character, needs_shift);
        shift = shift || needs_shift;
    } else if (accelerator.function_key >= 1 && accelerator.function_key <= 24) {
        // F5 gives 0x70 + 5 - 1 = 0x74, which is VK_F5.
        key = static_cast<WORD>(VK_F1 + accelerator.function_key - 1);
    } else {
        key = named_key(accelerator.named);
    }
    if (!key) return std::nullopt;
    ACCEL out{};
    // FVIRTKEY makes the key a virtual-key code; without it the entry would be matched as a
    // character.
    out.fVirt = static_cast<BYTE>(FVIRTKEY | (accelerator.ctrl ? FCONTROL : 0) | (shift ? FSHIFT : 0) |
                                  (accelerator.alt ? FALT : 0));
    out.key = *key;
    out.cmd = command;
    return out;
}

// A second binding for characters that the numeric keypad has as well: Ctrl+0 also answers to Ctrl
// with VK_NUMPAD0, and both "=" and "+" to VK_ADD. Empty for all other keys.
std::optional<ACCEL> keypad_accelerator(const Accelerator& accelerator, WORD command) {
    if (accelerator.super) return std::nullopt;
    WORD key = 0;
    const char c = accelerator.character;
    if (c == '=' || c == '+') key = VK_ADD;
    else if (c == '-') key = VK_SUBTRACT;
    else if (c >= '0' && c <= '9') key = static_cast<WORD>(VK_NUMPAD0 + (c - '0'));
    else return std::nullopt;
    // The keypad's keys carry their character without Shift.
    ACCEL out{};
    out.fVirt = static_cast<BYTE>(FVIRTKEY | (accelerator.ctrl ? FCONTROL : 0) | (accelerator.shift ? FSHIFT : 0) |
                                  (accelerator.alt ? FALT : 0));
    out.key = key;
    out.cmd = command;
    return out;
}

// Shows the shortcut as the model states it. A Shift that character_key() added is not written,
// because the character already implies it.
std::wstring accelerator_label(const Accelerator& accelerator) {
    std::wstring out;
    if (accelerator.ctrl) out += L"Ctrl+";
    if (accelerator.shift) out += L"Shift+";
    if (accelerator.alt) out += L"Alt+";
    if (accelerator.character != 0) out += static_cast<wchar_t>(static_cast<unsigned char>(accelerator.character));
    else if (accelerator.function_key > 0) out += L"F" + std::to_wstring(accelerator.function_key);
    else out += named_key_label(accelerator.named);
    return out;
}

Win32MenuBar::~Win32MenuBar() { release(); }

// The source is left with null handles, so its destructor does not destroy what now belongs to
// this bar.
Win32MenuBar::Win32MenuBar(Win32MenuBar&& other) noexcept
    : menu_(std::exchange(other.menu_, nullptr)),
      accelerators_(std::exchange(other.accelerators_, nullptr)),
      keys_(std::move(other.keys_)) {}

Win32MenuBar& Win32MenuBar::operator=(Win32MenuBar&& other) noexcept {
    // Without this check a self-move would release the handles before taking them over.
    if (this != &other) {
        release();
        menu_ = std::exchange(other.menu_, nullptr);
        accelerators_ = std::exchange(other.accelerators_, nullptr);
        keys_ = std::move(other.keys_);
    }
    return *this;
}

void Win32MenuBar::release() {
    // Destroying the bar also destroys the popups attached to it. The handles are nulled, so a
    // repeated release does nothing.
    if (menu_) DestroyMenu(std::exchange(menu_, nullptr));
    if (accelerators_) DestroyAcceleratorTable(std::exchange(accelerators_, nullptr));
    keys_.clear();
}

Win32MenuBar Win32MenuBar::build(const MenuBarModel& model, const std::function<bool(const std::string&)>& enabled,
                                 const std::string& product_name) {
    Win32MenuBar bar;
    bar.menu_ = CreateMenu();
    for (const auto& submenu : model.submenus) {
        HMENU popup = CreatePopupMenu();
        for (const auto& entry : submenu.entries) {
            if (entry.separator) {
                AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
            } else if (entry.stock != StockItem::none) {
                const UINT command = command_for_stock(entry.stock);
                // A stock item missing from kStock is left out of the menu.
                if (command == 0) continue;
                std::wstring label;
                for (const auto& stock : kStock)
                    if (stock.item == entry.stock && stock.label) label = stock.label;
                if (entry.stock == StockItem::about) label = L"&About " + escape_ampersands(widen(product_name));
                AppendMenuW(popup, MF_STRING, command, label.c_str());
            } else {
                const UINT command = command_for_item(entry.id);
                std::wstring label = escape_ampersands(widen(entry.label));
                if (auto accelerator = parse_accelerator(entry.accelerator)) {
                    if (auto key = win32_accelerator(*accelerator, static_cast<WORD>(command))) {
                        // Only the program's own entries are bound here. The main key goes in
                        // before its keypad twin, and both send the same command.
                        bar.keys_.push_back(*key);
                        if (auto keypad = keypad_accelerator(*accelerator, static_cast<WORD>(command)))
                            bar.keys_.push_back(*keypad);
                        // Text after the tab is set in the menu's shortcut column.
                        label += L"\t" + accelerator_label(*accelerator);
                    }
                }
                // The callback, when given, wins over the model, so a state changed at run time
                // survives a rebuild.
                const bool on = enabled ? enabled(entry.id) : entry.enabled;
                AppendMenuW(popup, MF_STRING | (on ? MF_ENABLED : MF_GRAYED), command, label.c_str());
            }
        }
        // From here the popup belongs to the bar and is destroyed with it.
        AppendMenuW(bar.menu_, MF_POPUP | (submenu.enabled ? MF_ENABLED : MF_GRAYED),
                    reinterpret_cast<UINT_PTR>(popup), escape_ampersands(widen(submenu.label)).c_str());
    }
    // An accelerator table cannot be created from zero entries; the handle then stays null.
    if (!bar.keys_.empty())
        bar.accelerators_ = CreateAcceleratorTableW(bar.keys_.data(), static_cast<int>(bar.keys_.size()));
    return bar;
}

// Modifiers must match exactly: a binding for Ctrl+S is not found for Ctrl+Shift+S. When two
// entries share a shortcut, the first in menu order wins.
std::optional<UINT> Win32MenuBar::command_for_key(UINT virtual_key, bool ctrl, bool shift, bool alt) const {
    for (const auto& key : keys_) {
        if (key.key != virtual_key) continue;
        if (((key.fVirt & FCONTROL) != 0) != ctrl || ((key.fVirt & FSHIFT) != 0) != shift ||
            ((key.fVirt & FALT) != 0) != alt)
            continue;
        return key.cmd;
    }
    return std::nullopt;
}

void Win32MenuBar::set_enabled(const std::string& id, bool enabled) {
    if (!menu_) return;
    // By command, the search reaches into the popups as well. An id that is not in this menu
    // changes nothing in it.
    EnableMenuItem(menu_, command_for_item(id), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

// False also when there is no menu or the command is not in it.
bool Win32MenuBar::enabled(UINT command) const {
    if (!menu_) return false;
    const UINT state = GetMenuState(menu_, command, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

}  // namespace pelvar
