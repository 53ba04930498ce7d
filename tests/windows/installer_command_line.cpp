// Prints the parameters the updater gives the NSIS installer for a passive update of a
// program started with ARGS, written by the program's own quoting, so a test can start the
// real installer with exactly that text.
//
//   installer_command_line [ARGS...]
#include <iostream>
#include <string>
#include <vector>

#include "shell/install/installer_args.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::cout << pelvar::join_arguments(pelvar::nsis_arguments(pelvar::InstallMode::passive, args, {}));
    return 0;
}
