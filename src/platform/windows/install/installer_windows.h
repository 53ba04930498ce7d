#pragma once

// Starts a downloaded NSIS or MSI installer and ends this process, so the installer can
// replace the program's files.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "shell/base/result.h"
#include "shell/install/installer_args.h"

namespace pelvar {

struct InstallerLaunch {
    InstallerKind kind = InstallerKind::nsis;
    InstallMode mode = InstallMode::passive;
    // The application's own arguments, without the program path.
    std::vector<std::string> app_args;
    std::vector<std::string> extra_args;
    std::function<void()> exit_cleanup;
};

// Writes the installer into a new folder of its own in the temporary directory and starts
// it with the shell's "open" verb, holding the file against writers until the installer's
// process exists. On success the exit clean-up runs and the process ends with code 0; a
// return is always a failure, the folder is gone again, and the clean-up has not run.
Status launch_installer(std::span<const std::uint8_t> installer, const InstallerLaunch& launch);

// Removes the folders earlier installs left in the temporary directory, but for files still in
// use (an installer that is running). Called at every start.
void remove_old_update_folders() noexcept;

}  // namespace pelvar
