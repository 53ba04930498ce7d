#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace pelvar {

// Standard-alphabet base64 with padding, nothing ignored; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Checks `data` against a minisign signature as the release tooling publishes it: both the
// public key and the signature are base64 of the minisign files. Algorithm "Ed" signs the
// data, "ED" its BLAKE2b-512 digest; the global signature covers the signature and the
// trusted comment.
Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                       std::string_view public_key_base64);

}  // namespace pelvar
