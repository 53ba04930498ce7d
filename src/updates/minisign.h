#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace pelvar {

// Standard-alphabet base64 with padding, nothing ignored; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// A minisign check over data that arrives in pieces. A prehashed ("ED") signature's digest
// is taken as the pieces come, while each is still in the processor's caches, so the
// package is not read a second time when it ends. Decoding failures wait for finish(), so
// every failure comes at the same point as with verify_minisign.
class MinisignVerifier {
public:
    MinisignVerifier(std::string_view signature_base64, std::string_view public_key_base64);
    ~MinisignVerifier();
    MinisignVerifier(const MinisignVerifier&) = delete;
    MinisignVerifier& operator=(const MinisignVerifier&) = delete;

    void update(std::span<const std::uint8_t> piece);
    // Whether update() does anything: a prehashed signature that decoded. Pieces may then
    // come from any one thread at a time.
    bool digests_pieces() const;
    // `whole` is every piece given to update(), in order: the legacy "Ed" algorithm signs
    // the data itself, which cannot be checked piece by piece.
    Status finish(std::span<const std::uint8_t> whole);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Checks `data` against a minisign signature as the release tooling publishes it: both the
// public key and the signature are base64 of the minisign files. Algorithm "Ed" signs the
// data, "ED" its BLAKE2b-512 digest; the global signature covers the signature and the
// trusted comment.
Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                       std::string_view public_key_base64);

}  // namespace pelvar
