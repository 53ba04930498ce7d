/*
 * Reads the updater settings and, from them, builds updaters that look for a release, download its
 * package and install it. The facility stores the checked configuration as managed state;
 * setup_updater must run after that and gives each caller an updater with its own copy. A check
 * tries the endpoints in order and yields a release, or an empty value when there is nothing
 * newer. That release goes to the download, which returns bytes only after their signature is
 * verified, and the bytes then go to the install.
 */
#include "updates/updater.h"

#include <algorithm>

#include "shell/app/platform.h"
#include "shell/net/http_status.h"
#include "updates/download_rules.h"
#include "updates/endpoint_url.h"
#include "updates/manifest.h"
#include "updates/minisign.h"
#include "updates/package_format.h"
#include "updates/trailing_digest.h"

namespace pelvar {

namespace {

using nlohmann::json;

// A missing or null switch counts as off, while any other non-boolean, such as the text `true`, is
// a failure.
Result<bool> read_switch(const json& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return false;
    if (!it->is_boolean()) return fail(std::string("invalid updater setting `") + key + "`: expected a boolean");
    return it->get<bool>();
}

// Missing gives an empty optional, so the caller keeps the default delay; a null, a fraction such
// as 1.5 or a negative number is a failure. Zero is accepted.
Result<std::optional<std::chrono::milliseconds>> read_delay(const json& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end()) return std::optional<std::chrono::milliseconds>();
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
        return fail(std::string("invalid updater setting `") + key + "`: expected milliseconds");
    return std::optional(std::chrono::milliseconds(it->get<std::int64_t>()));
}

// Empty when there is no colon, which then does not equal `https`. The lambda takes unsigned char
// because std::tolower is undefined for negative values other than EOF.
std::string scheme_of(const std::string& url) {
    std::size_t colon = url.find(':');
    if (colon == std::string::npos) return "";
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The update facility's display text for a request that got no usable response.
std::string request_failure(const std::string& url, const std::string& client_error) {
    return "error sending request for url (" + url + "): " + client_error;
}

}  // namespace

Result<UpdaterConfig> read_updater_config(const json& settings) {
    UpdaterConfig config;
    if (settings.is_null()) return fail("the updater has no settings");
    if (!settings.is_object()) return fail("invalid updater settings: expected an object");
    // The whole object is kept as well, because install passes it on to the package installer.
    config.settings = settings;

    // A missing or null list is accepted and leaves no endpoints; setup_updater then refuses, so
    // the failure comes with the first use rather than here.
    if (auto it = settings.find("endpoints"); it != settings.end() && !it->is_null()) {
        if (!it->is_array()) return fail("invalid updater setting `endpoints`: expected a list of addresses");
        for (auto& endpoint : *it) {
            if (!endpoint.is_string()) return fail("invalid updater setting `endpoints`: expected a list of addresses");
            config.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string()) return fail("invalid updater setting `pubkey`: expected a string");
    config.pubkey = pubkey->get<std::string>();

    for (auto [key, field] : {std::pair{"dangerousInsecureTransportProtocol", &config.insecure_transport},
                              std::pair{"dangerousAcceptInvalidCerts", &config.accept_invalid_certs},
                              std::pair{"dangerousAcceptInvalidHostnames", &config.accept_invalid_hostnames}}) {
        auto value = read_switch(settings, key);
        if (!value) return fail(value.error());
        *field = value.value();
    }
    if (auto it = settings.find("pelvarCaFile"); it != settings.end()) {
        if (!it->is_string()) return fail("invalid updater setting `pelvarCaFile`: expected a path");
        config.ca_file = it->get<std::string>();
    }
    if (auto it = settings.find("pelvarMaxPackageBytes"); it != settings.end()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() <= 0)
            return fail("invalid updater setting `pelvarMaxPackageBytes`: expected a positive number of bytes");
        config.package_limit = it->get<std::uint64_t>();
    }
    auto first = read_delay(settings, "pelvarFirstDelayMs");
    if (!first) return fail(first.error());
    if (first.value()) config.first_delay = *first.value();
    auto interval = read_delay(settings, "pelvarIntervalMs");
    if (!interval) return fail(interval.error());
    if (interval.value()) config.interval = *interval.value();

    if (!config.insecure_transport) {
        for (auto& endpoint : config.endpoints)
            if (scheme_of(endpoint) != "https")
                return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
    return config;
}

UpdaterFacility::UpdaterFacility(std::shared_ptr<PackageInstaller> installer, ExitCleanup exit_cleanup)
    : installer_(std::move(installer)), exit_cleanup_(std::move(exit_cleanup)) {}

Status UpdaterFacility::init(App& app) {
    auto config = read_updater_config(app.settings().facility_settings("updater"));
    if (!config) return fail(config.error());
    app.manage<UpdaterState>(UpdaterState{std::move(config.value()), installer_, exit_cleanup_});
    return ok();
}

Result<Updater> setup_updater(App app) {
    const auto& facility = app.state<UpdaterState>();
    if (facility.config.endpoints.empty()) return fail("Updater does not have any endpoints set.");
    auto current = parse_semver(app.version());
    if (!current) return fail(current.error());
    std::function<void()> exit_cleanup;
    // Wrapped only when set: otherwise the wrapper would look callable while holding an empty
    // function, and calling that throws. Both captures are by value, so the wrapper does not refer
    // back to the facility state.
    if (facility.exit_cleanup) exit_cleanup = [cleanup = facility.exit_cleanup, app] { cleanup(app); };
    return Updater(facility.config, app.version(), current.value(), facility.installer,
                   std::move(exit_cleanup), app.restart_arguments());
}

Updater::Updater(UpdaterConfig config, std::string current_version_text, Semver current_version,
                 std::shared_ptr<PackageInstaller> installer, std::function<void()> exit_cleanup,
                 std::vector<std::string> restart_args)
    : config_(std::move(config)),
      current_text_(std::move(current_version_text)),
      current_(std::move(current_version)),
      installer_(std::move(installer)),
      exit_cleanup_(std::move(exit_cleanup)),
      restart_args_(std::move(restart_args)) {}

// Shared by check and download, so both follow the same certificate and transport settings; each
// then sets its own `max_body`.
http::Options Updater::http_options(const char* accept) const {
    http::Options options;
    options.user_agent = "pelvar-updater/" + current_text_;
    options.headers.push_back(std::string("Accept: ") + accept);
    options.accept_invalid_certs = config_.accept_invalid_certs;
    options.accept_invalid_hostnames = config_.accept_invalid_hostnames;
    options.ca_file = config_.ca_file;
    options.insecure_transport = config_.insecure_transport;
    return options;
}

// Three outcomes: a release, an empty optional for nothing newer, or a failure. The first endpoint
// to give a readable manifest decides, even if its version is not newer, and later ones are not
// asked.
Result<std::optional<Release>> Updater::check() const {
    HostTarget host = installer_->host();
    EndpointValues values{current_text_, host.os, host.arch, host.bundle_kind.value_or("unknown")};
    http::Options options = http_options("application/json");
    options.max_body = kManifestLimit;

    std::optional<std::string> remembered;
    std::optional<ReleaseManifest> manifest;
    for (auto& endpoint : config_.endpoints) {
        auto url = build_endpoint_url(endpoint, values);
        if (!url) return fail(url.error());
        std::string body;
        auto head = http::get(
            url.value(), options,
            // Only a 2xx answer other than 204 has a body worth reading.
            [](const http::Head& h) { return is_success(h.status) && h.status != 204; },
            [&body](std::span<const std::uint8_t> chunk) { body.append(chunk.begin(), chunk.end()); });
        if (!head) {
            // Kept, not returned, so the next endpoint gets its turn; it is reported only if no
            // later endpoint settles the check.
            remembered = request_failure(url.value(), head.error());
            continue;
        }
        // Leaves `remembered` alone: if the first endpoint is unreachable and the second answers
        // 404, the check fails with the first one's message. If both answer 404, the general
        // message after the loop is used.
        if (!is_success(head->status)) continue;
        // 204 ends the check at once as nothing newer, whatever earlier endpoints ran into.
        if (head->status == 204) return std::optional<Release>();
        json parsed;
        try {
            parsed = json::parse(body);
        } catch (const json::exception& e) {
            // A body that is not JSON ends the check, whereas JSON that is not a manifest moves on
            // to the next endpoint.
            return fail(e.what());
        }
        auto read = parse_manifest(parsed);
        if (!read) {
            remembered = read.error();
            continue;
        }
        // Clears the failure of an earlier endpoint, which would otherwise make the check fail
        // despite this manifest.
        remembered.reset();
        manifest = std::move(read.value());
        break;
    }
    if (remembered) return fail(*remembered);
    if (!manifest) return fail("Could not fetch a valid release JSON from the remote");
    // Equal and lower versions give no release. Build parts count in the comparison, so `1.2.0+2`
    // is offered to a running `1.2.0+1`.
    if (!(current_ < manifest->version)) return std::optional<Release>();

    auto package = choose_package(*manifest, target_candidates(host.os, host.arch, host.bundle_kind));
    if (!package) return fail(package.error());
    return std::optional<Release>(Release{manifest->version, manifest->version.to_string(),
                                          package->url, package->signature, manifest->notes,
                                          manifest->pub_date});
}

Result<std::vector<std::uint8_t>> Updater::download(const Release& release,
                                                    const ChunkHandler& on_chunk) const {
    // The signature keeps the package whole, but with insecure transport off nothing of
    // the update travels outside https.
    std::string scheme = release.url.substr(0, std::min<std::size_t>(release.url.find(':'), 8));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!config_.insecure_transport && scheme != "https")
        return fail("pacote recusado: o endereço " + release.url + " não usa https");
    std::vector<std::uint8_t> buffer;
    std::optional<std::uint64_t> content_length;
    MinisignVerifier verifier(release.signature, config_.pubkey);
    // Declared after what it reads, so it has stopped before they go.
    std::optional<TrailingDigest> digest;
    http::Options options = http_options("application/octet-stream");
    options.max_body = config_.package_limit;
    auto head = http::get(
        release.url, options,
        [&](const http::Head& h) {
            if (!is_success(h.status)) return false;
            if (auto it = h.headers.find("content-length"); it != h.headers.end())
                content_length = parse_content_length(it->second);
            // The client has refused an announced size past the bound, so the package fits
            // in what was announced: one reservation, and no copy of what has arrived when
            // a smaller one runs out. A server that announces more than it sends costs
            // address space only; pages are used as bytes arrive.
            if (content_length) {
                // Either step may throw: the reservation for lack of memory, the digest when no
                // thread can be started. `digest` is then empty, which is how the chunk handler
                // knows to hash the chunk itself.
                try {
                    buffer.reserve(static_cast<std::size_t>(*content_length));
                    // Spans the capacity, as the size is still zero; the digest reads only up to
                    // the end reported through written().
                    std::span<std::uint8_t> reserved(buffer.data(), buffer.capacity());
                    platform::advise_large_buffer(reserved);
                    // The bytes stay where the reservation put them, so the digest can
                    // follow them there on its own thread.
                    if (verifier.digests_pieces() && !reserved.empty())
                        digest.emplace([&verifier](std::span<const std::uint8_t> piece) { verifier.update(piece); },
                                       reserved);
                } catch (const std::exception&) {
                    // No room for it at once: the buffer grows as the bytes arrive. No
                    // thread: the digest is taken chunk by chunk here.
                }
            }
            return true;
        },
        [&](std::span<const std::uint8_t> chunk) {
            // True when more arrives than was reserved: with 1000 bytes of capacity and 900
            // filled, a chunk of 101 ends the digest, while one of 100 still fits. The verifier
            // gets this chunk only after the earlier bytes, so their order is kept.
            if (digest && chunk.size() > buffer.capacity() - buffer.size()) {
                // The buffer is about to move: what has arrived is hashed first, and the
                // rest here.
                digest->finish();
                digest.reset();
            }
            buffer.insert(buffer.end(), chunk.begin(), chunk.end());
            // Reported after the insert, because the digest thread may read these bytes as soon as
            // it is told of them.
            if (digest)
                digest->written(buffer.size());
            else
                verifier.update(chunk);
            if (on_chunk) on_chunk(chunk.size(), content_length);
        });
    // Must come before verifier.finish, since until the thread ends it may still be updating the
    // verifier.
    if (digest) digest->finish();
    if (!head) return fail(request_failure(release.url, head.error()));
    if (!is_success(head->status))
        return fail("`Download request failed with status: " + http_status_text(head->status) + "`");
    if (auto verified = verifier.finish(buffer); !verified) return fail(verified.error());
    return buffer;
}

// `done` gets the failure directly when the package cannot be prepared; otherwise it is handed
// over to the installer.
void Updater::install(const Release&, std::span<const std::uint8_t> bytes, InstallDone done) const {
    auto prepared = prepare_package(bytes, installer_->installable(), config_.package_limit);
    if (!prepared) return done(fail(prepared.error()));
    // Points into `prepared` or the caller's bytes, so the installer must be done reading when
    // this call returns.
    std::span<const std::uint8_t> package = prepared->unpacked ? std::span<const std::uint8_t>(*prepared->unpacked) : bytes;
    installer_->install(InstallRequest{prepared->kind, package, config_.settings, exit_cleanup_, restart_args_},
                        std::move(done));
}

}  // namespace pelvar
