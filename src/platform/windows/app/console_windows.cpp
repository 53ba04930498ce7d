#include <windows.h>

#include "platform/windows/base/text_windows.h"
#include "shell/app/platform.h"

namespace pelvar {

namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != FALSE;
}

// A console shows UTF-16 whole; its code page (850 on a Brazilian system) would garble UTF-8.
void write_console(HANDLE console, const std::string& text) {
    const std::wstring wide = widen(text);
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace

void platform::write_standard_output(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        if (is_console(out)) return write_console(out, text);
        // A pipe or a file the caller reads as bytes: UTF-8, as on Linux.
        DWORD written = 0;
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    // A graphical program gets no console of its own; the command prompt that started it has one.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
        write_console(console, text);
        CloseHandle(console);
    }
    FreeConsole();
}

}  // namespace pelvar
