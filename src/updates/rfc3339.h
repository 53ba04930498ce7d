#pragma once

#include <string_view>

#include "shell/base/result.h"

namespace pelvar {

// Checks an RFC 3339 date-time ("2026-12-15T10:00:00Z", "2026-12-15T10:00:00.5-03:00").
// The failure describes the first problem found.
Status check_rfc3339(std::string_view text);

}  // namespace pelvar
