// save_file's writer: the file opened or created, cut to nothing, and WriteFile until every
// byte is out. OPEN_ALWAYS and SetEndOfFile rather than CREATE_ALWAYS, which refuses to
// replace a hidden or system file.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/windows/base/text_windows.h"
#include "shell/app/platform.h"

namespace pelvar::platform {

Status write_file_replacing(const std::filesystem::path& path, const ChunkSource& next) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(os_error_text(GetLastError()));
    struct Closer {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{file};
    if (!SetEndOfFile(file)) return fail(os_error_text(GetLastError()));
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        std::size_t size = next(buffer);
        if (size == 0) return ok();
        std::size_t written = 0;
        while (written < size) {
            DWORD done = 0;
            if (!WriteFile(file, buffer.data() + written, static_cast<DWORD>(size - written), &done, nullptr))
                return fail(os_error_text(GetLastError()));
            if (done == 0) return fail("failed to write whole buffer");
            written += done;
        }
    }
}

}  // namespace pelvar::platform
