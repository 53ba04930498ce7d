#pragma once

// Where a download lives while it arrives, and how it reaches the download folder. The
// download folder may be shared with others who can plant entries in it (links, files
// under any name), so nothing of a download is written there until it is complete, and
// then only under a name no entry has: no entry in it is followed, replaced, renamed or
// removed but the file the program itself put there.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/base/result.h"

namespace pelvar {

// A new folder of its own for one download, inside `root` (made, and kept readable by
// this user alone): the engine writes the file and its working names there.
Result<std::filesystem::path> make_transfer_folder(const std::filesystem::path& root);

// Removes a transfer folder and what it holds, following no link.
void remove_transfer_folder(const std::filesystem::path& folder);

// Removes every transfer folder in `root`, left by a run that ended before its downloads.
void clear_transfer_folders(const std::filesystem::path& root);

// Moves the complete file `file` into `folder` as `name`, or as the first numbered name
// ("relatorio (1).csv") no entry of the folder has; never over an entry. A folder on
// another file system gets a copy, written into a file created for it. Returns the name
// the file took, nothing when every numbered name is taken, or the system's reason.
Result<std::optional<std::string>> deliver_download(const std::filesystem::path& file, const std::filesystem::path& folder,
                                     const std::string& name);

}  // namespace pelvar
