#include "platform/windows/install/installer_windows.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/base/text_windows.h"

namespace pelvar {

namespace {

constexpr std::wstring_view kFolderPrefix = L"pelvar-update-";
constexpr const wchar_t* kNsisName = L"pelvar-update-setup.exe";
constexpr const wchar_t* kMsiName = L"pelvar-update.msi";

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(FileHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    FileHandle& operator=(FileHandle&&) = delete;
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

Result<std::wstring> temp_directory() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return fail("failed to create temporary directory");
    return std::wstring(temp, length);
}

// A folder no other run of the program has used: CreateDirectory fails on a name that
// exists, so a clash only moves on to the next name.
Result<std::wstring> new_temp_folder() {
    auto temp = temp_directory();
    if (!temp) return fail(temp.error());
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring folder = *temp + std::wstring(kFolderPrefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.QuadPart) + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return fail("failed to create temporary directory");
}

// Only the files an install writes go, then the folder if that left it empty: a file still
// in use (an installer that runs) keeps itself and its folder for a later start.
void remove_update_folder(const std::wstring& folder) noexcept {
    DeleteFileW((folder + L"\\" + kNsisName).c_str());
    DeleteFileW((folder + L"\\" + kMsiName).c_str());
    RemoveDirectoryW(folder.c_str());
}

// Removes the install's folder when the install does not go ahead.
class UpdateFolder {
public:
    explicit UpdateFolder(std::wstring path) : path_(std::move(path)) {}
    UpdateFolder(const UpdateFolder&) = delete;
    UpdateFolder& operator=(const UpdateFolder&) = delete;
    ~UpdateFolder() {
        if (!kept_) remove_update_folder(path_);
    }
    const std::wstring& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::wstring path_;
    bool kept_ = false;
};

Status write_new_file(const std::wstring& path, std::span<const std::uint8_t> bytes) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail(os_error_text(GetLastError()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
            return fail(os_error_text(GetLastError()));
        done += written;
    }
    return ok();
}

// The written installer opened again for reading and shared for reading only: while the
// handle is open nobody can write, replace, rename or delete the file, yet the shell and the
// installer may read and run it. The file was closed in between, so it is read back through
// this handle: what runs is what was verified, or nothing runs.
Result<FileHandle> hold_unchanged(const std::wstring& path, std::span<const std::uint8_t> bytes) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return fail(os_error_text(GetLastError()));
    std::vector<std::uint8_t> buffer(1u << 20);
    std::size_t done = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            return fail(os_error_text(GetLastError()));
        if (read == 0) break;
        if (done + read > bytes.size() || !std::equal(buffer.begin(), buffer.begin() + read, bytes.begin() + done))
            return fail("o instalador foi alterado antes de ser iniciado; nada foi instalado");
        done += read;
    }
    if (done != bytes.size()) return fail("o instalador foi alterado antes de ser iniciado; nada foi instalado");
    return file;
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

void remove_old_update_folders() noexcept {
    auto temp = temp_directory();
    if (!temp) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((*temp + std::wstring(kFolderPrefix) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // A link planted under our name is never followed into another folder.
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            remove_update_folder(*temp + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

Status launch_installer(std::span<const std::uint8_t> installer, const InstallerLaunch& launch) {
    auto created = new_temp_folder();
    if (!created) return fail(created.error());
    UpdateFolder folder(*created);
    const bool msi = launch.kind == InstallerKind::msi;
    const std::wstring package = folder.path() + L"\\" + (msi ? kMsiName : kNsisName);
    if (auto written = write_new_file(package, installer); !written) return written;
    auto held = hold_unchanged(package, installer);
    if (!held) return fail(held.error());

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

    // Returns once the process exists, so the held file is released only after it started.
    // No error box of the shell's own: a failure goes into the update record.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOW;
    const bool started = ShellExecuteExW(&info) && reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
    const DWORD error = GetLastError();
    if (info.hProcess) CloseHandle(info.hProcess);
    // The single-instance claim goes only once the installer runs, right before this
    // process ends: an installer that does not start (the elevation prompt dismissed, a
    // file that is no program) leaves this copy the first instance, and it runs on. The
    // installer runs from the folder, so it stays; a later start removes it.
    if (started) {
        folder.keep();
        if (launch.exit_cleanup) launch.exit_cleanup();
        ExitProcess(0);
    }
    return fail(os_error_text(error));
}

}  // namespace pelvar
