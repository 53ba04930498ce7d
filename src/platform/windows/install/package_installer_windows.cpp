// The Windows side of the update facility's install step: NSIS and MSI installers.
#include "shell/app/platform.h"
#include "shell/install/package_installer.h"

#include "platform/windows/base/text_windows.h"
#include "platform/windows/install/installer_windows.h"
#include "platform/windows/install/package_kind_windows.h"

namespace pelvar {

namespace {

// Optional settings under "windows": "installMode" ("basicUi", "quiet", "passive") and
// "installerArgs" (texts passed to the installer as they are).
const nlohmann::json* windows_settings(const nlohmann::json& settings) {
    // The result points into `settings`, so it is valid only while that object lives unchanged.
    if (!settings.is_object()) return nullptr;
    auto it = settings.find("windows");
    return it != settings.end() && it->is_object() ? &*it : nullptr;
}

// An absent, non-string or unknown mode gives passive instead of an error. The match is exact:
// "Quiet" also ends as passive.
InstallMode install_mode(const nlohmann::json& settings) {
    const nlohmann::json* windows = windows_settings(settings);
    if (!windows) return InstallMode::passive;
    auto it = windows->find("installMode");
    if (it == windows->end() || !it->is_string()) return InstallMode::passive;
    if (*it == "basicUi") return InstallMode::basic;
    if (*it == "quiet") return InstallMode::quiet;
    return InstallMode::passive;
}

std::vector<std::string> installer_args(const nlohmann::json& settings) {
    std::vector<std::string> args;
    const nlohmann::json* windows = windows_settings(settings);
    if (!windows) return args;
    auto it = windows->find("installerArgs");
    if (it == windows->end() || !it->is_array()) return args;
    // Elements that are not texts are skipped and the rest keep their order: ["/A", 5, "/B"] gives
    // "/A" and "/B".
    for (const auto& arg : *it)
        if (arg.is_string()) args.push_back(arg.get<std::string>());
    return args;
}

// Holds no state of its own: what an install needs comes with its request.
class WindowsPackageInstaller : public PackageInstaller {
public:
    HostTarget host() const override { return HostTarget{"windows", "x86_64", packaged_kind()}; }

    std::vector<PackageKind> installable() const override { return {PackageKind::nsis, PackageKind::msi}; }

    // Runs to the end on the calling thread. `done` is called before this returns, and only with a
    // failure, because a successful launch ends the process inside start_installer.
    void install(const InstallRequest& request, InstallDone done) override { done(start_installer(request)); }

private:
    static Status start_installer(const InstallRequest& request) {
        // Must come before the mapping below, which turns every kind but MSI into NSIS.
        if (request.kind != PackageKind::nsis && request.kind != PackageKind::msi)
            return fail("invalid updater binary format");
        InstallerLaunch launch;
        launch.kind = request.kind == PackageKind::msi ? InstallerKind::msi : InstallerKind::nsis;
        launch.mode = install_mode(request.settings);
        launch.extra_args = installer_args(request.settings);
        launch.app_args = request.restart_args;
        // Only handed over here: launch_installer runs it once the installer has started, so after
        // a failed launch the program goes on with its claims intact.
        launch.exit_cleanup = request.exit_cleanup;
        return launch_installer(request.bytes, launch);
    }
};

}  // namespace

// Clearing old folders here, before the installer object exists, keeps the removal ahead of any
// folder this object's installs create. The settings argument is left unread, as each request
// brings its own.
std::shared_ptr<PackageInstaller> platform::make_package_installer(const nlohmann::json&) {
    remove_old_update_folders();
    return std::make_shared<WindowsPackageInstaller>();
}

}  // namespace pelvar
