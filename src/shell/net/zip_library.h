#pragma once

#include <zip.h>

#include "shell/base/result.h"

namespace pelvar {

// The libzip calls an update's package unpacking makes. On Linux the library is loaded the
// first time a package is unpacked, so a start-up never maps libzip and the cryptographic
// library it brings along, nor relocates them. Windows links it in.
struct ZipLibrary {
    decltype(&zip_error_init) error_init;
    decltype(&zip_error_fini) error_fini;
    decltype(&zip_error_strerror) error_strerror;
    decltype(&zip_error_code_zip) error_code_zip;
    decltype(&zip_source_buffer_create) source_buffer_create;
    decltype(&zip_source_free) source_free;
    decltype(&zip_open_from_source) open_from_source;
    decltype(&zip_discard) discard;
    decltype(&zip_get_num_entries) get_num_entries;
    decltype(&zip_get_name) get_name;
    decltype(&zip_get_error) get_error;
    decltype(&zip_stat_init) stat_init;
    decltype(&zip_stat_index) stat_index;
    decltype(&zip_fopen_index) fopen_index;
    decltype(&zip_fread) fread;
    decltype(&zip_file_get_error) file_get_error;
    decltype(&zip_fclose) fclose;
};

// Supplied by the platform. Any thread; the first call loads the library (once), later
// calls return the same answer. A failure names what could not be loaded.
const Result<ZipLibrary>& zip_library();

}  // namespace pelvar
