#pragma once

// An app with the update facility on the recording shell, a loopback release server the
// test changes between cycles, and an installer that records what it is asked to do.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/settings.h"
#include "shell/install/package_installer.h"
#include "support/recording_shell.h"
#include "support/release_fixtures.h"
#include "updates/update_status.h"

namespace pelvar::testing {

// A release server whose manifest and packages the test changes between cycles.
struct Releases {
    Releases();
    // Offers `version` with the package at `package_path` on this server.
    void publish(const std::string& version, const std::string& package_path, const std::string& signature);
    // Offers `version` with the package at any address.
    void publish_url(const std::string& version, const std::string& package_url, const std::string& signature);
    void put(const std::string& name, const std::string& bytes);

    LoopbackServer server;
    std::mutex mutex;
    std::string manifest;
    std::map<std::string, std::string> packages;
    int manifest_requests = 0;
};

// The running copy as x86_64 Linux without a package kind. Installing records the bytes,
// and the steps in the order a real installer takes them: the package is written, the
// exit clean-up runs, the installer starts.
struct RecordingInstaller : PackageInstaller {
    HostTarget host() const override;
    std::vector<PackageKind> installable() const override;
    void install(const InstallRequest& request, InstallDone done) override;
    void record(const std::string& step);

    std::mutex mutex;
    std::vector<std::string> installed;
    std::vector<std::string> steps;
    Status result = ok();
};

// Embedded settings whose updater asks `endpoints` (http allowed) and trusts `pubkey`.
Settings updater_settings(const std::vector<std::string>& endpoints, const std::string& pubkey,
                          nlohmann::json extra = nlohmann::json::object());

// An app on the recording shell with the update state, the restart item, the update
// facility wired to the app's exit clean-up as the program wires it, a main window and a
// listener that keeps every pushed record.
struct CycleApp {
    CycleApp(const Settings& settings, std::shared_ptr<PackageInstaller> installer);
    // Runs a cycle on a worker while this thread plays the event loop.
    UpdateStatus cycle();
    std::vector<nlohmann::json> take();
    std::vector<std::string> raw();
    static std::vector<std::string> statuses(const std::vector<nlohmann::json>& records);
    std::optional<std::string> pending_bytes();

    struct Seen {
        std::mutex mutex;
        std::vector<nlohmann::json> pushes;
        std::vector<std::string> raw;
    };
    // Owned by the listener as well: a background loop may outlive this object.
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    RecordingShell shell;
};

}  // namespace pelvar::testing
