#include "bridge/file_writer.h"

#include "shell/platform.h"

namespace pelvar::bridge {

Status write_file_replacing(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    return platform::write_file_replacing(path, bytes);
}

}  // namespace pelvar::bridge
