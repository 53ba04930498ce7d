#pragma once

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

}  // namespace pelvar
