// International domain names through the system's own IDNA conversion.
#include <windows.h>

#include <algorithm>

#include "platform/windows/base/text_windows.h"
#include "shell/net/idna.h"

namespace pelvar::platform {

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::wstring wide = widen(domain);
    if (wide.empty()) return std::nullopt;
    // The first call has no buffer and only measures: it returns the length in characters, or 0 on
    // failure. The input length is passed explicitly, so no terminator is counted and the string
    // gets exactly that size.
    int size = ::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring ascii(static_cast<std::size_t>(size), L'\0');
    if (::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), ascii.data(), size) != size)
        return std::nullopt;
    std::string out = narrow(ascii);
    // Only A to Z move: 'E' (69) becomes 'e' (101).
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
}

}  // namespace pelvar::platform
