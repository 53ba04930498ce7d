// Linux installs: an AppImage replaces the running AppImage file in one rename; a Debian
// package goes to the system's package installer, with the user's authorisation.
#include "shell/desktop_entry.h"
#include "shell/package_installer.h"
#include "platform/linux/process_info_linux.h"
#include "shell/settings.h"
#include "shell/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace pelvar {

namespace {

namespace fs = std::filesystem;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Owns a file descriptor for the length of one write.
struct Fd {
    int fd = -1;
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

void run_cleanup(const InstallRequest& request) {
    if (request.exit_cleanup) request.exit_cleanup();
}

class LinuxPackageInstaller : public PackageInstaller {
public:
    explicit LinuxPackageInstaller(std::vector<std::string> deb_command)
        : deb_command_(std::move(deb_command)) {}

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

    Status install(const InstallRequest& request) override {
        switch (request.kind) {
            case PackageKind::appimage: return replace_appimage(request);
            case PackageKind::deb: return install_deb(request);
            default: return fail("invalid updater binary format");
        }
    }

private:
    // The AppImage runtime names the running image in APPIMAGE; a copy installed from our
    // Debian package lives under /usr, or has the package's desktop entry beside it (a
    // package installed into another root). Anything else (a development build) has no kind.
    static std::optional<std::string> bundle_kind() {
        const char* appimage = std::getenv("APPIMAGE");
        if (appimage && *appimage) return "appimage";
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
        const char* appimage = std::getenv("APPIMAGE");
        if (!appimage || !*appimage)
            return fail("esta cópia do Pelvar não foi iniciada a partir de um AppImage");
        fs::path target = appimage;
        struct stat current{};
        mode_t mode = ::stat(target.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
        std::string temp = (target.parent_path() / ".pelvar-update-XXXXXX").string();
        Fd file{::mkstemp(temp.data())};
        if (file.fd < 0) return fail(errno_text("falha ao criar o arquivo da atualização"));
        auto written = write_all(file.fd, request.bytes);
        if (written && ::fchmod(file.fd, mode | 0500) != 0)
            written = fail(errno_text("falha ao gravar a atualização"));
        if (!written) {
            ::unlink(temp.c_str());
            return written;
        }
        run_cleanup(request);
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            auto failure = fail(errno_text("falha ao substituir o AppImage"));
            ::unlink(temp.c_str());
            return failure;
        }
        return ok();
    }

    // Hands the package to the package installer and waits for it: the restart that
    // follows must find the new files in place.
    Status install_deb(const InstallRequest& request) const {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelvar-update-XXXXXX";
        if (!::mkdtemp(folder.data())) return fail("failed to create temporary directory");
        fs::path package = fs::path(folder) / "pelvar-update.deb";
        auto result = [&]() -> Status {
            Fd file{::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
            if (file.fd < 0) return fail(errno_text("falha ao criar o arquivo da atualização"));
            if (auto written = write_all(file.fd, request.bytes); !written) return written;
            run_cleanup(request);
            return run_and_wait(package.string());
        }();
        std::error_code ec;
        fs::remove_all(folder, ec);
        return result;
    }

    Status run_and_wait(const std::string& package) const {
        std::vector<std::string> args = deb_command_;
        args.push_back(package);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int spawned = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        if (spawned != 0)
            return fail("não foi possível iniciar " + args[0] + ": " + std::strerror(spawned));
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return fail(errno_text("falha ao aguardar o instalador"));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return fail("o instalador de pacotes terminou com o código " + std::to_string(code));
    }

    std::vector<std::string> deb_command_;
};

}  // namespace

std::shared_ptr<PackageInstaller> platform::make_package_installer(const nlohmann::json& updater_settings) {
    std::vector<std::string> command = {"pkexec", "dpkg", "-i"};
    // Only a test build's embedded settings name another program: nothing at run time can.
    if (auto it = updater_settings.find("pelvarDebInstallCommand");
        updater_settings.is_object() && it != updater_settings.end() && it->is_array() && !it->empty()) {
        std::vector<std::string> custom;
        for (auto& part : *it)
            if (part.is_string()) custom.push_back(part.get<std::string>());
        if (custom.size() == it->size()) command = std::move(custom);
    }
    return std::make_shared<LinuxPackageInstaller>(std::move(command));
}

}  // namespace pelvar
