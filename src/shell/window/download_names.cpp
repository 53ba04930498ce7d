#include "shell/window/download_names.h"

#include <cctype>

#include "shell/base/utf8.h"

namespace pelvar {

namespace {

// Beyond this the folder is not worth searching further; the download fails instead.
constexpr int kMaxNumber = 9999;
constexpr std::size_t kMaxExtensionBytes = 16;

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t decode(std::string_view sequence) {
    auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

// Characters that would make a name lie about itself or break the line it is shown on:
// controls, and the marks that reorder text ("relatorio\u202Efdp.exe" shows as "…exe.pdf").
bool is_unsafe(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "", ".", "..", " . ": path parts that name no file.
bool names_nothing(std::string_view part) { return part.find_first_not_of(". ") == std::string_view::npos; }

// Where the extension starts (".csv", ".tar.gz"), or the end of the name when it has none.
std::size_t extension_start(std::string_view name) {
    auto dot = name.rfind('.');
    // "versão 1.2 final" has no extension: extensions are short and have no spaces.
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes ||
        name.find(' ', dot) != std::string_view::npos)
        return name.size();
    if (dot >= 5) {
        std::string before(name.substr(dot - 4, 4));
        for (auto& c : before) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (before == ".tar") return dot - 4;
    }
    return dot;
}

// Cuts to at most `bytes` without splitting a character.
std::string_view cut(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    const std::string text = to_valid_utf8(suggested);
    // A path is saved under its last part that names a file, as browsers do.
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_separator(text[end])) ++end;
        std::string_view part = std::string_view(text).substr(start, end - start);
        if (!names_nothing(part)) last = part;
        start = end + 1;
    }
    std::string name;
    for (std::size_t i = 0; i < last.size();) {
        std::size_t n = sequence_length(static_cast<unsigned char>(last[i]));
        std::string_view sequence = std::string_view(last).substr(i, n);
        if (is_unsafe(decode(sequence)))
            name += '_';
        else
            name += sequence;
        i += n;
    }
    auto first = name.find_first_not_of(". ");
    if (first == std::string::npos) return std::string(kFallbackDownloadName);
    name.erase(0, first);
    name.erase(name.find_last_not_of(". ") + 1);
    if (name.size() > kMaxDownloadNameBytes) {
        std::string_view whole = name;
        auto extension = whole.substr(extension_start(whole));
        auto stem = cut(whole.substr(0, whole.size() - extension.size()), kMaxDownloadNameBytes - extension.size());
        name = std::string(stem) + std::string(extension);
    }
    return name;
}

std::string numbered_download_name(std::string_view name, int number) {
    if (number <= 0) return std::string(name);
    auto at = extension_start(name);
    return std::string(name.substr(0, at)) + " (" + std::to_string(number) + ")" + std::string(name.substr(at));
}

std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& taken) {
    for (int number = 0; number <= kMaxNumber; ++number) {
        auto candidate = numbered_download_name(name, number);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace pelvar
