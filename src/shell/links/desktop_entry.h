#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts that make this program the desktop's handler of its link schemes: a desktop
// entry and the defaults in mimeapps.list. Plain text work, written by the Linux facility.
namespace pelvar {

// `<program> %u`, the program quoted and escaped by the desktop-entry rules when it holds
// a reserved character, "%%" for a literal percent, then the string escapes of the format.
std::string desktop_exec_line(const std::string& program);

std::string scheme_handler_entry(const std::string& name, const std::string& program,
                                 const std::vector<std::string>& schemes);

// `existing` with x-scheme-handler/<scheme>=<desktop_file> set under [Default Applications]
// for every scheme; every other line is kept as it was.
std::string mimeapps_with_defaults(std::string_view existing, const std::string& desktop_file,
                                   const std::vector<std::string>& schemes);

// The first desktop file named for x-scheme-handler/<scheme> under [Default Applications],
// or nothing when the file sets none.
std::optional<std::string> mimeapps_default(std::string_view mimeapps, const std::string& scheme);

// The desktop entry a package installs beside the program: <prefix>/bin/<program> comes with
// <prefix>/share/applications/<identifier>.desktop. Empty for a path without two parents.
std::string packaged_entry_beside(const std::string& program, const std::string& identifier);

// Whether a program run outside a package (a development build, an AppImage) writes its own
// scheme handler and makes it the default. It does not when the user's default is the
// installed package's entry, nor when no default is set and that entry is installed: the
// installed program keeps its links.
struct SchemeOwnership {
    std::string packaged_entry;                          // "<identifier>.desktop"
    bool packaged_entry_installed = false;               // in one of the XDG data folders
    std::vector<std::optional<std::string>> defaults;    // per scheme, from mimeapps.list
};
bool writes_own_scheme_handler(const SchemeOwnership& ownership);

}  // namespace pelvar
