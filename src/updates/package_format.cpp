/*
 * Decides what kind of package a download is and gets it ready for the installer. prepare_package
 * looks at the leading bytes; a plain package is passed on by kind alone, while a zip archive goes
 * through unpack_zip_entry, which finds the first entry with an installable extension and has
 * read_entry stream it into memory. libzip is reached through a table of functions that may fail
 * to load. Its handles are held by unique_ptr, and its error texts are copied into strings before
 * the error object is released.
 */
#include "updates/package_format.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "shell/base/utf8.h"
#include "shell/net/zip_library.h"

namespace pelvar {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix,
                 std::size_t offset = 0) {
    // Input too short for the prefix simply does not match, so callers need no length check of
    // their own.
    if (bytes.size() < offset + prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), bytes.begin() + offset);
}

// Only a dot after the last separator counts: "v1.2/readme" has its dot at 2 and its slash at 4,
// so it has no extension. The comparison is case-sensitive, so "Setup.EXE" does not match "exe".
bool has_extension(const std::string& name, const std::string& extension) {
    std::size_t dot = name.rfind('.');
    std::size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return false;
    return name.compare(dot + 1, std::string::npos, extension) == 0;
}

// Discards instead of closing because the archive is only read and there are no changes to write
// back. The deleter carries the library pointer since the functions are called through it.
struct ZipCloser {
    const ZipLibrary* zip;
    void operator()(zip_t* z) const { zip->discard(z); }
};
struct ZipFileCloser {
    const ZipLibrary* zip;
    void operator()(zip_file_t* f) const { zip->fclose(f); }
};

// libzip's own text for a failure, or ours when it has none to give (its text for "no
// error" would tell the user nothing).
std::string entry_failure(const ZipLibrary& lib, zip_error_t* error, const std::string& name) {
    if (error && lib.error_code_zip(error) != ZIP_ER_OK) return lib.error_strerror(error);
    return "pacote inválido: não consegui ler a entrada “" + name + "”";
}

// The entry's bytes, in chunks into a buffer that grows with what really comes out. The
// sizes in the headers are only claims: a few bytes may claim gigabytes.
Result<std::vector<std::uint8_t>> read_entry(const ZipLibrary& lib, zip_t* zip, zip_uint64_t index,
                                             const std::string& name, std::uint64_t limit) {
    zip_stat_t stat;
    lib.stat_init(&stat);
    if (lib.stat_index(zip, index, 0, &stat) != 0) return fail(entry_failure(lib, lib.get_error(zip), name));
    std::unique_ptr<zip_file_t, ZipFileCloser> file(lib.fopen_index(zip, index, 0), ZipFileCloser{&lib});
    if (!file) return fail(entry_failure(lib, lib.get_error(zip), name));

    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
        zip_int64_t got = lib.fread(file.get(), chunk.data(), chunk.size());
        // Once the entry is open, read errors are kept in the file handle and not in the archive.
        if (got < 0) return fail(entry_failure(lib, lib.file_get_error(file.get()), name));
        if (got == 0) break;
        // Tested before the bytes are kept, so the buffer never holds more than `limit`. With a
        // limit of 100000, a first full chunk of 65536 is kept and a second would make 131072,
        // which fails; exactly `limit` bytes pass.
        if (bytes.size() + static_cast<std::uint64_t>(got) > limit)
            return fail("pacote inválido: a entrada “" + name + "” passa de " + std::to_string(limit) + " bytes");
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    // The claimed size is compared only when libzip marks it as known.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size != bytes.size())
        return fail("pacote inválido: a entrada “" + name + "” diz ter " + std::to_string(stat.size) +
                    " bytes, mas tem " + std::to_string(bytes.size()));
    return bytes;
}

}  // namespace

// An ELF file without the AppImage marker is not recognised. The Debian test needs 21 bytes: the
// 8-byte ar header and the 13 characters of the member name.
std::optional<PackageFormat> recognise_package(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {'M', 'Z'})) return PackageFormat::nsis;
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageFormat::msi;
    if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
        return PackageFormat::zip;
    // An AppImage is an ELF file with "AI" and its type (1 or 2) at offset 8.
    if (starts_with(bytes, {0x7F, 'E', 'L', 'F'}) &&
        (starts_with(bytes, {'A', 'I', 0x01}, 8) || starts_with(bytes, {'A', 'I', 0x02}, 8)))
        return PackageFormat::appimage;
    // A Debian package is an ar archive whose first member is debian-binary.
    if (starts_with(bytes, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd', 'e', 'b', 'i', 'a', 'n',
                            '-', 'b', 'i', 'n', 'a', 'r', 'y'}))
        return PackageFormat::deb;
    return std::nullopt;
}

