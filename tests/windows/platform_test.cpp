// Drives the Windows platform layer from the outside: run_under_wine.py starts this
// program in several roles and checks what each one reports.
//
//   primary OUT            first instance; writes "ready", then each hand-off it receives,
//                          and exits after the first one
//   second [ARGS...]       a later launch; prints its own cwd and arguments, then exits
//                          0 when handed off, 10 when it went on as an ordinary instance
//   other-tag              sends a copy-data message with another tag to the running instance
//   hold-mutex             holds the instance mutex without a window until stdin closes
//   idle                   does nothing until stdin closes (keeps the Wine session up)
//   register EXE           writes the scheme registration for EXE
//   register-from FILE     the same, with EXE read from a UTF-8 file
//   register-self          writes the scheme registration for this executable
//   read                   prints the four registered values
//   install KIND MODE ...  starts the installer in PELVAR_TEST_PACKAGE as the update would
//   start-updater          sets up the update facility as a start does, then exits
//   resources              prints the version block, icon group and manifest of this file
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/install/installer_windows.h"
#include "platform/windows/links/scheme_registry_windows.h"
#include "platform/windows/links/single_instance_windows.h"
#include "platform/windows/base/text_windows.h"
#include "shell/install/package_installer.h"
#include "shell/app/platform.h"
#include "shell/links/handoff.h"
#include "shell/links/registry_entries.h"

namespace {

using namespace pelvar;

const std::string kIdentifier = "app.pelvar.desktop";

void print(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void append_file(const std::string& path, const std::string& text) {
    std::ofstream out(widen(path).c_str(), std::ios::binary | std::ios::app);
    out << text;
}

std::string env(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length && length < 4096 ? narrow(std::wstring(buffer, length)) : std::string();
}

std::string describe(const std::string& cwd, const std::vector<std::string>& args) {
    std::string text = "cwd=" + cwd + "\n";
    for (const auto& arg : args) text += "arg=" + arg + "\n";
    return text;
}

int primary(const std::string& out) {
    auto role = start_single_instance(kIdentifier, [out](std::vector<std::string> args, std::string cwd) {
        append_file(out, "handoff\n" + describe(cwd, args) + "end\n");
        PostQuitMessage(0);
    });
    if (!role) {
        print("error=" + role.error());
        return 2;
    }
    if (*role != InstanceRole::first) return 3;
    append_file(out, "ready\n");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

int second() {
    auto args = process_arguments();
    std::string view = describe(current_directory(), args);
    print(view.substr(0, view.size() - 1));
    auto role = start_single_instance(kIdentifier, [](std::vector<std::string>, std::string) {});
    if (!role) {
        print("error=" + role.error());
        return 2;
    }
    switch (*role) {
        case InstanceRole::handed_off: return 0;
        case InstanceRole::unanswered: return 10;
        case InstanceRole::first: return 11;
    }
    return 12;
}

int other_tag() {
    const auto names = single_instance_names(kIdentifier);
    HWND target = FindWindowW(names.window_class.c_str(), names.window_name.c_str());
    if (!target) return 12;
    const std::string text = make_handoff("C:\\other", {"x.exe", "pelvar://login?code=other"});
    COPYDATASTRUCT data{kHandOffTag + 1, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    return 0;
}

void wait_for_end_of_input() {
    char byte;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read > 0) {
    }
}

int hold_mutex() {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, single_instance_names(kIdentifier).mutex.c_str());
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 2;
    print("held");
    wait_for_end_of_input();
    CloseHandle(mutex);
    return 0;
}

LRESULT CALLBACK refuse_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) return FALSE;
    return DefWindowProcW(window, message, wparam, lparam);
}

// A first instance whose receiving window never answers ("hang": its thread does not read
// its messages) or answers that it did not take the hand-off ("refuse").
int broken_first(const std::string& how) {
    const auto names = single_instance_names(kIdentifier);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 2;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = refuse_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = names.window_class.c_str();
    if (!RegisterClassExW(&window_class)) return 2;
    HWND window = CreateWindowExW(0, names.window_class.c_str(), names.window_name.c_str(), WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window) return 2;
    print("held");
    if (how == "hang") {
        wait_for_end_of_input();
    } else {
        // Answers sent messages until its input ends.
        std::thread reader([main = GetCurrentThreadId()] {
            wait_for_end_of_input();
            PostThreadMessageW(main, WM_QUIT, 0, 0);
        });
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        reader.join();
    }
    DestroyWindow(window);
    CloseHandle(mutex);
    return 0;
}

int report(const Status& status) {
    if (status) return 0;
    print("error=" + status.error());
    return 2;
}

int read_back() {
    for (const auto& entry : registry_entries("pelvar", kIdentifier, "")) {
        auto value = read_registry_value(entry.key, entry.name);
        print(entry.key + "|" + entry.name + "=" + (value ? *value : "<" + value.error() + ">"));
    }
    return 0;
}

