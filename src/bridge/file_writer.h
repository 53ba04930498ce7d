#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/platform.h"
#include "shell/result.h"

namespace pelvar::bridge {

// Creates the file, or truncates it when it exists, and writes every byte in place (no
// temporary file). Short writes are continued and interrupted ones retried. On failure
// the text is the system's description and its code: "Permission denied (os error 13)".
// A file created before a failed write stays, possibly shortened.
// The platform's own writer (shell/platform.h), so the texts are the system's.
Status write_file_replacing(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The same, for bytes made while they are written (a payload decoded a piece at a time).
Status write_file_replacing(const std::filesystem::path& path, const platform::ChunkSource& next);

}  // namespace pelvar::bridge
