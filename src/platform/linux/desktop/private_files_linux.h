#pragma once

#include <ctime>
#include <string>

#include "shell/base/result.h"

namespace pelvar {

// Makes `folder` (with any missing parents) and leaves it readable by this user alone,
// tightening one that already exists. A folder of another user is refused, not changed.
Status make_private_folder(const std::string& folder);

// Leaves an existing file of this user readable by this user alone.
void make_file_private(const std::string& path);

// Whether the SQLite file at `path` is damaged, by SQLite's own quick check on a read-only
// connection. A missing or empty file is sound; a file that cannot be read right now (busy,
// a journal still to roll back, no permission) is not called damaged.
bool sqlite_file_damaged(const std::string& path);

// The suffix a damaged file is set aside with: ".damaged-" and the UTC time, such as
// ".damaged-20261216T201500Z".
std::string damaged_suffix(std::time_t now);

// Readies the cookie jar in `folder` for the web view: a damaged jar and its journal files
// are set aside with damaged_suffix(now), so that a new jar starts; the jar is created
// empty (an empty file is an empty database) or tightened, readable by this user alone.
// Returns the jar's path.
Result<std::string> prepare_cookie_jar(const std::string& folder, std::time_t now);

}  // namespace pelvar
