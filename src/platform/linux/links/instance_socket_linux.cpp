#include "platform/linux/links/instance_socket_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/linux/base/xdg_dirs_linux.h"
#include "shell/links/handoff.h"

namespace pelvar {
namespace {

using Clock = std::chrono::steady_clock;

// A second launch sends a few paths and a link; anything larger is not one.
constexpr std::size_t kMaxPayload = 1 << 20;
// Peers read at once. When one more connects, the one that has waited longest is dropped:
// a real launch sends at once, so only a peer that stays idle ever gets that old.
constexpr std::size_t kMaxPeers = 32;
// How often the listener looks for a release when it has no eventfd to wake it.
constexpr std::chrono::milliseconds kFlagCheck{200};

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

class Deadline {
public:
    explicit Deadline(Clock::duration span) : end_(Clock::now() + span) {}
    // Whole milliseconds left, rounded up; 0 once the deadline has passed.
    int left_ms() const {
        auto left = end_ - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

private:
    Clock::time_point end_;
};

// Where to bind or connect. A socket path must fit into sun_path (108 bytes with its NUL);
// a longer one is reached through this process's descriptor of the folder instead
// (/proc/self/fd/N/instance.sock), which names the same file however deep the folder lies.
struct SocketAddress {
    sockaddr_un address{};
    Fd folder;
};

Result<SocketAddress> socket_address(const std::string& directory, const std::string& name) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::string path = directory + "/" + name;
    if (path.size() >= sizeof result.address.sun_path) {
        result.folder = Fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (result.folder.get() < 0) return fail(os_error("cannot open " + directory));
        path = "/proc/self/fd/" + std::to_string(result.folder.get()) + "/" + name;
    }
    std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
    return result;
}

// Takes the launch lock, waiting at most until the deadline: the holder may be a launch
// that was stopped while deciding. False when the deadline passed first.
Result<bool> lock_until(int fd, const Deadline& deadline) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(os_error("cannot take the launch lock"));
        int left = deadline.left_ms();
        if (left == 0) return false;
        ::poll(nullptr, 0, std::min(left, 20));
    }
}

enum class Attempt { connected, handed_off, nobody_listens, lost, unanswered };

// A running instance that is stopped accepts nothing: once its backlog is full a blocking
// connect would wait for it forever, so the wait is bounded by the socket's send time-out.
Attempt connect_until(int fd, const sockaddr_un& address, const Deadline& deadline) {
    for (;;) {
        int left = deadline.left_ms();
        if (left == 0) return Attempt::unanswered;
        timeval limit{left / 1000, (left % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return Attempt::connected;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? Attempt::unanswered : Attempt::nobody_listens;
    }
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
bool ready_until(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd ready{fd, events, 0};
        int polled = ::poll(&ready, 1, deadline.left_ms());
        if (polled < 0 && errno == EINTR) continue;
        return polled > 0;
    }
}

// Sends the payload over a connected socket, ends its side and waits for one byte back.
Attempt exchange(int fd, const std::string& payload, const Deadline& deadline) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    while (sent < payload.size()) {
        ssize_t n = ::send(fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!ready_until(fd, POLLOUT, deadline)) return Attempt::unanswered;
        } else if (n == 0 || errno != EINTR) {
            return Attempt::lost;
        }
    }
    ::shutdown(fd, SHUT_WR);
    for (;;) {
        char ack = 0;
        ssize_t n = ::recv(fd, &ack, 1, 0);
        if (n == 1) return Attempt::handed_off;
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Attempt::lost;
        if (!ready_until(fd, POLLIN, deadline)) return Attempt::unanswered;
    }
}

}  // namespace

struct HandOffReply::Connection {
    Fd fd;
};

bool HandOffReply::awaited() const {
    pollfd state{connection_->fd.get(), 0, 0};
    return ::poll(&state, 1, 0) == 0;
}

void HandOffReply::acknowledge() const {
    // One byte into an empty buffer: it never blocks.
    ::send(connection_->fd.get(), "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

namespace {

struct Peer {
    std::shared_ptr<HandOffReply::Connection> connection;
    Clock::time_point deadline;
    std::string payload;
};

enum class Read { more, complete, drop };

// Takes whatever the peer has sent so far; complete once it has ended its side.
Read read_peer(Peer& peer) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(peer.connection->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            peer.payload.append(buffer, static_cast<std::size_t>(n));
            if (peer.payload.size() > kMaxPayload) return Read::drop;
        } else if (n == 0) {
            return Read::complete;
        } else if (errno == EAGAIN) {
            return Read::more;
        } else if (errno != EINTR) {
            return Read::drop;
        }
    }
}

bool from_user(int connection, uid_t allowed_uid) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == allowed_uid;
}

// Makes `directory` (0700) unless it exists, and accepts it only when it is a real folder of
// this user that nobody else can enter.
Result<std::string> private_folder(const std::string& directory, uid_t uid) {
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(os_error("cannot make " + directory));
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) return fail(os_error("cannot inspect " + directory));
    // Another user's folder (or a link planted in /tmp) must not carry our hand-off.
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid) return fail(directory + " is not a folder of this user");
    if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0)
        return fail(os_error("cannot make " + directory + " private"));
    return directory;
}

}  // namespace

InstanceListener::InstanceListener(int fd, std::string path, uid_t allowed_uid, Handler handler)
    : fd_(fd),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      path_(std::move(path)),
      allowed_uid_(allowed_uid),
      handler_(std::move(handler)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
}

