// Stands in for an installer (and for msiexec.exe): writes its own path and the command
// line it was given after the program name to the file named by PELVAR_RECORD_FILE. With
// PELVAR_RECORD_APPEND=1 (standing in for the browser, which may be started many times) each
// start adds its record to the file instead, with a third line "created N": when this process
// was created, in 100-ns units since 1601 (FILETIME), so a test can order the start against
// entries of the engine stand-in's log.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), count, nullptr, nullptr);
    return out;
}

// The parameters as the shell passed them: everything after the program token and the
// blanks that follow it.
std::wstring parameters(const wchar_t* line) {
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

// With PELVAR_RECORD_TRY_CHANGE: whether another process could write to or rename the
// installer file this process was started for (msiexec's "/i PATH", else this program's own
// file) while the updater still runs, as one swapping the installer would. A rename that
// works is undone.
std::string try_change(const wchar_t* line, const std::wstring& self) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line, &count);
    std::wstring target = self;
    if (argv && count >= 3 && std::wstring(argv[1]) == L"/i") target = argv[2];
    LocalFree(argv);
    std::string out;
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    out += file == INVALID_HANDLE_VALUE ? "write denied\n" : "write allowed\n";
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    const std::wstring aside = target + L".swapped";
    if (MoveFileW(target.c_str(), aside.c_str())) {
        MoveFileW(aside.c_str(), target.c_str());
        out += "rename allowed\n";
    } else {
        out += "rename denied\n";
    }
    return out;
}

}  // namespace

int main() {
    wchar_t record[4096];
    const DWORD length = GetEnvironmentVariableW(L"PELVAR_RECORD_FILE", record, 4096);
    if (length == 0 || length >= 4096) return 2;
    wchar_t self[4096];
    const DWORD self_length = GetModuleFileNameW(nullptr, self, 4096);
    std::string text = utf8(std::wstring(self, self_length)) + "\n" + utf8(parameters(GetCommandLineW())) + "\n";
    if (GetEnvironmentVariableW(L"PELVAR_RECORD_TRY_CHANGE", nullptr, 0) > 0)
        text += try_change(GetCommandLineW(), std::wstring(self, self_length));
    if (GetEnvironmentVariableW(L"PELVAR_RECORD_APPEND", nullptr, 0) > 0) {
        FILETIME created{}, exited{}, kernel{}, user{};
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        text += "created " + std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                                            created.dwLowDateTime) + "\n";
        // One write of the whole record: appends from several starts never interleave.
        HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 3;
        DWORD written = 0;
        const BOOL done = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
        return done ? 0 : 4;
    }
    // Written beside the record and renamed, so a reader never sees half of it.
    const std::wstring partial = std::wstring(record) + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
