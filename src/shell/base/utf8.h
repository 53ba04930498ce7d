#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text that reaches JSON, a dialog or the page must be valid UTF-8: the JSON writer throws
// on anything else, and toolkits draw garbage or warn. Server data, archive entry names and
// file names are bytes until they pass through here. Header-only, so every build that
// compiles a few portable files (the Windows tests, the fuzz tree) has it without a list
// to extend.
namespace pelvar {

namespace utf8_detail {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `i`, or 0 with `broken` set to the bytes that make up
// the maximal valid prefix of a broken one (at least 1).
inline std::size_t valid_sequence(std::string_view bytes, std::size_t i, std::size_t& broken) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    broken = 1;
    if (lead < 0x80) return 1;
    int needed = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[j]);
        if (c < low || c > high) break;
        low = 0x80;
        high = 0xBF;
        ++j;
        ++seen;
    }
    if (seen == needed) return j - i;
    broken = j - i;
    return 0;
}

}  // namespace utf8_detail

inline bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0, broken = 0;
    while (i < bytes.size()) {
        std::size_t n = utf8_detail::valid_sequence(bytes, i, broken);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Replaces every invalid sequence with U+FFFD (the maximal valid prefix of a broken
// sequence counts as one, as the encoding standard decodes).
inline std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, broken = 0;
    while (i < bytes.size()) {
        std::size_t n = utf8_detail::valid_sequence(bytes, i, broken);
        if (n == 0) {
            out += utf8_detail::kReplacement;
            i += broken;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace pelvar
