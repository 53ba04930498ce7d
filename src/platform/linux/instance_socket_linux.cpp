#include "platform/linux/instance_socket_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

namespace pelvar {
namespace {

// A second launch sends a few paths and a link; anything larger is not one.
constexpr std::size_t kMaxPayload = 1 << 20;
// A second launch sends at once; a peer still sending after this is dropped.
constexpr std::chrono::milliseconds kPeerTime{5000};
// Peers served at once; further connections wait in the backlog until one ends.
constexpr int kMaxPeers = 8;

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

enum class HandOff { handed_off, nobody_listens, lost };

// Sends the payload to whoever listens at `address`, then waits for one byte back.
HandOff hand_off(const sockaddr_un& address, const std::string& payload) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return HandOff::nobody_listens;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return HandOff::nobody_listens;
    if (!write_all(fd.get(), payload)) return HandOff::lost;
    ::shutdown(fd.get(), SHUT_WR);
    char ack = 0;
    ssize_t n;
    do n = ::recv(fd.get(), &ack, 1, 0);
    while (n < 0 && errno == EINTR);
    return n == 1 ? HandOff::handed_off : HandOff::lost;
}

}  // namespace

struct InstanceListener::Peers {
    uid_t allowed_uid;
    Handler handler;
    std::mutex mutex;
    std::condition_variable slot_freed;
    int active = 0;
};

namespace {

// Reads one peer's whole payload (until it shuts its side) within kPeerTime.
std::optional<std::string> receive_payload(int connection) {
    auto deadline = std::chrono::steady_clock::now() + kPeerTime;
    std::string payload;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{connection, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return payload;
        payload.append(buffer, static_cast<std::size_t>(n));
        if (payload.size() > kMaxPayload) return std::nullopt;
    }
}

void serve_peer(InstanceListener::Peers& peers, int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return;
    if (peer.uid != peers.allowed_uid) return;
    auto payload = receive_payload(connection);
    if (!payload) return;
    peers.handler(std::move(*payload));
    // The acknowledgement is one byte into an empty buffer: it never blocks.
    ::send(connection, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

InstanceListener::InstanceListener(int fd, std::string path, uid_t allowed_uid, Handler handler)
    : fd_(fd), path_(std::move(path)), peers_(std::make_shared<Peers>()) {
    peers_->allowed_uid = allowed_uid;
    peers_->handler = std::move(handler);
    thread_ = std::thread([this] { serve(); });
}

InstanceListener::~InstanceListener() {
    release();
    thread_.join();
    ::close(fd_);
}

void InstanceListener::release() {
    if (released_.exchange(true)) return;
    // Unlinked first, so that a launch from now on finds no socket at all; after a
    // release the path may belong to the next instance and is never touched again.
    ::unlink(path_.c_str());
    // Shutting a listening socket down wakes the blocked accept.
    ::shutdown(fd_, SHUT_RDWR);
    std::lock_guard lock(peers_->mutex);
    peers_->slot_freed.notify_all();
}

void InstanceListener::serve() {
    for (;;) {
        {
            std::unique_lock lock(peers_->mutex);
            peers_->slot_freed.wait(lock, [this] { return peers_->active < kMaxPeers || released_; });
            if (released_) return;
        }
        int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
            return;
        }
        {
            std::lock_guard lock(peers_->mutex);
            ++peers_->active;
        }
        auto done = [peers = peers_, connection] {
            ::close(connection);
            std::lock_guard lock(peers->mutex);
            --peers->active;
            peers->slot_freed.notify_all();
        };
        try {
            std::thread([peers = peers_, connection, done] {
                serve_peer(*peers, connection);
                done();
            }).detach();
        } catch (const std::system_error&) {
            done();
        }
    }
}

Result<std::string> instance_directory(const std::string& identifier) {
    uid_t uid = ::getuid();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string directory = runtime && runtime[0] == '/'
                                ? std::string(runtime) + "/" + identifier
                                : "/tmp/" + identifier + "-" + std::to_string(uid);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(os_error("cannot make " + directory));
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) return fail(os_error("cannot inspect " + directory));
    // Another user's folder (or a link planted in /tmp) must not carry our hand-off.
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid)
        return fail(directory + " is not a folder of this user");
    if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0)
        return fail(os_error("cannot make " + directory + " private"));
    return directory;
}

Result<InstanceClaim> claim_or_hand_off(const std::string& directory, const std::string& payload,
                                        uid_t allowed_uid, InstanceListener::Handler handler) {
    std::string path = directory + "/instance.sock";
    auto address = socket_address(path);
    if (!address) return fail(address.error());

    // Two launches at once must not both decide they are first.
    std::string lock_path = directory + "/instance.lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return fail(os_error("cannot open " + lock_path));
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail(os_error("cannot lock " + lock_path));

    // A running instance that dies before acknowledging leaves its socket behind: the
    // second round finds nobody and this process becomes the first instance.
    for (int round = 0; round < 2; ++round) {
        switch (hand_off(*address, payload)) {
            case HandOff::handed_off: return InstanceClaim{nullptr, true};
            case HandOff::lost: continue;
            case HandOff::nobody_listens: break;
        }
        ::unlink(path.c_str());
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return fail(os_error("cannot make a socket"));
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
            return fail(os_error("cannot bind " + path));
        if (::listen(fd.get(), 16) != 0) return fail(os_error("cannot listen on " + path));
        return InstanceClaim{std::make_unique<InstanceListener>(fd.release(), path, allowed_uid,
                                                                std::move(handler)),
                             false};
    }
    return fail("the running instance did not take the hand-off");
}

}  // namespace pelvar
