// Linux installs: an AppImage replaces the running AppImage file in one rename; a Debian
// package goes to the system's package installer, with the user's authorisation.
#include "shell/links/desktop_entry.h"
#include "shell/install/package_installer.h"
#include "platform/linux/install/appimage_identity_linux.h"
#include "platform/linux/app/process_info_linux.h"
#include "shell/app/settings.h"
#include "shell/net/sodium_library.h"
#include "shell/app/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace pelvar {

namespace {

namespace fs = std::filesystem;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Runs as root (through the privilege command) with: hash, size, then the package
// installer's argv; the package comes on its standard input, a sealed memory file the
// program wrote. Root never opens a path the user owns (a file there could be swapped,
// or be a FIFO that blocks root's step for good): it copies at most `size` bytes from
// its input into a private folder of its own, checks them against the hash of the bytes
// the program verified, and installs that copy, or nothing. The installer gets no input,
// so a question it might ask never waits for an answer.
constexpr const char* kRootInstallScript = R"(set -u
hash=$1 size=$2
shift 2
umask 077
dir=$(mktemp -d) || exit 70
trap 'rm -rf "$dir"' EXIT
head -c "$size" > "$dir/pelvar-update.deb" || exit 70
printf '%s  %s\n' "$hash" "$dir/pelvar-update.deb" | sha256sum -c --status - || exit 71
"$@" "$dir/pelvar-update.deb" < /dev/null
)";

// The root script's answer when the bytes it read are not the verified ones.
constexpr int kChangedPackage = 71;

Result<std::string> sha256_hex(std::span<const std::uint8_t> bytes) {
    // Loaded already when the package's signature was checked.
    const auto& sodium = sodium_library();
    if (!sodium) return fail(sodium.error());
    unsigned char digest[crypto_hash_sha256_BYTES];
    sodium->hash_sha256(digest, bytes.data(), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium->bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

// Owns a file descriptor.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int owned) : fd(owned) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text("falha ao gravar a atualização"));
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno_text("falha ao gravar a atualização"));
    return ok();
}

// The names replace_appimage gives its temporary files: this prefix and mkstemp's six.
constexpr std::string_view kUpdatePrefix = ".pelvar-update-";
// A temporary file younger than this may belong to an install that has just created it
// and not yet locked it.
constexpr int kStaleSeconds = 60;

// Removes what an AppImage install killed half-way left beside the image: our own
// temporary files (this user's regular files with our name) that no running install holds
// (each holds a lock on its file until the rename) and that are not brand new.
void clear_stale_update_files(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(kUpdatePrefix) || name.size() != kUpdatePrefix.size() + 6) continue;
        int fd = ::openat(::dirfd(dir.get()), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        Fd file{fd};
        struct stat info{};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) continue;
        if (::time(nullptr) - info.st_mtime < kStaleSeconds) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
        ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

