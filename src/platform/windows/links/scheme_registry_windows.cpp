/*
 * Stores and reads text values in the current user's part of the registry, and uses them to tie a
 * URL scheme to the running executable. Registration finds the program's path, has
 * registry_entries turn it into a list of entries, and writes these in order. Callers pass and
 * receive narrow strings, which are widened for the system calls and narrowed on the way back.
 * System errors are returned as failures with the system's text.
 */
#include "platform/windows/links/scheme_registry_windows.h"

#include <windows.h>

#include "platform/windows/base/text_windows.h"

namespace pelvar {

namespace {

// Closes the key on every way out of a loop pass, early returns included. A copy would close the
// same handle twice.
struct Key {
    HKEY handle = nullptr;
    ~Key() {
        if (handle) RegCloseKey(handle);
    }
};

}  // namespace

// Stops at the first failure; entries written before it stay in the registry.
Status write_registry_entries(const std::vector<RegistryEntry>& entries) {
    for (const auto& entry : entries) {
        Key key;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, widen(entry.key).c_str(), 0, nullptr, 0,
                                         KEY_SET_VALUE, nullptr, &key.handle, nullptr);
        if (status != ERROR_SUCCESS) return fail(os_error_text(static_cast<DWORD>(status)));
        const std::wstring value = widen(entry.value);
        // REG_SZ data is counted in bytes and includes the terminating NUL.
        status = RegSetValueExW(key.handle, entry.name.empty() ? nullptr : widen(entry.name).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) return fail(os_error_text(static_cast<DWORD>(status)));
    }
    return ok();
}

Result<std::string> read_registry_value(const std::string& key, const std::string& name) {
    const std::wstring wkey = widen(key);
    const std::wstring wname = widen(name);
    const wchar_t* value_name = name.empty() ? nullptr : wname.c_str();
    DWORD bytes = 0;
    // With no buffer this call only reports the size in bytes. A value of another type than REG_SZ
    // fails here.
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), value_name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return fail(os_error_text(static_cast<DWORD>(status)));
    // One character more than reported: "abc" is reported as 8 bytes with its NUL, giving 5
    // characters.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), value_name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    if (status != ERROR_SUCCESS) return fail(os_error_text(static_cast<DWORD>(status)));
    // Cuts the NUL and the spare characters, which would otherwise become part of the result.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return narrow(value);
}

Result<std::string> executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return fail(os_error_text(GetLastError()));
        // A path that does not fit is cut and the full buffer size returned, so an equal length
        // means retrying with 520 characters, then 1040.
        if (length < path.size()) {
            path.resize(length);
            return narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

Status register_scheme(const std::string& scheme, const std::string& identifier) {
    auto exe = executable_path();
    if (!exe) return fail(exe.error());
    return write_registry_entries(registry_entries(scheme, identifier, *exe));
}

}  // namespace pelvar
