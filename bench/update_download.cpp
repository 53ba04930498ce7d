// Download + verification of a large signed package from a loopback server through the
// update facility, beside curl and minisign on the same file. Prints figures only.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "support/recording_shell.h"
#include "support/release_fixtures.h"
#include "updates/minisign.h"
#include "updates/update_status.h"
#include "updates/updater.h"

namespace {

using namespace pelvar;
using Clock = std::chrono::steady_clock;

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct FixedHost : PackageInstaller {
    HostTarget host() const override { return {"linux", "x86_64", "appimage"}; }
    std::vector<PackageKind> installable() const override { return {PackageKind::appimage}; }
    void install(const InstallRequest&, InstallDone done) override { done(ok()); }
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    testing::TempDir dir;
    auto key = testing::make_signing_key(dir.path, "bench");

    std::string package = testing::fake_appimage(megabytes << 20);
    std::mt19937_64 random(7);
    for (std::size_t i = 16; i + 8 <= package.size(); i += 8) {
        std::uint64_t r = random();
        std::memcpy(package.data() + i, &r, 8);
    }
    auto file = dir.path / "package.AppImage";
    testing::write_file(file, package);
    std::string signature = testing::sign(key, package);
    std::system(("minisign -S -s '" + key.secret.string() + "' -m '" + file.string() + "' >/dev/null").c_str());

    testing::LoopbackServer server;
    server.routes().Get("/package", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(package.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(package.data() + offset, std::min<std::size_t>(length, 1 << 20));
        });
    });
    server.start();

    UpdaterConfig config;
    config.endpoints = {server.url("/latest.json")};
    config.pubkey = key.pubkey_base64;
    config.insecure_transport = true;
    Updater updater(config, "0.3.1", parse_semver("0.3.1").value(), std::make_shared<FixedHost>(), {});
    Release release{parse_semver("0.3.2").value(), "0.3.2", server.url("/package"), signature, {}, {}};

    long rss_before = peak_rss_kib();
    std::size_t chunks = 0;
    auto start = Clock::now();
    auto bytes = updater.download(release, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; });
    double facility = seconds_since(start);
    if (!bytes) {
        std::fprintf(stderr, "download failed: %s\n", bytes.error().c_str());
        return 1;
    }
    long rss_after = peak_rss_kib();
    std::printf("facility: %zu MiB downloaded and verified in %.2f s (%.0f MiB/s), %zu chunks, "
                "peak RSS %ld MiB (%ld MiB before, the package itself is %zu MiB in the test)\n",
                megabytes, facility, megabytes / facility, chunks, rss_after / 1024, rss_before / 1024, megabytes);

    start = Clock::now();
    auto verified = verify_minisign(bytes.value(), signature, key.pubkey_base64);
    std::printf("of which signature verification alone: %.2f s (%s)\n", seconds_since(start),
                verified.ok() ? "verified" : verified.error().c_str());

    start = Clock::now();
    std::system(("curl -s -o /dev/null '" + server.url("/package") + "'").c_str());
    double curl = seconds_since(start);
    start = Clock::now();
    std::system(("minisign -Vq -p '" + key.public_file.string() + "' -m '" + file.string() + "'").c_str());
    double minisign = seconds_since(start);
    std::printf("curl -o /dev/null: %.2f s (%.0f MiB/s); minisign -V: %.2f s; together %.2f s\n", curl,
                megabytes / curl, minisign, curl + minisign);

    // What one push per chunk costs the program (record copy, JSON, queued script, event);
    // the web view's own share is measured by the end-to-end run, not here.
    testing::RecordingShell shell;
    shell.app.manage<Updates>();
    WindowConfig main;
    main.label = "main";
    (void)shell.backend->create_window(main);
    const int pushes = 20000;
    start = Clock::now();
    for (int i = 0; i < pushes; ++i)
        set_update_status(shell.app, [i](UpdateStatus& s) { s.progress = static_cast<std::uint32_t>(i % 101); });
    double push = seconds_since(start);
    std::printf("pushes: %d in %.3f s (%.0f per second, program side only)\n", pushes, push, pushes / push);
    return 0;
}
