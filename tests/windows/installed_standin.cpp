// Stands in for pelvar.exe inside the installer under test. Records how it was started:
// its own path and the command line after the program name, written to the file named by
// PELVAR_RECORD_FILE. With PELVAR_STANDIN_HOLD set it keeps running until its standard
// input closes, so a test can hold the installed program open while an update runs; when
// it ends it adds the names in its own folder, which shows what the installer had done
// while the program was still running.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/install/package_kind_windows.h"

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), count, nullptr, nullptr);
    return out;
}

std::wstring env(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

// Everything after the program token and the blanks that follow it, as the program got it.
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

// Written beside the record and renamed, so a reader never sees half of it.
bool write_record(const std::wstring& record, const std::string& text) {
    const std::wstring partial = record + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string folder_listing(const std::wstring& exe) {
    const std::wstring folder = exe.substr(0, exe.find_last_of(L'\\'));
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(utf8(name));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : "|") + name;
    return out;
}

}  // namespace

int main() {
    const std::wstring record = env(L"PELVAR_RECORD_FILE");
    if (record.empty()) return 2;
    wchar_t self[4096];
    const DWORD self_length = GetModuleFileNameW(nullptr, self, 4096);
    const std::wstring exe(self, self_length);
    std::string text = utf8(exe) + "\n" + utf8(parameters(GetCommandLineW())) + "\n";
    // With PELVAR_RECORD_ARGV, each argument as the program reads it, in hexadecimal UTF-8 so
    // that blanks, quotes and empty arguments stay visible.
    if (!env(L"PELVAR_RECORD_ARGV").empty()) {
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
        for (int i = 1; argv && i < count; ++i) {
            static const char digits[] = "0123456789abcdef";
            std::string hex = "arg ";
            for (unsigned char c : utf8(argv[i])) {
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            text += hex + "\n";
        }
        LocalFree(argv);
    }
    // With PELVAR_RECORD_KIND, the package kind the release marked in this executable, read
    // with the program's own code.
    if (!env(L"PELVAR_RECORD_KIND").empty()) text += "kind " + pelvar::packaged_kind().value_or("unknown") + "\n";
    if (!write_record(record, text)) return 3;
    if (env(L"PELVAR_STANDIN_HOLD").empty()) return 0;

    char buffer[256];
    DWORD read = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    text += "folder at exit: " + folder_listing(exe) + "\n";
    return write_record(record, text) ? 0 : 3;
}
