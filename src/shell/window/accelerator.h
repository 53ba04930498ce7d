#pragma once

// Accelerator texts of the menu model ("CmdOrCtrl+R", "CmdOrCtrl+=", "Shift+F5") read
// into a key and its modifiers. Portable: each platform turns the result into its own key
// binding (wxAcceleratorEntry on wx). A text that does not read is simply left out of the
// menu, so parsing reports "nothing" rather than an error.

#include <optional>
#include <string_view>

namespace pelvar {

enum class NamedKey {
    none,
    space,
    tab,
    enter,
    escape,
    backspace,
    delete_key,
    insert,
    home,
    end,
    page_up,
    page_down,
    up,
    down,
    left,
    right,
};

struct Accelerator {
    // "CmdOrCtrl" and "CommandOrControl" mean Ctrl on Linux and Windows.
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    // The Super (Windows, logo) key.
    bool super = false;

    // Exactly one of the three below names the key.
    // A printable ASCII character; letters are upper-case: 'R', '0', '=', '-', '+'.
    char character = 0;
    // 1 to 24 for F1 to F24.
    int function_key = 0;
    NamedKey named = NamedKey::none;

    bool operator==(const Accelerator&) const = default;
};

// Modifier and key names are case-insensitive; "Plus" is the '+' key.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace pelvar
