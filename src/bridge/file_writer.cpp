/*
 * Both overloads pass the work to the platform writer; the first presents a finished byte vector
 * as a source of chunks.
 */
#include "bridge/file_writer.h"

#include <algorithm>

#include "shell/platform.h"

namespace pelvar::bridge {

Status write_file_replacing(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    return platform::write_file_replacing(path, [&](std::span<std::uint8_t> buffer) {
        // The last piece may be shorter than the buffer; after it, or at once for empty input, the
        // size is 0.
        std::size_t size = std::min(buffer.size(), bytes.size() - done);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), size, buffer.begin());
        done += size;
        return size;
    });
}

Status write_file_replacing(const std::filesystem::path& path, const platform::ChunkSource& next) {
    return platform::write_file_replacing(path, next);
}

}  // namespace pelvar::bridge
