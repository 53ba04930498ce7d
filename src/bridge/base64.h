#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace pelvar::bridge {

// Strict standard base64 (RFC 4648 alphabet): "=" padding required, length a multiple of
// four, zero leftover bits in the last symbol, no white space. The failure texts are the
// ones the page sees:
//   "Invalid symbol {byte}, offset {pos}."       a byte outside the alphabet, or misplaced "="
//   "Invalid input length: {n}"                  one symbol left over, which decodes to nothing
//   "Invalid padding"                            missing or surplus "="
//   "Invalid last symbol {byte}, offset {pos}."  non-zero leftover bits
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace pelvar::bridge
