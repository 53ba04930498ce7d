// save_file's writer: open(2) with O_TRUNC and write(2) until every byte is out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shell/platform.h"

namespace pelvar::platform {

namespace {

// Code 2, for example, gives "No such file or directory (os error 2)".
std::string os_error_text(int code) {
    return std::error_code(code, std::generic_category()).message() + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Status write_file_replacing(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(os_error_text(errno));

    std::size_t written = 0;
    // A write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at offset 4
    // with 6 left. Empty input skips the loop and leaves an empty file.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close() may overwrite errno.
            int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
        // No progress and no errno to report; retrying could loop forever.
        if (n == 0) {
            ::close(fd);
            return fail("failed to write whole buffer");
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok();
}

}  // namespace pelvar::platform
