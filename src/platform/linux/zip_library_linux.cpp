/*
 * Loads libzip at run time and fills a table of its functions, which the rest of the program calls
 * instead of linking to the library. The first request does the loading; later ones get the same
 * table or the same error.
 */
#include "shell/zip_library.h"

#include "platform/linux/loaded_library_linux.h"

namespace pelvar {

namespace {

Result<ZipLibrary> load() {
    using loaded_library::resolve;
    // The run-time name of Debian's libzip4; the package depends on it.
    auto opened = loaded_library::open("libzip.so.4", "libzip");
    if (!opened) return fail(opened.error());
    void* library = *opened;
    ZipLibrary zip{};
    // The chain stops at the first missing symbol, and the table is returned only if every lookup
    // succeeded, so callers need not test single entries for null.
    bool found = resolve(library, "zip_error_init", zip.error_init) &&
                 resolve(library, "zip_error_fini", zip.error_fini) &&
                 resolve(library, "zip_error_strerror", zip.error_strerror) &&
                 resolve(library, "zip_error_code_zip", zip.error_code_zip) &&
                 resolve(library, "zip_source_buffer_create", zip.source_buffer_create) &&
                 resolve(library, "zip_source_free", zip.source_free) &&
                 resolve(library, "zip_open_from_source", zip.open_from_source) &&
                 resolve(library, "zip_discard", zip.discard) &&
                 resolve(library, "zip_get_num_entries", zip.get_num_entries) &&
                 resolve(library, "zip_get_name", zip.get_name) &&
                 resolve(library, "zip_get_error", zip.get_error) &&
                 resolve(library, "zip_stat_init", zip.stat_init) &&
                 resolve(library, "zip_stat_index", zip.stat_index) &&
                 resolve(library, "zip_fopen_index", zip.fopen_index) &&
                 resolve(library, "zip_fread", zip.fread) &&
                 resolve(library, "zip_file_get_error", zip.file_get_error) &&
                 resolve(library, "zip_fclose", zip.fclose);
    // Kept loaded for the life of the process either way: archives may outlive any caller.
    if (!found) return loaded_library::too_old("libzip");
    return zip;
}

}  // namespace

// The static is initialized once, even when several threads arrive together. A failure is kept
// too: installing the library while the program runs has no effect until a restart. The reference
// stays valid until static destruction.
const Result<ZipLibrary>& zip_library() {
    static const Result<ZipLibrary> library = load();
    return library;
}

}  // namespace pelvar
