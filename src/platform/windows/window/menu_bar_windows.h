#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app/menu_model.h"
#include "shell/window/accelerator.h"

namespace pelvar {

// Command ids of the standard items. The program's own items get ids from
// kFirstOwnCommand on, one per item id for the life of the process.
enum StockCommand : UINT {
    kCommandCloseWindow = 0x100,
    kCommandQuit,
    kCommandUndo,
    kCommandRedo,
    kCommandCut,
    kCommandCopy,
    kCommandPaste,
    kCommandSelectAll,
    kCommandMinimize,
    kCommandMaximize,
    kCommandAbout,
};
inline constexpr UINT kFirstOwnCommand = 0x1000;

UINT command_for_stock(StockItem item);
std::optional<StockItem> stock_for_command(UINT command);
UINT command_for_item(const std::string& id);
std::optional<std::string> item_for_command(UINT command);

// The key binding of an accelerator text, or nothing when Win32 cannot express it (the
// Windows key is reserved to the system).
std::optional<ACCEL> win32_accelerator(const Accelerator& accelerator, WORD command);
// The same binding on the numeric keypad, for the characters it has (digits, "+", "-";
// "=" shares the "+" key as on the main keys), as browsers bind Ctrl with the keypad's
// keys to zoom.
std::optional<ACCEL> keypad_accelerator(const Accelerator& accelerator, WORD command);
// How the menu shows it after the label: "Ctrl+=".
std::wstring accelerator_label(const Accelerator& accelerator);

// One window's menu bar and accelerator table, built from the model.
class Win32MenuBar {
public:
    Win32MenuBar() = default;
    ~Win32MenuBar();
    Win32MenuBar(const Win32MenuBar&) = delete;
    Win32MenuBar& operator=(const Win32MenuBar&) = delete;
    Win32MenuBar(Win32MenuBar&& other) noexcept;
    Win32MenuBar& operator=(Win32MenuBar&& other) noexcept;

    static Win32MenuBar build(const MenuBarModel& model, const std::function<bool(const std::string&)>& enabled,
                              const std::string& product_name);

    HMENU menu() const { return menu_; }
    HACCEL accelerators() const { return accelerators_; }
    // The command bound to a key with these modifiers, for keys the web view sees first.
    std::optional<UINT> command_for_key(UINT virtual_key, bool ctrl, bool shift, bool alt) const;
    // Changes that item only.
    void set_enabled(const std::string& id, bool enabled);
    bool enabled(UINT command) const;

private:
    void release();

    HMENU menu_ = nullptr;
    HACCEL accelerators_ = nullptr;
    std::vector<ACCEL> keys_;
};

}  // namespace pelvar
