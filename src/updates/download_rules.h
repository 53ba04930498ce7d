#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelvar {

// The announced package size: visible ASCII, an optional "+", decimal digits, fits in
// 64 bits. Anything else leaves the size unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Whole percent of a download, with a size of 0 counted as 1 and the result capped at 100.
std::uint32_t download_percent(std::uint64_t downloaded, std::uint64_t content_length);


}  // namespace pelvar
