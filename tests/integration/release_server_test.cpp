/*
 * Runs the updater's check and its package download against loopback HTTP and HTTPS servers. Most
 * tests build an Updater through make_updater, point it at canned manifests that ReleaseServer
 * picks by path, and compare the offered release or the error text. Server handlers run beside the
 * test, so the shared request records are guarded by a mutex, and routes are registered before a
 * server starts. The download test signs its packages with a key made on the spot, so accepted and
 * refused signatures both go through verification.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "support/release_fixtures.h"
#include "updates/updater.h"

namespace pelvar {
namespace {

using testing::LoopbackServer;

// The running copy as an AppImage on x86_64 Linux, whatever this test machine is.
struct FixedHost : PackageInstaller {
    // These three values decide the platform keys looked up in a manifest: "linux-x86_64-appimage"
    // first, then "linux-x86_64", as the "windows" row's error lists them.
    HostTarget host() const override { return {"linux", "x86_64", "appimage"}; }
    std::vector<PackageKind> installable() const override { return {PackageKind::appimage, PackageKind::deb}; }
    // Answers at once with a failure, so an install reached by mistake would show up instead of
    // waiting for an answer.
    void install(const InstallRequest&, InstallDone done) override { done(fail("not used here")); }
};

// The running version is 0.3.1, which is why a 0.3.2 manifest is an offer while 0.3.1 and
// 0.3.1-beta.1 are not. The check tests pass the placeholder key "k", because only a download
// needs a key that matches a signature.
Updater make_updater(std::vector<std::string> endpoints, const std::string& pubkey,
                     std::optional<std::string> ca_file = std::nullopt) {
    UpdaterConfig config;
    config.endpoints = std::move(endpoints);
    config.pubkey = pubkey;
    // Most loopback endpoints here are plain http, which the updater accepts only with this switch
    // on.
    config.insecure_transport = true;
    config.ca_file = std::move(ca_file);
    return Updater(config, "0.3.1", parse_semver("0.3.1").value(), std::make_shared<FixedHost>(), {});
}

// Puts url and signature under a single platform key rather than at the top level. Each braced
// pair that starts with a string becomes a key and its value, so the nested braces turn into
// nested objects.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return nlohmann::json{{"version", version},
                          {"pub_date", "2026-12-15T10:00:00Z"},
                          {"platforms", {{"linux-x86_64-appimage", {{"url", url}, {"signature", signature}}}}}}
        .dump();
}

// Answers fixed bodies by path and counts what was asked.
struct ReleaseServer {
    // The handler keeps a pointer to this object, so it must stay in place while requests can
    // arrive. The constructor also starts the server, so any other route on that server has to be
    // added before.
    explicit ReleaseServer(LoopbackServer& server) : server(server) {
        // The capture is the word before ".json": "/latest.json?v=0.3.1" gives "latest", since the
        // query is not part of the matched path.
        server.routes().Get(R"(/(\w+)\.json)", [this](const httplib::Request& req, httplib::Response& res) {
            std::string name = req.matches[1];
            std::lock_guard lock(mutex);
            ++hits[name];
            last_accept = req.get_header_value("Accept");
            last_agent = req.get_header_value("User-Agent");
            last_query = req.get_param_value("v");
            // One name stands for one kind of answer. "beta" sorts below 0.3.1 under semver,
            // "latest" has a leading v that the offer must not show, and a name without a branch
            // gets 418, a status used for nothing else.
            if (name == "none") res.status = 204;
            else if (name == "missing") res.status = 404;
            else if (name == "broken") res.status = 500;
            else if (name == "badjson") res.set_content("{\"version\":", "application/json");
            else if (name == "nourl") res.set_content(R"({"version":"0.3.2","signature":"s"})", "application/json");
            else if (name == "same") res.set_content(manifest("0.3.1", "https://r/p", "s"), "application/json");
            else if (name == "beta") res.set_content(manifest("0.3.1-beta.1", "https://r/p", "s"), "application/json");
            else if (name == "windows")
                res.set_content(R"({"version":"0.3.2","platforms":{"windows-x86_64":{"url":"https://r/w","signature":"s"}}})",
                                "application/json");
            else if (name == "latest") res.set_content(manifest("v0.3.2", "https://r/p.AppImage", "sig"), "application/json");
            else res.status = 418;
        });
        server.start();
    }
    // "unreachable" does not lead to this server at all; it stands for an endpoint whose request
    // fails in transport, before there is any status.
    std::string url(const std::string& name) {
        return name == "unreachable" ? testing::unreachable_url("/latest.json") : server.url("/" + name + ".json");
    }
    // A name never asked for is inserted with count 0, so callers can compare counts without a
    // special case.
    int hit(const std::string& name) {
        std::lock_guard lock(mutex);
        return hits[name];
    }
    LoopbackServer& server;
    std::mutex mutex;
    std::map<std::string, int> hits;
    // Overwritten by each matching request, so they describe the last one. The tests read them
    // without the lock, after check() has returned.
    std::string last_accept, last_agent, last_query;
};

// Endpoints are tried in order. A 404, a transport failure or a manifest without a url moves on to
// the next one, while a 204 or unparsable JSON ends the check there. If all fail, an earlier
// transport or manifest error is reported in preference to a later bad status; with bad statuses
// alone the general message appears.
TEST(ReleaseCheck, EndpointLoopRules) {
    LoopbackServer http;
    ReleaseServer release(http);
    struct Row {
        std::vector<std::string> endpoints;
        std::string outcome;  // "offer <version> <url>", "none", or the start of the failure
        // Endpoints that the loop must stop short of; their hit counts may not change during the
        // row.
        std::vector<std::string> not_asked;
    };
    // Stops before the port, which is not fixed; the comparison below is by prefix.
    std::string transport = "error sending request for url (http://127.0.0.1:";
    std::vector<Row> rows = {
        {{"latest"}, "offer 0.3.2 https://r/p.AppImage", {}},
        {{"none", "latest"}, "none", {"latest"}},
        {{"missing", "latest"}, "offer 0.3.2 https://r/p.AppImage", {}},
        {{"missing", "broken"}, "Could not fetch a valid release JSON from the remote", {}},
        {{"unreachable", "broken"}, transport, {}},
        {{"unreachable", "latest"}, "offer 0.3.2 https://r/p.AppImage", {}},
        {{"nourl", "latest"}, "offer 0.3.2 https://r/p.AppImage", {}},
        {{"nourl", "missing"}, "the `url` field was not set on the updater response", {}},
        {{"badjson", "latest"}, "[json.exception.parse_error", {"latest"}},
        {{"same"}, "none", {}},
        {{"beta"}, "none", {}},
        {{"windows"},
         "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
         "response `platforms` object",
         {}},
    };
    for (auto& row : rows) {
        std::vector<std::string> urls;
        // Hits add up over all rows on the one server. The first row has already asked "latest",
        // so the second must compare with the count at its own start, not with zero.
        std::map<std::string, int> before;
        for (auto& name : row.endpoints) urls.push_back(release.url(name));
        for (auto& name : row.not_asked) before[name] = release.hit(name);
        auto checked = make_updater(urls, "k").check();
        // A check has three results: a failure, success with an empty optional when there is
        // nothing to offer, and success with a release.
        std::string outcome = !checked.ok() ? checked.error()
                              : !checked.value() ? "none"
                                                 : "offer " + checked.value()->version_text + " " + checked.value()->url;
        EXPECT_TRUE(outcome.starts_with(row.outcome)) << row.endpoints[0] << ": " << outcome;
        for (auto& name : row.not_asked) EXPECT_EQ(release.hit(name), before[name]) << name;
    }
    EXPECT_EQ(release.last_accept, "application/json");
    EXPECT_EQ(release.last_agent, "pelvar-updater/0.3.1");
}

// Only the v parameter is recorded, so the current version is the value proven here; left
// unfilled, it would arrive as the literal placeholder.
TEST(ReleaseCheck, TemplatesFilledInTheAddress) {
    LoopbackServer http;
    ReleaseServer release(http);
    auto checked = make_updater({http.url("/latest.json?v={{current_version}}&t={{target}}-{{arch}}-{{bundle_type}}")}, "k").check();
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(release.last_query, "0.3.1");
}

// Both updaters ask the same server, so the CA file is the only difference between success and
// failure.
TEST(ReleaseCheck, HttpsWithTheTestCaOnly) {
    testing::TempDir dir;
    auto ca = testing::make_test_ca(dir.path);
    LoopbackServer https(ca);
    ReleaseServer release(https);
    auto trusted = make_updater({https.url("/latest.json")}, "k", ca.ca_cert.string()).check();
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(trusted.value()->version_text, "0.3.2");
    // Without the test CA the system store decides, and it does not know this server.
    auto untrusted = make_updater({https.url("/latest.json")}, "k").check();
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(untrusted.error().starts_with("error sending request for url (https://127.0.0.1:")) << untrusted.error();
}

TEST(PackageDownload, StatusChunksAndVerification) {
    testing::TempDir dir;
    auto key = testing::make_signing_key(dir.path, "release");
    std::string package = testing::fake_appimage(256 * 1024);
    std::string signature = testing::sign(key, package);
    std::atomic<int> pieces{0};

    LoopbackServer http;
    // Sends at most 32 KiB per call, and the server calls again with the advanced offset. The 256
    // KiB package takes 8 calls, and the pause between them lets the client see more than one
    // chunk.
    auto slow_piece = [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::size_t n = std::min<std::size_t>(length, 32 * 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        ++pieces;
        return sink.write(package.data() + offset, n);
    };
    http.routes().Get("/sized", [&](const httplib::Request& req, httplib::Response& res) {
        EXPECT_EQ(req.get_header_value("Accept"), "application/octet-stream");
        res.set_content_provider(package.size(), "application/octet-stream", slow_piece);
    });
    http.routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        // A chunked answer declares no length, so the provider has to end it with done() once the
        // offset reaches the package size. The client is then told no length either.
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= package.size()) {
                sink.done();
                return true;
            }
            return slow_piece(offset, package.size() - offset, sink);
        });
    });
    http.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Large and fast: the digest's thread falls behind the writer and faults pages in ahead.
    std::string large = testing::fake_appimage(5 * 1024 * 1024 + 3);
    // Leaves the first 16 bytes as they were and fills the rest by position. i * 131 alone would
    // repeat every 256 bytes; i / 4099 shifts the pattern, so misplaced blocks are noticed.
    for (std::size_t i = 16; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + i / 4099);
    http.routes().Get("/large", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(large.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Pieces of up to 1 MiB: five full ones and a last one of 3 bytes.
            return sink.write(large.data() + offset, std::min<std::size_t>(length, 1 << 20));
        });
    });
    http.start();

    struct Row {
        std::string path;
        std::string signature;
        // The length that every progress call must report; rows that expect an error do not get as
        // far as comparing it.
        std::optional<std::uint64_t> length;
        std::string error;
        const std::string* body = nullptr;  // the small package unless named
    };
    // The served bytes stay intact. The signature is made over a copy with one bit flipped past 3
    // MiB, so a match would mean that part was not covered by the digest.
    std::string changed_large = large;
    changed_large[3 * 1024 * 1024 + 5] ^= 1;
    std::vector<Row> rows = {
        {"/sized", signature, package.size(), ""},
        {"/chunked", signature, std::nullopt, ""},
        {"/sized", testing::sign(key, package, true), package.size(), ""},
        {"/missing", signature, std::nullopt, "`Download request failed with status: 404 Not Found`"},
        {"/sized", testing::sign(key, package + "x"), package.size(), "The signature verification failed"},
        {"/chunked", testing::sign(key, package + "x", true), std::nullopt, "The signature verification failed"},
        {"/large", testing::sign(key, large), large.size(), "", &large},
        {"/large", testing::sign(key, changed_large), large.size(), "The signature verification failed"},
        {"/large", testing::sign(key, large, true), large.size(), "", &large},
    };
    // download() takes its address from the Release, so this endpoint only completes the
    // configuration and has no route here.
    auto updater = make_updater({http.url("/none.json")}, key.pubkey_base64);
    for (auto& row : rows) {
        Release release{parse_semver("0.3.2").value(), "0.3.2", http.url(row.path), row.signature, {}, {}};
        std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
        // n is the size of one piece, not a running total; the sum below must come to the whole
        // body.
        auto bytes = updater.download(release, [&](std::size_t n, std::optional<std::uint64_t> length) {
            chunks.emplace_back(n, length);
        });
        if (!row.error.empty()) {
            EXPECT_EQ(bytes.ok() ? "" : bytes.error(), row.error) << row.path;
            continue;
        }
        ASSERT_TRUE(bytes.ok()) << row.path << ": " << bytes.error();
        const std::string& body = row.body ? *row.body : package;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary.
        EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == body) << row.path;
        EXPECT_GT(chunks.size(), 1u) << row.path;
        std::size_t total = 0;
        for (auto& [n, length] : chunks) {
            total += n;
            EXPECT_EQ(length, row.length) << row.path;
        }
        EXPECT_EQ(total, body.size()) << row.path;
    }
}

}  // namespace
}  // namespace pelvar

namespace pelvar {
namespace {

// Builds its configuration by hand because make_updater always allows insecure transport. The
// error has to name the https address first asked for, not the redirect's target.
TEST(ReleaseCheck, HttpsEndpointMayNotRedirectToHttp) {
    testing::TempDir dir;
    auto ca = testing::make_test_ca(dir.path);
    LoopbackServer http;
    ReleaseServer release(http);
    LoopbackServer https(ca);
    https.routes().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(http.url("/latest.json"));
    });
    https.start();
    UpdaterConfig config;
    config.endpoints = {https.url("/latest.json")};
    config.pubkey = "k";
    config.ca_file = ca.ca_cert.string();
    Updater strict(config, "0.3.1", parse_semver("0.3.1").value(), std::make_shared<FixedHost>(), {});
    auto refused = strict.check();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("error sending request for url (https://127.0.0.1:")) << refused.error();
    // With insecure transport allowed (test builds), the hop to http is followed.
    config.insecure_transport = true;
    // Only the transport switch differs from the strict updater; the CA is still needed for the
    // first hop.
    Updater relaxed(config, "0.3.1", parse_semver("0.3.1").value(), std::make_shared<FixedHost>(), {});
    auto followed = relaxed.check();
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(followed.value()->version_text, "0.3.2");
}

}  // namespace
}  // namespace pelvar
