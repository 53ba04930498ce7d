#pragma once

// Command lines for the Windows installers that apply an update. Plain text functions,
// so the quoting rules are tested on any system; the Windows layer only starts the
// program with the joined text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelvar {

// How much of its interface an installer shows. Passive unless the settings say otherwise.
enum class InstallMode { basic, quiet, passive };

enum class InstallerKind { nsis, msi };

// An application argument on the NSIS installer's command line: written so that the
// installer never reads a switch of its own in it (see the definition) and the program it
// starts reads it back unchanged under the usual Windows command-line rules.
std::string quote_nsis_argument(std::string_view arg);

// The longest command line, in UTF-16 units, that the NSIS installer reads whole: it copies
// its command line into one of its strings (1024 units with the closing NUL) and drops the
// rest, which would cut an argument short or lose it.
inline constexpr std::size_t nsis_command_line_limit = 1023;

// One argument for a program's command line, as its parser (CommandLineToArgvW's rules)
// reads it back.
std::string quote_command_line_argument(std::string_view arg);

// An argument inside the LAUNCHAPPARGS property, where msiexec doubles quotes.
std::string quote_msi_property(std::string_view arg);

// The NSIS installer's arguments: mode switch, /UPDATE, /R (not in basic mode), /ARGS,
// the application's own arguments (without the program path) quoted, then the extra
// arguments from the settings as they are.
std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& app_args,
                                        const std::vector<std::string>& extra_args);

// msiexec's arguments for installing `package_path`, ending with the properties that
// relaunch the application with its own arguments.
std::vector<std::string> msi_arguments(InstallMode mode, const std::string& package_path,
                                       const std::vector<std::string>& app_args,
                                       const std::vector<std::string>& extra_args);

// Arguments joined with single spaces, as the shell receives them.
std::string join_arguments(const std::vector<std::string>& args);

// SYSTEMROOT + "\System32\msiexec.exe", or "msiexec.exe" when the variable is unset.
std::string msiexec_path(const std::optional<std::string>& system_root);

}  // namespace pelvar
