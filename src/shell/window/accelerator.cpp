/*
 * Reads a menu shortcut text into an Accelerator. The text is split at each plus sign: the leading
 * tokens set modifier flags, and what remains sets one of the three key fields. One unknown or
 * empty token makes the whole text unreadable, so a partly filled result is never returned.
 */
#include "shell/window/accelerator.h"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace pelvar {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, which a plain char above 0x7F may have, hence
    // the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Sets the modifier named by `token`; false when it names none.
bool apply_modifier(const std::string& token, Accelerator& acc) {
    if (token == "cmdorctrl" || token == "commandorcontrol" || token == "ctrl" ||
        token == "control")
        acc.ctrl = true;
    else if (token == "shift")
        acc.shift = true;
    else if (token == "alt" || token == "option")
        acc.alt = true;
    else if (token == "super" || token == "meta")
        acc.super = true;
    else
        return false;
    return true;
}

// On success exactly one key field is set. The token must not be empty, since name[0] is read
// below; parse_accelerator checks that first.
bool apply_key(std::string_view token, Accelerator& acc) {
    if (token.size() == 1) {
        auto c = static_cast<unsigned char>(token[0]);
        // Refuses controls, non-ASCII bytes and a literal space; the space bar is written "space".
        if (c <= ' ' || c >= 0x7f) return false;
        acc.character = static_cast<char>(std::toupper(c));
        return true;
    }
    const std::string name = lower(token);
    if (name == "plus") {
        acc.character = '+';
        return true;
    }
    if (name.size() <= 3 && name[0] == 'f' &&
        name.find_first_not_of("0123456789", 1) == std::string::npos && name[1] != '0') {
        // At most two digits reach this point, so stoi can neither fail nor overflow: "f12" gives
        // 12, "f25" is refused. A lone "f" was already taken as a character.
        int n = std::stoi(name.substr(1));
        if (n < 1 || n > 24) return false;
        acc.function_key = n;
        return true;
    }
    static constexpr std::array<std::pair<std::string_view, NamedKey>, 17> names{{
        {"space", NamedKey::space},
        {"tab", NamedKey::tab},
        {"enter", NamedKey::enter},
        {"return", NamedKey::enter},
        {"escape", NamedKey::escape},
        {"esc", NamedKey::escape},
        {"backspace", NamedKey::backspace},
        {"delete", NamedKey::delete_key},
        {"insert", NamedKey::insert},
        {"home", NamedKey::home},
        {"end", NamedKey::end},
        {"pageup", NamedKey::page_up},
        {"pagedown", NamedKey::page_down},
        {"up", NamedKey::up},
        {"down", NamedKey::down},
        {"left", NamedKey::left},
        {"right", NamedKey::right},
    }};
    for (auto& [text, key] : names) {
        if (name == text) {
            acc.named = key;
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    // Every token before the last '+' is a modifier; the last one is the key. A '+' key
    // is written "Plus", so an empty token always means a malformed text.
    for (;;) {
        auto plus = text.find('+');
        if (plus == std::string_view::npos) break;
        auto token = text.substr(0, plus);
        // "Ctrl++" fails here: after "Ctrl+" is removed, the rest starts with a plus and its token
        // is empty.
        if (token.empty() || !apply_modifier(lower(token), acc)) return std::nullopt;
        text.remove_prefix(plus + 1);
    }
    // "CmdOrCtrl+=" arrives with ctrl set and "=" left as the key, while "Ctrl+" leaves nothing
    // and is refused.
    if (text.empty() || !apply_key(text, acc)) return std::nullopt;
    return acc;
}

}  // namespace pelvar