int install(const std::vector<std::string>& args) {
    if (args.size() < 4) return 2;
    const bool msi = args[2] == "msi";
    if (msi) SetEnvironmentVariableW(L"SYSTEMROOT", widen(env(L"PELVAR_TEST_SYSTEMROOT")).c_str());
    std::ifstream in(widen(env(L"PELVAR_TEST_PACKAGE")).c_str(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return 3;
    const std::string cleanup = env(L"PELVAR_TEST_CLEANUP");
    InstallRequest request{msi ? PackageKind::msi : PackageKind::nsis, bytes,
                           nlohmann::json{{"windows", {{"installMode", args[3]}}}},
                           [cleanup] {
                               append_file(cleanup, "cleanup\n");
                               // The installer file is still held here: a test may look at it
                               // from the installer's side before this process ends.
                               const std::wstring awaited = widen(env(L"PELVAR_TEST_CLEANUP_AWAITS"));
                               for (int i = 0; !awaited.empty() && i < 600; ++i) {
                                   if (GetFileAttributesW(awaited.c_str()) != INVALID_FILE_ATTRIBUTES) break;
                                   Sleep(100);
                               }
                           },
                           // What the restarted program gets: this launch's arguments after its path.
                           std::vector<std::string>(args.begin() + 1, args.end())};
    // Returns only on failure: a started installer ends this process with code 0.
    int code = 0;
    platform::make_package_installer(nlohmann::json::object())->install(request, [&](Status status) {
        code = report(status);
    });
    return code ? code : 4;
}

std::string version_string(const std::vector<char>& block, const wchar_t* key) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004B0\\") + key;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return "<missing>";
    return narrow(std::wstring(static_cast<const wchar_t*>(value), length - 1));
}

int resources() {
    auto exe = executable_path();
    if (!exe) return 2;
    const std::wstring path = widen(*exe);
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<char> block(size);
    if (!size || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return 3;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) return 4;
    auto quad = [](DWORD ms, DWORD ls) {
        return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) +
               "." + std::to_string(LOWORD(ls));
    };
    print("FileVersion#=" + quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
    print("ProductVersion#=" + quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    print("FileType=" + std::to_string(fixed->dwFileType));
    print("FileOS=" + std::to_string(fixed->dwFileOS));
    for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"ProductName", L"ProductVersion"})
        print(narrow(key) + "=" + version_string(block, key));
    struct Translation {
        WORD language;
        WORD code_page;
    }* translation = nullptr;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length))
        print("Translation=" + std::to_string(translation->language) + "," + std::to_string(translation->code_page));

    // The icon group: a GRPICONDIR header, then 14-byte entries naming RT_ICON resources.
    HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    if (!group) return 5;
    const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, group)));
    const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
    for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = dir + 6 + 14 * i;
        const int side = entry[0] == 0 ? 256 : entry[0];
        const WORD bits = *reinterpret_cast<const WORD*>(entry + 6);
        const WORD id = *reinterpret_cast<const WORD*>(entry + 12);
        HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
        const auto* data = image ? static_cast<const char*>(LockResource(LoadResource(nullptr, image))) : nullptr;
        const bool png = data && SizeofResource(nullptr, image) >= 8 && std::string(data, 8) == "\x89PNG\r\n\x1a\n";
        print("icon=" + std::to_string(side) + ":" + std::to_string(bits) + ":" + (png ? "png" : "other"));
    }

    HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (!manifest) return 6;
    const auto* text = static_cast<const char*>(LockResource(LoadResource(nullptr, manifest)));
    append_file(env(L"PELVAR_TEST_MANIFEST_OUT"), std::string(text, SizeofResource(nullptr, manifest)));
    return 0;
}

}  // namespace

int main() {
    const auto args = process_arguments();
    if (args.size() < 2) return 2;
    const std::string& role = args[1];
    if (role == "primary" && args.size() == 3) return primary(args[2]);
    if (role == "second") return second();
    if (role == "other-tag") return other_tag();
    if (role == "hold-mutex") return hold_mutex();
    if (role == "broken-first" && args.size() == 3) return broken_first(args[2]);
    if (role == "idle") {
        wait_for_end_of_input();
        return 0;
    }
    if (role == "register" && args.size() == 3)
        return report(write_registry_entries(registry_entries("pelvar", kIdentifier, args[2])));
    if (role == "register-from" && args.size() == 3) {
        // The path comes from a UTF-8 file: Wine's reading of a non-ASCII command line
        // depends on the host's locale.
        std::ifstream in(widen(args[2]).c_str(), std::ios::binary);
        std::string path((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return report(write_registry_entries(registry_entries("pelvar", kIdentifier, path)));
    }
    if (role == "register-self") return report(register_scheme("pelvar", kIdentifier));
    if (role == "read") return read_back();
    if (role == "install") return install(args);
    if (role == "start-updater") {
        platform::make_package_installer(nlohmann::json::object());
        return 0;
    }
    if (role == "resources") return resources();
    return 2;
}
