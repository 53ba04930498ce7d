#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

#include "shell/app/platform.h"
#include "shell/install/package_installer.h"
#include "support/release_fixtures.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Installs and waits for the outcome, which a system installer reports from a thread of
// its own.
Status install_and_wait(PackageInstaller& installer, const InstallRequest& request) {
    auto outcome = std::make_shared<std::promise<Status>>();
    auto reported = outcome->get_future();
    installer.install(request, [outcome](Status status) { outcome->set_value(std::move(status)); });
    return reported.get();
}

// Sets an environment variable for one scope.
struct ScopedEnv {
    ScopedEnv(const char* name, const std::string& value) : name(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name); }
    const char* name;
};

TEST(LinuxPackageInstaller, AppImageReplacedInPlace) {
    testing::TempDir dir;
    fs::path running = dir.path / "Pelvar.AppImage";
    testing::write_file(running, testing::fake_appimage(100, 'o'));
    ::chmod(running.c_str(), 0750);
    ScopedEnv appimage("APPIMAGE", running.string());
    // As the runtime starts it: this program lies inside the image's mount.
    ScopedEnv appdir("APPDIR", fs::read_symlink("/proc/self/exe").parent_path().string());

    auto installer = platform::make_package_installer(nlohmann::json::object());
    EXPECT_EQ(installer->host().os, "linux");
    EXPECT_EQ(installer->host().bundle_kind, "appimage");
    std::string update = testing::fake_appimage(5000, 'n');
    int cleanups = 0;
    auto status = install_and_wait(*installer, InstallRequest{PackageKind::appimage, bytes_of(update),
                                                              nlohmann::json::object(), [&] { ++cleanups; }});
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(testing::read_file(running), update);
    // The exit clean-up is the restart's, which follows a success.
    EXPECT_EQ(cleanups, 0);
    struct stat info{};
    ASSERT_EQ(::stat(running.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    // Nothing is left beside the image.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(LinuxPackageInstaller, AppImageNeedsARunningAppImage) {
    ::unsetenv("APPIMAGE");
    auto installer = platform::make_package_installer(nlohmann::json::object());
    std::string update = testing::fake_appimage(100);
    auto status = install_and_wait(*installer, InstallRequest{PackageKind::appimage, bytes_of(update), {}, {}});
    EXPECT_EQ(status.ok() ? "" : status.error(), "esta cópia do Pelvar não foi iniciada a partir de um AppImage");
}

// What an install killed half-way left beside the image goes at the next start; a file an
// install is writing now (it holds its lock), a new one, and anything not ours stay.
TEST(LinuxPackageInstaller, StaleUpdateFilesBesideTheImageAreClearedAtStart) {
    testing::TempDir dir;
    fs::path image = dir.path / "Pelvar.AppImage";
    testing::write_file(image, testing::fake_appimage(100));
    auto old = [](const fs::path& path) {
        timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    const std::vector<std::pair<std::string, bool>> files = {
        {".pelvar-update-aB3dE9", true},    // left by a killed install
        {".pelvar-update-Busy00", false},   // being written by a running install
        {".pelvar-update-Fresh0", false},   // just created, not yet locked
        {".pelvar-update-short", false},    // not a name of ours
        {"pelvar-update-xYz123", false},
        {"notes.txt", false},
    };
    for (auto& [name, stale] : files) {
        testing::write_file(dir.path / name, "partial");
        if (name != ".pelvar-update-Fresh0") old(dir.path / name);
    }
    fs::create_symlink(image, dir.path / ".pelvar-update-Link00");
    old(dir.path / ".pelvar-update-Link00");
    int busy = ::open((dir.path / ".pelvar-update-Busy00").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ScopedEnv appimage("APPIMAGE", image.string());
    ScopedEnv appdir("APPDIR", fs::read_symlink("/proc/self/exe").parent_path().string());
    (void)platform::make_package_installer(nlohmann::json::object());
    ::close(busy);
    for (auto& [name, stale] : files) EXPECT_EQ(fs::exists(dir.path / name), !stale) << name;
    EXPECT_TRUE(fs::is_symlink(dir.path / ".pelvar-update-Link00"));
    EXPECT_TRUE(fs::exists(image));
}

// APPIMAGE and APPDIR inherited from another AppImage (a browser that opened a link), or
// naming no image file: that file is never replaced.
TEST(LinuxPackageInstaller, AnInheritedAppImageIsNeverReplaced) {
    testing::TempDir dir;
    fs::path other = dir.path / "Browser.AppImage";
    testing::write_file(other, testing::fake_appimage(100, 'b'));
    fs::create_directories(dir.path / "mount_browser/usr/bin");
    std::string own_folder = fs::read_symlink("/proc/self/exe").parent_path().string();
    const std::string refused = "o AppImage indicado em APPIMAGE não é o desta cópia do Pelvar; a atualização foi recusada";
    struct Row {
        std::string appimage;
        std::string appdir;
    };
    const std::vector<Row> rows = {
        {other.string(), (dir.path / "mount_browser").string()},
        {other.string(), ""},
        {other.string(), "/"},
        {dir.path.string(), own_folder},
        {"Browser.AppImage", own_folder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.appimage + " in " + row.appdir);
        ScopedEnv appimage("APPIMAGE", row.appimage);
        ScopedEnv appdir("APPDIR", row.appdir);
        auto installer = platform::make_package_installer(nlohmann::json::object());
        EXPECT_EQ(installer->host().bundle_kind, std::nullopt);
        std::string update = testing::fake_appimage(500, 'n');
        auto status = install_and_wait(*installer, InstallRequest{PackageKind::appimage, bytes_of(update), {}, {}});
        EXPECT_EQ(status.ok() ? "" : status.error(), refused);
        EXPECT_EQ(testing::read_file(other), testing::fake_appimage(100, 'b'));
    }
}

TEST(LinuxPackageInstaller, DebianPackageHandedToTheInstallerCommand) {
    testing::TempDir dir;
    fs::path script = dir.path / "installer.sh";
    fs::path record = dir.path / "received";
    testing::write_file(script, "#!/bin/sh\n[ \"$1\" = -i ] || exit 3\ncp \"$2\" '" + record.string() + "'\nexit \"$EXIT\"\n");
    std::string package = std::string("!<arch>\ndebian-binary   ") + std::string(300, 'd');
    struct Row {
        std::string exit_code;
        std::string error;
    };
    std::vector<Row> rows = {{"0", ""}, {"7", "o instalador de pacotes terminou com o código 7"}};
    for (auto& row : rows) {
        ScopedEnv exit_code("EXIT", row.exit_code);
        auto installer = platform::make_package_installer(
            {{"pelvarPrivilegeCommand", nlohmann::json::array()}, {"pelvarDebInstallCommand", {"/bin/sh", script.string(), "-i"}}});
        auto status = install_and_wait(*installer, InstallRequest{PackageKind::deb, bytes_of(package), {}, {}});
        EXPECT_EQ(status.ok() ? "" : status.error(), row.error);
        EXPECT_EQ(testing::read_file(record), package);
    }
    auto missing = platform::make_package_installer({{"pelvarPrivilegeCommand", {(dir.path / "absent").string()}}});
    auto status = install_and_wait(*missing, InstallRequest{PackageKind::deb, bytes_of(package), {}, {}});
    EXPECT_FALSE(status.ok());
}

// Another process of the user gets at whatever the install leaves in the user's temporary
// folder before root reads it: every file there becomes a FIFO, which would block a root
// step that opened it for good (the stand-in gives up after a few seconds). Root reads only
// the bytes the program hands it, and checks them: bytes other than the verified ones on
// its input install nothing.
TEST(LinuxPackageInstaller, RootInstallsTheVerifiedBytesOrNothing) {
    testing::TempDir dir;
    testing::TempDir user_tmp;
    ScopedEnv tmpdir("TMPDIR", user_tmp.path.string());
    fs::path record = dir.path / "received";
    fs::path other = dir.path / "other.deb";
    testing::write_file(other, "swapped");
    fs::path privilege = dir.path / "privilege.sh";
    testing::write_file(privilege, "#!/bin/sh\nsleep 0.2\n"
                                   "[ \"$ATTACK\" = fifo ] && find \"$TMPDIR\" -type f | while read -r f; do\n"
                                   "  rm -f \"$f\" && mkfifo \"$f\"; done\n"
                                   "[ \"$ATTACK\" = input ] && exec timeout 5 \"$@\" < '" + other.string() + "'\n"
                                   "exec timeout 5 \"$@\"\n");
    fs::path dpkg = dir.path / "dpkg.sh";
    testing::write_file(dpkg, "#!/bin/sh\ncp \"$2\" '" + record.string() + "'\n");
    std::string package = std::string("!<arch>\ndebian-binary   ") + std::string(200'000, 'v');
    struct Row {
        std::string attack;
        std::string error;
        bool installed;
    };
    const std::vector<Row> rows = {
        {"fifo", "", true},
        {"input", "o pacote da atualização foi alterado antes da instalação; nada foi instalado", false},
        {"none", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attack);
        fs::remove(record);
        ScopedEnv attack("ATTACK", row.attack);
        auto installer = platform::make_package_installer(
            {{"pelvarPrivilegeCommand", {"/bin/sh", privilege.string()}},
             {"pelvarDebInstallCommand", {"/bin/sh", dpkg.string(), "-i"}}});
        auto status = install_and_wait(*installer, InstallRequest{PackageKind::deb, bytes_of(package), {}, {}});
        EXPECT_EQ(status.ok() ? "" : status.error(), row.error);
        if (row.installed)
            EXPECT_EQ(testing::read_file(record), package);
        else
            EXPECT_FALSE(fs::exists(record));
    }
}

// The outcome of a .deb install comes from a thread of the installer's own, once the
// system's installer has ended: the call itself returns while the password prompt is up.
TEST(LinuxPackageInstaller, DebianInstallReturnsWhileTheInstallerRuns) {
    testing::TempDir dir;
    fs::path release = dir.path / "release";
    fs::path privilege = dir.path / "privilege.sh";
    testing::write_file(privilege, "#!/bin/sh\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\nexit 126\n");
    auto installer = platform::make_package_installer({{"pelvarPrivilegeCommand", {"/bin/sh", privilege.string()}}});
    std::string package = std::string("!<arch>\ndebian-binary   ") + std::string(300, 'd');
    auto outcome = std::make_shared<std::promise<Status>>();
    auto reported = outcome->get_future();
    auto caller = std::this_thread::get_id();
    auto reporter = std::make_shared<std::thread::id>();
    installer->install(InstallRequest{PackageKind::deb, bytes_of(package), {}, {}},
                       [outcome, reporter](Status status) {
                           *reporter = std::this_thread::get_id();
                           outcome->set_value(std::move(status));
                       });
    EXPECT_EQ(reported.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    testing::write_file(release, "");
    Status status = reported.get();
    EXPECT_EQ(status.ok() ? "" : status.error(), "o instalador de pacotes terminou com o código 126");
    EXPECT_NE(*reporter, caller);
}

}  // namespace
}  // namespace pelvar
