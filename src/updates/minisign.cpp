/*
 * Verifies minisign signatures with libsodium, either over a whole buffer or while the data is
 * still arriving. The constructor decodes and parses the key and the signature and keeps the
 * outcome in State; update() feeds the running digest, and finish() gives the verdict. Both inputs
 * are base64 twice over: the outer layer yields the text of a minisign file, whose lines hold
 * base64 of their own. Success needs two valid signatures, one over the data or its digest and one
 * that binds the trusted comment.
 */
#include "updates/minisign.h"

#include <cstring>
#include <optional>

#include "shell/net/sodium_library.h"

namespace pelvar {

namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kVerificationFailed = "The signature verification failed";

struct PublicKey {
    std::uint8_t key_id[8];
    std::uint8_t key[crypto_sign_PUBLICKEYBYTES];
};

struct Signature {
    bool prehashed = false;
    std::uint8_t key_id[8];
    std::uint8_t signature[crypto_sign_BYTES];
    std::string trusted_comment;
    std::uint8_t global_signature[crypto_sign_BYTES];
};

// Splits at newlines and drops a carriage return before each. A final newline adds no empty line:
// "a\nb\n" gives "a" and "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail(kInvalidEncoding);
    auto raw = decode_base64(lines[1]);
    // Two algorithm bytes, eight bytes of key id and the 32-byte key make exactly 42. The exact
    // size is what keeps the copies below in bounds.
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return fail(kInvalidEncoding);
    // The key carries the "Ed" tag for both signature algorithms; only the signature's own tag
    // tells whether the data was prehashed.
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("Unexpected signature algorithm");
    PublicKey key;
    std::memcpy(key.key_id, raw->data() + 2, 8);
    std::memcpy(key.key, raw->data() + 10, crypto_sign_PUBLICKEYBYTES);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    constexpr std::string_view kTrusted = "trusted comment: ";
    auto lines = lines_of(text);
    // Four lines are needed: untrusted comment, signature, trusted comment, global signature.
    // Further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrusted))
        return fail(kInvalidEncoding);
    auto raw = decode_base64(lines[1]);
    // The same layout as the key, with a 64-byte signature in its place: 74 bytes in all.
    if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES) return fail(kInvalidEncoding);
    Signature sig;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        sig.prehashed = false;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        sig.prehashed = true;
    else
        return fail("This signature algorithm is not supported by this implementation");
    std::memcpy(sig.key_id, raw->data() + 2, 8);
    std::memcpy(sig.signature, raw->data() + 10, crypto_sign_BYTES);
    // The prefix, including its space, is cut off because the global signature covers only the
    // text after it.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return fail(kInvalidEncoding);
    std::memcpy(sig.global_signature, global->data(), crypto_sign_BYTES);
    return sig;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    const auto& sodium = sodium_library();
    if (!sodium) return std::nullopt;
    // Four characters yield at most three bytes, and the extra three cover the rounding: 56
    // characters get room for 45 bytes, of which a public key uses 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // With no end pointer given, libsodium fails unless it consumed the whole text, so trailing
    // characters are an error.
    if (sodium->base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

struct MinisignVerifier::State {
    // The decoding or parsing failure, reported by finish().
    std::optional<std::string> failure;
    // The key, signature and digest may be used only while `failure` is empty, and the digest only
    // for a prehashed signature.
    PublicKey key;
    Signature sig;
    crypto_generichash_state digest;
};

MinisignVerifier::MinisignVerifier(std::string_view signature_base64, std::string_view public_key_base64)
    : state_(std::make_unique<State>()) {
    // The lambda lets each step leave early with its own message, which is then stored once.
    auto parsed = [&]() -> Status {
        // Tested first because decode_base64 also returns nullopt when the library is not loaded,
        // which would show up as an encoding error.
        if (const auto& sodium = sodium_library(); !sodium) return fail(sodium.error());
        auto key_text = decode_base64(public_key_base64);
        if (!key_text) return fail(kInvalidEncoding);
        auto sig_text = decode_base64(signature_base64);
        if (!sig_text)
            return fail("The signature " + std::string(signature_base64) +
                        " could not be decoded, please check if it is a valid base64 string. The "
                        "signature must be the contents of the package's `.sig` file, as a string.");
        auto key = parse_public_key(std::string_view(reinterpret_cast<const char*>(key_text->data()), key_text->size()));
        if (!key) return fail(key.error());
        auto sig = parse_signature(std::string_view(reinterpret_cast<const char*>(sig_text->data()), sig_text->size()));
        if (!sig) return fail(sig.error());
        // Comparing the ids gives a clear message for a mismatched pair. It proves nothing about
        // the data; that is left to finish().
        if (std::memcmp(key->key_id, sig->key_id, 8) != 0)
            return fail("The signature was created with a different key than the one provided");
        state_->key = key.value();
        state_->sig = std::move(sig.value());
        return ok();
    }();
    if (!parsed) {
        state_->failure = parsed.error();
        return;
    }
    if (state_->sig.prehashed)
        sodium_library()->generichash_init(&state_->digest, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here, where State is a complete type, as the unique_ptr needs to delete it.
MinisignVerifier::~MinisignVerifier() = default;

void MinisignVerifier::update(std::span<const std::uint8_t> piece) {
    if (!state_->failure && state_->sig.prehashed)
        sodium_library()->generichash_update(&state_->digest, piece.data(), piece.size());
}

bool MinisignVerifier::digests_pieces() const { return !state_->failure && state_->sig.prehashed; }

Status MinisignVerifier::finish(std::span<const std::uint8_t> whole) {
    if (state_->failure) return fail(*state_->failure);
    const PublicKey& key = state_->key;
    const Signature& sig = state_->sig;
    // Loaded by the constructor, or there would be a failure.
    const SodiumLibrary& sodium = *sodium_library();
    int verdict;
    if (sig.prehashed) {
        std::uint8_t digest[crypto_generichash_BYTES_MAX];
        // Closes the running digest, so finish() can be called only once for a prehashed
        // signature. The length must equal the one given to generichash_init. `whole` is not read
        // in this branch: the verdict covers what update() received.
        sodium.generichash_final(&state_->digest, digest, sizeof digest);
        verdict = sodium.sign_verify_detached(sig.signature, digest, sizeof digest, key.key);
    } else {
        verdict = sodium.sign_verify_detached(sig.signature, whole.data(), whole.size(), key.key);
    }
    if (verdict != 0) return fail(kVerificationFailed);

    // Rebuilds the signed message: the 64 raw signature bytes followed directly by the trusted
    // comment. Without this check the comment could be changed while the data still verified.
    std::vector<std::uint8_t> global(sig.signature, sig.signature + crypto_sign_BYTES);
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (sodium.sign_verify_detached(sig.global_signature, global.data(), global.size(), key.key) != 0)
        return fail(kVerificationFailed);
    return ok();
}

Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                       std::string_view public_key_base64) {
    MinisignVerifier verifier(signature_base64, public_key_base64);
    // Has no effect for "Ed", where finish() reads the data itself; passing it to both calls
    // serves either algorithm.
    verifier.update(data);
    return verifier.finish(data);
}

}  // namespace pelvar
