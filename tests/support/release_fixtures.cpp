/*
 * Supplies tests with real signatures, certificates and loopback endpoints. Keys and signatures
 * come from the minisign tool and certificates from openssl: inputs are written to a directory, a
 * shell command runs, and its output files are read back or named in the result. A command that
 * fails becomes an exception. The two servers bind a free loopback port and work on a thread of
 * their own, which their destructors stop and join. Keys and certificates are handed out as paths,
 * so the directory holding them must outlive their use.
 */
#include "support/release_fixtures.h"

#include <sodium.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace pelvar::testing {

namespace fs = std::filesystem;

namespace {

// Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict inside the insert that
// `"'" + path.string()` inlines.
std::string quoted(const fs::path& path) {
    // Single quotes keep the shell from splitting at spaces or expanding `$`: /tmp/a b becomes
    // '/tmp/a b'.
    std::string out = "'";
    out += path.string();
    out += '\'';
    return out;
}

}  // namespace

void run_command(const std::string& command) {
    // A missing tool also gives a nonzero status, so it throws here too. The tool's own output is
    // discarded; rerun the command in the message by hand to see it.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, hence a mutable string, and `path` is taken from it
    // only afterwards.
    std::string pattern = (fs::temp_directory_path() / "pelvar-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports file system errors instead of throwing them; an exception
    // leaving a destructor would end the process.
    fs::remove_all(path, ec);
}

std::string base64(const std::string& bytes) {
    // A repeated call returns 1, not an error, so only a negative result counts as failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    // The length includes a terminating NUL: 3 bytes need 4 characters plus 1, so 5 are reserved
    // and 4 kept. Empty input ends as an empty string.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

unsigned mode_of(const std::filesystem::path& path) {
    // symlink_status looks at a link itself, not its target. The mask keeps the nine permission
    // bits plus setuid, setgid and sticky.
    return static_cast<unsigned>(std::filesystem::symlink_status(path).permissions()) & 07777u;
}

std::string read_file(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
    SigningKey key{dir / (name + ".key"), dir / (name + ".pub"), ""};
    // -W makes a key without a password, so sign() can run later with no prompt; -f replaces an
    // existing pair of the same name.
    run_command("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret));
    key.pubkey_base64 = base64(read_file(key.public_file));
    return key;
}

std::string sign(const SigningKey& key, const std::string& bytes, bool legacy,
                 const std::string& trusted_comment) {
    fs::path dir = key.secret.parent_path();
    // Shared by all calls in the process, so each signing gets file names of its own: package-1,
    // package-2 and so on.
    static int counter = 0;
    fs::path file = dir / ("package-" + std::to_string(++counter));
    fs::path sig = file.string() + ".sig";
    write_file(file, bytes);
    std::string command = "minisign -S -s " + quoted(key.secret) + " -m " + quoted(file) + " -x " + quoted(sig);
    if (legacy) command += " -l";
    // The path is only a way to reach quoted(); the text is passed unchanged. An empty comment
    // leaves the flag out, and minisign writes its default.
    if (!trusted_comment.empty()) command += " -t " + quoted(fs::path(trusted_comment));
    run_command(command);
    // The whole signature file is encoded, comment lines included, just as make_signing_key() does
    // with the public key file.
    std::string out = base64(read_file(sig));
    fs::remove(file);
    fs::remove(sig);
    return out;
}

TestCa make_test_ca(const fs::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    // Clients match the host against subjectAltName, so the address that LoopbackServer::url()
    // uses has to be listed here.
    write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    // -nodes leaves the key unencrypted, so neither openssl nor the server asks for a passphrase.
    // This root must exist before the server's request can be signed.
    run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Pelvar Test CA' -keyout " +
        quoted(ca_key) + " -out " + quoted(ca.ca_cert));
    run_command("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout " + quoted(ca.server_key) +
        " -out " + quoted(csr));
    // The extensions are given here because openssl does not copy them from the request by
    // default.
    run_command("openssl x509 -req -days 2 -in " + quoted(csr) + " -CA " + quoted(ca.ca_cert) + " -CAkey " +
        quoted(ca_key) + " -CAcreateserial -extfile " + quoted(ext) + " -out " + quoted(ca.server_cert));
    return ca;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {}

LoopbackServer::LoopbackServer(const TestCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.server_cert.c_str(), ca.server_key.c_str())),
      scheme_("https") {}

void LoopbackServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    // listen_after_bind() blocks until stop(), hence the thread. The wait below lets callers
    // connect as soon as start() returns, and makes sure a later stop() finds a running server.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    // Not joinable if start() was never called.
    if (thread_.joinable()) thread_.join();
}

// Meaningful only after start(), which sets the port.
std::string LoopbackServer::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

SilentServer::SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the kernel picks a free one and getsockname reads it back. The
    // pipe lets the destructor wake the thread out of poll.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start the silent server");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
    (void)!::write(wake_[1], "x", 1);
    // The byte written above ends serve(). Joining comes before the closes because the thread
    // still polls these descriptors.
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
}

// Accepts connections and discards what they send without ever replying, so a client waits until
// it gives up itself.
void SilentServer::serve() {
    std::vector<int> connections;
    for (;;) {
        // Rebuilt each round with fixed places: 0 is the wake pipe, 1 the listener, and
        // connections[k] sits at k + 2.
        std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (int fd : connections) watched.push_back({fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents) break;
        // Goes backwards so that an erase moves only entries already handled. With connections at
        // 2, 3 and 4, dropping 3 erases connections[1] and shifts just the one from 4.
        for (std::size_t i = watched.size(); i-- > 2;) {
            if (!watched[i].revents) continue;
            char dropped[4096];
            if (::recv(watched[i].fd, dropped, sizeof dropped, 0) > 0) continue;
            // The client gave up.
            ::close(watched[i].fd);
            connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i - 2));
            --open_;
        }
        // Accepting comes after the loop, since a new connection has no entry in `watched` and is
        // first polled in the next round.
        if (watched[1].revents & POLLIN) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections.push_back(fd);
                ++open_;
            }
        }
    }
    for (int fd : connections) ::close(fd);
}

std::string SilentServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The count changes on the server's thread, so it can lag behind a client's connect or close; wait
// for the expected value.
int SilentServer::open_connections() const { return open_; }

std::string unreachable_url(const std::string& path) {
    // Bind a port, then close it: nothing listens there afterwards.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 here as well: the kernel chooses, and the number is read back before the socket is
    // closed. A connection to it is then refused at once, unlike with SilentServer.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string fake_appimage(std::size_t size, char fill) {
    // The literal is split because "E" and "A" are hex digits that would otherwise join the escape
    // before them. The length 11 is explicit because the bytes contain a NUL.
    std::string bytes("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11);
    // A size of 100 adds 89 fill bytes; a size below 11 still yields the full 11-byte header.
    if (size > bytes.size()) bytes.append(size - bytes.size(), fill);
    return bytes;
}

}  // namespace pelvar::testing
