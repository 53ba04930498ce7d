// save_file's writer: open(2) with O_TRUNC and write(2) until every byte is out, a chunk at
// a time.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "shell/app/platform.h"

namespace pelvar::platform {

namespace {

std::string os_error_text(int code) {
    return std::error_code(code, std::generic_category()).message() + " (os error " + std::to_string(code) + ")";
}

// Bytes handed to write(2) at a time: large enough to cost nothing, small beside a payload.
constexpr std::size_t kChunkSize = 1 << 20;

}  // namespace

Status write_file_replacing(const std::filesystem::path& path, const ChunkSource& next) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    std::vector<std::uint8_t> buffer(kChunkSize);
    for (;;) {
        std::size_t size = next(buffer);
        if (size == 0) return ok();
        std::size_t written = 0;
        while (written < size) {
            ssize_t n = ::write(fd, buffer.data() + written, size - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            if (n == 0) return fail("failed to write whole buffer");
            written += static_cast<std::size_t>(n);
        }
    }
}

}  // namespace pelvar::platform
