// The web view's data folders and cookie jar as the program readies them before the first
// view starts: real folders, real SQLite files, no display.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/desktop/private_files_linux.h"
#include "support/release_fixtures.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;

// A cookie jar with a few pages of rows, as the engine leaves one.
void write_jar(const fs::path& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "BEGIN; CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT);";
    for (int i = 0; i < 200; ++i)
        sql += "INSERT INTO moz_cookies (name, value) VALUES ('c" + std::to_string(i) + "', '" +
               std::string(100, 'v') + "');";
    sql += "COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Garbage over the second page, a table page: the file still opens, and its header is
// intact, so only reading the pages shows the damage.
void damage_jar(const fs::path& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 + 8);
    std::string garbage(600, '\xA5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

TEST(PrivateFiles, FoldersAreMadeOrTightenedToTheUserAlone) {
    testing::TempDir dir;
    fs::path fresh = dir.path / "data" / "app.pelvar.desktop";
    ASSERT_TRUE(make_private_folder(fresh.string()).ok());
    EXPECT_EQ(testing::mode_of(fresh), 0700u);

    fs::path open = dir.path / "cache";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(make_private_folder(open.string()).ok());
    EXPECT_EQ(testing::mode_of(open), 0700u);

    testing::write_file(dir.path / "file", "x");
    EXPECT_FALSE(make_private_folder((dir.path / "file").string()).ok());
}

TEST(PrivateFiles, TheJarIsCheckedSetAsideWhenDamagedAndLeftPrivate) {
    const std::string suffix = damaged_suffix(1'800'000'000);
    EXPECT_EQ(suffix, ".damaged-20270115T080000Z");
    struct Row {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool damaged;
    };
    const std::vector<Row> rows = {
        {"no jar yet", [](const fs::path&) {}, false},
        {"an empty jar", [](const fs::path& jar) { testing::write_file(jar, ""); }, false},
        {"a sound jar", [](const fs::path& jar) { write_jar(jar); }, false},
        {"a damaged jar",
         [](const fs::path& jar) {
             write_jar(jar);
             damage_jar(jar);
         },
         true},
        {"not a database", [](const fs::path& jar) { testing::write_file(jar, std::string(3000, 'n')); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testing::TempDir dir;
        fs::path jar = dir.path / "cookies.sqlite";
        row.make(jar);
        bool existed = fs::exists(jar);
        std::string before = existed ? testing::read_file(jar) : "";
        bool has_log = !before.empty();
        if (existed) ::chmod(jar.c_str(), 0644);
        if (has_log) {
            testing::write_file(dir.path / "cookies.sqlite-wal", "old log");
        }
        EXPECT_EQ(sqlite_file_damaged(jar.string()), row.damaged);

        auto prepared = prepare_cookie_jar(dir.path.string(), 1'800'000'000);
        ASSERT_TRUE(prepared.ok()) << prepared.error();
        EXPECT_EQ(*prepared, jar.string());
        EXPECT_EQ(testing::mode_of(jar), 0600u);
        if (row.damaged) {
            // The damaged file and its write-ahead log are kept for a look, under the new names; the
            // engine starts an empty jar.
            EXPECT_EQ(testing::read_file(jar.string() + suffix), before);
            EXPECT_EQ(testing::read_file(dir.path / ("cookies.sqlite-wal" + suffix)), "old log");
            EXPECT_FALSE(fs::exists(dir.path / "cookies.sqlite-wal"));
            EXPECT_EQ(testing::read_file(jar), "");
        } else {
            EXPECT_EQ(testing::read_file(jar), before);
            if (has_log) {
                EXPECT_EQ(testing::mode_of(dir.path / "cookies.sqlite-wal"), 0600u);
            }
        }
    }
}

// A second damaged jar within the same second does not overwrite the first one set aside.
TEST(PrivateFiles, JarsSetAsideInOneSecondKeepTheirOwnNames) {
    testing::TempDir dir;
    fs::path jar = dir.path / "cookies.sqlite";
    for (const char* text : {"first", "second"}) {
        testing::write_file(jar, std::string(2000, text[0]));
        ASSERT_TRUE(prepare_cookie_jar(dir.path.string(), 1'800'000'000).ok());
    }
    std::string aside = jar.string() + damaged_suffix(1'800'000'000);
    EXPECT_EQ(testing::read_file(aside), std::string(2000, 'f'));
    EXPECT_EQ(testing::read_file(aside + "-2"), std::string(2000, 's'));
}

}  // namespace
}  // namespace pelvar
