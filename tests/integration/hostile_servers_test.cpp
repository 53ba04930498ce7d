// Servers that answer too much or try to leave https: bounded bodies and refused downgrades,
// with loopback servers, the real client and the update facility.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "shell/net/http_client.h"
#include "support/release_fixtures.h"
#include "updates/updater.h"

namespace pelvar {
namespace {

using testing::LoopbackServer;

// A host that is always Linux x86_64, with its optional third field left empty, so the updater can
// choose a package without a platform installer. The tests here only check and download; install()
// reports a failure through its callback at once, so no test can install by mistake.
struct FixedHost : PackageInstaller {
    HostTarget host() const override { return {"linux", "x86_64", std::nullopt}; }
    std::vector<PackageKind> installable() const override { return {PackageKind::appimage, PackageKind::deb}; }
    void install(const InstallRequest&, InstallDone done) override { done(fail("not used here")); }
};

// Serves `size` bytes of 'x' at `path`, announced by Content-Length or chunked.
struct BigBody {
    // Only registers a route, so it has to run before the server starts taking requests. The
    // handler copies `size` and `announced`, and the object itself keeps nothing.
    BigBody(LoopbackServer& server, const std::string& path, std::size_t size, bool announced) {
        server.routes().Get(path, [size, announced](const httplib::Request&, httplib::Response& res) {
            // Sends at most 64 KiB from `offset`: a body of 300 KiB goes out as four full pieces
            // and one of 44 KiB. `offset` must not pass `size`, as the subtraction is unsigned.
            auto piece = [size](std::size_t offset, httplib::DataSink& sink) {
                std::string chunk(std::min<std::size_t>(64 * 1024, size - offset), 'x');
                // The write's result is handed back, so a client that hangs up at its bound ends
                // the transfer.
                return sink.write(chunk.data(), chunk.size());
            };
            if (announced) {
                // The library sends `size` as Content-Length and stops asking once that many bytes
                // are written, so this form needs no end test.
                res.set_content_provider(size, "application/octet-stream",
                                         [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             return piece(offset, sink);
                                         });
            } else {
                res.set_chunked_content_provider("application/octet-stream",
                                                 [piece, size](std::size_t offset, httplib::DataSink& sink) {
                                                     // A chunked body has no announced end. The provider
                                                     // has to call done() at `size`, or the library would
                                                     // keep asking for more.
                                                     if (offset >= size) {
                                                         sink.done();
                                                         return true;
                                                     }
                                                     return piece(offset, sink);
                                                 });
            }
        });
    }
};

// A server that must receive nothing: it counts every request.
struct Untouched {
    Untouched() {
        // The pattern takes a GET of whatever path. It answers 200 with a valid JSON body, so a
        // client that is allowed to follow a redirect here succeeds.
        server.routes().Get(R"(.*)", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content("{}", "application/json");
        });
        server.start();
    }
    LoopbackServer server;
    // Raised on the server's threads and read by the test, hence atomic.
    std::atomic<int> requests{0};
};

// The bound is 100 KiB (102400 bytes). The two bodies of 300 KiB (307200 bytes) break it in
// different ways, one by its header and one while being read; a body of exactly 100 KiB passes, so
// the bound is inclusive.
TEST(HostileServers, BodiesPastTheBoundStopWithAText) {
    LoopbackServer server;
    BigBody announced(server, "/announced", 300 * 1024, true);
    BigBody chunked(server, "/chunked", 300 * 1024, false);
    BigBody fits(server, "/fits", 100 * 1024, true);
    server.start();
    struct Row {
        std::string path;
        std::string outcome;  // the failure, or the number of bytes received
    };
    std::vector<Row> rows = {
        {"/announced", "resposta grande demais: o servidor anuncia 307200 bytes, e o limite é 102400"},
        {"/chunked", "resposta grande demais: passa de 102400 bytes"},
        {"/fits", "102400"},
    };
    for (auto& row : rows) {
        http::Options options;
        options.max_body = 100 * 1024;
        std::size_t received = 0;
        bool saw_head = false;
        // The assignment in the head handler both records the call and yields the `true` that it
        // returns.
        auto got = http::get(
            server.url(row.path), options,
            [&](const http::Head&) { return saw_head = true; },
            [&](std::span<const std::uint8_t> chunk) { received += chunk.size(); });
        // One column serves both ends: the byte count when the request succeeds, the error text
        // when it fails.
        EXPECT_EQ(got ? std::to_string(received) : got.error(), row.outcome) << row.path;
        // The handler never holds more than the bound; an announced excess never reaches it.
        EXPECT_LE(received, 100u * 1024) << row.path;
        // Content-Length alone decides this case, so the request fails before the head handler is
        // called.
        if (row.path == "/announced") {
            EXPECT_FALSE(saw_head);
        }
    }
}

// Makes the same request twice, changing only `insecure_transport`, so the option alone accounts
// for the difference.
TEST(HostileServers, HttpsNeverLeadsToHttpWithoutInsecureTransport) {
    testing::TempDir dir;
    auto ca = testing::make_test_ca(dir.path);
    // The variable does not hide the namespace of the same name: before `::` only namespaces and
    // types are looked up, so `http::get` below still resolves.
    Untouched http;
    LoopbackServer https(ca);
    https.routes().Get("/go", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(http.server.url("/landing"));
    });
    https.start();

    http::Options options;
    // The loopback certificate comes from the test's own authority. Without this the handshake
    // would fail and the redirect would never be seen.
    options.ca_file = ca.ca_cert.string();
    auto refused = http::get(https.url("/go"), options, {}, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "redirecionamento recusado: " + https.url("/go") + " leva a " +
                                   http.server.url("/landing") + ", que não usa https");
    // A count of zero shows that the refusal comes before a request is sent to the http address,
    // not after its answer.
    EXPECT_EQ(http.requests, 0);

