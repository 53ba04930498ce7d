#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/base/result.h"

namespace pelvar {

// The answer a second launch waits for, kept open until it is given.
class HandOffReply {
public:
    struct Connection;
    explicit HandOffReply(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    // False once the second launch has stopped waiting (its time was up) and closed its end.
    bool awaited() const;
    // Tells the second launch that its hand-off was handled. Callable from any thread.
    void acknowledge() const;

private:
    std::shared_ptr<Connection> connection_;
};

// The first instance's end: one thread of its own accepts second launches on a Unix-domain
// socket and reads them all at once without blocking, each within the time a second launch
// waits, so peers that connect and stay idle delay no real launch.
class InstanceListener {
public:
    // Runs on the listener's thread with one second launch's whole payload. It must not
    // block: it hands the payload on, and acknowledges once the payload was handled.
    using Handler = std::function<void(std::string payload, HandOffReply reply)>;

    InstanceListener(int fd, std::string path, uid_t allowed_uid, Handler handler);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Gives up the claim: the socket file goes and no further hand-off is taken, so the
    // next launch becomes the first instance. Returns without waiting for the listener.
    void release();

private:
    void serve();

    std::atomic<bool> released_ = false;
    int fd_;
    // Wakes the listener's poll when the claim is released.
    int wake_;
    std::string path_;
    uid_t allowed_uid_;
    Handler handler_;
    std::thread thread_;
};

struct InstanceClaim {
    enum class Role {
        // This process is the first instance and now listens.
        first,
        // A running instance took the payload and acknowledged it.
        handed_off,
        // A running instance exists but did not acknowledge within kHandOffDeadline.
        unanswered,
    };
    Role role;
    // Set for the first instance.
    std::unique_ptr<InstanceListener> listener;
};

// The private folder for the instance socket: $XDG_RUNTIME_DIR/<identifier>, or without a
// runtime folder /tmp/<identifier>-<uid>. That name is predictable, so when another user
// holds it (or it cannot be made ours and private) the folder is <cache>/<identifier>
// under $XDG_CACHE_HOME or ~/.cache instead. Made 0700; refused unless it is ours.
Result<std::string> instance_directory(const std::string& identifier);

// Hands `payload` to the instance listening in `directory` and waits for its
// acknowledgement, or, when none listens (no socket, or a stale one), starts listening
// there with `handler`. Waiting for a launch at the same time, connecting, sending and the
// acknowledgement share one deadline, kHandOffDeadline. Connections from any user but
// `allowed_uid` are closed unread.
Result<InstanceClaim> claim_or_hand_off(const std::string& directory, const std::string& payload,
                                        uid_t allowed_uid, InstanceListener::Handler handler);

}  // namespace pelvar
