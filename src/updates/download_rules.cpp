/*
 * Reads the announced size of a package and turns byte counts into a percentage, without keeping
 * state.
 */
#include "updates/download_rules.h"

#include <algorithm>
#include <charconv>

namespace pelvar {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return std::nullopt;
    // from_chars takes no leading plus, so one is dropped: "+120" gives 120, while "+" and "++120"
    // fail the digit test.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // A number past 64 bits sets ec and leaves the size unknown.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

std::uint32_t download_percent(std::uint64_t downloaded, std::uint64_t content_length) {
    std::uint64_t percent = downloaded * 100 / std::max<std::uint64_t>(content_length, 1);
    // More bytes than announced, such as 150 of 100, give 150 and are capped.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 100));
}

}  // namespace pelvar
