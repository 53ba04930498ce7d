/*
 * Describes an HRESULT for people: the system's message without its trailing line break, followed
 * by the code, or the code alone when the system has no message.
 */
#include "platform/windows/base/win32_com.h"

#include <cstdio>

#include "platform/windows/base/text_windows.h"

namespace pelvar {

std::string hresult_text(HRESULT result) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    char code[32];
    // The cast prints the bits of a negative result unsigned: -2147024894 becomes 0x80070002.
    std::snprintf(code, sizeof(code), "HRESULT 0x%08lX", static_cast<unsigned long>(result));
    if (message.empty()) return code;
    return narrow(message) + " (" + code + ")";
}

}  // namespace pelvar
