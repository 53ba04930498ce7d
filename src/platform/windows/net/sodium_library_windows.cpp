/*
 * Checks that libsodium initialises, then hands out one shared table of its functions.
 */
#include "shell/net/sodium_library.h"

namespace pelvar {

namespace {

Result<SodiumLibrary> load() {
    // sodium_init returns 1 when already initialised, so only a negative value is a failure.
    if (sodium_init() < 0) return fail("a biblioteca libsodium não pôde ser iniciada");
    return SodiumLibrary{
        &sodium_init,
        &sodium_base642bin,
        &sodium_bin2hex,
        &crypto_generichash_init,
        &crypto_generichash_update,
        &crypto_generichash_final,
        &crypto_sign_verify_detached,
        &crypto_hash_sha256,
    };
}

}  // namespace

// The Windows program carries its own static libsodium.
const Result<SodiumLibrary>& sodium_library() {
    // A failed load is kept too: later calls don't retry.
    static const Result<SodiumLibrary> library = load();
    return library;
}

}  // namespace pelvar
