#include "shell/net/zip_library.h"

#include "platform/linux/net/loaded_library_linux.h"

namespace pelvar {

namespace {

Result<ZipLibrary> load() {
    using loaded_library::resolve;
    // Debian 12 and Ubuntu 24.04 ship libzip4, Debian 13 libzip5 (1.11): the new major
    // version dropped calls of the old API, none of these, which keep their declarations
    // and structures. The package depends on either.
    auto opened = loaded_library::open("libzip.so.4", "libzip");
    if (!opened) {
        auto newer = loaded_library::open("libzip.so.5", "libzip");
        if (!newer) return fail(opened.error());
        opened = std::move(newer);
    }
    void* library = *opened;
    ZipLibrary zip{};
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

const Result<ZipLibrary>& zip_library() {
    static const Result<ZipLibrary> library = load();
    return library;
}

}  // namespace pelvar
