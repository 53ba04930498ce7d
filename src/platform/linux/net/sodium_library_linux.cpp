#include "shell/net/sodium_library.h"

#include "platform/linux/net/loaded_library_linux.h"

namespace pelvar {

namespace {

Result<SodiumLibrary> load() {
    using loaded_library::resolve;
    // The run-time name of Debian's libsodium23; the package depends on it.
    auto opened = loaded_library::open("libsodium.so.23", "libsodium");
    if (!opened) return fail(opened.error());
    void* library = *opened;
    SodiumLibrary sodium{};
    bool found = resolve(library, "sodium_init", sodium.init) &&
                 resolve(library, "sodium_base642bin", sodium.base642bin) &&
                 resolve(library, "sodium_bin2hex", sodium.bin2hex) &&
                 resolve(library, "crypto_generichash_init", sodium.generichash_init) &&
                 resolve(library, "crypto_generichash_update", sodium.generichash_update) &&
                 resolve(library, "crypto_generichash_final", sodium.generichash_final) &&
                 resolve(library, "crypto_sign_verify_detached", sodium.sign_verify_detached) &&
                 resolve(library, "crypto_hash_sha256", sodium.hash_sha256);
    // Kept loaded for the life of the process either way: a verifier may outlive any caller.
    if (!found) return loaded_library::too_old("libsodium");
    if (sodium.init() < 0) return fail("a biblioteca libsodium não pôde ser iniciada");
    return sodium;
}

}  // namespace

const Result<SodiumLibrary>& sodium_library() {
    static const Result<SodiumLibrary> library = load();
    return library;
}

}  // namespace pelvar
