#include "platform/windows/installer_windows.h"

#include <windows.h>
#include <shellapi.h>

#include <optional>

#include "platform/windows/text_windows.h"

namespace pelvar {

namespace {

struct FileHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// A folder no other run of the program has used: CreateDirectory fails on a name that
// exists, so a clash only moves on to the next name.
Result<std::wstring> new_temp_folder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return fail("failed to create temporary directory");
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring folder = std::wstring(temp, length) + L"pelvar-update-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.QuadPart) + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return fail("failed to create temporary directory");
}

Status write_new_file(const std::wstring& path, std::span<const std::uint8_t> bytes) {
    FileHandle file;
    file.handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) return fail(os_error_text(GetLastError()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.handle, bytes.data() + done, chunk, &written, nullptr))
            return fail(os_error_text(GetLastError()));
        done += written;
    }
    return ok();
}

std::optional<std::string> environment_variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length);
    return narrow(value);
}

}  // namespace

Status launch_installer(std::span<const std::uint8_t> installer, const InstallerLaunch& launch) {
    auto folder = new_temp_folder();
    if (!folder) return fail(folder.error());
    const bool msi = launch.kind == InstallerKind::msi;
    const std::wstring package = *folder + (msi ? L"\\pelvar-update.msi" : L"\\pelvar-update-setup.exe");
    if (auto written = write_new_file(package, installer); !written) return written;

    std::wstring program;
    std::vector<std::string> args;
    if (msi) {
        program = widen(msiexec_path(environment_variable(L"SYSTEMROOT")));
        args = msi_arguments(launch.mode, narrow(package), launch.app_args, launch.extra_args);
    } else {
        program = package;
        args = nsis_arguments(launch.mode, launch.app_args, launch.extra_args);
    }
    const std::wstring parameters = widen(join_arguments(args));
    // The shell hands the installer "PROGRAM" PARAMETERS; anything past the installer's limit
    // would be dropped without a word, so the install is refused while the program still runs.
    if (!msi && program.size() + 3 + parameters.size() > nsis_command_line_limit)
        return fail("os argumentos do programa não cabem na linha de comando do instalador");
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW));
    // The single-instance claim goes only once the installer runs, right before this
    // process ends: an installer that does not start (the elevation prompt dismissed, a
    // file that is no program) leaves this copy the first instance, and it runs on.
    if (result > 32) {
        if (launch.exit_cleanup) launch.exit_cleanup();
        ExitProcess(0);
    }
    return fail(os_error_text(GetLastError()));
}

}  // namespace pelvar
