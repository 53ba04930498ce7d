/*
 * Checks how shortcut text becomes an Accelerator, and which texts are refused. Whole values are
 * compared, so a stray modifier or key fails a row as surely as a missing one.
 */
#include <gtest/gtest.h>

#include "shell/window/accelerator.h"

namespace pelvar {
namespace {

Accelerator ctrl_char(char c) {
    Accelerator acc;
    acc.ctrl = true;
    acc.character = c;
    return acc;
}

TEST(Accelerator, ReadsKeyAndModifiers) {
    Accelerator shift_f5;
    shift_f5.shift = true;
    shift_f5.function_key = 5;
    Accelerator all_mods_esc;
    all_mods_esc.ctrl = all_mods_esc.shift = all_mods_esc.alt = all_mods_esc.super = true;
    all_mods_esc.named = NamedKey::escape;
    Accelerator bare_f24;
    bare_f24.function_key = 24;
    // Starts from Ctrl with no character, since the key is a named one.
    Accelerator ctrl_page_down = ctrl_char(0);
    ctrl_page_down.named = NamedKey::page_down;

    // Letters come out in upper case whichever way they are typed, and modifier names may differ
    // in case.
    const struct {
        const char* text;
        Accelerator expected;
    } cases[] = {
        {"CmdOrCtrl+R", ctrl_char('R')},
        {"CmdOrCtrl+r", ctrl_char('R')},
        {"CmdOrCtrl+=", ctrl_char('=')},
        {"CmdOrCtrl+-", ctrl_char('-')},
        {"CmdOrCtrl+0", ctrl_char('0')},
        {"CommandOrControl+Plus", ctrl_char('+')},
        {"ctrl+R", ctrl_char('R')},
        {"Control+R", ctrl_char('R')},
        {"Shift+F5", shift_f5},
        {"Ctrl+Shift+Alt+Super+Esc", all_mods_esc},
        {"F24", bare_f24},
        {"Ctrl+PageDown", ctrl_page_down},
    };
    for (const auto& c : cases) {
        auto got = parse_accelerator(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

// Function keys run from F1 to F24 without leading zeros, the key comes last, and a literal plus
// must be spelled Plus because the sign separates parts.
TEST(Accelerator, UnreadableTextGivesNothing) {
    for (const char* text : {"", "CmdOrCtrl+", "+R", "CmdOrCtrl++", "Hyper+R", "CmdOrCtrl+RR",
                             "F0", "F25", "F05", "Ctrl+ ", "Ctrl+\xc3\xa7", "R+Ctrl"}) {
        EXPECT_FALSE(parse_accelerator(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace pelvar
