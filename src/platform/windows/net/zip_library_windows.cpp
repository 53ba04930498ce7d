/*
 * Hands out one shared table of libzip functions, filled on the first call.
 */
#include "shell/net/zip_library.h"

namespace pelvar {

// The Windows program carries its own static libzip.
const Result<ZipLibrary>& zip_library() {
    // The pointers are matched to ZipLibrary by position, so their order must follow its
    // declaration.
    static const Result<ZipLibrary> library = ZipLibrary{
        &zip_error_init,  &zip_error_fini,      &zip_error_strerror, &zip_error_code_zip, &zip_source_buffer_create,
        &zip_source_free, &zip_open_from_source, &zip_discard,       &zip_get_num_entries, &zip_get_name,
        &zip_get_error,   &zip_stat_init,       &zip_stat_index,     &zip_fopen_index,    &zip_fread,
        &zip_file_get_error, &zip_fclose,
    };
    return library;
}

}  // namespace pelvar
