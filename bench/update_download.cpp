// Download + verification of a large signed package from a loopback server through the
// update facility, with the update cycle's push for every chunk, beside `curl -o /dev/null`
// and `minisign -V` on the same file. The two run alternately, several times; the medians
// and their ratio are printed. Prints figures only.
//   bench_update [MiB] [runs]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "support/recording_shell.h"
#include "support/release_fixtures.h"
#include "updates/minisign.h"
#include "updates/update_cycle.h"
#include "updates/update_status.h"
#include "updates/updater.h"

namespace {

using namespace pelvar;
using Clock = std::chrono::steady_clock;

long peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct FixedHost : PackageInstaller {
    HostTarget host() const override { return {"linux", "x86_64", "appimage"}; }
    std::vector<PackageKind> installable() const override { return {PackageKind::appimage}; }
    void install(const InstallRequest&, InstallDone done) override { done(ok()); }
};

struct ProgramRun {
    double seconds = 0;
    std::size_t chunks = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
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
    // One signature, made the way releases are, for both the program and minisign -V.
    testing::run_command("minisign -S -s '" + key.secret.string() + "' -m '" + file.string() + "'");
    std::string signature = testing::base64(testing::read_file(file.string() + ".minisig"));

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

    // The program as the update cycle runs it: the download on a worker, one record push for
    // every chunk, the event loop (here this thread) carrying out the posted evaluations.
    testing::RecordingShell shell;
    shell.app.manage<Updates>();
    initialize_update_status(shell.app);
    WindowConfig main_window;
    main_window.label = "main";
    (void)shell.backend->create_window(main_window);
    auto program = [&]() -> ProgramRun {
        ProgramRun run;
        auto start = Clock::now();
        // Set by the loop once it has carried out every push of the download.
        bool ended = false;
        auto done = std::async(std::launch::async, [&] {
            DownloadProgress progress(shell.app);
            auto bytes = updater.download(release, [&](std::size_t chunk, std::optional<std::uint64_t> length) {
                ++run.chunks;
                progress.received(chunk, length);
            });
            // The cycle's closing push.
            if (bytes)
                set_update_status(shell.app, [](UpdateStatus& s) {
                    s.status = "downloaded";
                    s.progress = 100;
                });
            shell.backend->post([&ended] { ended = true; });
            return bytes;
        });
        shell.backend->pump_until([&] { return ended; }, std::chrono::minutes(5));
        auto bytes = done.get();
        shell.backend->pump();
        run.seconds = seconds_since(start);
        if (!bytes) {
            std::fprintf(stderr, "download failed: %s\n", bytes.error().c_str());
            std::exit(1);
        }
        shell.backend->recording_window("main")->calls.clear();
        return run;
    };
    struct ReferenceRun {
        double curl = 0, minisign = 0;
    };
    auto reference = [&] {
        ReferenceRun run;
        auto start = Clock::now();
        testing::run_command("curl -sf -o /dev/null '" + server.url("/package") + "'");
        run.curl = seconds_since(start);
        start = Clock::now();
        testing::run_command("minisign -Vq -p '" + key.public_file.string() + "' -m '" + file.string() + "'");
        run.minisign = seconds_since(start);
        return run;
    };

    // The machine's load beside the figures: other work on the same cores moves them.
    std::string load = testing::read_file("/proc/loadavg");
    std::size_t third_space = load.find(' ', load.find(' ', load.find(' ') + 1) + 1);
    std::printf("%zu MiB package, %d runs, program and reference alternately (load average %s)\n", megabytes, runs,
                load.substr(0, third_space).c_str());
    std::vector<double> program_s, reference_s, curl_s, minisign_s, ratios;
    std::size_t chunks = 0;
    for (int i = 0; i < runs; ++i) {
        ProgramRun p;
        ReferenceRun r;
        // Alternate which goes first, so neither always finds the caches as the other left them.
        if (i % 2 == 0) {
            p = program();
            r = reference();
        } else {
            r = reference();
            p = program();
        }
        double together = r.curl + r.minisign;
        chunks = p.chunks;
        program_s.push_back(p.seconds);
        reference_s.push_back(together);
        curl_s.push_back(r.curl);
        minisign_s.push_back(r.minisign);
        ratios.push_back(p.seconds / together);
        std::printf("  run %d: program %.3f s (%zu chunks, as many pushes); curl %.3f s + minisign -V %.3f s = %.3f s; "
                    "ratio %.2fx\n",
                    i + 1, p.seconds, p.chunks, r.curl, r.minisign, together, p.seconds / together);
    }
    double program_median = median(program_s), reference_median = median(reference_s);
    std::printf("program (download, %zu pushes, verification): median %.3f s (%.0f MiB/s), peak RSS %ld MiB\n", chunks,
                program_median, megabytes / program_median, peak_rss_mib());
    std::printf("reference (curl -o /dev/null, then minisign -V): median %.3f s (curl %.3f s, minisign %.3f s)\n",
                reference_median, median(curl_s), median(minisign_s));
    std::printf("ratio: %.2fx of the medians; per run %.2fx to %.2fx, median %.2fx (goal <= 1.05x)\n",
                program_median / reference_median, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median(ratios));

    auto bytes = testing::read_file(file);
    auto start = Clock::now();
    auto verified = verify_minisign(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                    signature, key.pubkey_base64);
    std::printf("signature verification alone, in the program: %.3f s (%s)\n", seconds_since(start),
                verified.ok() ? "verified" : verified.error().c_str());

    // What one push costs the program (lock, record copy, JSON, queued script, event); the
    // web view's own share is measured by the end-to-end run, not here.
    const int pushes = 20000;
    start = Clock::now();
    for (int i = 0; i < pushes; ++i)
        set_update_status(shell.app, [i](UpdateStatus& s) { s.progress = static_cast<std::uint32_t>(i % 101); });
    double push = seconds_since(start);
    std::printf("pushes: %d in %.3f s (%.0f per second, program side only)\n", pushes, push, pushes / push);
    return 0;
}