    options.insecure_transport = true;
    // The counterpart of the refusal: the http server is reachable and does count, so the zero
    // above means something.
    EXPECT_TRUE(http::get(https.url("/go"), options, {}, {}).ok());
    EXPECT_EQ(http.requests, 1);
}

// The update facility over https with insecure transport off: the manifest may not be
// redirected to http, the package may not be named or redirected to http, and both are
// bounded.
TEST(HostileServers, UpdatesStayOnHttpsAndWithinTheirBounds) {
    testing::TempDir dir;
    auto ca = testing::make_test_ca(dir.path);
    auto key = testing::make_signing_key(dir.path, "release");
    Untouched http;
    LoopbackServer https(ca);
    // Guards `package_url`, which the test writes and the manifest handler reads on a server
    // thread.
    std::mutex mutex;
    std::string package_url;
    https.routes().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // 0.3.2 is above the running 0.3.1, so check() finds a release. The signature plays no
        // part in the expected outcomes, which are all refusals by address or size.
        res.set_content(nlohmann::json{{"version", "0.3.2"}, {"url", package_url}, {"signature", "s"}}.dump(),
                        "application/json");
    });
    https.routes().Get("/moved.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(http.server.url("/latest.json"));
    });
    https.routes().Get("/moved-package", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(http.server.url("/package"));
    });
    // 5 MiB, above the manifest bound of 4194304 bytes named in the expected error. Being chunked,
    // it is only found too large while it is read.
    BigBody big_manifest(https, "/big.json", 5 << 20, false);
    BigBody announced_package(https, "/announced-package", 300 * 1024, true);
    BigBody chunked_package(https, "/chunked-package", 300 * 1024, false);
    https.start();

    // Builds a new updater for each call. `package_limit` bounds packages only: the manifest of
    // /big.json is still measured against 4194304.
    auto updater = [&](const std::string& endpoint) {
        UpdaterConfig config;
        config.endpoints = {https.url(endpoint)};
        config.pubkey = key.pubkey_base64;
        config.ca_file = ca.ca_cert.string();
        config.package_limit = 100 * 1024;
        return Updater(config, "0.3.1", parse_semver("0.3.1").value(), std::make_shared<FixedHost>(), {});
    };
    auto check_error = [&](const std::string& endpoint) {
        auto checked = updater(endpoint).check();
        return checked ? std::string("(no failure)") : checked.error();
    };
    // Goes through a real check first, because the release to download, with its address, comes
    // from the manifest.
    auto download_error = [&](const std::string& url) {
        {
            // The lock must be released before check(): the manifest handler takes the same mutex
            // on another thread, and the request would wait for it without end.
            std::lock_guard lock(mutex);
            package_url = url;
        }
        auto checked = updater("/latest.json").check();
        // A failed check and a check that finds nothing newer both end here, so neither can pass
        // for a download error.
        if (!checked || !checked.value()) return std::string("(no release)");
        auto bytes = updater("/latest.json").download(**checked, {});
        return bytes ? std::string("(no failure)") : bytes.error();
    };
    const std::string sending = "error sending request for url (";

    EXPECT_EQ(check_error("/moved.json"), sending + https.url("/moved.json") + "): redirecionamento recusado: " +
                                              https.url("/moved.json") + " leva a " + http.server.url("/latest.json") +
                                              ", que não usa https");
    EXPECT_EQ(check_error("/big.json"),
              sending + https.url("/big.json") + "): resposta grande demais: passa de 4194304 bytes");
    // This text lacks the `sending` prefix: the address itself is refused and no request goes out.
    // In the next case the address is https and passes, and the refusal comes from the redirect.
    EXPECT_EQ(download_error(http.server.url("/package")),
              "pacote recusado: o endereço " + http.server.url("/package") + " não usa https");
    EXPECT_EQ(download_error(https.url("/moved-package")),
              sending + https.url("/moved-package") + "): redirecionamento recusado: " + https.url("/moved-package") +
                  " leva a " + http.server.url("/package") + ", que não usa https");
    EXPECT_EQ(download_error(https.url("/announced-package")),
              sending + https.url("/announced-package") +
                  "): resposta grande demais: o servidor anuncia 307200 bytes, e o limite é 102400");
    EXPECT_EQ(download_error(https.url("/chunked-package")),
              sending + https.url("/chunked-package") + "): resposta grande demais: passa de 102400 bytes");
    // Covers all the cases above: neither the manifest nor a package was ever asked for over http.
    EXPECT_EQ(http.requests, 0);
}

TEST(HostileServers, PackageBoundIsASetting) {
    struct Row {
        nlohmann::json value;
        std::string outcome;
    };
    // Null leaves the setting out and shows the default, 1073741824 bytes (1 GiB). Zero is
    // refused, and so is "1", since a string does not count as a number.
    std::vector<Row> rows = {
        {nullptr, "1073741824"},
        {2048, "2048"},
        {0, "invalid updater setting `pelvarMaxPackageBytes`: expected a positive number of bytes"},
        {"1", "invalid updater setting `pelvarMaxPackageBytes`: expected a positive number of bytes"},
    };
    for (auto& row : rows) {
        nlohmann::json settings = {{"endpoints", {"https://r/latest.json"}}, {"pubkey", "k"}};
        // A null row must omit the key rather than store a JSON null, which would be a different
        // input.
        if (!row.value.is_null()) settings["pelvarMaxPackageBytes"] = row.value;
        auto config = read_updater_config(settings);
        EXPECT_EQ(config ? std::to_string(config->package_limit) : config.error(), row.outcome) << row.value;
    }
}

}  // namespace
}  // namespace pelvar
