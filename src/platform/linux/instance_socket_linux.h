#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/result.h"

namespace pelvar {

// The first instance's end: accepts second launches on a Unix-domain socket on a thread
// of its own and serves each on a thread of its own, so a peer that connects and stays
// idle delays nobody; a peer gets a few seconds and a bounded payload.
class InstanceListener {
public:
    // Runs on the listener's thread; the second launch's acknowledgement is sent when it
    // returns.
    using Handler = std::function<void(std::string payload)>;

    InstanceListener(int fd, std::string path, uid_t allowed_uid, Handler handler);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Gives up the claim: the socket file goes and no further hand-off is taken, so the
    // next launch becomes the first instance. Does not wait for the listener's thread,
    // which may be waiting for the caller's event loop.
    void release();

    // What the peers' threads share with the listener.
    struct Peers;

private:
    void serve();

    std::atomic<bool> released_ = false;
    int fd_;
    std::string path_;
    // Shared with the peers' threads, which are not waited for (a handler may wait for
    // the event loop of whoever ends the listener).
    std::shared_ptr<Peers> peers_;
    std::thread thread_;
};

struct InstanceClaim {
    // Set when this process is the first instance and now listens.
    std::unique_ptr<InstanceListener> listener;
    // True when a running instance took the payload and acknowledged it.
    bool handed_off = false;
};

// The private folder for the instance socket: $XDG_RUNTIME_DIR/<identifier>, or
// /tmp/<identifier>-<uid>; made 0700 and refused unless it is ours and private.
Result<std::string> instance_directory(const std::string& identifier);

// Hands `payload` to the instance listening in `directory` and waits for its
// acknowledgement, or, when none listens (no socket, or a stale one), starts listening
// there with `handler`. Connections from any user but `allowed_uid` are closed unread.
Result<InstanceClaim> claim_or_hand_off(const std::string& directory, const std::string& payload,
                                        uid_t allowed_uid, InstanceListener::Handler handler);

}  // namespace pelvar