// The package as root's step reads it: a memory file no other process can change once
// sealed, positioned at its start.
Result<int> sealed_package(std::span<const std::uint8_t> bytes) {
    Fd file{::memfd_create("pelvar-update.deb", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    if (file.fd < 0) return fail(errno_text("falha ao criar o arquivo da atualização"));
    if (auto written = write_all(file.fd, bytes); !written) return fail(written.error());
    if (::fcntl(file.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(file.fd, 0, SEEK_SET) != 0)
        return fail(errno_text("falha ao gravar a atualização"));
    return std::exchange(file.fd, -1);
}

// What the root step's exit status means for the user.
Status install_outcome(int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kChangedPackage)
        return fail("o pacote da atualização foi alterado antes da instalação; nada foi instalado");
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return fail("o instalador de pacotes terminou com o código " + std::to_string(code));
}

class LinuxPackageInstaller : public PackageInstaller {
public:
    LinuxPackageInstaller(std::vector<std::string> privilege_command, std::vector<std::string> deb_command)
        : privilege_command_(std::move(privilege_command)), deb_command_(std::move(deb_command)) {}

    HostTarget host() const override {
#if defined(__x86_64__)
        const char* arch = "x86_64";
#elif defined(__aarch64__)
        const char* arch = "aarch64";
#else
        const char* arch = "unknown";
#endif
        return HostTarget{"linux", arch, bundle_kind()};
    }

    std::vector<PackageKind> installable() const override {
        return {PackageKind::appimage, PackageKind::deb};
    }

    // The exit clean-up is left to the restart that follows a success: a refused install
    // (the password prompt dismissed) keeps this copy the first instance.
    void install(const InstallRequest& request, InstallDone done) override {
        switch (request.kind) {
            case PackageKind::appimage: return done(replace_appimage(request));
            case PackageKind::deb: return install_deb(request, std::move(done));
            default: return done(fail("invalid updater binary format"));
        }
    }

private:
    // The AppImage runtime names the running image in APPIMAGE (trusted only when this
    // program runs from its mount); a copy installed from our Debian package lives under
    // /usr, or has the package's desktop entry beside it (a package installed into another
    // root). Anything else (a development build) has no kind.
    static std::optional<std::string> bundle_kind() {
        if (running_appimage()) return "appimage";
        std::string program = program_path();
        if (program.starts_with("/usr/")) return "deb";
        std::error_code ec;
        std::string entry = packaged_entry_beside(program, embedded_settings().identifier);
        if (!entry.empty() && fs::is_regular_file(entry, ec)) return "deb";
        return std::nullopt;
    }

    // Writes the new image beside the running one, then renames it over it, so the file
    // is always either the old image or the whole new one.
    static Status replace_appimage(const InstallRequest& request) {
        // Only the image this program runs from may be replaced, never one named by an
        // inherited APPIMAGE.
        auto appimage = running_appimage();
        if (!appimage) return fail(appimage_refusal());
        fs::path target = *appimage;
        struct stat current{};
        mode_t mode = ::stat(target.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
        std::string temp = (target.parent_path() / ".pelvar-update-XXXXXX").string();
        Fd file{::mkstemp(temp.data())};
        if (file.fd < 0) return fail(errno_text("falha ao criar o arquivo da atualização"));
        // Held until the file is renamed or removed: a copy starting meanwhile leaves it be.
        (void)::flock(file.fd, LOCK_EX);
        auto written = write_all(file.fd, request.bytes);
        if (written && ::fchmod(file.fd, mode | 0500) != 0)
            written = fail(errno_text("falha ao gravar a atualização"));
        if (!written) {
            ::unlink(temp.c_str());
            return written;
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            auto failure = fail(errno_text("falha ao substituir o AppImage"));
            ::unlink(temp.c_str());
            return failure;
        }
        return ok();
    }

    // Hands the package to the package installer and reports when it has finished (the
    // restart that follows must find the new files in place). The password prompt and the
    // install take as long as they take, so the wait is a thread's, never the event loop's.
    void install_deb(const InstallRequest& request, InstallDone done) const {
        auto hash = sha256_hex(request.bytes);
        if (!hash) return done(fail(hash.error()));
        auto package = sealed_package(request.bytes);
        if (!package) return done(fail(package.error()));
        auto input = std::make_shared<Fd>();
        input->fd = *package;
        std::vector<std::string> args = privilege_command_;
        for (std::string part : {std::string("/bin/sh"), std::string("-c"), std::string(kRootInstallScript),
                                 std::string("pelvar-install"), *hash,
                                 std::to_string(request.bytes.size())})
            args.push_back(std::move(part));
        args.insert(args.end(), deb_command_.begin(), deb_command_.end());
        std::string program = args.front();
        try {
            std::thread([input, args = std::move(args), done]() mutable {
                done(run_root_step(args, *input));
            }).detach();
        } catch (const std::system_error& error) {
            done(fail("não foi possível iniciar " + program + ": " + error.what()));
        }
    }

    // Starts the privilege command with the package on its standard input and waits for it.
    static Status run_root_step(std::vector<std::string>& args, Fd& input) {
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input.fd, 0);
        pid_t pid = 0;
        int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(std::exchange(input.fd, -1));
        if (spawned != 0) return fail("não foi possível iniciar " + args[0] + ": " + std::strerror(spawned));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return fail(errno_text("falha ao aguardar o instalador"));
        }
        return install_outcome(status);
    }

    std::vector<std::string> privilege_command_;
    std::vector<std::string> deb_command_;
};

}  // namespace

namespace {

// An argv from the settings, when `key` holds an array of strings (empty allowed only
// where `allow_empty`); otherwise the fallback.
std::vector<std::string> command_setting(const nlohmann::json& settings, const char* key,
                                         std::vector<std::string> fallback, bool allow_empty) {
    if (!settings.is_object()) return fallback;
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_array() || (it->empty() && !allow_empty)) return fallback;
    std::vector<std::string> custom;
    for (auto& part : *it)
        if (part.is_string()) custom.push_back(part.get<std::string>());
    return custom.size() == it->size() ? custom : fallback;
}

}  // namespace

std::shared_ptr<PackageInstaller> platform::make_package_installer(const nlohmann::json& updater_settings) {
    // Only a test build's embedded settings name other programs: nothing at run time can.
    // The privilege command may be empty there: the script then runs as the user.
    auto privilege = command_setting(updater_settings, "pelvarPrivilegeCommand", {"pkexec"}, true);
    auto installer = command_setting(updater_settings, "pelvarDebInstallCommand", {"dpkg", "-i"}, false);
    // Read now, before an update can replace the executable.
    (void)program_path();
    if (auto appimage = running_appimage()) clear_stale_update_files(fs::path(*appimage).parent_path());
    return std::make_shared<LinuxPackageInstaller>(std::move(privilege), std::move(installer));
}

}  // namespace pelvar
