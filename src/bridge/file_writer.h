#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/result.h"

namespace pelvar::bridge {

// Creates the file, or truncates it when it exists, and writes every byte in place (no
// temporary file). Short writes are continued and interrupted ones retried. On failure
// the text is the system's description and its code: "Permission denied (os error 13)".
// A file created before a failed write stays, possibly shortened.
Status write_file_replacing(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

std::string os_error_text(int code);

}  // namespace pelvar::bridge
