// How a complete download reaches a download folder that others may have planted entries
// in: real folders, real links, on the same file system and on another one.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/linux/window/download_delivery_linux.h"
#include "support/release_fixtures.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;

// What a folder holds, every entry as it is: a link by its target, a file by its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        // The link test comes first because reading the entry would follow the link. A planted
        // link is thus recorded as "-> " plus its target, even when the target doesn't exist.
        entries[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                                           : testing::read_file(entry.path());
    }
    return entries;
}

// A download folder with the user's files, a link to a file elsewhere and a dangling link
// under the names the downloads below will ask for.
struct PlantedFolder {
    // Declared first because the three paths below are initialized from dir.path, and members are
    // initialized in declaration order.
    testing::TempDir dir;
    fs::path folder = dir.path / "Downloads";
    fs::path elsewhere = dir.path / "elsewhere.txt";
    fs::path nowhere = dir.path / "nowhere.txt";
    std::map<std::string, std::string> before;

    PlantedFolder() {
        fs::create_directory(folder);
        testing::write_file(elsewhere, "o arquivo de outra pasta");
        // With both the plain name and "(1)" taken, the next download of relatorio.csv has to go
        // on to "(2)".
        testing::write_file(folder / "relatorio.csv", "do usuário");
        testing::write_file(folder / "relatorio (1).csv", "também do usuário");
        fs::create_symlink(elsewhere, folder / "link.txt");
        // The target is never created. An existence check that follows links would call this name
        // free, and a write through it would create nowhere.txt outside the folder.
        fs::create_symlink(nowhere, folder / "pendente.txt");
        // Taken last, so the baseline holds all four planted entries.
        before = snapshot(folder);
    }

    // Nothing planted changed, and nothing outside the folder was written.
    void expect_untouched() const {
        auto now = snapshot(folder);
        // A removed entry fails too: now[name] then yields an empty string, and no planted content
        // is empty. Entries added since are not looked at here, so deliveries may come before this
        // check.
        for (const auto& [name, content] : before) EXPECT_EQ(now[name], content) << name;
        EXPECT_EQ(testing::read_file(elsewhere), "o arquivo de outra pasta");
        // Looked up without following links, so even a dangling link left at this path would count
        // as a write.
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    }
};

// The status is that of the entry itself, so a link leading to a file with the right bytes does
// not pass as a delivery.
void expect_delivered(const fs::path& folder, const std::string& name, const std::string& content) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name)));
    EXPECT_EQ(testing::read_file(folder / name), content);
}

TEST(DownloadDelivery, ADownloadNeverTakesTheNameOfAnEntryNorFollowsOne) {
    PlantedFolder planted;
    testing::TempDir working;
    const struct {
        std::string asked;
        std::string given;
    } rows[] = {
        {"relatorio.csv", "relatorio (2).csv"},
        {"link.txt", "link (1).txt"},
        {"pendente.txt", "pendente (1).txt"},
        {"novo.csv", "novo.csv"},
    };
    for (const auto& row : rows) {
        const auto file = working.path / row.asked;
        // The asked name is part of the bytes, so a delivery mixed up with another row's or with a
        // planted file shows.
        testing::write_file(file, "baixado: " + row.asked);
        auto delivered = deliver_download(file, planted.folder, row.asked);
        ASSERT_TRUE(delivered.ok()) << delivered.error();
        EXPECT_EQ(*delivered, row.given);
        EXPECT_FALSE(fs::exists(file));
        expect_delivered(planted.folder, row.given, "baixado: " + row.asked);
    }
    planted.expect_untouched();
    // Four planted entries plus four deliveries make eight: a leftover temporary file or an
    // overwritten entry would change the count.
    EXPECT_EQ(snapshot(planted.folder).size(), planted.before.size() + std::size(rows));
}

TEST(DownloadDelivery, AFolderOnAnotherFileSystemGetsACopyUnderAFreeName) {
    // /dev/shm is a memory file system wherever it exists; skip where it is the same device.
    struct stat shm{}, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
    PlantedFolder planted;
    ASSERT_EQ(::stat(planted.folder.c_str(), &tmp), 0);
    // On one device a plain rename could do the delivery, and the case meant here would not be
    // exercised.
    if (shm.st_dev == tmp.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
    const fs::path working = fs::path("/dev/shm") / ("pelvar-delivery-" + std::to_string(::getpid()));
    fs::create_directory(working);
    // 3 << 20 is 3,145,728 bytes, enough for a copy that stops after a first small block to show
    // in the comparison.
    const std::string content(3 << 20, 'z');
    for (const char* name : {"link.txt", "relatorio.csv"}) {
        testing::write_file(working / name, content);
        auto delivered = deliver_download(working / name, planted.folder, name);
        ASSERT_TRUE(delivered.ok()) << delivered.error();
        EXPECT_EQ(*delivered, std::string(name) == "link.txt" ? "link (1).txt" : "relatorio (2).csv");
        expect_delivered(planted.folder, **delivered, content);
        // A copy alone would leave the source behind; delivery has to remove it here as a rename
        // would.
        EXPECT_FALSE(fs::exists(working / name));
    }
    fs::remove_all(working);
    planted.expect_untouched();
}

TEST(DownloadDelivery, AMissingFolderIsTheSystemsReason) {
    testing::TempDir dir;
    testing::write_file(dir.path / "a.txt", "a");
    auto delivered = deliver_download(dir.path / "a.txt", dir.path / "missing", "a.txt");
    ASSERT_FALSE(delivered.ok());
    EXPECT_EQ(delivered.error(), "No such file or directory");
    // A failed delivery leaves the downloaded file where it was, with its bytes intact.
    EXPECT_EQ(testing::read_file(dir.path / "a.txt"), "a");
}

TEST(DownloadDelivery, TransferFoldersArePrivateAndGoWithoutFollowingLinks) {
    testing::TempDir dir;
    const auto root = dir.path / "cache" / "downloads";
    // Neither "cache" nor "downloads" exists yet, so the first call has to make the parents as
    // well; the second finds the root in place.
    auto first = make_transfer_folder(root);
    auto second = make_transfer_folder(root);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(testing::mode_of(root), 0700u);
    EXPECT_EQ(testing::mode_of(*first), 0700u);

    fs::create_directory(dir.path / "kept");
    testing::write_file(dir.path / "kept" / "x.txt", "fica");
    // Clearing must remove this link itself: descending through it would delete x.txt in a folder
    // outside the root.
    fs::create_symlink(dir.path / "kept", *first / "pasta");
    testing::write_file(*second / "meio.csv.wkdownload", "meio");
    clear_transfer_folders(root);
    // is_empty throws for a missing path, so this also requires that the root outlives its
    // transfer folders.
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_EQ(testing::read_file(dir.path / "kept" / "x.txt"), "fica");
}

}  // namespace
}  // namespace pelvar
