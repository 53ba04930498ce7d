#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/base/result.h"

namespace pelvar {

// Installable package kinds; a zip archive is unpacked to one of these first.
enum class PackageKind { nsis, msi, appimage, deb };

// What this running copy is: fills the release-server address templates and picks the
// manifest entry ({os}-{arch}-{kind}, then {os}-{arch}).
struct HostTarget {
    std::string os;
    std::string arch;
    std::optional<std::string> bundle_kind;
};

struct InstallRequest {
    PackageKind kind;
    std::span<const std::uint8_t> bytes;
    // The updater's own settings (install mode, extra installer arguments).
    nlohmann::json settings;
    // The application's exit clean-up, for an installer that ends the process itself once
    // the system's installer has started (Windows), which runs it right before the end.
    // One that returns leaves it to the restart; a refused install runs none of it.
    std::function<void()> exit_cleanup;
    // What the program the installer starts afterwards gets (App::restart_arguments).
    std::vector<std::string> restart_args = {};
};

// The outcome of one install: success means "restart now".
using InstallDone = std::function<void(Status)>;

// Hands a verified package to the operating system. An installer that ends the process
// itself does not return.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    virtual HostTarget host() const = 0;
    // The kinds this system can install, in the order a zip archive's entries are matched.
    virtual std::vector<PackageKind> installable() const = 0;
    // Starts the install; `done` runs once with its outcome: inside this call when the
    // install ends at once, or later on a thread of the installer's own while a system
    // installer runs, so the caller's event loop keeps turning meanwhile. The request's
    // bytes are read during this call only.
    virtual void install(const InstallRequest& request, InstallDone done) = 0;
};

}  // namespace pelvar

namespace pelvar::platform {

// Hands verified update packages to the operating system. Defined by every platform like
// the pieces of shell/app/platform.h, and declared here with the interface it returns:
// platform.h belongs to app/, which includes nothing of install/.
std::shared_ptr<PackageInstaller> make_package_installer(const nlohmann::json& updater_settings);

}  // namespace pelvar::platform
