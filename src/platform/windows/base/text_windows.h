#pragma once

// UTF-8 inside the program, UTF-16 at the Windows API: the conversions and the
// operating system's error texts.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace pelvar {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's description of `code` (a Win32 error or an HRESULT), in the system's language.
std::string system_message(DWORD code);
// The same followed by " (os error {code})".
std::string os_error_text(DWORD code);

// The process's own arguments, program path first, and its working directory.
std::vector<std::string> process_arguments();
std::string current_directory();

}  // namespace pelvar
