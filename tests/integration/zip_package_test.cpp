#include <gtest/gtest.h>
#include <zip.h>

#include "support/release_fixtures.h"
#include "updates/package_format.h"

namespace pelvar {
namespace {

// A real zip archive made with libzip, entries in the given order.
std::string make_zip(const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
    auto path = dir / "archive.zip";
    std::filesystem::remove(path);
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    for (auto& [name, bytes] : entries) {
        if (name.ends_with("/")) {
            zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        EXPECT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    EXPECT_EQ(zip_close(zip), 0);
    return testing::read_file(path);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ZipPackage, FirstEntryOfAnInstallableKind) {
    testing::TempDir dir;
    std::vector<PackageKind> linux_kinds = {PackageKind::appimage, PackageKind::deb};
    std::vector<PackageKind> windows_kinds = {PackageKind::nsis, PackageKind::msi};
    std::string image = testing::fake_appimage(3000);
    struct Row {
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<PackageKind> kinds;
        std::string outcome;  // the chosen entry's content, or the failure
    };
    std::vector<Row> rows = {
        {{{"LEIA-ME.txt", "texto"}, {"Pelvar.AppImage", image}, {"pelvar.deb", "deb"}}, linux_kinds, image},
        {{{"pelvar.deb", "deb"}, {"Pelvar.AppImage", image}}, linux_kinds, "deb"},
        // Entry names only pick the entry: a name that climbs out of a folder is never a path.
        {{{"../../escape/Pelvar.AppImage", image}}, linux_kinds, image},
        {{{"Pelvar.AppImage/", ""}, {"nested/Pelvar.appimage", "case differs"}, {"setup.exe", "MZ"}}, linux_kinds,
         "binary for the current target not found in the archive"},
        {{{"notes.txt", "x"}, {"Pelvar_0.3.2_x64-setup.exe", "MZ nsis"}, {"pelvar.msi", "msi"}}, windows_kinds, "MZ nsis"},
        {{{"bin/pelvar.msi", "msi"}}, windows_kinds, "msi"},
    };
    for (auto& row : rows) {
        std::string archive = make_zip(dir.path, row.entries);
        auto prepared = prepare_package(bytes_of(archive), row.kinds);
        std::string outcome = !prepared.ok() ? prepared.error()
                              : prepared->unpacked ? std::string(prepared->unpacked->begin(), prepared->unpacked->end())
                                                   : "(not unpacked)";
        EXPECT_EQ(outcome, row.outcome) << (row.entries.empty() ? "empty" : row.entries[0].first);
    }
    // An empty archive is only its end record.
    std::string empty("PK\x05\x06", 4);
    empty.append(18, '\0');
    EXPECT_EQ(prepare_package(bytes_of(empty), windows_kinds).error(), "binary for the current target not found in the archive");
    // The archive's own bytes must say "zip"; a damaged one fails in the zip reader.
    std::string damaged = make_zip(dir.path, {{"Pelvar.AppImage", image}}).substr(0, 40);
    EXPECT_FALSE(prepare_package(bytes_of(damaged), linux_kinds).ok());
}

// Headers are claims: an archive of a few bytes may claim gigabytes (the fixtures come from
// tests/fixtures/zip/make_claims.py). The entry is read for what it holds, and a claim
// that does not match fails with a text, never "No error", never an allocation.
TEST(ZipPackage, ClaimedSizesAreCheckedNotAllocated) {
    testing::TempDir dir;
    std::vector<PackageKind> windows_kinds = {PackageKind::nsis, PackageKind::msi};
    std::vector<PackageKind> linux_kinds = {PackageKind::appimage, PackageKind::deb};
    auto fixture = [](const char* name) {
        return testing::read_file(std::filesystem::path(PELVAR_SOURCE_DIR) / "tests/fixtures/zip" / name);
    };
    std::string image = testing::fake_appimage(3000);
    std::string image_zip = make_zip(dir.path, {{"Pelvar.AppImage", image}});
    // The same archive with its deflated data damaged: libzip's own text.
    std::string damaged = make_zip(dir.path, {{"Pelvar.AppImage", testing::fake_appimage(20000, 'a')}});
    auto u16 = [&](std::size_t at) { return std::size_t(std::uint8_t(damaged[at])) | std::size_t(std::uint8_t(damaged[at + 1])) << 8; };
    damaged[30 + u16(26) + u16(28) + 2] ^= 0x55;
    struct Row {
        std::string label;
        std::string archive;
        std::vector<PackageKind> kinds;
        std::uint64_t limit;
        std::string outcome;
    };
    std::vector<Row> rows = {
        {"4 GiB claimed", fixture("claims-4gib.zip"), windows_kinds, kDefaultPackageLimit,
         "pacote inválido: a entrada “setup.exe” diz ter 4294967294 bytes, mas tem 9"},
        {"2^60 claimed (zip64)", fixture("claims-2p60.zip"), windows_kinds, kDefaultPackageLimit,
         "pacote inválido: a entrada “setup.exe” diz ter 1152921504606846976 bytes, mas tem 9"},
        {"past the limit", image_zip, linux_kinds, 2999,
         "pacote inválido: a entrada “Pelvar.AppImage” passa de 2999 bytes"},
        {"at the limit", image_zip, linux_kinds, 3000, image},
        {"damaged data", damaged, linux_kinds, kDefaultPackageLimit, "Zlib error: data error"},
    };
    for (auto& row : rows) {
        auto prepared = prepare_package(bytes_of(row.archive), row.kinds, row.limit);
        std::string outcome = !prepared.ok() ? prepared.error()
                              : prepared->unpacked ? std::string(prepared->unpacked->begin(), prepared->unpacked->end())
                                                   : "(not unpacked)";
        EXPECT_EQ(outcome, row.outcome) << row.label;
    }
}

}  // namespace
}  // namespace pelvar