// These strings are matched exactly by has_extension, including the capitals of "AppImage".
const char* kind_extension(PackageKind kind) {
    switch (kind) {
        case PackageKind::nsis: return "exe";
        case PackageKind::msi: return "msi";
        case PackageKind::appimage: return "AppImage";
        case PackageKind::deb: return "deb";
    }
    return "";
}

Result<UnpackedPackage> unpack_zip_entry(std::span<const std::uint8_t> archive,
                                         const std::vector<PackageKind>& kinds, std::uint64_t limit) {
    const auto& loaded = zip_library();
    if (!loaded) return fail(loaded.error());
    const ZipLibrary& lib = loaded.value();
    zip_error_t error;
    lib.error_init(&error);
    // The 0 leaves ownership of the buffer with the caller: libzip reads straight from `archive`,
    // which must stay alive while the zip is open.
    zip_source_t* source = lib.source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        std::string text = lib.error_strerror(&error);
        lib.error_fini(&error);
        return fail(text);
    }
    std::unique_ptr<zip_t, ZipCloser> zip(lib.open_from_source(source, ZIP_RDONLY, &error), ZipCloser{&lib});
    if (!zip) {
        // Opening takes over the source only when it succeeds, so after a failure it still has to
        // be freed here.
        lib.source_free(source);
        std::string text = lib.error_strerror(&error);
        lib.error_fini(&error);
        return fail(text);
    }
    // Later failures are read from the archive or the entry, so this object is finished with.
    lib.error_fini(&error);

    zip_int64_t count = lib.get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw_name = lib.get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
        if (!raw_name) continue;
        std::string name = raw_name;
        if (!name.empty() && name.back() == '/') continue;
        // Archive order decides, not the order of `kinds`: with nsis and msi allowed,
        // "readme.txt", "App.msi", "App.exe" selects the msi.
        auto kind = std::find_if(kinds.begin(), kinds.end(),
                                 [&](PackageKind k) { return has_extension(name, kind_extension(k)); });
        if (kind == kinds.end()) continue;

        // The cleaned name serves only for error messages; the entry is opened by index.
        auto bytes = read_entry(lib, zip.get(), static_cast<zip_uint64_t>(i), to_valid_utf8(name), limit);
        // A matching entry that cannot be read ends the search; later matches are not tried.
        if (!bytes) return fail(bytes.error());
        return UnpackedPackage{*kind, std::move(bytes.value())};
    }
    return fail("binary for the current target not found in the archive");
}

Result<PreparedPackage> prepare_package(std::span<const std::uint8_t> bytes,
                                        const std::vector<PackageKind>& installable, std::uint64_t limit) {
    auto format = recognise_package(bytes);
    if (!format) return fail("invalid updater binary format");
    if (*format == PackageFormat::zip) {
        // The search is limited to the installable kinds, so the kind it returns needs no further
        // check.
        auto entry = unpack_zip_entry(bytes, installable, limit);
        if (!entry) return fail(entry.error());
        return PreparedPackage{entry->kind, std::move(entry->bytes)};
    }
    // The zip case has already returned, so the last arm means deb. It would also catch a format
    // newly added to the enum, which therefore needs an arm of its own.
    PackageKind kind = *format == PackageFormat::nsis  ? PackageKind::nsis
                       : *format == PackageFormat::msi ? PackageKind::msi
                       : *format == PackageFormat::appimage ? PackageKind::appimage
                                                            : PackageKind::deb;
    // A known package of a kind that cannot be installed here gets the same message as unknown
    // bytes.
    if (std::find(installable.begin(), installable.end(), kind) == installable.end())
        return fail("invalid updater binary format");
    // nullopt tells the caller to use the downloaded bytes themselves, which saves copying the
    // package.
    return PreparedPackage{kind, std::nullopt};
}

}  // namespace pelvar
