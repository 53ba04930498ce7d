// The sockets header must come before windows.h for the IP helper's.
#include <winsock2.h>

#include "platform/windows/net/network_change_windows.h"

#include <iphlpapi.h>

namespace pelvar {

namespace {

// How long the watcher's end waits for the system to finish a cancelled request.
constexpr DWORD kCancelWaitMs = 5000;

}  // namespace

UINT network_changed_message() {
    static const UINT message = RegisterWindowMessageW(L"PelvarNetworkChanged");
    return message;
}

NetworkChangeWatcher::NetworkChangeWatcher(HWND window) : window_(window) {
    overlapped_.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!overlapped_.hEvent) return;
    // The wait stays registered and fires at each signal; the notification is asked for
    // again after each one.
    if (!arm() || !RegisterWaitForSingleObject(&wait_, overlapped_.hEvent, on_change, this, INFINITE, WT_EXECUTEDEFAULT))
        wait_ = nullptr;
}

NetworkChangeWatcher::~NetworkChangeWatcher() {
    // A cancelled request completes, and so signals the event like a change: the callback
    // must not ask again for a notification that would write into this object once gone.
    stopping_ = true;
    // Waits for a callback that is running, so none reaches a watcher that is gone.
    if (wait_) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
    if (!overlapped_.hEvent) return;
    // The request still pending (at most one: only the constructor and the callback ask)
    // ends before the structure the system writes its outcome into goes away.
    if (CancelIPChangeNotify(&overlapped_)) WaitForSingleObject(overlapped_.hEvent, kCancelWaitMs);
    CloseHandle(overlapped_.hEvent);
}

bool NetworkChangeWatcher::arm() {
    HANDLE unused = nullptr;
    const DWORD result = NotifyAddrChange(&unused, &overlapped_);
    return result == ERROR_IO_PENDING || result == NO_ERROR;
}

void CALLBACK NetworkChangeWatcher::on_change(void* data, BOOLEAN) noexcept {
    auto* self = static_cast<NetworkChangeWatcher*>(data);
    if (self->stopping_) return;
    PostMessageW(self->window_, network_changed_message(), 0, 0);
    self->arm();
}

}  // namespace pelvar
