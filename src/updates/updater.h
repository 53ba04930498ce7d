#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/app.h"
#include "shell/base/result.h"
#include "shell/install/package_installer.h"
#include "shell/net/http_client.h"
#include "updates/package_format.h"
#include "updates/release.h"

namespace pelvar {

// The "updater" member of the embedded settings.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool insecure_transport = false;        // "dangerousInsecureTransportProtocol"
    bool accept_invalid_certs = false;      // "dangerousAcceptInvalidCerts"
    bool accept_invalid_hostnames = false;  // "dangerousAcceptInvalidHostnames"
    std::optional<std::string> ca_file;     // "pelvarCaFile": a test build's own CA
    std::chrono::milliseconds first_delay{10'000};      // "pelvarFirstDelayMs"
    std::chrono::milliseconds interval{14'400'000};     // "pelvarIntervalMs"
    std::uint64_t package_limit = kDefaultPackageLimit;  // "pelvarMaxPackageBytes"
    nlohmann::json settings = nlohmann::json::object();  // the member as given
};

// The most a release manifest may hold: real ones are a few KiB.
inline constexpr std::uint64_t kManifestLimit = std::uint64_t{4} << 20;

// Reads the settings; an endpoint that is not https fails unless insecure transport is
// switched on. An empty endpoint list is allowed here and fails each check instead.
Result<UpdaterConfig> read_updater_config(const nlohmann::json& settings);

// The application's exit clean-up as the update facility runs it: after the package is
// written and before the installer starts.
using ExitCleanup = std::function<void(App)>;

// Managed state set up by UpdaterFacility: what every update cycle builds its updater from.
struct UpdaterState {
    UpdaterConfig config;
    std::shared_ptr<PackageInstaller> installer;
    ExitCleanup exit_cleanup;
};

// The update facility, set up when the app is built: a bad configuration fails start-up.
class UpdaterFacility : public Facility {
public:
    UpdaterFacility(std::shared_ptr<PackageInstaller> installer, ExitCleanup exit_cleanup);
    Status init(App& app) override;

private:
    std::shared_ptr<PackageInstaller> installer_;
    ExitCleanup exit_cleanup_;
};

// Called for every chunk received: its length and the announced size, if usable.
using ChunkHandler = std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)>;

// One set-up of the facility, for one cycle or one install.
class Updater {
public:
    Updater(UpdaterConfig config, std::string current_version_text, Semver current_version,
            std::shared_ptr<PackageInstaller> installer, std::function<void()> exit_cleanup,
            std::vector<std::string> restart_args = {});

    // nullopt when nothing newer is offered.
    Result<std::optional<Release>> check() const;
    // The package bytes, returned only once their signature has been verified.
    Result<std::vector<std::uint8_t>> download(const Release& release, const ChunkHandler& on_chunk) const;
    // `done` runs once, as PackageInstaller::install says; success means the caller
    // restarts the application.
    void install(const Release& release, std::span<const std::uint8_t> bytes, InstallDone done) const;

private:
    http::Options http_options(const char* accept) const;

    UpdaterConfig config_;
    std::string current_text_;
    Semver current_;
    std::shared_ptr<PackageInstaller> installer_;
    std::function<void()> exit_cleanup_;
    std::vector<std::string> restart_args_;
};

Result<Updater> setup_updater(App app);

}  // namespace pelvar
