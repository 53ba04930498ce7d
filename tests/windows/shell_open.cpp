// Starts a program the way the updater starts an installer: the shell's "open" verb, shown
// normally, with an exact parameter text (taken from PELVAR_TEST_PARAMETERS, so nothing
// between the test and the installer re-quotes it). Waits for it and exits with its exit
// code; 100 + the shell's error when it could not be started.
//
//   shell_open.exe PROGRAM
//   shell_open.exe --until-free FILE   waits until no process runs FILE (it opens for writing)
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

// Windows refuses to open a running program's file for writing.
int wait_until_free(const wchar_t* path) {
    for (;;) {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return 0;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) return 1;
        Sleep(50);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--until-free") return wait_until_free(argv[2]);
    if (argc != 2) return 99;
    std::wstring parameters(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PELVAR_TEST_PARAMETERS", parameters.data(),
                                                 static_cast<DWORD>(parameters.size()));
    parameters.resize(length < parameters.size() ? length : 0);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = argv[1];
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return 100 + static_cast<int>(GetLastError() % 100);
    if (!info.hProcess) return 98;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 97;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}
