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

}  // namespace
}  // namespace pelvar
