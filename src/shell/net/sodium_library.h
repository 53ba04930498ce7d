#pragma once

#include <sodium.h>

#include "shell/base/result.h"

namespace pelvar {

// The libsodium calls of signature checks and package hashes. On Linux the library is loaded
// the first time an update is verified or installed, so a start-up never maps it. Windows
// links it in.
struct SodiumLibrary {
    decltype(&sodium_init) init;
    decltype(&sodium_base642bin) base642bin;
    decltype(&sodium_bin2hex) bin2hex;
    decltype(&crypto_generichash_init) generichash_init;
    decltype(&crypto_generichash_update) generichash_update;
    decltype(&crypto_generichash_final) generichash_final;
    decltype(&crypto_sign_verify_detached) sign_verify_detached;
    decltype(&crypto_hash_sha256) hash_sha256;
};

// Supplied by the platform. Any thread; the first call loads the library and initialises it
// (once), later calls return the same answer. A failure names what could not be loaded.
const Result<SodiumLibrary>& sodium_library();

}  // namespace pelvar
