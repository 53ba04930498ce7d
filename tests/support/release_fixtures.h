#pragma once

// Real release material for update tests: minisign keys and signatures made by the
// minisign tool, a CA and server certificate made by openssl, and loopback servers.

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pelvar::testing {

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// Runs a shell command with its output dropped; throws when it does not exit with 0.
void run_command(const std::string& command);

std::string base64(const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// The permission bits of `path` itself (a link's own, not its target's).
unsigned mode_of(const std::filesystem::path& path);

// A minisign key pair without a password, and the setting value of its public half.
struct SigningKey {
    std::filesystem::path secret;
    std::filesystem::path public_file;
    std::string pubkey_base64;
};
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

// Base64 of the .sig file minisign writes for `bytes` (prehashed by default, or legacy).
std::string sign(const SigningKey& key, const std::string& bytes, bool legacy = false,
                 const std::string& trusted_comment = "");

// A CA made for this test and a server certificate it issued for 127.0.0.1 and localhost.
struct TestCa {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};
TestCa make_test_ca(const std::filesystem::path& dir);

// An HTTP or HTTPS server on 127.0.0.1 with a port of its own, serving on a thread.
class LoopbackServer {
public:
    LoopbackServer();
    explicit LoopbackServer(const TestCa& ca);
    ~LoopbackServer();
    httplib::Server& routes() { return *server_; }
    void start();
    std::string url(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::thread thread_;
};

// A loopback server that accepts every connection and never answers, as a stalled
// service looks to a client. It reads and drops what it is sent, and counts the
// connections its clients keep open.
class SilentServer {
public:
    SilentServer();
    // Closes every connection, which ends the requests still waiting.
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string url(const std::string& path) const;
    int open_connections() const;

private:
    void serve();

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> open_{0};
    std::thread thread_;
};

// A loopback address where nothing listens.
std::string unreachable_url(const std::string& path);

// Smallest bytes recognised as an AppImage, padded to `size`.
std::string fake_appimage(std::size_t size, char fill = 'x');

}  // namespace pelvar::testing
