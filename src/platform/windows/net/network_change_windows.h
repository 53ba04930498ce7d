#pragma once

#include <windows.h>

#include <atomic>

namespace pelvar {

// The message a window receives when the computer's network addresses change (a cable
// plugged in, Wi-Fi joined, a VPN up). Registered by name, so that a test can play the
// change where the system does not report it (Wine).
UINT network_changed_message();

// Posts network_changed_message() to a window at each change of the computer's IP
// addresses, from the system's notification. Lives on the loop thread; stops when destroyed.
class NetworkChangeWatcher {
public:
    explicit NetworkChangeWatcher(HWND window);
    ~NetworkChangeWatcher();
    NetworkChangeWatcher(const NetworkChangeWatcher&) = delete;
    NetworkChangeWatcher& operator=(const NetworkChangeWatcher&) = delete;

private:
    static void CALLBACK on_change(void* self, BOOLEAN timed_out) noexcept;
    bool arm();

    HWND window_;
    OVERLAPPED overlapped_{};
    HANDLE wait_ = nullptr;
    // Set when the watcher ends: a callback that runs after it asks for nothing more.
    std::atomic<bool> stopping_{false};
};

}  // namespace pelvar