InstanceListener::~InstanceListener() {
    release();
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
}

void InstanceListener::release() {
    if (released_.exchange(true)) return;
    // Unlinked first, so that a launch from now on finds no socket at all; after a
    // release the path may belong to the next instance and is never touched again.
    ::unlink(path_.c_str());
    std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // Without an eventfd the listener looks at the flag every kFlagCheck instead.
    }
}

void InstanceListener::serve() {
    // Oldest first; all get the same time, so the first one is also the first to expire.
    std::deque<Peer> peers;
    std::vector<pollfd> polled;
    while (!released_) {
        const auto now = Clock::now();
        while (!peers.empty() && peers.front().deadline <= now) peers.pop_front();

        polled.assign({{wake_, POLLIN, 0}, {fd_, POLLIN, 0}});
        for (const Peer& peer : peers) polled.push_back({peer.connection->fd.get(), POLLIN, 0});
        int timeout = wake_ < 0 ? static_cast<int>(kFlagCheck.count()) : -1;
        if (!peers.empty())
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(peers.front().deadline - now).count());
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (released_) break;

        // From the back, so that erasing a peer leaves the indices still to visit in place.
        for (std::size_t i = peers.size(); i-- > 0;) {
            if (polled[i + 2].revents == 0) continue;
            Read read = read_peer(peers[i]);
            if (read == Read::more) continue;
            if (read == Read::complete) handler_(std::move(peers[i].payload), HandOffReply(peers[i].connection));
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }

        if (polled[1].revents & (POLLERR | POLLNVAL)) break;
        if (!(polled[1].revents & POLLIN)) continue;
        for (;;) {
            Fd connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (connection.get() < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) {
                    // Out of descriptors: free one, or wait a little rather than spin.
                    if (!peers.empty()) peers.pop_front();
                    else ::poll(nullptr, 0, 100);
                }
                break;
            }
            if (!from_user(connection.get(), allowed_uid_)) continue;
            if (peers.size() >= kMaxPeers) peers.pop_front();
            peers.push_back({std::make_shared<HandOffReply::Connection>(std::move(connection)),
                             Clock::now() + kHandOffDeadline, {}});
        }
    }
    // Launches still waiting in the backlog see the socket close and look again.
    ::close(fd_);
}

Result<std::string> instance_directory(const std::string& identifier) {
    uid_t uid = ::getuid();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    auto usual = private_folder(runtime && runtime[0] == '/' ? std::string(runtime) + "/" + identifier
                                                              : "/tmp/" + identifier + "-" + std::to_string(uid),
                                uid);
    if (usual) return usual;
    // Any user can make that name first, and so switch the single instance off; nobody
    // else can make one in this user's cache folder.
    auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
    if (!cache) return fail(usual.error() + "; " + cache.error());
    std::error_code error;
    std::filesystem::create_directories(cache.value(), error);
    if (error) return fail(usual.error() + "; cannot make " + cache->string() + ": " + error.message());
    auto fallback = private_folder((cache.value() / identifier).string(), uid);
    if (!fallback) return fail(usual.error() + "; " + fallback.error());
    return fallback;
}

Result<InstanceClaim> claim_or_hand_off(const std::string& directory, const std::string& payload,
                                        uid_t allowed_uid, InstanceListener::Handler handler) {
    const Deadline deadline(kHandOffDeadline);
    auto address = socket_address(directory, "instance.sock");
    if (!address) return fail(address.error());
    const sockaddr_un& where = address->address;
    const std::string path = directory + "/instance.sock";

    // Two launches at once must not both decide they are first.
    std::string lock_path = directory + "/instance.lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return fail(os_error("cannot open " + lock_path));

    // A running instance that goes away before acknowledging closes the connection: the
    // second round finds nobody and this process becomes the first instance.
    for (int round = 0; round < 2; ++round) {
        auto locked = lock_until(lock.get(), deadline);
        if (!locked) return fail(locked.error());
        if (!locked.value()) return InstanceClaim{InstanceClaim::Role::unanswered, nullptr};

        Attempt attempt;
        {
            Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (fd.get() < 0) return fail(os_error("cannot make a socket"));
            attempt = connect_until(fd.get(), where, deadline);
            if (attempt == Attempt::connected) {
                // Someone listens: the decision is made, so other launches may go ahead.
                ::flock(lock.get(), LOCK_UN);
                attempt = exchange(fd.get(), payload, deadline);
            }
        }
        if (attempt == Attempt::handed_off) return InstanceClaim{InstanceClaim::Role::handed_off, nullptr};
        if (attempt == Attempt::unanswered) return InstanceClaim{InstanceClaim::Role::unanswered, nullptr};
        if (attempt == Attempt::lost) continue;

        // Nobody listens: a stale socket file (a crashed instance) is replaced.
        ::unlink(path.c_str());
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return fail(os_error("cannot make a socket"));
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
            return fail(os_error("cannot bind " + path));
        if (::listen(fd.get(), 16) != 0) return fail(os_error("cannot listen on " + path));
        return InstanceClaim{InstanceClaim::Role::first,
                             std::make_unique<InstanceListener>(fd.release(), path, allowed_uid, std::move(handler))};
    }
    // Dropped twice without an answer: the link is not known to have arrived.
    return InstanceClaim{InstanceClaim::Role::unanswered, nullptr};
}

}  // namespace pelvar
