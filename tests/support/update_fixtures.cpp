/*
 * Sets up a whole update run inside one test process. A test puts package bytes and publishes a
 * manifest in Releases, whose handlers read both on the server's threads under one mutex. CycleApp
 * then runs a cycle on a worker while the calling thread pumps the shell, and the listener stores
 * pushed records in Seen for take and raw. RecordingInstaller stands at the end of the path and
 * keeps the bytes it is handed.
 */
#include "support/update_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/app/managed_state.h"
#include "updates/update_cycle.h"
#include "updates/updater.h"

namespace pelvar::testing {

using nlohmann::json;

Releases::Releases() {
    server.routes().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // Counted before the check below, so a request answered with 404 counts too.
        ++manifest_requests;
        if (manifest.empty()) res.status = 404;
        else res.set_content(manifest, "application/json");
    });
    // The name may hold only letters, digits and underscores; a dot or dash in it means this route
    // does not match.
    server.routes().Get(R"(/pkg/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        std::string bytes;
        {
            std::lock_guard lock(mutex);
            if (!packages.count(name)) {
                res.status = 404;
                return;
            }
            // Copied under the lock, so a later put cannot change a download already running.
            bytes = packages[name];
        }
        // The providers below run after this handler has returned, so they share ownership of the
        // bytes.
        auto body = std::make_shared<std::string>(bytes);
        // Paces the download: at most 16 KiB after each 10 ms pause. A body of 40000 bytes goes
        // out as 16384, 16384 and 7232.
        auto piece = [body](std::size_t offset, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return sink.write(body->data() + offset, std::min<std::size_t>(body->size() - offset, 16 * 1024));
        };
        // With this query parameter the response carries no total length, so the client learns the
        // size only when the body ends.
        if (req.has_param("chunked")) {
            res.set_chunked_content_provider("application/octet-stream", [body, piece](std::size_t offset, httplib::DataSink& sink) {
                // Without done the library would keep asking for more data and the response would
                // not end.
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return piece(offset, sink);
            });
        } else {
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return piece(offset, sink);
                                     });
        }
    });
    server.start();
}

void Releases::publish(const std::string& version, const std::string& package_path, const std::string& signature) {
    // Takes no lock here: publish_url locks the mutex, which is not recursive.
    publish_url(version, server.url(package_path), signature);
}

void Releases::publish_url(const std::string& version, const std::string& package_url, const std::string& signature) {
    std::lock_guard lock(mutex);
    manifest = json{{"version", version},
                    {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}}
                   .dump();
}

void Releases::put(const std::string& name, const std::string& bytes) {
    std::lock_guard lock(mutex);
    packages[name] = bytes;
}

HostTarget RecordingInstaller::host() const { return {"linux", "x86_64", std::nullopt}; }

std::vector<PackageKind> RecordingInstaller::installable() const { return {PackageKind::appimage, PackageKind::deb}; }

void RecordingInstaller::install(const InstallRequest& request, InstallDone done) {
    Status outcome = ok();
    {
        // The lock ends with this block because record takes the same mutex. The bytes are kept
        // even when the result is a failure, while the steps are recorded only on success.
        std::lock_guard lock(mutex);
        installed.emplace_back(request.bytes.begin(), request.bytes.end());
        outcome = result;
    }
    if (outcome) {
        record("package written");
        record("installer started");
    }
    done(outcome);
}

void RecordingInstaller::record(const std::string& step) {
    std::lock_guard lock(mutex);
    steps.push_back(step);
}

Settings updater_settings(const std::vector<std::string>& endpoints, const std::string& pubkey, json extra) {
    Settings settings = embedded_settings();
    json updater = {{"endpoints", endpoints}, {"pubkey", pubkey}, {"dangerousInsecureTransportProtocol", true}};
    // Keys in extra replace those above, so a test can override the endpoints or the key as well
    // as add settings.
    updater.update(extra);
    settings.facilities["updater"] = updater;
    return settings;
}

CycleApp::CycleApp(const Settings& settings, std::shared_ptr<PackageInstaller> installer) : shell(settings) {
    App& app = shell.app;
    // Looking up a state that is not managed is fatal, so both are registered before anything asks
    // for them.
    app.manage<Updates>();
    app.manage<RestartItem>();
    app.state<RestartItem>().item_id = "restart-update";
    UpdaterFacility facility(std::move(installer), [](App a) { a.run_exit_cleanup(); });
    auto started = facility.init(app);
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    initialize_update_status(app);
    WindowConfig main;
    main.label = "main";
    (void)shell.backend->create_window(main);
    app.listen(kUpdateStateEvent, [seen = seen](const std::string& payload) {
        std::lock_guard lock(seen->mutex);
        seen->pushes.push_back(json::parse(payload));
        seen->raw.push_back(payload);
    });
}

UpdateStatus CycleApp::cycle() {
    // The async policy forces a real thread; a deferred task would never report ready to the poll
    // below.
    auto done = std::async(std::launch::async, [this] { return run_update_cycle(shell.app); });
    shell.backend->pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              std::chrono::seconds(60));
    // Handles what was still queued when the cycle ended, so its last records can be taken once
    // this returns.
    shell.backend->pump();
    return done.get();
}

std::vector<json> CycleApp::take() {
    std::lock_guard lock(seen->mutex);
    auto out = seen->pushes;
    // Each call hands out only the records since the previous one; raw keeps the full history.
    seen->pushes.clear();
    return out;
}

std::vector<std::string> CycleApp::raw() {
    std::lock_guard lock(seen->mutex);
    return seen->raw;
}

std::vector<std::string> CycleApp::statuses(const std::vector<json>& records) {
    std::vector<std::string> out;
    for (auto& r : records)
        if (out.empty() || out.back() != r["status"]) out.push_back(r["status"]);
    return out;
}

std::optional<std::string> CycleApp::pending_bytes() {
    auto& updates = shell.app.state<Updates>();
    std::lock_guard lock(updates.pending_mutex);
    // No pending update gives nullopt, which differs from a pending one with zero bytes.
    if (!updates.pending) return std::nullopt;
    return std::string(updates.pending->bytes.begin(), updates.pending->bytes.end());
}

}  // namespace pelvar::testing
